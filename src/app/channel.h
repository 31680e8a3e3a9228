#pragma once
// A channel from a running command to the page that called it: the page names the channel
// with an id it made (the argument's value), and every message reaches that page as the
// event "channel:<id>" while the command's work goes on.

#include <functional>
#include <string>
#include <string_view>

#include "app/events.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::app {

using PageChannel = std::function<bool(const Json& message)>;

// An id is 1-64 letters, digits, '-' or '_', so it can never reach another event's name.
inline bool is_channel_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// What a sink knows of the pages reading its events: whether a window still has one. A page
// that was closed or reloaded has none, and the channels it made went with it.
class PageListeners {
  public:
    virtual ~PageListeners() = default;
    virtual bool window_listening(std::string_view window_label) const = 0;
};

// The sink must outlive the channel (the application's event sink does). A send fails once
// the window has no page listening (when the sink can tell), so the work that feeds the
// channel ends instead of going on for nobody.
inline PageChannel page_channel(EventSink& events, std::string window_label, std::string channel_id) {
    return [&events, window = std::move(window_label), event = "channel:" + channel_id](const Json& message) {
        const auto* listeners = dynamic_cast<const PageListeners*>(&events);
        if (listeners && !listeners->window_listening(window)) return false;
        events.emit_to(window, event, message);
        return true;
    };
}

} // namespace quvix::app
