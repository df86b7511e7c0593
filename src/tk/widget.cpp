#include "tk/widget.hpp"

namespace tk {

bool Widget::exists() const { return in_ && in_->call("winfo", "exists", path_).as_bool(); }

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
    std::vector<Obj> script{to_obj(command_args(std::move(fn)))};
    for (const auto& c : codes) script.push_back(to_obj(c));
    Obj s = Obj::list(script);
    if (add) {
        // "+" prefix appends to an existing binding.
        in_->call("bind", path_, seq, "+" + Obj(s).str());
    } else {
        in_->call("bind", path_, seq, s);
    }
}

void Widget::bind(std::string_view seq, std::function<void()> fn, bool add) const {
    bind(seq, {}, [fn = std::move(fn)](const Args&) { fn(); }, add);
}

void Widget::destroy() const {
    if (exists()) in_->call("destroy", path_);
}

Widget root(Interp& in) { return Widget(in, "."); }

std::string child_path(const Widget& parent) {
    // Names come from the interpreter's counter, never from data.
    std::string id = "w" + std::to_string(parent.interp().next_id());
    return parent.path() == "." ? "." + id : parent.path() + "." + id;
}

namespace wm {
void title(const Widget& w, std::string_view text) { w.interp().call("wm", "title", w.path(), text); }
void geometry(const Widget& w, std::string_view g) { w.interp().call("wm", "geometry", w.path(), g); }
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

void grab_set(const Widget& w) { w.interp().call("grab", "set", w.path()); }
void grab_release(const Widget& w) { w.interp().call("grab", "release", w.path()); }

}  // namespace tk
