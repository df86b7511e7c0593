#include "shell/services/styles.hpp"

namespace shell {

Fonts make_fonts(tk::Interp&) {
    auto font = [](const char* family, int size, const char* weight = nullptr) {
        if (weight) return tk::Obj::list({tk::to_obj(family), tk::to_obj(size), tk::to_obj(weight)});
        return tk::Obj::list({tk::to_obj(family), tk::to_obj(size)});
    };
    Fonts f;
    f.title = font("Microsoft YaHei", 10, "bold");
    f.normal = font("Microsoft YaHei", 9);
    f.small = font("Microsoft YaHei", 8);
    f.mono = font("Consolas", 9);
    return f;
}

}  // namespace shell
