/*
 * Opens market orders by two routes that share `open_position`: one for the trader's buttons, one
 * for the engine. The manual route reads the panel, passes stops as point distances and reports in
 * boxes and chat. The automatic route takes its values as arguments, passes stops as price levels
 * and returns a record without touching the window.
 */
#include "base/console.hpp"
#include "base/numtext.hpp"
#include "mt5/mt5.hpp"
#include "orders/desk.hpp"
#include "orders/requests.hpp"
#include "tk/dialogs.hpp"

namespace msg = tk::messagebox;

namespace orders {

void Desk::place_order(const std::string& order_type) {
    try {
        if (!peers_.mt5_connected()) {
            msg::showerror(s_.interp, "错误", "请先连接MT5");
            return;
        }
        // A box that does not read as a number ends the order here: nothing is sent.
        std::string symbol = peers_.current_symbol();
        double lots = volume_->get();
        long long sl_distance = sl_points_->get();
        long long tp_distance = tp_points_->get();

        // Only the exact text "BUY" opens a buy; any other value is passed on as not a buy.
        const Opening opening = open_position(symbol, lots, order_type == "BUY",
                                              Stops{.in_points = true,
                                                    .sl = static_cast<double>(sl_distance),
                                                    .tp = static_cast<double>(tp_distance)},
                                              kManualMagic, "AI_Trade_" + order_type);
        // The order of the checks matters: a refusal text first, then a missing result, and only
        // then the return code, which needs a result to read.
        if (!opening.refused.empty()) {
            msg::showerror(s_.interp, "错误", opening.refused);
            return;
        }
        const auto& result = opening.result;
        if (!result) {
            // The terminal never saw the order: say why instead of staying silent.
            msg::showerror(s_.interp, "错误", "开仓失败: " + mt5::last_error().str());
            return;
        }
        if (result->retcode == mt5::TRADE_RETCODE_DONE) {
            const std::string what = order_type + " " + base::shortest(lots) + "手 " + symbol;
            const std::string fill = base::shortest(result->price);
            msg::showinfo(s_.interp, "成功", what + " 开仓成功！\n成交价: " + fill);
            s_.add_chat_message("system", "✓ 已开仓 " + what + " @ " + fill);
            peers_.trade_happened();
        } else {
            msg::showerror(s_.interp, "错误", "开仓失败: " + result->comment);
            s_.add_chat_message("system", "✗ 开仓失败: " + result->comment);
        }
    } catch (const std::exception& e) {
        base::console_line(std::string("下单错误: ") + e.what());
    }
}

// Connection and position count are checked before anything is sent. Refusals come back in the
// record, while a missing count or result is thrown to the caller.
AutoOrderResult Desk::place_order_auto(const std::string& order_type, const std::string& symbol, double lots,
                                       double sl, double tp) {
    AutoOrderResult out;
    out.success = false;
    if (!peers_.mt5_connected()) {
        out.error = "MT5未连接";
        return out;
    }
    // One position at a time, whoever opened it.
    auto total = mt5::positions_total();
    if (!total) throw std::runtime_error("positions_total 无返回结果 " + mt5::last_error().str());
    // With 2 positions open the record holds `success` false and `Total_positions` "2", and
    // `error` stays unset, so a caller must look at both fields.
    if (*total > 0) {
        base::console_line("Total positions= " + std::to_string(*total));
        out.Total_positions = std::to_string(*total);
        return out;
    }
    base::console_line("Positions not found");

    Opening opening = open_position(symbol, lots, order_type == "BUY", Stops{.sl = sl, .tp = tp}, kAutoMagic,
                                    "AutoTrade_" + order_type);
    if (!opening.refused.empty()) {
        out.error = std::move(opening.refused);
        return out;
    }
    // Reached only without a refusal, so a refused order returns its text and does not end in the
    // exception for a missing result.
    const mt5::OrderSendResult result = required(std::move(opening.result));
    if (result.retcode == mt5::TRADE_RETCODE_DONE) {
        out.success = true;
        // The order's ticket, not the deal's: a position carries the ticket of the order that
        // opened it, so this number finds it again.
        out.ticket = result.order;
        out.price = result.price;
        out.message = "自动" + order_type + "成功";
    } else {
        out.error = result.comment;
    }
    return out;
}

}  // namespace orders
