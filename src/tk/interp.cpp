#include "tk/interp.hpp"

#include <X11/Xft/Xft.h>
#include <tk.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "base/console.hpp"
#include "tk/dispatcher.hpp"
#include "tk/tcl_text.hpp"

namespace tk {

namespace {

std::atomic<Interp*> g_instance{nullptr};

struct CommandRecord {
    Command fn;
    int done_code = TCL_OK;
};

void free_record(char* p) {
    delete reinterpret_cast<CommandRecord*>(p);
}

void delete_record(ClientData cd) {
    Tcl_EventuallyFree(cd, free_record);
}

void set_error_result(Tcl_Interp* in, const std::string& message) {
    Obj msg = text_obj(message);
    Tcl_SetObjResult(in, msg.get());
}

// Exceptions never unwind through Tcl's C frames: they become Tcl errors.
int trampoline(ClientData cd, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
    auto* rec = static_cast<CommandRecord*>(cd);
    Tcl_Preserve(cd);
    int rc = rec->done_code;
    try {
        Obj result = rec->fn(Args(std::span<Tcl_Obj* const>(objv, static_cast<std::size_t>(objc))));
        if (result)
            Tcl_SetObjResult(in, result.get());
        else
            Tcl_ResetResult(in);
    } catch (const std::exception& e) {
        set_error_result(in, e.what());
        rc = TCL_ERROR;
    } catch (...) {
        set_error_result(in, "unknown C++ exception");
        rc = TCL_ERROR;
    }
    Tcl_Release(cd);
    return rc;
}

std::string self_exe() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("velmarin");
}

std::string result_text(Tcl_Interp* in) {
    return text::from_tcl(Tcl_GetStringResult(in));
}

std::string error_info(Tcl_Interp* in) {
    const char* info = Tcl_GetVar2(in, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
    return info ? text::from_tcl(info) : std::string();
}

}  // namespace

Obj Args::obj(std::size_t i) const {
    if (i + 1 >= words_.size()) throw Error("missing argument");
    return Obj(words_[i + 1]);
}

void Args::expect(std::size_t n, const std::string& usage) const {
    if (size() != n) throw Error("wrong # args: should be \"" + usage + "\"");
}

Interp::Interp(const char* app_name) {
    if (g_instance.load()) throw Error("tk: only one interpreter per process");
    // Must come first: it sets up the system encoding and the library paths.
    static const std::string exe = self_exe();
    Tcl_FindExecutable(exe.c_str());
    in_ = Tcl_CreateInterp();
    owner_ = Tcl_GetCurrentThread();
    if (Tcl_Init(in_) != TCL_OK) {
        std::string msg = result_text(in_);
        Tcl_DeleteInterp(in_);
        throw Error(msg);
    }
    // Tk_Init parses the global argv: give it none, and name the application.
    Tcl_SetVar2Ex(in_, "argv", nullptr, Tcl_NewObj(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(in_, "argc", nullptr, Tcl_NewIntObj(0), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(in_, "argv0", nullptr, Tcl_NewStringObj(app_name, -1), TCL_GLOBAL_ONLY);
    if (Tk_Init(in_) != TCL_OK) {
        std::string msg = result_text(in_);
        Tcl_DeleteInterp(in_);
        throw Error(msg);
    }
    g_instance = this;
    dispatcher_ = std::make_shared<Dispatcher>(*this);
    install_hooks();
    hold_standard_fonts();
}

// Every widget first gets its class's default font (TkDefaultFont; TkTextFont
// for entries, TkFixedFont for texts, TkMenuFont for menus, TkHeadingFont for
// table headings) and frees it when its own -font replaces it; with no other
// user left, Tk drops the font and the next widget builds it again, a
// fontconfig sort each time. One reference each for the program's life keeps
// them built. Only these: every font held costs a sort (about 1 ms at start),
// and the caption, icon and tooltip fonts are no widget's default.
void Interp::hold_standard_fonts() {
    Tk_Window main = Tk_MainWindow(in_);
    if (!main) return;
    for (const char* name : {"TkDefaultFont", "TkTextFont", "TkFixedFont", "TkMenuFont", "TkHeadingFont"}) {
        Obj n(Tcl_NewStringObj(name, -1));
        if (Tk_Font f = Tk_AllocFontFromObj(nullptr, main, n.get())) held_fonts_.push_back(f);
    }
    Tk_CreateEventHandler(main, StructureNotifyMask, &Interp::release_standard_fonts, this);
}

// On the main window's DestroyNotify, before Tk frees its font package.
void Interp::release_standard_fonts(ClientData cd, XEvent* ev) {
    if (ev->type != DestroyNotify) return;
    auto* self = static_cast<Interp*>(cd);
    for (Tk_Font f : self->held_fonts_) Tk_FreeFont(f);
    self->held_fonts_.clear();
    for (XftFont* f : self->held_faces_) {
        XftUnlockFace(f);
        XftFontClose(ev->xany.display, f);
    }
    self->held_faces_.clear();
    self->held_families_.clear();
}

// Xft keeps at most five font files open that no font is drawing from at the
// moment, and closes one at random when another opens. The window's fonts
// draw from a dozen (the panel's CJK faces, Tk's Latin ones, symbol and emoji
// fallbacks), so the big CJK files, about 0.5 ms each to open, were opened
// again and again while the window was built. A locked face is not counted:
// one lock each, through a font of our own on the same file, keeps them open.
void Interp::hold_family_faces(const std::string& family) {
    Tk_Window main = Tk_MainWindow(in_);
    if (!main || !held_families_.insert(family).second) return;
    FcPattern* wanted = FcPatternCreate();
    FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // With its character set, so that Xft does not work it out from the file.
    FcObjectSet* props = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_CHARSET, nullptr);
    FcFontSet* faces = FcFontList(nullptr, wanted, props);
    FcObjectSetDestroy(props);
    FcPatternDestroy(wanted);
    if (!faces) return;
    for (int i = 0; i < faces->nfont; ++i) {
        FcPattern* face = FcPatternDuplicate(faces->fonts[i]);
        FcPatternAddDouble(face, FC_PIXEL_SIZE, 12.0);
        XftFont* font = XftFontOpenPattern(Tk_Display(main), face);  // owns `face` when it opens
        if (!font) {
            FcPatternDestroy(face);
            continue;
        }
        if (!XftLockFace(font)) {
            XftFontClose(Tk_Display(main), font);
            continue;
        }
        held_faces_.push_back(font);
    }
    FcFontSetDestroy(faces);
}

const std::vector<std::string>& Interp::font_families() {
    if (!families_read_) {
        families_ = call("font", "families").as_strings();
        families_read_ = true;
    }
    return families_;
}

Interp::~Interp() {
    dispatcher_->shutdown();
    owned_.clear();
    Tcl_DeleteInterp(in_);
    g_instance = nullptr;
}

Interp* Interp::instance() {
    return g_instance.load();
}

void Interp::check_thread() const {
    if (!on_window_thread()) throw Error("tk: interpreter used from a thread other than its window thread");
}

void Interp::install_hooks() {
    eval_constant("namespace eval ::tkb {}");
    auto define = [this](const char* name, Command fn) {
        auto* rec = new CommandRecord{std::move(fn)};
        Tcl_CreateObjCommand(in_, name, trampoline, rec, delete_record);
    };
    // Tcl's exit would end the process at once, skipping C++ destructors.
    define("::exit", [this](const Args& a) -> Obj {
        int code = a.size() > 0 ? static_cast<int>(a.integer(0)) : 0;
        quit(code);
        return {};
    });
    define("::tkb::bgerror", [this](const Args& a) -> Obj {
        std::string info;
        if (a.size() > 1) {
            Tcl_Obj* v = nullptr;
            Obj key = text_obj("-errorinfo");
            if (Tcl_DictObjGet(nullptr, a.obj(1).get(), key.get(), &v) == TCL_OK && v) info = Obj(v).str();
        }
        report_background_error(a.size() > 0 ? a.str(0) : std::string(), info);
        return {};
    });
    define("::tkb::destroyed", [this](const Args& a) -> Obj {
        release_owned(a.str(0));
        return {};
    });
    eval_constant(
        "interp bgerror {} ::tkb::bgerror\n"
        "bind TkbOwned <Destroy> {::tkb::destroyed %W}\n");
}

Obj Interp::callv(std::span<const Obj> words) {
    check_thread();
    // The words hold the references; most calls fit the stack buffer.
    Tcl_Obj* small[16];
    std::vector<Tcl_Obj*> large;
    Tcl_Obj** raw = small;
    if (words.size() > std::size(small)) {
        large.resize(words.size());
        raw = large.data();
    }
    for (std::size_t i = 0; i < words.size(); ++i) raw[i] = words[i].get();
    int rc = Tcl_EvalObjv(in_, static_cast<int>(words.size()), raw, TCL_EVAL_GLOBAL);
    if (rc != TCL_OK) {
        std::string msg = result_text(in_);
        std::string info = error_info(in_);
        Tcl_ResetResult(in_);
        throw Error(msg, info);
    }
    Obj result(Tcl_GetObjResult(in_));
    Tcl_ResetResult(in_);
    return result;
}

void Interp::eval_constant(const char* script) {
    check_thread();
    if (Tcl_EvalEx(in_, script, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        std::string msg = result_text(in_);
        std::string info = error_info(in_);
        Tcl_ResetResult(in_);
        throw Error(msg, info);
    }
    Tcl_ResetResult(in_);
}

std::string Interp::create_command(Command fn, Then then) {
    check_thread();
    std::string name = "::tkb::cb" + std::to_string(++counter_);
    auto* rec = new CommandRecord{std::move(fn), then == Then::end_event ? TCL_BREAK : TCL_OK};
    Tcl_CreateObjCommand(in_, name.c_str(), trampoline, rec, delete_record);
    return name;
}

std::string Interp::owned_command(const std::string& path, Command fn, Then then) {
    std::string name = create_command(std::move(fn), then);
    owned_[path].push_back(name);
    adopt(path);
    return name;
}

void Interp::adopt(const std::string& path) {
    check_thread();
    if (tagged_.count(path) || !owned_.count(path)) return;
    if (!call("winfo", "exists", path).as_bool()) return;  // tagged once it is created
    // The private bindtag frees the widget's commands when it is destroyed.
    std::vector<Obj> tags = call("bindtags", path).as_list();
    tags.push_back(text_obj("TkbOwned"));
    call("bindtags", path, Obj::list(tags));
    tagged_.insert(path);
}

void Interp::release_owned(const std::string& path) {
    check_thread();
    auto it = owned_.find(path);
    if (it == owned_.end()) return;
    std::vector<std::string> names = std::move(it->second);
    owned_.erase(it);
    tagged_.erase(path);
    for (const auto& n : names) Tcl_DeleteCommand(in_, n.c_str());
}

void Interp::delete_command(const std::string& name) {
    check_thread();
    Tcl_DeleteCommand(in_, name.c_str());
}

std::string Interp::new_var_name() {
    check_thread();
    return "::tkb::v" + std::to_string(++counter_);
}

void Interp::set_var(const std::string& name, const Obj& value) {
    check_thread();
    if (!Tcl_SetVar2Ex(in_, name.c_str(), nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
        std::string msg = result_text(in_);
        Tcl_ResetResult(in_);
        throw Error(msg);
    }
}

Obj Interp::get_var(const std::string& name) {
    check_thread();
    Tcl_Obj* v = Tcl_GetVar2Ex(in_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!v) {
        std::string msg = result_text(in_);
        Tcl_ResetResult(in_);
        throw Error(msg);
    }
    return Obj(v);
}

void Interp::unset_var(const std::string& name) {
    check_thread();
    Tcl_UnsetVar2(in_, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

void Interp::mainloop() {
    check_thread();
    while (!quit_ && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

bool Interp::do_one_event(bool wait) {
    check_thread();
    return Tcl_DoOneEvent(wait ? TCL_ALL_EVENTS : (TCL_ALL_EVENTS | TCL_DONT_WAIT)) != 0;
}

void Interp::update() {
    call("update");
}

void Interp::update_idletasks() {
    call("update", "idletasks");
}

void Interp::quit(int code) {
    check_thread();
    if (quit_) return;
    quit_ = true;
    exit_code_ = code;
    if (Tk_GetNumMainWindows() > 0) {
        try {
            call("destroy", ".");
        } catch (const Error&) {
            // Already being destroyed.
        }
    }
}

void Interp::set_background_error_handler(BackgroundErrorHandler h) {
    bg_handler_ = std::move(h);
}

void Interp::report_background_error(const std::string& message, const std::string& info) {
    if (bg_handler_) {
        try {
            bg_handler_(message, info);
            return;
        } catch (...) {
            // Fall back to the console.
        }
    }
    base::console_line("Tk background error: " + message);
}

}  // namespace tk
