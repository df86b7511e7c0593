#include "tk/widgets/log_text.hpp"

#include "base/text.hpp"

namespace tk {

void LogText::append(const std::vector<Segment>& segments) {
    configure("-state", "normal");
    base::LineBreaker breaker(kMaxLineChars);
    for (const auto& [text, tag] : segments) {
        const std::string_view shown = breaker(text);
        if (tag.empty())
            call("insert", "end", shown);
        else
            call("insert", "end", shown, tag);
    }
    configure("-state", "disabled");
}

void LogText::see_end_soon() {
    if (see_pending_ && timers_.pending(see_pending_)) return;
    see_pending_ = timers_.after_idle([this] {
        see_pending_ = 0;
        if (exists()) call("see", "end");
    });
}

std::string LogText::content() const {
    return call("get", "1.0", "end-1c").str();
}

}  // namespace tk
