// The Windows notification-area icon comes with the Windows application build; until then
// the application runs without a tray there.

#include "platform/tray_indicator.h"

#include "platform/platform_error.h"

namespace quvix::platform {

Result<std::unique_ptr<TrayIndicator>> make_tray_indicator(const std::string&, const std::string&,
                                                           std::function<void(std::string_view)>) {
    return not_supported("the tray icon");
}

} // namespace quvix::platform
