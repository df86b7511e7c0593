/*
 * Moves values between C++ and Tcl words: text passes through the tcl_text helpers, while numbers,
 * booleans and lists are parsed by Tcl itself. The as_ conversions first fetch the live
 * interpreter through raw_interp, so while one exists they must run on its window thread. Without
 * one they still convert, but a failure carries only a generic message.
 */
#include "tk/obj.hpp"

#include "tk/error.hpp"
#include "tk/interp.hpp"
#include "tk/tcl_text.hpp"

namespace tk {

namespace {
// Conversion errors carry Tcl's message, which Tcl leaves in the interpreter.
[[noreturn]] void conversion_failed(Tcl_Interp* in) {
    // Copied before the reset below, which clears the interpreter's result.
    std::string msg = in ? text::from_tcl(Tcl_GetStringResult(in)) : "conversion failed";
    if (in) Tcl_ResetResult(in);
    throw Error(msg);
}

Tcl_Interp* raw_interp() {
    Interp* in = Interp::instance();
    if (!in) return nullptr;
    in->check_thread();
    return in->raw();
}
}  // namespace

Obj text_obj(std::string_view utf8) {
    // The length is passed explicitly because a string_view need not end in a null byte.
    if (text::is_plain(utf8)) return Obj(Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size())));
    std::string t = text::to_tcl(utf8);
    return Obj(Tcl_NewStringObj(t.data(), static_cast<int>(t.size())));
}

std::string Obj::str() const {
    if (!p_) return {};
    int len = 0;
    const char* s = Tcl_GetStringFromObj(p_, &len);
    return text::from_tcl(std::string_view(s, static_cast<std::size_t>(len)));
}

long long Obj::as_int() const {
    Tcl_Interp* in = raw_interp();
    Tcl_WideInt v = 0;
    if (!p_ || Tcl_GetWideIntFromObj(in, p_, &v) != TCL_OK) conversion_failed(in);
    return v;
}

double Obj::as_double() const {
    Tcl_Interp* in = raw_interp();
    double v = 0;
    if (!p_ || Tcl_GetDoubleFromObj(in, p_, &v) != TCL_OK) conversion_failed(in);
    return v;
}

bool Obj::as_bool() const {
    Tcl_Interp* in = raw_interp();
    int v = 0;
    if (!p_ || Tcl_GetBooleanFromObj(in, p_, &v) != TCL_OK) conversion_failed(in);
    return v != 0;
}

std::vector<Obj> Obj::as_list() const {
    Tcl_Interp* in = raw_interp();
    int n = 0;
    Tcl_Obj** items = nullptr;
    // A null Obj counts as an empty list here, whereas the scalar conversions throw for it.
    if (!p_) return {};
    if (Tcl_ListObjGetElements(in, p_, &n, &items) != TCL_OK) conversion_failed(in);
    std::vector<Obj> out;
    out.reserve(static_cast<std::size_t>(n));
    // The array belongs to the list value; each Obj takes its own reference, so the elements
    // outlive the list.
    for (int i = 0; i < n; ++i) out.emplace_back(items[i]);
    return out;
}

std::vector<std::string> Obj::as_strings() const {
    std::vector<std::string> out;
    for (const auto& o : as_list()) out.push_back(o.str());
    return out;
}

Obj Obj::list(std::initializer_list<Obj> items) {
    return list(std::vector<Obj>(items));
}

// The raw pointers are only borrowed: the new list takes its own reference to each element. No
// item may be a null Obj.
Obj Obj::list(const std::vector<Obj>& items) {
    std::vector<Tcl_Obj*> raw;
    raw.reserve(items.size());
    for (const auto& o : items) raw.push_back(o.get());
    return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}

}  // namespace tk
