#pragma once
// The tray's view model and the native menu made from it: the five tray apps with their
// providers, quota lines, projects and pending problems, plus the latest notice. The tray
// panel's cards are built from the same model, so the menu and the panel always agree.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "services/tray/tray_menu.h"
#include "services/tray/tray_quota.h"
#include "services/tray/tray_runtime.h"
#include "services/tray/tray_texts.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::tray {

// The clients whose modules give them a tray entry, in declaration order.
std::vector<AppType> tray_apps();

struct TrayProviderRow {
    std::string id;
    std::string name;
    std::optional<std::string> detail;
    bool unsupported = false;
    bool operator==(const TrayProviderRow&) const = default;
};

struct TrayAppEntry {
    AppType app{};
    std::vector<TrayProviderRow> providers;
    std::optional<std::string> currentProviderId;
    TrayQuota quota;
    std::optional<std::vector<std::pair<std::string, std::string>>> profiles; // (id, name)
    std::optional<std::string> currentProfileId;
    bool hasProblem = false;
    bool operator==(const TrayAppEntry&) const = default;
};

struct TrayModel {
    std::vector<TrayAppEntry> entries;
    std::vector<TrayProblem> problems;
    std::optional<TrayNotice> notice;
    bool operator==(const TrayModel&) const = default;
};

// The providers of the maker's service groups the tray offers for quick switching: group
// providers only, none for video or image generation, and for Claude Code none meant for Codex.
// The order of the rest is kept.
std::vector<std::pair<std::string, Provider>>
tray_group_providers(AppType app, std::vector<std::pair<std::string, Provider>> providers);

// Whether the tray must not switch `app` to `provider` (official providers never are refused).
bool tray_switch_unsupported(AppType app, const Provider& provider);

// Stable: `sortIndex` first (ascending), then no `createdAt`, then ascending `createdAt`,
// then, lacking both, by name byte-wise.
void sort_tray_providers(std::vector<std::pair<std::string, Provider>>& providers);
// `account_labels`: Claude account id to its display label.
TrayProviderRow build_tray_provider_row(AppType app, const Provider& provider,
                                        const std::map<std::string, std::string>& account_labels);
// The labels of an app's rows: shortened names, disambiguated where names repeat.
// True when the two names are equal once white space (Unicode White_Space) is trimmed from both
// ends; the rest is compared byte for byte, case and inner blanks included.
bool same_trimmed_name(const TrayProviderRow& a, const TrayProviderRow& b);
std::vector<std::string> tray_row_labels(const std::vector<TrayProviderRow>& rows);

// The model: settings, providers and projects from the database, quotas from the usage cache,
// problems and notice from the runtime.
Result<TrayModel> build_tray_model(app::Application& app, const app::AppState& state, const TrayTexts& texts);

// Pieces of the menu, also used by the panel.
std::string tray_problem_text(const TrayTexts& texts, const TrayProblem& problem);
std::string format_tray_notice(const TrayTexts& texts, const TrayNotice& notice);
std::string format_tray_app_title(const TrayTexts& texts, const TrayAppEntry& entry);
std::vector<TrayMenuItem> build_tray_app_submenu_items(const TrayTexts& texts, const TrayAppEntry& entry,
                                                       std::chrono::system_clock::time_point now);
TrayMenuItem build_tray_app_menu_entry(const TrayTexts& texts, const TrayAppEntry& entry,
                                       std::chrono::system_clock::time_point now);
std::vector<TrayMenuItem> build_tray_menu_items(const TrayTexts& texts, const TrayModel& model, bool lightweight,
                                                std::chrono::system_clock::time_point now);

// The tooltip with the first pending problem, or "QuvixHub".
std::string tray_tooltip(const TrayTexts& texts, const std::optional<TrayProblem>& first_problem);
// The orange problem dot painted into the bottom-right corner; a buffer that is not
// width x height x 4 bytes, or a non-positive size, is left as it is.
void paint_tray_problem_dot(TrayIconImage& image);

// Builds the menu and puts it on the icon (when there is one); stores the snapshot and the
// icon status. The menu items are returned.
Result<std::vector<TrayMenuItem>> build_tray_menu(app::Application& app, const app::AppState& state);
// The page's refresh after it changed providers: true when a tray icon received a menu (or,
// in panel mode, exists); an icon that refuses the new menu is the error.
Result<bool> update_tray_menu(app::Application& app);
// Sets the tooltip and the dot; does nothing when the icon status is unchanged.
void update_tray_icon_status(app::Application& app, const TrayTexts& texts, const std::optional<TrayProblem>& first);
// The one refresh after anything that changes what the tray shows.
void refresh_tray_menu(app::Application& app);
// Rebuilds only when the model differs from the last snapshot.
void refresh_tray_menu_if_changed(app::Application& app);
// Retitles the submenus in place (native menu only); tells the panel in either mode.
void refresh_tray_submenu_titles(app::Application& app);
// Runs `refresh_tray_menu_if_changed` on the blocking pool.
void spawn_tray_refresh_if_changed(app::Application& app);
// One retitling 50 ms after the first of a burst of usage results.
void schedule_tray_submenu_retitle(app::Application& app);

} // namespace quvix::services::tray
