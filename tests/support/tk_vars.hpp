#pragma once
// A panel's Tk variable set from a test or a benchmark as the trader's typing
// sets it: by its name, through the interpreter. The panels hand their
// variables out read-only.
#include "tk/interp.hpp"
#include "tk/var.hpp"

namespace tktest {

template <class T, class U>
void set_var(const tk::Var<T>& var, const U& value) {
    tk::Interp::instance()->set_var(var.name(), tk::to_obj(static_cast<T>(value)));
}

}  // namespace tktest
