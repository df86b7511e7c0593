/*
 * Finds the folder of installed data files and parses JSON files from it, turning a failure to
 * open or parse into an exception that names the path.
 */
#include "base/defaults.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/json_read.hpp"

namespace base {

namespace fs = std::filesystem;

fs::path data_dir() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("VELMARIN_DATA_DIR"); env && *env) return env;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::path("share") / "velmarin";
    // The two parent steps drop the program's name and its folder: /opt/x/bin/app leads to /opt/x.
    // If the link can't be read, the path above is relative to the working directory.
    return exe.parent_path().parent_path() / "share" / "velmarin";
}

nlohmann::ordered_json load_data_file(std::string_view name) {
    fs::path p = data_dir() / name;
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read data file " + p.string());
    std::ostringstream text;
    text << in.rdbuf();
    // The default depth limit applies here too, so a file nested too deeply is reported as
    // malformed.
    JsonRead doc = read_json(text.str());
    if (in.bad() || !doc.ok()) throw std::runtime_error("malformed data file " + p.string());
    return std::move(doc.value);
}

}  // namespace base
