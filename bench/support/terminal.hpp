#pragma once
// A simulated terminal with still prices under a fake clock, logged in, for
// the library benchmarks; in memory unless a folder is given.
#include <filesystem>

namespace bench {

class Terminal {
public:
    explicit Terminal(const std::filesystem::path& dir = {});  // throws when the log-in fails
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
};

}  // namespace bench
