#include "tk/dialogs.hpp"

namespace tk::messagebox {

namespace {
std::string show(Interp& in, const char* icon, const char* type, std::string_view title,
                 std::string_view message) {
    return in
        .call("tk_messageBox", "-parent", ".", "-icon", icon, "-type", type, "-title", title, "-message",
              message)
        .str();
}
}  // namespace

void showinfo(Interp& in, std::string_view title, std::string_view message) {
    show(in, "info", "ok", title, message);
}
void showwarning(Interp& in, std::string_view title, std::string_view message) {
    show(in, "warning", "ok", title, message);
}
void showerror(Interp& in, std::string_view title, std::string_view message) {
    show(in, "error", "ok", title, message);
}
bool askyesno(Interp& in, std::string_view title, std::string_view message) {
    // Only "yes" gives true; "no" gives false.
    return show(in, "question", "yesno", title, message) == "yes";
}

}  // namespace tk::messagebox
