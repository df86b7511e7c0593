#include "tk/widgets/treeview.hpp"

namespace tk {

std::string Treeview::insert(const std::vector<std::string>& values) const {
    return call("insert", "", "end", "-values", values).str();
}

void Treeview::set_values(const std::string& item, const std::vector<std::string>& values) const {
    call("item", item, "-values", values);
}

std::vector<std::string> Treeview::values(const std::string& item) const {
    return call("item", item, "-values").as_strings();
}

std::vector<std::string> Treeview::children() const {
    return call("children", "").as_strings();
}

void Treeview::delete_all() const {
    Obj items = call("children", "");
    // The list object from Tk goes back as one argument, the form that delete expects.
    if (!items.as_list().empty()) call("delete", items);
}

std::vector<std::string> Treeview::selection() const {
    return call("selection").as_strings();
}

void Treeview::selection_set(const std::string& item) const {
    call("selection", "set", std::vector{item});
}

void Treeview::focus_item(const std::string& item) const {
    call("focus", item);
}

std::string Treeview::identify_row(int y) const {
    return call("identify", "row", 0, y).str();
}

bool Treeview::exists_item(const std::string& item) const {
    return call("exists", item).as_bool();
}

}  // namespace tk
