#pragma once
// The general autofill of the main window's web view, which the application switches off so
// that the page's forms (keys, addresses, accounts) are not offered the browser's saved
// entries. WebView2 has it (its settings object, version 4); WebKitGTK has no such setting.

#include "core/result.h"

namespace quvix::platform {

// True where the platform's web view has a general autofill to switch off.
bool webview_has_general_autofill();

// Switches it off through the web view's settings object (WebView2: its ICoreWebView2Settings
// pointer). The error gives the failed call's system code and text; a missing interface or a
// null pointer counts as a failure too. Elsewhere: not_supported.
Result<void> disable_webview_general_autofill(void* webview_settings);

} // namespace quvix::platform
