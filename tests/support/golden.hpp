#pragma once
// Expected texts kept beside the tests, compared byte for byte. The test
// program names their folder in VELMARIN_GOLDEN_DIR.
#include <filesystem>
#include <string>

#include "support/host.hpp"

namespace testsupport {

inline std::string golden(const char* name) {
    return read_file(std::filesystem::path(VELMARIN_GOLDEN_DIR) / name);
}

}  // namespace testsupport
