#pragma once
// The EMA tool's chart window (tklib's Plotchart on a Tk canvas) and the
// font set-up of its texts. Window thread only.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tk/widget.hpp"

namespace ema {

// The families whose names hold "SimHei", "Microsoft YaHei" or "SimSun"
// (case-sensitive), in the list's order, once per entry.
std::vector<std::string> chinese_font_names(const std::vector<std::string>& families);

// Chooses the chart's fonts from `families`, or where none holds a mark,
// `cjk_fallback`: found, they become the chart's font list and
// "使用字体: {first}" is printed (true); none, it prints
// "未找到中文字体，将使用英文标签" and the list stays as it was (false).
bool apply_chinese_fonts(const std::vector<std::string>& families,
                         const std::optional<std::string>& cjk_fallback = std::nullopt);

// apply_chinese_fonts over Tk's font families, with the installed CJK family
// that the window's fonts fall back to. Run once at start-up, before the main
// window is built.
bool setup_chinese_font(tk::Interp& in);

// The chart's font list (empty: Tk's default font).
std::vector<std::string> chart_font_families();

// Opens the terminal link (initialize) and shows the closes of the newest 100
// H1 bars with their EMA20 and EMA50 in a window of its own. Returns that
// toplevel, or an invalid widget when no window was opened (the reason on the
// console). Does not wait for the window to close.
tk::Widget plot_ema_chart(tk::Interp& in, std::string_view symbol = "XAUUSD");

}  // namespace ema
