// Child program for the tests that must not run in the shared interpreter.
//   no-display:  creating the interpreter fails with Tk's message (exit 2)
//   exit-script: a script's `exit 3` leaves the loop, teardown runs, main returns 3
#include <tk.h>

#include <string>

#include "base/console.hpp"
#include "tk/interp.hpp"
#include "tk/timer.hpp"

namespace {

struct Announce {
    const char* what;
    ~Announce() { base::console_line(what); }
};

int no_display() {
    try {
        tk::Interp in;
        base::console_line("interpreter created");
        return 0;
    } catch (const tk::Error& e) {
        base::console_line(std::string("tk::Error: ") + e.what());
        return 2;
    }
}

int exit_script() {
    int code = -1;
    Announce interp_gone{"interpreter destroyed"};
    tk::Interp in;
    {
        Announce timers_gone{"timers destroyed"};
        tk::Timers timers(in);
        timers.after(60000, [] { base::console_line("a timer fired after exit"); });
        in.eval_constant("after idle {exit 3}");
        in.mainloop();
        base::console_line("loop left: quit=" + std::to_string(in.quit_requested()) +
                           " code=" + std::to_string(in.exit_code()) +
                           " main window gone=" + std::to_string(Tk_GetNumMainWindows() == 0));
        code = in.exit_code();
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "no-display") return no_display();
    if (mode == "exit-script") return exit_script();
    base::console_line("usage: tk_probe no-display|exit-script");
    return 64;
}
