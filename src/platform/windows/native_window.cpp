// The Windows window (WebView2) comes with the Windows application build; until then the
// shell runs headless there and the page opens in a browser.

#include "platform/native_window.h"

#include "platform/platform_error.h"

namespace quvix::platform {

Result<std::unique_ptr<NativeWindowHost>> make_native_window_host(NativeWindowCallbacks, const std::string&) {
    return not_supported("the native window");
}

} // namespace quvix::platform
