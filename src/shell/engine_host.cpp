/*
 * Hands the engine's reads of the Tk variables to the window thread; a read given up yields no
 * value.
 */
#include "shell/engine_host.hpp"

namespace shell {

std::optional<std::string> EngineHost::current_symbol() {
    return s_.read_on_window_thread<std::string>([this] { return market_.current_symbol().get(); });
}

std::optional<double> EngineHost::volume() {
    return s_.read_on_window_thread<double>([this] { return desk_.volume().get(); });
}

}  // namespace shell
