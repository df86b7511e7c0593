#pragma once
// tk::Obj owns one reference to a Tcl_Obj. One C++ value becomes exactly one
// Tcl word, so data never turns into script.
#include <tcl.h>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tk {

class Obj {
public:
    Obj() = default;
    // Takes a new reference on `p` (may be null).
    explicit Obj(Tcl_Obj* p) : p_(p) {
        if (p_) Tcl_IncrRefCount(p_);
    }
    Obj(const Obj& o) : Obj(o.p_) {}
    Obj(Obj&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Obj& operator=(Obj o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Obj() {
        if (p_) Tcl_DecrRefCount(p_);
    }

    Tcl_Obj* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // UTF-8 text of the value ("" for a null Obj).
    std::string str() const;
    // Conversions with Tcl's own rules and messages; throw tk::Error.
    long long as_int() const;
    double as_double() const;
    bool as_bool() const;
    std::vector<Obj> as_list() const;
    std::vector<std::string> as_strings() const;

    static Obj list(std::initializer_list<Obj> items);
    static Obj list(const std::vector<Obj>& items);

private:
    Tcl_Obj* p_ = nullptr;
};

// What may stand as one word of a Tcl call.
// This clang-format misreads concepts and requires-clauses.
// clang-format off
template <class T>
concept ObjConvertible =
    std::same_as<std::remove_cvref_t<T>, Obj> || std::convertible_to<T, std::string_view> ||
    std::same_as<std::remove_cvref_t<T>, bool> || std::integral<std::remove_cvref_t<T>> ||
    std::floating_point<std::remove_cvref_t<T>>;
// clang-format on

Obj text_obj(std::string_view utf8);

inline Obj to_obj(const Obj& o) {
    return o;
}
inline Obj to_obj(std::string_view s) {
    return text_obj(s);
}
inline Obj to_obj(const char* s) {
    return text_obj(s);
}
inline Obj to_obj(const std::string& s) {
    return text_obj(s);
}
inline Obj to_obj(bool b) {
    return Obj(Tcl_NewBooleanObj(b));
}
// clang-format off
template <std::integral I>
    requires(!std::same_as<I, bool>)
Obj to_obj(I i) {
    // clang-format on
    return Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(i)));
}
template <std::floating_point F>
Obj to_obj(F f) {
    return Obj(Tcl_NewDoubleObj(static_cast<double>(f)));
}
template <class T>
Obj to_obj(const std::vector<T>& items) {
    std::vector<Obj> objs;
    objs.reserve(items.size());
    for (const auto& i : items) objs.push_back(to_obj(i));
    return Obj::list(objs);
}

}  // namespace tk
