#pragma once
// Small pieces shared by the order panel and the stop-change dialog.
#include "tk/obj.hpp"

namespace orders {

// A padding pair: left and right for -padx, top and bottom for -pady.
inline tk::Obj pad(int first, int second) {
    return tk::Obj::list({tk::to_obj(first), tk::to_obj(second)});
}

}  // namespace orders
