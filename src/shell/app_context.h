#pragma once
// The application's context, made once at start before the shell runs and never changed
// after: its identity, the one window the configuration defines, the pages' content
// security policy, the plug-ins' settings and the package information, with the embedded
// web assets and the default window icon. The tray panel window is not in it: the tray makes
// that one when it is asked for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "platform/native_window.h"
#include "services/tray/tray_menu.h"
#include "shell/web_assets.h"

namespace quvix::shell {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;   // after '-', empty for a release
    std::string build; // after '+'
    bool operator==(const SemanticVersion&) const = default;
};

// "1.0.55", "2.1.0-beta.1+7": the three numbers and the two labels; none for anything else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string name; // "QuvixHub"
    SemanticVersion version;
    std::string short_name; // "quvix"
    std::string authors;
    std::string description;
};

struct AppConfig {
    std::string product_name; // "QuvixHub"
    std::string version;      // "1.0.55"
    std::string identifier;   // "com.quvix.app": the shell's folders and single-instance names
    std::vector<platform::NativeWindowOptions> windows; // exactly one: main
    // The configured policy; each page is served with it plus its own digests.
    std::string csp;
    // Plug-in name to its settings: "deep-link" (the link schemes) and "updater".
    Json plugins;

    // The window of that label; null when the configuration defines none (the tray panel).
    const platform::NativeWindowOptions* window(std::string_view label) const;
    // The schemes of the deep-link plug-in's desktop settings, in order.
    std::vector<std::string> deep_link_schemes() const;
};

struct AppContext {
    AppConfig config;
    const EmbeddedAssetSet* assets = nullptr;
    services::tray::TrayIconImage default_window_icon;
    PackageInfo package_info;
    // No application icon, no tray icon (the tray draws its own) and no global plug-in
    // scripts: the pages reach the shell through the bridge only.
};

AppContext generate_app_context(const EmbeddedAssetSet& assets);

// The context of this run, generated from the built-in assets on first use. Start-up makes it
// on a thread with a large stack before the shell starts; everything later only reads it.
const AppContext& app_context();

} // namespace quvix::shell
