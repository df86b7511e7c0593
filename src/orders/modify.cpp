/*
 * Changes the stop-loss and take-profit of the selected position in two steps. modify_position
 * checks the link and the selection, reads the position from the terminal and opens a modal window
 * with its present levels filled in. The confirm button hands the dialog, ticket included, to
 * do_modify, which parses both entries, sends one request for both levels and, on success, closes
 * the window and refreshes the positions. The desk's selection is not read again once the window
 * is open.
 */
#include "base/console.hpp"
#include "base/numtext.hpp"
#include "mt5/mt5.hpp"
#include "orders/desk.hpp"
#include "orders/requests.hpp"
#include "tk/dialogs.hpp"

namespace msg = tk::messagebox;

namespace {
// A level as the trader sees it: "0" for none.
std::string level_text(double level) {
    return level == 0 ? "0" : base::shortest(level);
}
}  // namespace

namespace orders {

void Desk::modify_position() {
    // Declared outside the try so that the handler can still reach a window created before the
    // failure.
    ModifyDialog dialog;
    try {
        if (!peers_.mt5_connected()) {
            msg::showerror(s_.interp, "错误", "请先连接MT5");
            return;
        }
        // Ticket 0 counts as no selection, just like an absent one.
        if (!peers_.selected_ticket() || *peers_.selected_ticket() == 0) {
            msg::showwarning(s_.interp, "警告", "请先选择要修改的订单");
            return;
        }
        const std::uint64_t ticket = *peers_.selected_ticket();
        auto found = mt5::positions_get(ticket);
        // A failed query and an empty answer, such as for a position closed since it was selected,
        // end the same way.
        if (!found || found->empty()) {
            msg::showerror(s_.interp, "错误", "找不到订单 " + std::to_string(ticket));
            return;
        }
        const mt5::TradePosition& position = found->front();

        const std::string& bg = s_.colors.bg;
        dialog.ticket = ticket;
        dialog.modify_win = tk::make("toplevel", s_.root);
        tk::wm::title(dialog.modify_win, "修改止损止盈");
        tk::wm::geometry(dialog.modify_win, "300x250");
        dialog.modify_win.configure("-background", bg);
        tk::wm::transient(dialog.modify_win, s_.root);
        tk::grab_set(dialog.modify_win);

        auto label = [&](const std::string& text, const std::string& color, const tk::Obj& font, int above) {
            tk::make("label", dialog.modify_win, "-text", text, "-background", bg, "-foreground", color,
                     "-font", font)
                .pack("-pady", services::pad(above, 5));
        };
        auto entry = [&](double level) {
            tk::Widget e = tk::make("entry", dialog.modify_win, "-width", 20, "-font", s_.fonts.normal);
            // A position without a stop shows "0", which read_level reads back as 0, so confirming
            // an untouched entry keeps that level absent.
            e.call("insert", 0, level_text(level));
            e.pack();
            return e;
        };
        label("订单号: " + std::to_string(ticket), s_.colors.accent, s_.fonts.title, 10);
        label("止损价:", s_.colors.fg, s_.fonts.normal, 10);
        dialog.sl_entry = entry(position.sl);
        label("止盈价:", s_.colors.fg, s_.fonts.normal, 5);
        dialog.tp_entry = entry(position.tp);
        // The button is owned by the dialog, so the command dies with it.
        tk::make("button", dialog.modify_win, "-text", "确认修改", "-command",
                 tk::Callback{[this, dialog] { do_modify(dialog); }}, "-background", s_.colors.accent,
                 "-foreground", "white", "-font", s_.fonts.normal, "-cursor", "hand2")
            .pack("-pady", 20);
    } catch (const std::exception& e) {
        base::console_line(std::string("修改止损止盈错误: ") + e.what());
        // A half-built dialog would hold the grab with no way to confirm.
        if (dialog.modify_win) {
            try {
                dialog.modify_win.destroy();
            } catch (const std::exception&) {
                // Gone with the window already.
            }
        }
    }
}

void Desk::do_modify(const ModifyDialog& dialog) {
    try {
        auto new_sl = orders::read_level(dialog.sl_entry.call("get").str());
        // The take-profit field is read only once the stop-loss field reads.
        std::optional<double> new_tp =
            new_sl ? orders::read_level(dialog.tp_entry.call("get").str()) : std::nullopt;
        // A negative level would go out as no level and remove the position's stop.
        if (!new_sl || !new_tp || *new_sl < 0 || *new_tp < 0) {
            msg::showerror(s_.interp, "错误", "请输入有效的价格");
            return;
        }
        mt5::TradeRequest request =
            mt5::TradeRequest{}.action(mt5::TRADE_ACTION_SLTP).position(dialog.ticket);
        // A level of 0 stays out of the request and so means none: with "0" and "1.25" typed, only
        // tp is set and the position ends up without a stop-loss.
        if (*new_sl > 0) request.sl(*new_sl);
        if (*new_tp > 0) request.tp(*new_tp);

        auto result = mt5::order_send(request);
        // Without a result the reason has to come from last_error; a result with another retcode
        // carries its own comment. Both cases leave the window open for another try.
        if (!result) {
            msg::showerror(s_.interp, "错误", "修改失败: " + mt5::last_error().str());
            return;
        }
        if (result->retcode == mt5::TRADE_RETCODE_DONE) {
            msg::showinfo(s_.interp, "成功", "订单 " + std::to_string(dialog.ticket) + " 止损止盈已修改");
            // Destroying the window also ends its grab, so the main window takes input again.
            dialog.modify_win.destroy();
            peers_.refresh_positions_manual();
        } else {
            msg::showerror(s_.interp, "错误", "修改失败: " + result->comment);
        }
    } catch (const std::exception& e) {
        base::console_line(std::string("修改止损止盈错误: ") + e.what());
    }
}

}  // namespace orders
