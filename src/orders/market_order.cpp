#include "base/console.hpp"
#include "base/levels.hpp"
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
        std::string symbol = peers_.current_symbol().get();
        double lots = volume_->get();
        long long sl_distance = sl_points_->get();
        long long tp_distance = tp_points_->get();

        mt5::symbol_select(symbol, true);
        auto info = mt5::symbol_info(symbol);
        if (!info) {
            msg::showerror(s_.interp, "错误", "品种 " + symbol + " 不存在");
            return;
        }
        auto tick = mt5::symbol_info_tick(symbol);
        if (!tick) {
            msg::showerror(s_.interp, "错误", "无法获取报价");
            return;
        }

        const bool buy = order_type == "BUY";
        const double price = buy ? tick->ask : tick->bid;
        const double sl =
            base::level_at_distance(buy, true, price, static_cast<double>(sl_distance), info->point);
        const double tp =
            base::level_at_distance(buy, false, price, static_cast<double>(tp_distance), info->point);

        auto result = mt5::order_send(orders::open_request(symbol, lots, buy, price, sl, tp,
                                                           orders::kManualMagic, "AI_Trade_" + order_type));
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
    if (*total > 0) {
        base::console_line("Total positions= " + std::to_string(*total));
        out.Total_positions = std::to_string(*total);
        return out;
    }
    base::console_line("Positions not found");

    mt5::symbol_select(symbol, true);
    if (!mt5::symbol_info(symbol)) {
        out.error = "品种 " + symbol + " 不存在";
        return out;
    }
    auto tick = mt5::symbol_info_tick(symbol);
    if (!tick) {
        out.error = "无法获取报价";
        return out;
    }
    const bool buy = order_type == "BUY";
    mt5::OrderSendResult result =
        orders::send(orders::open_request(symbol, lots, buy, buy ? tick->ask : tick->bid, sl, tp,
                                          orders::kAutoMagic, "AutoTrade_" + order_type));
    if (result.retcode == mt5::TRADE_RETCODE_DONE) {
        out.success = true;
        out.ticket = result.order;
        out.price = result.price;
        out.message = "自动" + order_type + "成功";
    } else {
        out.error = result.comment;
    }
    return out;
}

}  // namespace orders
