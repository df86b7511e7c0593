/*
 * Locates the folder of installed data files and parses JSON files from it; the folder is worked
 * out anew on each call.
 */
#include "base/defaults.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace base {

namespace fs = std::filesystem;

fs::path data_dir() {
    if (const char* env = std::getenv("VELMARIN_DATA_DIR"); env && *env) return env;
    std::error_code ec;
    // With an error code this does not throw on failure; the fallback is then a path relative to
    // the working directory.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::path("share") / "velmarin";
    // /opt/v/bin/app gives /opt/v/share/velmarin.
    return exe.parent_path().parent_path() / "share" / "velmarin";
}

nlohmann::ordered_json load_data_file(std::string_view name) {
    fs::path p = data_dir() / name;
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read data file " + p.string());
    try {
        return nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error("malformed data file " + p.string());
    }
}

}  // namespace base
