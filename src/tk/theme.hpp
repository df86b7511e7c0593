#pragma once
#include "tk/interp.hpp"

namespace tk {

// The program's dark look: ttk styled to match the classic widgets
// (background #1e1e1e, text #d4d4d4, fields #2d2d2d, as services::Palette
// names them; a test keeps the two in step). Call before building widgets.
void apply_dark_theme(Interp& in);

}  // namespace tk
