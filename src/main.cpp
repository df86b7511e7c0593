#include <cstdio>
#include <cstdlib>

#include "shell/app.hpp"

int main() {
    int code = start_main_app();
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads may still be running: end without running the static
    // destructors of what they use.
    std::_Exit(code);
}
