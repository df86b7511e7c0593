#pragma once
// Data files installed with the program (share/velmarin beside bin/).
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace base {

// The folder of the installed data files: $VELMARIN_DATA_DIR when set,
// otherwise <exe dir>/../share/velmarin.
std::filesystem::path data_dir();

// Parses one installed JSON file; throws std::runtime_error naming the file
// (never its content) when it is missing or malformed.
nlohmann::ordered_json load_data_file(std::string_view name);

}  // namespace base
