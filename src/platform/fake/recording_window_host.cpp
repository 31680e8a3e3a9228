#include "platform/fake/recording_window_host.h"

#include <algorithm>

#include <fmt/format.h>

namespace quvix::platform {

Result<void> RecordingWindowHost::create_window(const NativeWindowOptions& options, const std::string& url) {
    calls.push_back("create " + options.label + " " + url);
    created.push_back(options);
    if (options.visible) visible.insert(options.label);
    if (options.decorations) decorated.insert(options.label);
    return {};
}

bool RecordingWindowHost::known(std::string_view label) const {
    return std::any_of(created.begin(), created.end(), [&](const auto& o) { return o.label == label; });
}

bool RecordingWindowHost::show(std::string_view label) {
    calls.push_back("show " + std::string(label));
    if (fail_show || !known(label)) return false;
    visible.insert(std::string(label));
    return true;
}

bool RecordingWindowHost::hide(std::string_view label) {
    calls.push_back("hide " + std::string(label));
    if (!known(label)) return false;
    visible.erase(std::string(label));
    return true;
}

bool RecordingWindowHost::minimize(std::string_view label) {
    calls.push_back("minimize " + std::string(label));
    return known(label);
}

bool RecordingWindowHost::toggle_maximize(std::string_view label) {
    calls.push_back("toggle_maximize " + std::string(label));
    if (!known(label)) return false;
    std::string l(label);
    if (!maximized.erase(l)) maximized.insert(l);
    return true;
}

std::optional<bool> RecordingWindowHost::is_maximized(std::string_view label) {
    if (!known(label)) return std::nullopt;
    return maximized.contains(std::string(label));
}

bool RecordingWindowHost::set_decorations(std::string_view label, bool decorations) {
    calls.push_back(fmt::format("set_decorations {} {}", label, decorations));
    if (!known(label)) return false;
    if (decorations)
        decorated.insert(std::string(label));
    else
        decorated.erase(std::string(label));
    return true;
}

bool RecordingWindowHost::start_dragging(std::string_view label) {
    calls.push_back("start_dragging " + std::string(label));
    return known(label);
}

bool RecordingWindowHost::request_close(std::string_view label) {
    calls.push_back("request_close " + std::string(label));
    return known(label);
}

} // namespace quvix::platform
