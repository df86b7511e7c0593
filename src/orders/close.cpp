/*
 * Closes one selected position or all open ones at market, building a close request from each
 * position and its symbol's latest tick. The single close asks the trader, then reads the position
 * again by ticket. The close of all works through one list read up front, with a question first in
 * manual mode and none in automatic mode. Results go to message boxes and the chat when a person
 * is waiting, and to chat and console alone in automatic mode. Once a run of closes has ended
 * normally, the peers are told so that positions and account refresh.
 */
#include "base/console.hpp"
#include "base/numtext.hpp"
#include "mt5/mt5.hpp"
#include "orders/desk.hpp"
#include "orders/requests.hpp"
#include "tk/dialogs.hpp"

namespace msg = tk::messagebox;

namespace {
// Passed by reference into the loop and owned by the caller, so the tallies survive an exception
// and can still be reported. With three positions of which one has no tick, the text reports 2
// closed and 1 failed.
struct CloseCounts {
    int success = 0;
    int fail = 0;
    std::string text() const {
        return "成功 " + std::to_string(success) + " 个, 失败 " + std::to_string(fail) + " 个";
    }
};

// Closes the listed positions one after the other, each at its own symbol's
// latest tick. An error stops the run with the counts reached so far.
void close_each(const std::vector<mt5::TradePosition>& positions, const std::string& comment,
                CloseCounts& counts) {
    for (const auto& p : positions) {
        auto tick = mt5::symbol_info_tick(p.symbol);
        // A symbol without a tick costs only its own position: it counts as failed and the loop
        // goes on to the next.
        if (!tick) {
            ++counts.fail;
            continue;
        }
        // Any return code other than DONE counts as a failure. If this call throws, the position
        // in hand is in neither count, nor are those after it.
        if (orders::send(orders::close_request(p, *tick, comment)).retcode == mt5::TRADE_RETCODE_DONE)
            ++counts.success;
        else
            ++counts.fail;
    }
}
}  // namespace

namespace orders {

// The inner try reports errors of the close itself in a box; the outer one covers the checks, the
// question and the boxes themselves, and writes to the console only.
void Desk::close_selected_position() {
    try {
        if (!peers_.mt5_connected()) {
            msg::showerror(s_.interp, "错误", "请先连接MT5");
            return;
        }
        // An empty selection and ticket 0 both mean that nothing is chosen.
        if (!peers_.selected_ticket() || *peers_.selected_ticket() == 0) {
            msg::showwarning(s_.interp, "警告", "请先选择要平仓的订单");
            return;
        }
        // The ticket of the moment the trader chose: a refresh during the question does not change it.
        const std::uint64_t ticket = *peers_.selected_ticket();
        const std::string ticket_text = std::to_string(ticket);
        if (!msg::askyesno(s_.interp, "确认平仓", "确定要平仓订单 " + ticket_text + " 吗？")) return;

        // The timer refresh of the table waits until this close is over.
        const RefreshPause pause = peers_.pause_refresh();
        try {
            // Looked up afresh because the position may have been closed while the question was
            // open. In that case the stale selection is dropped.
            auto found = mt5::positions_get(ticket);
            if (!found || found->empty()) {
                msg::showerror(s_.interp, "错误", "找不到订单 " + ticket_text + "，可能已被平仓");
                peers_.clear_selected_ticket();
                return;
            }
            const mt5::TradePosition position = found->front();
            auto tick = mt5::symbol_info_tick(position.symbol);
            if (!tick) {
                msg::showerror(s_.interp, "错误", "无法获取报价");
                return;
            }
            // A refusal below leaves the selection in place, so the trader can try the same ticket
            // again.
            mt5::OrderSendResult result = orders::send(orders::close_request(position, *tick, "close"));
            if (result.retcode == mt5::TRADE_RETCODE_DONE) {
                const std::string fill = base::shortest(result.price);
                msg::showinfo(s_.interp, "成功", "订单 " + ticket_text + " 平仓成功！\n成交价: " + fill);
                s_.add_chat_message("system", "✓ 已平仓订单 " + ticket_text + " @ " + fill);
                peers_.clear_selected_ticket();
                peers_.trade_happened();
            } else {
                msg::showerror(s_.interp, "错误", "平仓失败: " + result.comment);
                s_.add_chat_message("system", "✗ 平仓失败: " + result.comment);
            }
        } catch (const std::exception& e) {
            msg::showerror(s_.interp, "错误", std::string("平仓异常: ") + e.what());
        }
    } catch (const std::exception& e) {
        base::console_line(std::string("平仓错误: ") + e.what());
    }
}

// `auto_mode` picks between two separate paths: the first opens no dialog and returns silently
// when there is nothing to close, the second explains each outcome in a box.
void Desk::close_all_positions(bool auto_mode, const std::string& reason, const std::string& close_type) {
    if (auto_mode) {
        // Errors before the first close go to the task queue, which reports them.
        if (!peers_.mt5_connected()) return;
        auto positions = mt5::positions_get();
        if (!positions || positions->empty()) return;
        CloseCounts counts;
        try {
            // The order comment is built from the type: "profit" gives "profit_close", the default
            // "drawdown" gives "drawdown_close". The chat text below knows only "profit"; every
            // other type gets the drawdown wording.
            close_each(*positions, close_type + "_close", counts);
            s_.add_chat_message("system", (close_type == "profit" ? "🎉 盈利目标达成自动平仓: "
                                                                  : "🤖 回撤触发自动平仓: ") +
                                              counts.text());
            if (counts.success > 0 && !reason.empty()) s_.add_chat_message("system", "📌 平仓原因: " + reason);
            // Reached even when each close was refused, since it depends on the run finishing and
            // not on the counts.
            peers_.trade_happened();
        } catch (const std::exception& e) {
            // Positions may be left open while the trigger stays latched: leave a trace.
            base::console_line(std::string("自动平仓错误: ") + e.what());
            s_.add_chat_message("system", "⚠ 自动平仓中断: " + counts.text());
        }
        return;
    }

    try {
        if (!peers_.mt5_connected()) {
            msg::showerror(s_.interp, "错误", "请先连接MT5");
            return;
        }
        auto positions = mt5::positions_get();
        if (!positions || positions->empty()) {
            msg::showinfo(s_.interp, "提示", "当前没有持仓");
            return;
        }
        // The list read before the question is the one closed.
        if (!msg::askyesno(s_.interp, "确认平仓",
                           "确定要平仓全部 " + std::to_string(positions->size()) + " 个持仓吗？"))
            return;
        CloseCounts counts;
        try {
            // One success is enough for the completion box, which also states the failures; the
            // warning appears only when no position was closed.
            close_each(*positions, "manual_close_all", counts);
            if (counts.success > 0) {
                msg::showinfo(s_.interp, "平仓完成",
                              "成功平仓 " + std::to_string(counts.success) + " 个持仓\n失败 " +
                                  std::to_string(counts.fail) + " 个");
                s_.add_chat_message("system",
                                    "✓ 手动全部平仓完成: 成功 " + std::to_string(counts.success) + " 个");
            } else {
                msg::showwarning(s_.interp, "平仓失败",
                                 "全部平仓失败: " + std::to_string(counts.fail) + " 个");
            }
            peers_.trade_happened();
        } catch (const std::exception& e) {
            msg::showerror(s_.interp, "错误", std::string("平仓异常: ") + e.what());
        }
    } catch (const std::exception& e) {
        base::console_line(std::string("全部平仓错误: ") + e.what());
    }
}

}  // namespace orders
