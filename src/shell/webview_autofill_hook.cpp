/*
 * Switches off general autofill in the main window's web view, using the settings handle supplied
 * by the host and a replaceable pair of platform calls.
 */
#include "shell/webview_autofill_hook.h"

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "platform/webview_autofill.h"
#include "shell/main_window.h"

namespace quvix::shell {

GeneralAutofillCalls platform_general_autofill_calls() {
    return {platform::webview_has_general_autofill, platform::disable_webview_general_autofill};
}

void disable_general_autofill_when_ready(platform::NativeWindowHost& host, std::string_view label,
                                         const GeneralAutofillCalls& calls) {
    // Only the main window shows forms; the tray panel keeps the web view's default.
    if (label != kMainWindowLabel) return;
    // An empty function counts as no autofill support, so the host is not asked for settings.
    if (!calls.has_general_autofill || !calls.has_general_autofill()) return;
    auto log = core::log::log_target("quvix_lib");
    auto settings = host.webview_settings(label);
    if (!settings) {
        log->warn("访问 Windows WebView2 失败: {}", settings.error().display());
        return;
    }
    // The disable function is called unchecked, so whoever supplies has_general_autofill must
    // supply it too.
    if (auto off = calls.disable(*settings); !off)
        log->warn("禁用 Windows WebView2 常规自动填充失败: {}", off.error().display());
}

} // namespace quvix::shell
