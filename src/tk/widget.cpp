#include "tk/widget.hpp"

namespace tk {

bool Widget::exists() const {
    return in_ && in_->call("winfo", "exists", path_).as_bool();
}

// Returns the name of the new Tcl command; words that Tk appends to the call are dropped.
std::string Widget::command(std::function<void()> fn) const {
    return in_->owned_command(path_, [fn = std::move(fn)](const Args&) -> Obj {
        fn();
        return {};
    });
}

std::string Widget::command_args(std::function<void(const Args&)> fn) const {
    return in_->owned_command(path_, [fn = std::move(fn)](const Args& a) -> Obj {
        fn(a);
        return {};
    });
}

void Widget::bind(std::string_view seq, const std::vector<std::string>& codes,
                  std::function<void(const Args&)> fn, bool add) const {
    // The script is the command name followed by the codes. With codes {"%x", "%y"}, Tk fills in
    // both at each event and fn gets, say, "12" and "40".
    std::vector<Obj> script{to_obj(command_args(std::move(fn)))};
    for (const auto& c : codes) script.push_back(to_obj(c));
    Obj s = Obj::list(script);
    if (add) {
        // "+" prefix appends to an existing binding.
        in_->call("bind", path_, seq, "+" + Obj(s).str());
    } else {
        // Without the prefix, the script replaces what this widget had bound to `seq`.
        in_->call("bind", path_, seq, s);
    }
}

void Widget::bind(std::string_view seq, std::function<void()> fn, bool add) const {
    bind(
        seq, {}, [fn = std::move(fn)](const Args&) { fn(); }, add);
}

void Widget::bind_break(std::string_view seq, const std::vector<std::string>& codes,
                        std::function<void(const Args&)> fn) const {
    // The command returns TCL_BREAK: the script stays one list of words.
    std::vector<Obj> script{to_obj(in_->owned_command(
        path_,
        [fn = std::move(fn)](const Args& a) -> Obj {
            fn(a);
            return {};
        },
        Then::end_event))};
    for (const auto& c : codes) script.push_back(to_obj(c));
    in_->call("bind", path_, seq, Obj::list(script));
}

void Widget::bind_break(std::string_view seq, std::function<void()> fn) const {
    bind_break(seq, {}, [fn = std::move(fn)](const Args&) { fn(); });
}

// Creates the command only here, when the widget that will own it is known.
Obj Widget::prepare_value(const Opt::Value& v) const {
    if (const auto* cb = std::get_if<Callback>(&v)) return to_obj(command(cb->fn));
    if (const auto* cb = std::get_if<CallbackArgs>(&v)) return to_obj(command_args(cb->fn));
    return std::get<Obj>(v);
}

Obj Widget::run(std::initializer_list<Obj> head, std::span<const Opt> opts) const {
    std::vector<Obj> words(head);
    // Each option adds two words: a head of 2 with 3 options makes 8.
    words.reserve(head.size() + 2 * opts.size());
    for (const Opt& o : opts) {
        words.push_back(o.key);
        words.push_back(prepare_value(o.value));
    }
    return in_->callv(words);
}

Widget make(std::string_view type, const Widget& parent, std::initializer_list<Opt> opts) {
    // The path is fixed before the widget exists, because callbacks among the options need an
    // owner while the creation command is being built.
    Widget w(parent.interp(), child_path(parent));
    try {
        w.run({to_obj(type), to_obj(w.path())}, opts);
    } catch (...) {
        parent.interp().release_owned(w.path());
        throw;
    }
    // Reached only after Tk has accepted the creation command.
    parent.interp().adopt(w.path());
    return w;
}

void link_scrollbar(const Widget& view, const Widget& bar, Axis axis) {
    const bool y = axis == Axis::y;
    // Both values are command prefixes to which Tk appends words: dragging the bar runs something
    // like `.w3 yview moveto 0.5`, and the view answers with `.w4 set 0.5 0.75`. Building them as
    // lists keeps each path a single word.
    bar.configure("-command", Obj::list({to_obj(view.path()), to_obj(y ? "yview" : "xview")}));
    view.configure(y ? "-yscrollcommand" : "-xscrollcommand", Obj::list({to_obj(bar.path()), to_obj("set")}));
}

void rewrite_read_only(const Widget& text, std::string_view content) {
    if (!text) return;
    // A disabled text widget ignores insert and delete from scripts too, so it must be made
    // writable first.
    text.configure("-state", "normal");
    try {
        text.call("delete", "1.0", "end");
        text.call("insert", "end", content);
    } catch (...) {
        text.configure("-state", "disabled");
        throw;
    }
    text.configure("-state", "disabled");
}

void Widget::destroy() const {
    // Makes a second destroy, or one on an empty handle, do nothing.
    if (exists()) in_->call("destroy", path_);
}

Widget root(Interp& in) {
    return Widget(in, ".");
}

std::string child_path(const Widget& parent) {
    // Names come from the interpreter's counter, never from data.
    std::string id = "w" + std::to_string(parent.interp().next_id());
    // The root's path is already the separator; joining as for other parents would give "..w12".
    return parent.path() == "." ? "." + id : parent.path() + "." + id;
}

namespace wm {
void title(const Widget& w, std::string_view text) {
    w.interp().call("wm", "title", w.path(), text);
}
void geometry(const Widget& w, std::string_view g) {
    w.interp().call("wm", "geometry", w.path(), g);
}
void minsize(const Widget& w, int width, int height) {
    w.interp().call("wm", "minsize", w.path(), width, height);
}
void protocol(const Widget& w, std::string_view name, std::function<void()> fn) {
    w.interp().call("wm", "protocol", w.path(), name, w.command(std::move(fn)));
}
void transient(const Widget& w, const Widget& master) {
    w.interp().call("wm", "transient", w.path(), master.path());
}
}  // namespace wm

void grab_set(const Widget& w) {
    w.interp().call("grab", "set", w.path());
}
void grab_release(const Widget& w) {
    w.interp().call("grab", "release", w.path());
}

}  // namespace tk
