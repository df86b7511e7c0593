#pragma once
// Expected texts kept beside the tests, compared byte for byte. The test
// program names their folder in VELMARIN_GOLDEN_DIR.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline std::string golden(const char* name) {
    std::ifstream in(std::filesystem::path(VELMARIN_GOLDEN_DIR) / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
