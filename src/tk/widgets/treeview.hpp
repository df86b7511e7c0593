#pragma once
// ttk::treeview as the panels use it: rows of texts, rebuilt in few calls.
#include <string>
#include <vector>

#include "tk/widget.hpp"

namespace tk {

class Treeview : public Widget {
public:
    Treeview() = default;
    explicit Treeview(Widget w) : Widget(std::move(w)) {}

    // Appends a top-level row; returns its item id.
    std::string insert(const std::vector<std::string>& values) const;
    void set_values(const std::string& item, const std::vector<std::string>& values) const;
    std::vector<std::string> values(const std::string& item) const;
    std::vector<std::string> children() const;
    // Deletes every row in one call.
    void delete_all() const;
    std::vector<std::string> selection() const;
    void selection_set(const std::string& item) const;
    void focus_item(const std::string& item) const;
    // The row at window y, or "".
    std::string identify_row(int y) const;
    bool exists_item(const std::string& item) const;
};

}  // namespace tk
