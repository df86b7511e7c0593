#pragma once
// Small Tk helpers shared by the risk panels (window thread only).
#include <cmath>
#include <string>

#include "tk/var.hpp"
#include "tk/widget.hpp"

namespace risk {

// A percentage from a Tk double variable. Text that is not a number, and
// "Inf" (which Tcl reads as a double), fail with tk::Error.
inline double read_percent(const tk::DoubleVar& v) {
    double x = v.get();
    if (!std::isfinite(x)) throw tk::Error("expected floating-point number but got \"" + v.text() + "\"");
    return x;
}

}  // namespace risk
