// The settings window ("⚙ 配置") and its save.
#include "settings/dialog.hpp"

#include <array>
#include <exception>
#include <vector>

#include "base/console.hpp"
#include "dashscope/dashscope.hpp"
#include "services/config.hpp"
#include "settings/fields.hpp"
#include "tk/dialogs.hpp"
#include "tk/var.hpp"

namespace settings {

// One opening of the window: the window and the variables of `fields`,
// which live as long as its save button (whose command holds them).
struct Dialog::Window {
    // Empty until open_config has made the toplevel, which its error path relies on.
    tk::Widget config_win;
    // The entries know these variables by name only, so the objects have to live as long as the
    // widgets. Slot i belongs to kTextRows[i], both when the window is built and when the save
    // reads it.
    std::array<std::unique_ptr<tk::StringVar>, kTextRows.size()> texts;  // in the rows' order
    std::unique_ptr<tk::BoolVar> auto_close_var;
    std::unique_ptr<tk::BoolVar> auto_profit_var;
};

Dialog::Dialog(services::Services& services, Peers& peers) : s_(services), peers_(peers) {}

tk::Widget Dialog::config_win() const {
    // The dialog only observes the window. The lock fails once the save command that owns the
    // Window is gone; the exists() test covers a window that is destroyed while something still
    // holds the struct.
    std::shared_ptr<Window> w = open_.lock();
    if (!w || !w->config_win.exists()) return {};
    return w->config_win;
}

void Dialog::open_config() {
    // The grab keeps the button out of reach while a window is open; a call
    // that still comes through builds no second one.
    if (config_win()) return;
    auto w = std::make_shared<Window>();
    try {
        const std::string& bg = s_.colors.bg;
        const tk::Obj& normal = s_.fonts.normal;
        tk::Interp& in = s_.interp;

        w->config_win = tk::make("toplevel", s_.root);
        const tk::Widget& win = w->config_win;
        tk::wm::title(win, "系统配置");
        tk::wm::geometry(win, "500x660");
        win.configure("-background", bg);
        tk::wm::transient(win, s_.root);
        tk::grab_set(win);

        const FormValues start = initial_form(services::DEFAULT_CONFIG.snapshot());
        int row = 0;
        auto section = [&](std::string_view title) {
            tk::make("label", win, "-text", title, "-background", bg, "-foreground", s_.colors.accent,
                     "-font", s_.fonts.title)
                .grid("-row", row, "-column", 0, "-columnspan", 2, "-sticky", "w", "-padx", 10, "-pady", 10);
            ++row;
        };
        for (std::size_t i = 0; i < kTextRows.size(); ++i) {
            const TextRow& r = kTextRows[i];
            if (r.key == services::keys::default_symbol.name) section(kOrderSection);
            if (r.key == services::keys::default_MaxDD.name) section(kRiskSection);
            auto label = tk::make("label", win, "-text", r.label, "-background", bg, "-foreground",
                                  s_.colors.fg, "-font", normal);
            w->texts[i] = std::make_unique<tk::StringVar>(in, start.*r.text);
            // An empty -show is Tk's own default: the text shows as typed.
            auto entry = tk::make("entry", win, "-textvariable", w->texts[i]->name(), "-show",
                                  r.masked ? "*" : "", "-width", 30, "-font", normal);
            label.grid("-row", row, "-column", 0, "-sticky", "w", "-padx", 10, "-pady", 5);
            entry.grid("-row", row, "-column", 1, "-padx", 10, "-pady", 5);
            ++row;
        }
        for (int column = 0; column < 3; ++column)
            in.call("grid", "columnconfigure", win.path(), column, "-weight", 1);

        w->auto_close_var = std::make_unique<tk::BoolVar>(in, start.default_autoCloseAll);
        tk::make("checkbutton", win, "-text", kAutoCloseAllLabel, "-variable", w->auto_close_var->name(),
                 "-background", bg, "-foreground", s_.colors.fg, "-selectcolor", bg)
            .grid("-row", row, "-column", 0, "-sticky", "w", "-padx", 10, "-pady", 5);
        w->auto_profit_var = std::make_unique<tk::BoolVar>(in, start.default_autoCloseOnProfit);
        tk::make("checkbutton", win, "-text", kAutoCloseOnProfitLabel, "-variable",
                 w->auto_profit_var->name(), "-width", 20, "-background", bg, "-foreground", s_.colors.fg,
                 "-selectcolor", bg)
            .grid("-row", row, "-column", 1, "-sticky", "ew", "-padx", 10, "-pady", 5);
        ++row;

        // The save button's command holds the window's variables.
        tk::Callback save{[this, w] { save_configs(*w); }};
        auto btn_frame = tk::make("frame", win, "-background", bg);
        btn_frame.grid("-row", row, "-column", 0, "-columnspan", 2, "-pady", 20);
        tk::make("button", btn_frame, "-text", "保存", "-command", std::move(save), "-background",
                 s_.colors.accent, "-foreground", "white", "-font", normal, "-cursor", "hand2", "-width", 10)
            .pack("-side", "left", "-padx", 5);
        tk::make("button", btn_frame, "-text", "取消", "-command", tk::Callback{[win] { win.destroy(); }},
                 "-background", s_.colors.danger, "-foreground", "white", "-font", normal, "-cursor", "hand2",
                 "-width", 10)
            .pack("-side", "left", "-padx", 5);
        open_ = w;
    } catch (const std::exception& e) {
        base::console_line(std::string("打开配置窗口错误: ") + e.what());
        // A half-built window would hold the grab with no way to save or cancel.
        try {
            if (w->config_win && w->config_win.exists()) w->config_win.destroy();
        } catch (const std::exception&) {
            // Gone with the main window already.
        }
    }
}

void Dialog::save_configs(Window& w) {
    try {
        FormValues form;
        for (std::size_t i = 0; i < kTextRows.size(); ++i) form.*kTextRows[i].text = w.texts[i]->get();
        form.default_autoCloseAll = w.auto_close_var->get();
        form.default_autoCloseOnProfit = w.auto_profit_var->get();

        namespace keys = services::keys;
        const Saved saved = save(form, peers_.risk_carry());
        const nlohmann::ordered_json& m = saved.members;
        auto member = [&m](const auto& key) { return m.at(std::string(key.name)); };

        peers_.set_order_defaults(
            member(keys::default_symbol).get<std::string>(), member(keys::default_volume).get<double>(),
            member(keys::default_sl).get<long long>(), member(keys::default_tp).get<long long>());
        peers_.show_current_symbol();
        peers_.set_auto_close_enabled(member(keys::default_autoCloseAll).get<bool>());
        peers_.set_auto_open_enabled(saved.auto_open);
        peers_.set_daily_profit_target(member(keys::default_DailyProfitTarget).get<double>());
        peers_.set_auto_close_on_profit(member(keys::default_autoCloseOnProfit).get<bool>());
        dashscope::set_api_key(member(keys::dashscope_api_key).get<std::string>());
        peers_.set_drawdown_thresholds(
            keys::default_MaxDD.to_shown(member(keys::default_MaxDD).get<double>()),
            keys::default_DailyDD.to_shown(member(keys::default_DailyDD).get<double>()));
        if (peers_.mt5_connected()) {
            peers_.refresh_account_info();
            peers_.refresh_positions_manual();
        }
        s_.add_chat_message("system", "⚙ 配置已保存并应用");
        tk::messagebox::showinfo(s_.interp, "成功", "配置保存成功！");
        // The main window may have closed while the box was open.
        if (w.config_win.exists()) w.config_win.destroy();
    } catch (const std::exception& e) {
        // The library's and the binding's messages name no field's text.
        try {
            tk::messagebox::showerror(s_.interp, "错误", std::string("保存配置时发生错误: ") + e.what());
        } catch (const std::exception& box) {
            base::console_line(std::string("保存配置时发生错误: ") + box.what());
        }
    }
}

}  // namespace settings
