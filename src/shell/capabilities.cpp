/*
 * Answers from fixed tables which windows may call a plug-in command. A key such as
 * "plugin:app|version" is cut at its prefix and its first '|', and the two halves are matched by
 * exact text. page_access rests on granted_windows, so a verdict and a listed grant come from the
 * same data. That data has two sources, the two arrays for "window" and capability_table for the
 * other plug-ins, and both the lookup and the listing have to visit each. Nothing is written after
 * the tables are built, so calls may come in any order and from several threads.
 */
#include "shell/capabilities.h"

#include <array>

#include <fmt/format.h>

namespace quvix::shell {
namespace {

// One plug-in's grants. The views point at string literals, so they stay valid for the whole run.
// A name belongs in one list only: if it stood in two, the lookup would take `both` first and
// granted_plugin_commands would list the key twice.
struct PluginGrants {
    std::string_view plugin;
    std::vector<std::string_view> both;      // main, then tray-panel
    std::vector<std::string_view> main_only; // main
};

// Resolved from the capability records at design time: `main-window` (the core default
// sets, the default sets of deep-link, dialog, log, opener, process and updater, and the
// title bar's window commands plus the page zoom) and `tray-panel-window` (the core default
// sets only). 110 keys: 88 for both windows, 22 for `main` alone.
const std::array<PluginGrants, 14>& capability_table() {
    // Built on the first call, because vectors need construction at run time; the language makes
    // that first call safe against concurrent ones. The array's size has to follow the number of
    // rows: one row too many does not compile.
    static const std::array<PluginGrants, 14> table{{
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"},
         {}},
        {"deep-link", {}, {"get_current"}},
        {"dialog", {}, {"ask", "confirm", "message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
        {"log", {}, {"log"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"},
         {}},
        {"opener", {}, {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
         {}},
        {"process", {}, {"exit", "restart"}},
        {"resources", {"close"}, {}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {}},
        {"updater", {}, {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         {"set_webview_zoom"}},
    }};
    return table;
}

// The window plug-in is long; kept apart so the table above stays readable.
constexpr std::array<std::string_view, 26> kWindowBoth{"available_monitors",
                                                       "current_monitor",
                                                       "cursor_position",
                                                       "get_all_windows",
                                                       "inner_position",
                                                       "inner_size",
                                                       "internal_toggle_maximize",
                                                       "is_always_on_top",
                                                       "is_closable",
                                                       "is_decorated",
                                                       "is_enabled",
                                                       "is_focused",
                                                       "is_fullscreen",
                                                       "is_maximizable",
                                                       "is_maximized",
                                                       "is_minimizable",
                                                       "is_minimized",
                                                       "is_resizable",
                                                       "is_visible",
                                                       "monitor_from_point",
                                                       "outer_position",
                                                       "outer_size",
                                                       "primary_monitor",
                                                       "scale_factor",
                                                       "theme",
                                                       "title"};
// The size must equal the number of names, here and in kWindowBoth. A larger one would pad the
// array with empty views, and `contains` would then find the empty name of "plugin:window|".
constexpr std::array<std::string_view, 6> kWindowMainOnly{
    "close", "minimize", "set_decorations", "set_skip_taskbar", "start_dragging", "toggle_maximize"};

// Shared by the parsing and the listing, so a listed key can be looked up again unchanged.
constexpr std::string_view kPrefix = "plugin:";

// A linear search by exact text, used for command names as well as window labels; it is a template
// because grants come as vectors and as arrays of different sizes.
template <typename Range> bool contains(const Range& r, std::string_view name) {
    for (auto n : r)
        if (n == name) return true;
    return false;
}

} // namespace

// For "plugin:dialog|open", `rest` is "dialog|open" and `bar` is 6, which gives plugin "dialog"
// and name "open"; that stands in the main-only list, so the result is {"main"}. The views
// returned point at literals, not into `command`, so they may outlive it.
std::vector<std::string_view> granted_windows(std::string_view command) {
    if (!command.starts_with(kPrefix)) return {};
    auto rest = command.substr(kPrefix.size());
    // The first bar separates the halves. A second one stays in the name, so "plugin:app|a|b"
    // looks for "a|b" and finds no grant.
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return {};
    auto plugin = rest.substr(0, bar);
    auto name = rest.substr(bar + 1);
    // "window" has no row in capability_table, so it has to be settled here; falling through to
    // the loop would refuse all its commands.
    if (plugin == "window") {
        if (contains(kWindowBoth, name)) return {"main", "tray-panel"};
        if (contains(kWindowMainOnly, name)) return {"main"};
        return {};
    }
    for (const auto& grants : capability_table()) {
        if (grants.plugin != plugin) continue;
        if (contains(grants.both, name)) return {"main", "tray-panel"};
        if (contains(grants.main_only, name)) return {"main"};
    }
    // Reached for an unknown plug-in and for a known one whose lists lack the name; the empty
    // result is what page_access turns into a refusal.
    return {};
}

PageAccess page_access(std::string_view command, std::string_view window_label) {
    // Only "plugin:<name>|<command>" names a plug-in's command; every other name, one that merely
    // starts with "plugin:" included, is the dispatcher's to answer.
    if (!command.starts_with(kPrefix) || command.substr(kPrefix.size()).find('|') == std::string_view::npos)
        return PageAccess::Application;
    // The default is refusal: an ungranted command gives an empty list, and a label other than the
    // granted ones matches nothing. "plugin:log|log" is Allowed for "main" and Refused for
    // "tray-panel".
    return contains(granted_windows(command), window_label) ? PageAccess::Allowed : PageAccess::Refused;
}

std::string not_allowed_text(std::string_view command, std::string_view window_label) {
    return fmt::format("{} not allowed on window \"{}\"", command, window_label);
}

// Builds a new list on each call: the table's rows first, each with its shared names before its
// main-only ones, then the "window" names. The first key is "plugin:app|bundle_type".
std::vector<std::string> granted_plugin_commands() {
    std::vector<std::string> out;
    auto add = [&](std::string_view plugin, auto&& names) {
        for (auto n : names) out.push_back(fmt::format("{}{}|{}", kPrefix, plugin, n));
    };
    for (const auto& grants : capability_table()) {
        add(grants.plugin, grants.both);
        add(grants.plugin, grants.main_only);
    }
    add("window", kWindowBoth);
    add("window", kWindowMainOnly);
    return out;
}

} // namespace quvix::shell
