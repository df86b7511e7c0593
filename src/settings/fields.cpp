#include "settings/fields.hpp"

#include "base/numtext.hpp"

namespace settings {

namespace {

using json = nlohmann::ordered_json;

// The result points into live and is valid only as long as live is.
const json* member(const json& live, std::string_view key) {
    if (!live.is_object()) return nullptr;
    auto it = live.find(std::string(key));
    return it == live.end() ? nullptr : &*it;
}

std::string stored_text(const json& live, std::string_view key, std::string_view missing) {
    const json* v = member(live, key);
    return v ? value_text(*v) : std::string(missing);
}

// Ticked unless the stored value is false.
bool stored_switch(const json& live, std::string_view key) {
    // Null, 0 and the text "false" all count as ticked.
    const json* v = member(live, key);
    return !(v && v->is_boolean() && !v->get<bool>());
}

}  // namespace

std::string value_text(const json& v) {
    switch (v.type()) {
        case json::value_t::string:
            return v.get<std::string>();
        case json::value_t::number_float:
            return base::shortest(v.get<double>());
        default:
            // Broken UTF-8 inside a list must not stop the window from opening.
            return v.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

std::string threshold_text(const services::Key<double>& key, const json* stored) {
    if (!stored || !stored->is_number()) return "10.0";
    if (stored->is_number_float()) return base::shortest(key.to_shown(stored->get<double>()));
    // An integer with the point moved, exactly, whatever its size.
    std::string digits = stored->dump();
    return digits == "0" ? digits : digits + std::string(static_cast<std::size_t>(key.shown_shift), '0');
}

FormValues initial_form(const json& live) {
    FormValues f;
    for (const TextRow& row : kTextRows) {
        if (row.key == keys::default_MaxDD.name)
            f.*row.text = threshold_text(keys::default_MaxDD, member(live, row.key));
        else if (row.key == keys::default_DailyDD.name)
            f.*row.text = threshold_text(keys::default_DailyDD, member(live, row.key));
        else
            f.*row.text =
                row.key == keys::default_DailyProfitTarget.name
                    ? stored_text(live, row.key, base::shortest(keys::default_DailyProfitTarget.when_absent))
                    : stored_text(live, row.key, "");
    }
    f.default_autoCloseAll = stored_switch(live, keys::default_autoCloseAll.name);
    f.default_autoCloseOnProfit = stored_switch(live, keys::default_autoCloseOnProfit.name);
    return f;
}

}  // namespace settings
