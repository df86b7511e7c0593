#pragma once
// Tk variables with tkinter's reading rules. Each has a unique global name
// from the interpreter's one counter, and is unset when the C++ object dies.
#include <optional>
#include <string>

#include "tk/interp.hpp"

namespace tk {

template <class T>
class Var {
public:
    explicit Var(Interp& in, const T& initial = T{}) : in_(&in), name_(in.new_var_name()) { set(initial); }
    ~Var() {
        if (Interp::instance() == in_ && in_->on_window_thread()) in_->unset_var(name_);
    }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

    const std::string& name() const { return name_; }
    Obj name_obj() const { return to_obj(name_); }

    void set(const T& v) { in_->set_var(name_, to_obj(v)); }
    // Throws tk::Error with Tcl's message when the text does not read as T.
    T get() const { return read(in_->get_var(name_)); }
    std::optional<T> try_get() const {
        try {
            return get();
        } catch (const Error&) {
            return std::nullopt;
        }
    }
    // The raw text as a widget shows it.
    std::string text() const { return in_->get_var(name_).str(); }

private:
    static T read(const Obj& o);
    Interp* in_;
    std::string name_;
};

template <>
inline std::string Var<std::string>::read(const Obj& o) {
    return o.str();
}
template <>
inline double Var<double>::read(const Obj& o) {
    return o.as_double();
}
// An integer, else a double truncated toward zero ("15.7" -> 15). A double
// outside the range of long long ("1e300", "Inf") is an error, not a wrap.
template <>
inline long long Var<long long>::read(const Obj& o) {
    try {
        return o.as_int();
    } catch (const Error&) {
        double d = o.as_double();
        if (!(d >= -0x1p63 && d < 0x1p63)) throw Error("integer value too large to represent");
        return static_cast<long long>(d);
    }
}
template <>
inline bool Var<bool>::read(const Obj& o) {
    return o.as_bool();
}

using StringVar = Var<std::string>;
using DoubleVar = Var<double>;
using IntVar = Var<long long>;
using BoolVar = Var<bool>;

}  // namespace tk
