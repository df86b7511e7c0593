#pragma once
// Widget handles: a generated path plus the interpreter. Options are passed
// as pairs of words; a tk::Callback in an option value becomes a command
// owned by the widget and freed when the widget is destroyed.
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

class Widget;

// One option with its value: a typed pair, so an option without a value does
// not compile. `value` is kept as given until a widget turns it into a word
// (a Callback becomes a command owned by that widget).
struct Opt {
    using Value = std::variant<Obj, Callback, CallbackArgs>;

    // This clang-format misreads requires-clauses.
    // clang-format off
    template <class V>
        requires ObjConvertible<V> || std::same_as<std::remove_cvref_t<V>, Callback> ||
                 std::same_as<std::remove_cvref_t<V>, CallbackArgs> ||
                 std::same_as<std::remove_cvref_t<V>, Widget> || requires(const V& v) { to_obj(v); }
    // clang-format on
    Opt(std::string_view k, V&& v) : key(to_obj(k)), value(make_value(std::forward<V>(v))) {}

    Obj key;
    Value value;

private:
    template <class V>
    static Value make_value(V&& v);
};

inline Opt opt(std::string_view key, auto&& value) {
    return Opt(key, std::forward<decltype(value)>(value));
}

template <class T>
inline constexpr bool is_opt_v = std::is_same_v<std::remove_cvref_t<T>, Opt>;

// An option list: tk::Opt pairs and plain words, the plain ones in pairs
// (word, value), so an option word without its value does not compile.
template <class... A>
concept OptionList = ((is_opt_v<A> ? 0 : 1) + ... + 0) % 2 == 0;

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
    // Words may be tk::Opt pairs (two words each).
    template <class... A>
    Obj call(A&&... a) const {
        if constexpr ((is_opt_v<A> || ...)) {
            std::vector<Obj> words{to_obj(path_)};
            (add_words(words, std::forward<A>(a)), ...);
            return in_->callv(words);
        } else {
            Obj words[] = {to_obj(path_), prepare(std::forward<A>(a))...};
            return in_->callv(words);
        }
    }
    template <class... A>
    requires OptionList<A...>
    void configure(A&&... opts) const { call("configure", std::forward<A>(opts)...); }
    void configure(std::initializer_list<Opt> opts) const { run({to_obj(path_), to_obj("configure")}, opts); }
    Obj cget(std::string_view option) const { return call("cget", option); }

    template <class... A>
    requires OptionList<A...>
    void pack(A&&... opts) const { manage("pack", std::forward<A>(opts)...); }
    void pack(std::initializer_list<Opt> opts) const { run({to_obj("pack"), to_obj(path_)}, opts); }
    template <class... A>
    requires OptionList<A...>
    void grid(A&&... opts) const { manage("grid", std::forward<A>(opts)...); }
    void grid(std::initializer_list<Opt> opts) const { run({to_obj("grid"), to_obj(path_)}, opts); }

    // A command owned by this widget, for options and bindings.
    std::string command(std::function<void()> fn) const;
    std::string command_args(std::function<void(const Args&)> fn) const;

    // Binds `seq` to `fn`, which receives the %-codes' values in order.
    // The bind script holds only the command name and the codes.
    void bind(std::string_view seq, const std::vector<std::string>& codes,
              std::function<void(const Args&)> fn, bool add = false) const;
    void bind(std::string_view seq, std::function<void()> fn, bool add = false) const;
    // The same, and the event ends there: the later bindtags (the class
    // binding, "all") do not see it, as a script ending in `break` would do.
    void bind_break(std::string_view seq, const std::vector<std::string>& codes,
                    std::function<void(const Args&)> fn) const;
    void bind_break(std::string_view seq, std::function<void()> fn) const;

    void focus() const { in_->call("focus", path_); }
    void destroy() const;

    // Turns one option value into a Tcl word.
    template <class T>
    Obj prepare(T&& v) const {
        if constexpr (std::is_same_v<std::remove_cvref_t<T>, Callback>)
            return to_obj(command(v.fn));
        else if constexpr (std::is_same_v<std::remove_cvref_t<T>, CallbackArgs>)
            return to_obj(command_args(v.fn));
        else if constexpr (std::is_same_v<std::remove_cvref_t<T>, Widget>)
            return to_obj(v.path());
        else
            return to_obj(std::forward<T>(v));
    }
    Obj prepare_value(const Opt::Value& v) const;

    // Appends one word, or two for an Opt.
    template <class T>
    void add_words(std::vector<Obj>& words, T&& v) const {
        if constexpr (is_opt_v<T>) {
            words.push_back(v.key);
            words.push_back(prepare_value(v.value));
        } else {
            words.push_back(prepare(std::forward<T>(v)));
        }
    }
    // `head...` followed by the options' pairs.
    Obj run(std::initializer_list<Obj> head, std::span<const Opt> opts) const;

private:
    template <class... A>
    void manage(const char* manager, A&&... opts) const {
        if constexpr ((is_opt_v<A> || ...)) {
            std::vector<Obj> words{to_obj(manager), to_obj(path_)};
            (add_words(words, std::forward<A>(opts)), ...);
            in_->callv(words);
        } else {
            Obj words[] = {to_obj(manager), to_obj(path_), prepare(std::forward<A>(opts))...};
            in_->callv(words);
        }
    }

    Interp* in_ = nullptr;
    std::string path_;
};

// The main window ".".
Widget root(Interp& in);

// A new child path of `parent` (".w12", ".w3.w12").
std::string child_path(const Widget& parent);

// Creates a widget of Tk class command `type` ("label", "ttk::combobox"...).
// Options as words ("-text", x) or as tk::Opt pairs.
// clang-format off
template <class... A>
    requires OptionList<A...>
Widget make(std::string_view type, const Widget& parent, A&&... opts) {
    // clang-format on
    Widget w(parent.interp(), child_path(parent));
    try {
        if constexpr ((is_opt_v<A> || ...)) {
            std::vector<Obj> words{to_obj(type), to_obj(w.path())};
            (w.add_words(words, std::forward<A>(opts)), ...);
            parent.interp().callv(words);
        } else {
            Obj words[] = {to_obj(type), to_obj(w.path()), w.prepare(std::forward<A>(opts))...};
            parent.interp().callv(words);
        }
    } catch (...) {
        parent.interp().release_owned(w.path());  // callbacks of a widget that never came to be
        throw;
    }
    parent.interp().adopt(w.path());
    return w;
}

// make(type, parent, {{"-text", x}, {"-width", 8}}): options only as pairs.
Widget make(std::string_view type, const Widget& parent, std::initializer_list<Opt> opts);

template <class V>
Opt::Value Opt::make_value(V&& v) {
    using T = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<T, Callback> || std::is_same_v<T, CallbackArgs>)
        return Value(std::forward<V>(v));
    else if constexpr (std::is_same_v<T, Widget>)
        return Value(to_obj(v.path()));
    else
        return Value(to_obj(std::forward<V>(v)));
}

enum class Axis { x, y };

// Links a scrollable widget (text, canvas, listbox, treeview) and its scroll
// bar both ways: the view's -yscrollcommand (or -xscrollcommand) is
// {bar set}, the bar's -command is {view yview} (or xview).
void link_scrollbar(const Widget& view, const Widget& bar, Axis axis = Axis::y);

// Replaces the whole text of a read-only text widget: writable only for the
// rewrite, and read-only again even when it failed. An empty handle is skipped.
void rewrite_read_only(const Widget& text, std::string_view content);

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
