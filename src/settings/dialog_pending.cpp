// The settings dialog arrives with its own change; until then the button opens nothing.
#include "settings/dialog.hpp"

namespace settings {

void Dialog::open_config() {}

}  // namespace settings
