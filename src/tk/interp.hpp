#pragma once
// tk::Interp: the one Tcl/Tk interpreter of the process, living on the thread
// that created it (the window thread). Every call is a list of words run by
// Tcl_EvalObjv; no data is ever evaluated as script.
#include <tcl.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tk/args.hpp"
#include "tk/error.hpp"
#include "tk/obj.hpp"

struct Tk_Font_;
struct _XftFont;
union _XEvent;

namespace tk {

class Dispatcher;

using Command = std::function<Obj(const Args&)>;
// How a command's normal return ends: TCL_OK, or TCL_BREAK, which in a
// binding ends the event (the later bindtags, e.g. the class binding, skip it).
enum class Then { go_on, end_event };
using BackgroundErrorHandler = std::function<void(const std::string& message, const std::string& info)>;

class Interp {
public:
    // Creates Tcl and Tk. Throws tk::Error (Tk's own text) when there is no display.
    explicit Interp(const char* app_name = "velmarin");
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    // The live interpreter of the process, or null.
    static Interp* instance();

    Tcl_Interp* raw() const { return in_; }

    template <ObjConvertible... A>
    Obj call(A&&... a) {
        Obj words[] = {to_obj(std::forward<A>(a))...};
        return callv(words);
    }
    Obj callv(std::span<const Obj> words);

    // Runs a fixed script of the program's own (theme, private procs).
    // Never pass text that holds data.
    void eval_constant(const char* script);

    // C++ callables as Tcl commands. Returns the command's generated name.
    std::string create_command(Command fn, Then then = Then::go_on);
    // The same, freed when the widget at `path` is destroyed.
    std::string owned_command(const std::string& path, Command fn, Then then = Then::go_on);
    void delete_command(const std::string& name);
    // Ties the commands already owned by `path` to the widget, once it exists.
    void adopt(const std::string& path);
    // Deletes the commands owned by `path` now (its widget was never created).
    void release_owned(const std::string& path);

    // A fresh number from the one counter behind every generated name.
    unsigned long long next_id() { return ++counter_; }

    // Variables by name (names come from new_var_name()).
    std::string new_var_name();
    void set_var(const std::string& name, const Obj& value);
    Obj get_var(const std::string& name);  // throws when unset
    void unset_var(const std::string& name);

    // Event loop.
    void mainloop();
    bool do_one_event(bool wait);
    void update();
    void update_idletasks();
    // Leaves mainloop after the current event; also what Tcl's `exit` does.
    void quit(int code = 0);
    bool quit_requested() const { return quit_; }
    int exit_code() const { return exit_code_; }

    // Background errors (bindings, timers, posted tasks) go here; the default
    // prints one console line.
    void set_background_error_handler(BackgroundErrorHandler h);
    void report_background_error(const std::string& message, const std::string& info = {});

    // Cross-thread posting to this thread; shared so that threads may keep it.
    std::shared_ptr<Dispatcher> dispatcher() const { return dispatcher_; }

    // The installed font families (`font families`), read once.
    const std::vector<std::string>& font_families();
    // Keeps the font files of `family`'s installed faces open until "." is
    // destroyed, however many other files the fonts in use draw from.
    void hold_family_faces(const std::string& family);

    bool on_window_thread() const { return Tcl_GetCurrentThread() == owner_; }
    void check_thread() const;
    Tcl_ThreadId thread_id() const { return owner_; }

private:
    friend struct InterpAccess;
    void install_hooks();
    void hold_standard_fonts();
    static void release_standard_fonts(ClientData cd, union _XEvent* ev);

    Tcl_Interp* in_ = nullptr;
    Tcl_ThreadId owner_{};
    bool quit_ = false;
    int exit_code_ = 0;
    unsigned long long counter_ = 0;
    BackgroundErrorHandler bg_handler_;
    std::map<std::string, std::vector<std::string>> owned_;  // widget path -> command names
    std::set<std::string> tagged_;                           // paths carrying the TkbOwned tag
    std::shared_ptr<Dispatcher> dispatcher_;
    std::vector<struct Tk_Font_*> held_fonts_;  // freed when "." is destroyed
    std::vector<struct _XftFont*> held_faces_;  // likewise
    std::set<std::string> held_families_;
    std::vector<std::string> families_;
    bool families_read_ = false;
};

}  // namespace tk
