#include "platform/fake/recording_window_host.h"

#include <algorithm>

namespace quvix::platform {

Result<void> RecordingWindowHost::create_window(const NativeWindowOptions& options, const std::string& url) {
    calls.push_back("create " + options.label + " " + url);
    created.push_back(options);
    if (options.visible) visible.insert(options.label);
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
    return known(label);
}

} // namespace quvix::platform
