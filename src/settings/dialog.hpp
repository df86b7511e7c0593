#pragma once
// The settings dialog: edits the configuration and applies it to the window.
#include "shell/services/window.hpp"

namespace settings {

class Dialog {
public:
    explicit Dialog(shell::Services& services) : s_(services) {}
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    void open_config();

private:
    [[maybe_unused]] shell::Services& s_;
};

}  // namespace settings
