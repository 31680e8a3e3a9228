#include "platform/webview_autofill.h"

#include "platform/platform_error.h"

namespace quvix::platform {

// WebKitGTK fills nothing in by itself: there is nothing to switch off.
bool webview_has_general_autofill() { return false; }

Result<void> disable_webview_general_autofill(void*) {
    return std::unexpected(not_supported("the web view's general autofill"));
}

} // namespace quvix::platform
