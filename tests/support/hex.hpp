#pragma once
// Bytes as hex pairs: failures then show exactly which bytes differ.
#include <string>

namespace tktest {

inline std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

}  // namespace tktest
