#pragma once
// The one place where text crosses between C++ and Tcl.
//
// C++ holds UTF-8. Tcl 8.6 (TCL_UTF_MAX 3) holds its own form: NUL as C0 80
// and characters above U+FFFF as a surrogate pair of two 3-byte sequences.
// Raw 4-byte UTF-8 handed to Tcl crashes `string toupper` and is re-encoded
// by many string commands, so every text goes through these functions.
//
// Tk indexes (entry and text positions, `count -chars`) count UTF-16 units:
// "🔌ab" has length 4 there. Code computing Tk indexes must count the same way.
#include <string>
#include <string_view>

namespace tk::text {

// UTF-8 -> Tcl's internal form. Invalid bytes are taken as Latin-1, as Tcl does.
std::string to_tcl(std::string_view utf8);
// Tcl's internal form -> UTF-8. A lone surrogate stays as Tcl has it.
std::string from_tcl(std::string_view tcl);
// True when the text is the same in both forms: well-formed UTF-8 of 1-3 byte
// characters, no NUL and no surrogate code points.
bool is_plain(std::string_view s);
// Number of UTF-16 units of a UTF-8 text (what Tk indexes count).
std::size_t utf16_length(std::string_view utf8);

}  // namespace tk::text
