#pragma once
// Widget handles: a generated path plus the interpreter. Options are passed
// as pairs of words; a tk::Callback in an option value becomes a command
// owned by the widget and freed when the widget is destroyed.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tk/interp.hpp"

namespace tk {

// A C++ action given as the value of an option such as -command.
struct Callback {
    std::function<void()> fn;
};
// The same with the words Tk appends (scrollbar -command, yscrollcommand...).
struct CallbackArgs {
    std::function<void(const Args&)> fn;
};

class Widget {
public:
    Widget() = default;
    Widget(Interp& in, std::string path) : in_(&in), path_(std::move(path)) {}

    Interp& interp() const { return *in_; }
    const std::string& path() const { return path_; }
    bool valid() const { return in_ != nullptr; }
    explicit operator bool() const { return valid(); }
    bool exists() const;

    // `path sub args...`
    template <class... A>
    Obj call(A&&... a) const {
        Obj words[] = {to_obj(path_), prepare(std::forward<A>(a))...};
        return in_->callv(words);
    }
    template <class... A>
    void configure(A&&... opts) const {
        call("configure", std::forward<A>(opts)...);
    }
    Obj cget(std::string_view option) const { return call("cget", option); }

    template <class... A>
    void pack(A&&... opts) const {
        Obj words[] = {to_obj("pack"), to_obj(path_), prepare(std::forward<A>(opts))...};
        in_->callv(words);
    }
    template <class... A>
    void grid(A&&... opts) const {
        Obj words[] = {to_obj("grid"), to_obj(path_), prepare(std::forward<A>(opts))...};
        in_->callv(words);
    }

    // A command owned by this widget, for options and bindings.
    std::string command(std::function<void()> fn) const;
    std::string command_args(std::function<void(const Args&)> fn) const;

    // Binds `seq` to `fn`, which receives the %-codes' values in order.
    // The bind script holds only the command name and the codes.
    void bind(std::string_view seq, const std::vector<std::string>& codes,
              std::function<void(const Args&)> fn, bool add = false) const;
    void bind(std::string_view seq, std::function<void()> fn, bool add = false) const;

    void focus() const { in_->call("focus", path_); }
    void destroy() const;

    // Turns one option value into a Tcl word.
    template <class T>
    Obj prepare(T&& v) const {
        if constexpr (std::is_same_v<std::remove_cvref_t<T>, Callback>) return to_obj(command(v.fn));
        else if constexpr (std::is_same_v<std::remove_cvref_t<T>, CallbackArgs>)
            return to_obj(command_args(v.fn));
        else if constexpr (std::is_same_v<std::remove_cvref_t<T>, Widget>) return to_obj(v.path());
        else return to_obj(std::forward<T>(v));
    }

private:
    Interp* in_ = nullptr;
    std::string path_;
};

// The main window ".".
Widget root(Interp& in);

// A new child path of `parent` (".w12", ".w3.w12").
std::string child_path(const Widget& parent);

// Creates a widget of Tk class command `type` ("label", "ttk::combobox"...).
template <class... A>
Widget make(std::string_view type, const Widget& parent, A&&... opts) {
    Widget w(parent.interp(), child_path(parent));
    try {
        Obj words[] = {to_obj(type), to_obj(w.path()), w.prepare(std::forward<A>(opts))...};
        parent.interp().callv(words);
    } catch (...) {
        parent.interp().release_owned(w.path());  // callbacks of a widget that never came to be
        throw;
    }
    parent.interp().adopt(w.path());
    return w;
}

// Window manager and grabs.
namespace wm {
void title(const Widget& w, std::string_view text);
void geometry(const Widget& w, std::string_view geometry);
void minsize(const Widget& w, int width, int height);
void protocol(const Widget& w, std::string_view name, std::function<void()> fn);
void transient(const Widget& w, const Widget& master);
}  // namespace wm
void grab_set(const Widget& w);
void grab_release(const Widget& w);

}  // namespace tk
