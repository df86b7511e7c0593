#pragma once
// Standard modal message boxes over the main window.
#include <string_view>

#include "tk/interp.hpp"

namespace tk::messagebox {

void showinfo(Interp& in, std::string_view title, std::string_view message);
void showwarning(Interp& in, std::string_view title, std::string_view message);
void showerror(Interp& in, std::string_view title, std::string_view message);
// True for "yes".
bool askyesno(Interp& in, std::string_view title, std::string_view message);

}  // namespace tk::messagebox
