/*
 * Wraps a Tk widget and turns its methods into widget commands, so the list and the text live in
 * Tk. Call set_values before current, whose index counts from 0 in that list.
 */
#pragma once
#include <string>
#include <vector>

#include "tk/widget.hpp"

namespace tk {

class Combobox : public Widget {
public:
    Combobox() = default;
    explicit Combobox(Widget w) : Widget(std::move(w)) {}

    void set_values(const std::vector<std::string>& values) const { configure("-values", values); }
    std::vector<std::string> values() const { return cget("-values").as_strings(); }
    std::string get() const { return call("get").str(); }
    void set(std::string_view text) const { call("set", text); }
    void current(int index) const { call("current", index); }
};

}  // namespace tk
