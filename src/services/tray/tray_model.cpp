/*
 * Collects settings, provider and project rows, cached quota answers and pending problems into one
 * model, then turns that model into menu items, submenu titles, the tooltip and the icon's problem
 * dot. build_tray_model is the root of every path: the menu builder, the refreshes and the
 * retitling all start from it. The refreshes first ask whether the native menu is in use; if not,
 * only the icon status and the snapshot are updated and the panel is told to reread. The last
 * model is kept as a snapshot so that a cheap refresh can stop when nothing visible changed.
 * Models are built before any lock is taken, and the locks cover only comparing and storing.
 */
#include "services/tray/tray_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/application.h"
#include "clients/registry.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/dao/prompts.h"
#include "database/dao/providers.h"
#include "records/profile.h"
#include "services/provider/switch.h"
#include "services/tray/tray_panel.h"
#include "settings/accessors.h"
#include "settings/store.h"

namespace quvix::services::tray {
namespace {

// Carries its own spaces, so the code that joins titles and labels adds none around it.
constexpr std::string_view kMiddleDot = " · ";

std::shared_ptr<spdlog::logger> model_log() { return core::log::log_target("quvix_lib::tray"); }

// The last model, the icon's problem state and tooltip: what the cheap refreshes compare
// with. Each behind its own mutex.
struct TrayMenuState {
    // Held only while the snapshot is compared or replaced. It is not recursive, so it must be
    // free again before refresh_tray_menu is called, which takes it too.
    std::mutex snapshot_mutex;
    std::optional<TrayModel> snapshot;
    std::mutex status_mutex;
    // Empty until the first status update, which tells "nothing set yet" from "set, without a
    // dot". The first update therefore always gets past the unchanged check and sets the tooltip.
    std::optional<bool> dot_drawn;
    std::string tooltip;
    // The plain icon is fetched once, at the first repaint, and is itself never painted on; each
    // repaint works on a copy, so taking the dot away means setting the plain copy again.
    std::once_flag base_icon_once;
    std::optional<TrayIconImage> base_icon;
};

// Registers the state on first use. The second lookup hands out the instance the application
// holds, not the one just made, so callers share one set of mutexes.
TrayMenuState& menu_state(app::Application& app) {
    if (auto* s = app.try_state<TrayMenuState>()) return *s;
    app.manage<TrayMenuState>(std::make_shared<TrayMenuState>());
    return *app.try_state<TrayMenuState>();
}

// Without a line break, find gives npos and the whole text is taken. The carriage return of a
// Windows line end goes before trimming: " Main key\r\nsecond" gives "Main key". A text that
// begins with a line break gives an empty string, which the caller treats as having no note.
std::string first_line_of(std::string_view text) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(core::text::trim_white_space(line));
}

// Drops everything through "://" when present, then cuts at the first slash, question mark or
// hash. A port stays: "host:8080/v1" gives "host:8080". A text with none of these marks comes back
// whole.
std::string host_of(std::string_view url) {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url = url.substr(scheme + 3);
    return std::string(url.substr(0, url.find_first_of("/?#")));
}

// The clients whose projects (profiles) the tray offers: those a profile has a scope for.
bool is_project_app(AppType app) {
    return std::any_of(kProfileScopes.begin(), kProfileScopes.end(),
                       [app](ProfileScope scope) { return profile_scope_app(scope) == app; });
}

// With no stored choice every app is visible; the per-app flag counts only once a choice exists.
bool app_visible(const settings::AppSettings& s, AppType app) {
    return !s.visible_apps || settings::settings_visible_app_flag(*s.visible_apps, app);
}

// The values are positional: kind, id, text, enabled, checked, children, app. Two booleans stand
// side by side, so a changed field order in TrayMenuItem could still compile and swap their
// meaning here and in the two helpers below.
TrayMenuItem item(std::string id, std::string text, bool enabled = true) {
    return {TrayMenuItem::Kind::Item, std::move(id), std::move(text), enabled, false, {}, std::nullopt};
}
TrayMenuItem check(std::string id, std::string text, bool enabled, bool checked) {
    return {TrayMenuItem::Kind::Check, std::move(id), std::move(text), enabled, checked, {}, std::nullopt};
}
TrayMenuItem separator() { return {TrayMenuItem::Kind::Separator, {}, {}, false, false, {}, std::nullopt}; }

// Points into entry.providers, so it is valid only while the entry lives and its rows stay
// unchanged. Null means no current provider, or one that is not among the rows, such as a group
// that was left out.
const TrayProviderRow* current_row(const TrayAppEntry& entry) {
    if (!entry.currentProviderId) return nullptr;
    for (const auto& row : entry.providers)
        if (row.id == *entry.currentProviderId) return &row;
    return nullptr;
}

// A provider without meta data counts as the user's own, not as a group.
bool is_group_provider(const Provider& p) { return p.meta && p.meta->providerType == "quvix_group"; }

// An app's tray section holds every provider of its own and, of the maker's groups, only those
// offered for quick switching (no media groups, nothing the client cannot use). The order is kept.
void leave_out_unoffered_groups(AppType app, std::vector<std::pair<std::string, Provider>>& providers) {
    // tray_group_providers takes its list by value and filters a copy, so the full list is still
    // here to be cut down. Ids are collected first; a provider that is not a group is never in
    // this set and survives because the erase asks for a group too.
    std::set<std::string> offered;
    for (const auto& [id, provider] : tray_group_providers(app, providers)) offered.insert(id);
    std::erase_if(providers, [&offered](const auto& entry) {
        return is_group_provider(entry.second) && !offered.contains(entry.first);
    });
}

} // namespace

std::vector<AppType> tray_apps() { return clients::apps_of(clients::clients_with(&clients::ClientModule::tray)); }

std::vector<std::pair<std::string, Provider>>
tray_group_providers(AppType app, std::vector<std::pair<std::string, Provider>> providers) {
    // Returning true drops the entry. The checks run from cheap to specific, and the first that
    // matches settles it.
    std::erase_if(providers, [app](const auto& entry) {
        const Provider& p = entry.second;
        if (!is_group_provider(p)) return true;
        // The group's own name wins over the provider's. Lower case makes the word search below
        // blind to case: "DALL-E 3" becomes "dall-e 3" and is dropped. The words match anywhere in
        // the name, not only as whole words.
        const std::string name = core::text::to_lower(p.meta->quvixGroupName ? *p.meta->quvixGroupName : p.name);
        for (std::string_view media : {"video", "image", "dall-e", "视频", "生图", "图片"})
            if (name.find(media) != std::string::npos) return true;
        // Catches a media group whose name does not give it away. Unlike the name, the platform is
        // compared exactly, case included.
        if (p.meta->quvixPlatform == "video" || p.meta->quvixPlatform == "image") return true;
        // The client has the last word on a group, and is given the lower-cased name. A client
        // without a tray target refuses nothing here.
        const clients::TrayTarget* tray = clients::client_module(app).tray();
        return tray && !tray->offers_group(name);
    });
    return providers;
}

bool tray_switch_unsupported(AppType app, const Provider& provider) {
    // Decided first, so the client's own refusal is not even asked for an official provider.
    if (is_official_tray_provider(app, provider)) return false;
    return clients::provider_live_of(app).tray_refuses(provider);
}

void sort_tray_providers(std::vector<std::pair<std::string, Provider>>& providers) {
    // Rank: 0 with sortIndex, 1 without either, 2 with createdAt only... The order is by
    // groups: sortIndex holders, then the rest by createdAt with a missing one first, and
    // among those that lack both, by name.
    std::stable_sort(providers.begin(), providers.end(), [](const auto& a, const auto& b) {
        const Provider& x = a.second;
        const Provider& y = b.second;
        // When only one side has the key, that settles the pair, so past this line either both
        // have it or neither does and the dereferences are valid. Example: A with sortIndex 5, C
        // with createdAt 100, and B and D named "b" and "a" with neither key come out as A, D, B,
        // C.
        if (x.sortIndex.has_value() != y.sortIndex.has_value()) return x.sortIndex.has_value();
        // Two equal indexes count as equal rows: createdAt and name are not consulted, and the
        // stable sort keeps them in the order they came in.
        if (x.sortIndex) return *x.sortIndex < *y.sortIndex;
        if (x.createdAt.has_value() != y.createdAt.has_value()) return !x.createdAt.has_value();
        if (x.createdAt) return *x.createdAt < *y.createdAt;
        return x.name < y.name;
    });
}

// The detail is what tells rows with the same name apart. Three sources are tried in turn, and the
// first that gives text wins: the first line of the notes, the label of the bound account, the
// host of the website. With none of them the detail stays unset and tray_row_labels falls back to
// a number.
TrayProviderRow build_tray_provider_row(AppType app, const Provider& provider,
                                        const std::map<std::string, std::string>& account_labels) {
    TrayProviderRow row{provider.id, provider.name, std::nullopt, tray_switch_unsupported(app, provider)};
    if (provider.notes) {
        std::string line = first_line_of(*provider.notes);
        if (!line.empty()) row.detail = truncate_with_ellipsis(line, kTrayDetailLimit);
    }
    const clients::TrayTarget* tray = clients::client_module(app).tray();
    // Empty for a client without a tray target or without an account sign-in; the account step is
    // then skipped and the website is next.
    const auto sign_in = tray ? tray->official_account_sign_in() : std::nullopt;
    if (!row.detail && sign_in && provider.category && *provider.category == "official" && provider.meta) {
        if (auto account = provider.meta->managed_account_id(*sign_in)) {
            auto it = account_labels.find(*account);
            // An account that is unknown or has an empty label leaves the detail unset, so the
            // website host still gets its turn.
            if (it != account_labels.end() && !it->second.empty()) row.detail = it->second;
        }
    }
    if (!row.detail && provider.websiteUrl) {
        std::string host = host_of(*provider.websiteUrl);
        if (!host.empty()) row.detail = std::move(host);
    }
    return row;
}

bool same_trimmed_name(const TrayProviderRow& a, const TrayProviderRow& b) {
    return core::text::trim_white_space(a.name) == core::text::trim_white_space(b.name);
}

// Gives exactly one label per row, in row order, because build_tray_app_submenu_items pairs them
// by index. Example: "Main" with detail "work", "Other" and "Main" without detail become "Main ·
// work", "Other" and "Main #2".
std::vector<std::string> tray_row_labels(const std::vector<TrayProviderRow>& rows) {
    std::vector<std::string> labels;
    labels.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TrayProviderRow& r = rows[i];
        // One app's list is short: every row is held against every other.
        std::size_t alike = 0, place = 0;
        for (std::size_t j = 0; j < rows.size(); ++j) {
            if (!same_trimmed_name(r, rows[j])) continue;
            ++alike;
            // The row counts itself, so places start at 1 and follow the sorted order of the list.
            // In the same way alike is 1 for a unique name, and 2 or more means that another row
            // shares it.
            if (j <= i) ++place;
        }
        // The name as the user wrote it; only the comparison above ignores blanks around it.
        std::string label = truncate_with_ellipsis(r.name, kTrayNameLimit);
        if (alike >= 2) {
            if (r.detail)
                label = fmt::format("{}{}{}", label, kMiddleDot, *r.detail);
            else
                label = fmt::format("{} #{}", label, place);
        }
        labels.push_back(std::move(label));
    }
    return labels;
}

// A failed read ends the build, so callers get a whole model or an error, never half a model.
// Building also has a side effect: quota answers that no longer fit the current provider are
// removed from the cache, even when the caller discards the model.
Result<TrayModel> build_tray_model(app::Application& app, const app::AppState& state, const TrayTexts& texts) {
    (void)texts;
    // One snapshot serves the whole build, so a setting changed meanwhile cannot give two apps
    // different views.
    const settings::AppSettings s = settings::read_settings_snapshot();
    auto* db = TRY(app::require_database(state));
    std::vector<database::dao::ProfileRow> projects;
    // Read once and shared by the apps below. With the switcher off the list stays empty, and no
    // entry gets a project section.
    if (s.show_profile_switcher) projects = TRY(database::dao::query_all_profiles(*db));
    const auto cache = tray_quota_cache(app, state);

    TrayRuntime& runtime = tray_runtime(app);
    TrayModel model;
    for (AppType app_type : tray_apps()) {
        // A hidden app is skipped before any of its rows are read, so its cached quota answers are
        // not touched either.
        if (!app_visible(s, app_type)) continue;
        const std::string key(app_type_as_str(app_type));
        auto providers = TRY(database::dao::query_providers_of_app(*db, key));
        leave_out_unoffered_groups(app_type, providers);
        // Must come before the rows are built: their order is the menu's order and decides the
        // numbers that tell equal names apart.
        sort_tray_providers(providers);
        TrayAppEntry entry;
        entry.app = app_type;
        // The saved accounts name the rows bound to them; read afresh for every build, since the
        // account store changes without telling the tray.
        std::map<std::string, std::string> account_labels;
        if (const clients::TrayTarget* tray = clients::client_module(app_type).tray();
            tray && tray->official_account_sign_in())
            account_labels = tray->official_account_labels(config::resolve_app_config_dir());
        for (const auto& [id, provider] : providers)
            entry.providers.push_back(build_tray_provider_row(app_type, provider, account_labels));
        // This id may name a provider that was left out above. Then no row is checked, the title
        // shows no provider name and the quota keeps its default.
        entry.currentProviderId = TRY(clients::shared::get_current_provider_for_app(state, app_type));
        if (entry.currentProviderId) {
            for (const auto& [id, provider] : providers) {
                if (id != *entry.currentProviderId) continue;
                const auto source = tray_quota_source_of(app_type, provider);
                // The tool's subscription answer is no longer the app's quota once the current
                // provider reads another source; with no source, neither is its usage answer.
                using Kind = TrayQuotaSource::Kind;
                if (source.kind == Kind::ClaudeAccount || source.kind == Kind::UsageScript || source.kind == Kind::None)
                    cache->remove_subscription_quota(app_type);
                if (source.kind == Kind::None) cache->remove_provider_usage(app_type, id);
                // Read after the removals above, so an answer just dropped cannot show up once
                // more.
                entry.quota = cached_tray_quota_lines(*cache, app_type, id, source, texts);
                break;
            }
        }
        if (is_project_app(app_type) && !projects.empty()) {
            std::vector<std::pair<std::string, std::string>> list;
            for (const auto& p : projects) list.emplace_back(p.id, p.name);
            // Left unset, not set to an empty list, when there is nothing to offer: the submenu
            // builder tests for presence alone and would otherwise print a heading with no
            // projects under it.
            entry.profiles = std::move(list);
            auto current = TRY(database::dao::read_current_profile_id(*db, key));
            // A stored empty id means that no project is chosen, which checks the "no project"
            // item.
            if (current && !current->empty()) entry.currentProfileId = std::move(current);
        }
        model.entries.push_back(std::move(entry));
    }
    // Problems are kept whole, also those of apps that are hidden. Such a problem marks no entry,
    // yet it still appears at the top of the menu and in the tooltip.
    model.problems = runtime.problems();
    for (auto& entry : model.entries)
        for (const auto& p : model.problems)
            if (p.app == entry.app) entry.hasProblem = true;
    model.notice = runtime.current_tray_notice();
    return model;
}

std::string tray_problem_text(const TrayTexts& texts, const TrayProblem& problem) {
    // Shortened before it is filled in, so the cut falls in the reason while the app's name and
    // the words around it stay whole.
    const std::string reason = truncate_with_ellipsis(problem.reason, kTrayReasonLimit);
    return fill_tray_template(texts.problemFailed, {{"app", app_display_name(problem.app)}, {"reason", reason}});
}

std::string format_tray_notice(const TrayTexts& texts, const TrayNotice& notice) {
    const std::string name = truncate_with_ellipsis(notice.name, kTrayNameLimit);
    const std::string_view templ = notice.kind == TrayNoticeKind::Switched ? texts.switchedNotice : texts.projectNotice;
    return fill_tray_template(templ, {{"app", app_display_name(notice.app)}, {"name", name}});
}

// A problem takes the place of the quota in the title. Otherwise an app "A" on provider "B" with
// quota lines "x" (12 left) and "y" (60 left) reads "A · B · x · y" followed by the almost-out
// text, since the lowest value is 12.
std::string format_tray_app_title(const TrayTexts& texts, const TrayAppEntry& entry) {
    std::vector<std::string> parts{std::string(app_display_name(entry.app))};
    if (const auto* row = current_row(entry)) parts.push_back(truncate_with_ellipsis(row->name, kTrayNameLimit));
    if (entry.hasProblem) {
        parts.emplace_back(texts.needsAttention);
    } else if (entry.quota.kind == TrayQuota::Kind::Lines) {
        // Starts at infinity so that an empty list of lines gives no warning. A NaN is passed
        // over, because std::min keeps its first argument when the comparison is false.
        double lowest = std::numeric_limits<double>::infinity();
        for (const auto& line : entry.quota.lines) {
            parts.push_back(line.text);
            lowest = std::min(lowest, line.remaining);
        }
        // Both bounds are exclusive: 19.9 gets the text, while 20 does not and neither does 0.
        if (lowest > 0 && lowest < 20) parts.emplace_back(texts.almostOut);
    }
    std::string title;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) title += kMiddleDot;
        title += parts[i];
    }
    return title;
}

// The ids are a contract: tray_panel_row reads the same items and tells header, providers and
// projects apart by their prefixes. A changed id format has to be changed there too.
std::vector<TrayMenuItem> build_tray_app_submenu_items(const TrayTexts& texts, const TrayAppEntry& entry,
                                                       std::chrono::system_clock::time_point now) {
    const std::string key(app_type_as_str(entry.app));
    std::vector<TrayMenuItem> items;
    items.push_back(item(fmt::format("info:{}:header", key), std::string(texts.direct), false));
    const auto labels = tray_row_labels(entry.providers);
    for (std::size_t i = 0; i < entry.providers.size(); ++i) {
        const auto& row = entry.providers[i];
        // A provider the tray cannot switch to keeps its row but is disabled, so it can still be
        // seen and can carry the check mark when it is the current one.
        items.push_back(check(fmt::format("prov:{}:{}", key, row.id), labels[i], !row.unsupported,
                              entry.currentProviderId && *entry.currentProviderId == row.id));
    }
    if (auto reset = tray_quota_reset_line(texts, entry.quota, now))
        items.push_back(item(fmt::format("nav:app:{}:quota", key), *reset));
    if (entry.profiles) {
        items.push_back(separator());
        items.push_back(item(fmt::format("info:{}:projects", key), std::string(texts.projects), false));
        // Checked exactly when no project is current. When the current id matches none of the
        // listed projects, neither this item nor any project is checked.
        items.push_back(
            check(fmt::format("profile_none_{}", key), std::string(texts.noProject), true, !entry.currentProfileId));
        for (const auto& [id, name] : *entry.profiles)
            items.push_back(check(fmt::format("profile_{}_{}", key, id), truncate_with_ellipsis(name, kTrayNameLimit),
                                  true, entry.currentProfileId && *entry.currentProfileId == id));
    }
    items.push_back(separator());
    items.push_back(item(fmt::format("nav:app:{}", key),
                         fill_tray_template(texts.openAppPage, {{"app", app_display_name(entry.app)}})));
    return items;
}

// An app without providers becomes a plain item that leads to adding one, not a submenu.
// refresh_tray_submenu_titles relies on the same test to know which entries it can retitle.
TrayMenuItem build_tray_app_menu_entry(const TrayTexts& texts, const TrayAppEntry& entry,
                                       std::chrono::system_clock::time_point now) {
    const std::string key(app_type_as_str(entry.app));
    if (entry.providers.empty())
        return item(fmt::format("nav:add:{}", key),
                    fmt::format("{}{}{}", app_display_name(entry.app), kMiddleDot, texts.addProvider));
    TrayMenuItem sub{TrayMenuItem::Kind::Submenu,
                     fmt::format("submenu_{}", key),
                     format_tray_app_title(texts, entry),
                     true,
                     false,
                     build_tray_app_submenu_items(texts, entry, now),
                     entry.app};
    return sub;
}

std::vector<TrayMenuItem> build_tray_menu_items(const TrayTexts& texts, const TrayModel& model, bool lightweight,
                                                std::chrono::system_clock::time_point now) {
    std::vector<TrayMenuItem> items;
    // At most two problems get a line of their own. Five problems give two lines and a third that
    // counts the remaining 3; exactly two give no counting line.
    const std::size_t shown = std::min<std::size_t>(model.problems.size(), 2);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& p = model.problems[i];
        items.push_back(item(fmt::format("nav:app:{}:failed", app_type_as_str(p.app)), tray_problem_text(texts, p)));
    }
    if (model.problems.size() >= 3)
        items.push_back(item("nav:main", fill_tray_template(texts.moreProblems,
                                                            {{"count", std::to_string(model.problems.size() - 2)}})));
    if (model.notice) items.push_back(item("info:feedback", format_tray_notice(texts, *model.notice), false));
    // Added only when something stands above it, so the menu never opens with a separator. The one
    // after the entries is conditional for a like reason: without entries two separators would
    // touch.
    if (!items.empty()) items.push_back(separator());
    items.push_back(item("show_main", std::string(texts.openApp)));
    items.push_back(separator());
    for (const auto& entry : model.entries) items.push_back(build_tray_app_menu_entry(texts, entry, now));
    if (!model.entries.empty()) items.push_back(separator());
    items.push_back(check("lightweight_mode", std::string(texts.lightweightMode), true, lightweight));
    items.push_back(separator());
    items.push_back(item("open_website", std::string(texts.openWebsite)));
    items.push_back(item("quit", std::string(texts.quitApp)));
    return items;
}

std::string tray_tooltip(const TrayTexts& texts, const std::optional<TrayProblem>& first_problem) {
    if (!first_problem) return "QuvixHub";
    const std::string text =
        fill_tray_template(texts.trayProblem, {{"problem", tray_problem_text(texts, *first_problem)}});
    // The reason was shortened already, but the app's name and the two templates add to it, so the
    // finished text is cut once more to the tooltip's own limit.
    return truncate_with_ellipsis(text, kTrayTooltipLimit);
}

// Draws a disc with a transparent ring around it, which sets it off from the icon. Sizes follow
// the shorter side m: for 32 x 32 the outer radius is 6.72 and the centre (25.28, 25.28), so the
// outer circle just touches the right and bottom edges.
void paint_tray_problem_dot(TrayIconImage& image) {
    const int w = image.width;
    const int h = image.height;
    if (w <= 0 || h <= 0 || image.rgba.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) return;
    const double m = std::min(w, h);
    const double big_r = 0.21 * m;
    const double cx = w - big_r;
    const double cy = h - big_r;
    // The half pixel turns the hard edge into a one-pixel ramp centred on radius 0.15 * m. At m =
    // 32 this is 5.3: a pixel 4.9 from the centre gets 0.4 coverage and alpha 102.
    const double small_r = 0.15 * m + 0.5;
    // Only the corner's bounding box is visited, one pixel wider for the soft edge and never below
    // 0. At 32 pixels the loops run from 17 to 31.
    const int x0 = std::max(static_cast<int>(w - 2 * big_r - 1), 0);
    const int y0 = std::max(static_cast<int>(h - 2 * big_r - 1), 0);
    for (int y = y0; y < h; ++y) {
        for (int x = x0; x < w; ++x) {
            // Measured from the pixel's middle, hence the half added to each index.
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double outer = std::clamp(big_r + 0.5 - d, 0.0, 1.0);
            if (outer <= 0) continue;
            const double inner = std::clamp(small_r - d, 0.0, 1.0);
            auto* px = &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            // Colour and alpha are replaced, not blended: near the disc the ring has cleared the
            // icon already, so nothing of it should shine through.
            if (inner > 0) {
                px[0] = 247;
                px[1] = 99;
                px[2] = 12;
                px[3] = static_cast<std::uint8_t>(std::lround(inner * 255));
            } else {
                // Fades the icon out towards the ring and keeps its colour. At 32 pixels a
                // distance of 7 gives 0.22 coverage, so an alpha of 255 falls to 199.
                px[3] = static_cast<std::uint8_t>(std::lround((1 - outer) * px[3]));
            }
        }
    }
}

void update_tray_icon_status(app::Application& app, const TrayTexts& texts, const std::optional<TrayProblem>& first) {
    auto* icon = app.try_state<TrayIcon>();
    // Left before the state is touched: without an icon nothing was drawn, and the record must not
    // say otherwise when an icon appears later.
    if (!icon) return;
    TrayMenuState& ms = menu_state(app);
    const std::string tooltip = tray_tooltip(texts, first);
    const bool problem = first.has_value();
    bool repaint = false;
    {
        std::lock_guard lock(ms.status_mutex);
        if (ms.dot_drawn && *ms.dot_drawn == problem && ms.tooltip == tooltip) return;
        // On the first update the icon is taken to be the plain one, so it is repainted only for a
        // problem. Later a changed tooltip alone does not repaint.
        repaint = ms.dot_drawn ? *ms.dot_drawn != problem : problem;
        // Recorded inside the lock, together with the check above, so two callers with the same
        // status do not both go on to the icon. The icon calls themselves run after the lock is
        // released.
        ms.dot_drawn = problem;
        ms.tooltip = tooltip;
    }
    auto log = model_log();
    if (repaint) {
        std::call_once(ms.base_icon_once, [&] {
            ms.base_icon = icon->base_icon();
            if (!ms.base_icon) log->warn("Failed to get default window icon for tray");
        });
        if (ms.base_icon) {
            TrayIconImage image = *ms.base_icon;
            if (problem) paint_tray_problem_dot(image);
            if (auto r = icon->set_icon(image); !r) log->warn("[Tray] 更新托盘图标失败: {}", r.error().display());
        }
    }
    if (auto r = icon->set_tooltip(tooltip); !r) log->warn("[Tray] 更新托盘悬停提示失败: {}", r.error().display());
}

// Makes the items, stores the snapshot and updates the icon status; handing the items to the icon
// is left to update_tray_menu and refresh_tray_menu. When the model cannot be built, the old
// snapshot and icon status stay.
Result<std::vector<TrayMenuItem>> build_tray_menu(app::Application& app, const app::AppState& state) {
    const TrayTexts texts = tray_texts_for_language();
    auto model = TRY(build_tray_model(app, state, texts));
    auto items = build_tray_menu_items(texts, model, tray_runtime(app).lightweight(), std::chrono::system_clock::now());
    {
        TrayMenuState& ms = menu_state(app);
        std::lock_guard lock(ms.snapshot_mutex);
        ms.snapshot = model;
    }
    update_tray_icon_status(app, texts,
                            model.problems.empty() ? std::nullopt : std::optional<TrayProblem>(model.problems.front()));
    return items;
}

Result<bool> update_tray_menu(app::Application& app) {
    // The menu is built from the stored providers: without them (a database this build
    // refused) the page is told so, in either menu mode.
    const auto* state = app.try_state<app::AppState>();
    if (!state) return app::database_not_open();
    const bool native = settings::with_settings([](const settings::AppSettings& s) { return s.native_tray_menu; });
    auto* icon = app.try_state<TrayIcon>();
    if (!native) {
        refresh_tray_menu(app);
        // The refresh above logs its own failures, so in panel mode the answer says only whether
        // an icon exists.
        return icon != nullptr;
    }
    auto items = build_tray_menu(app, *state);
    // A menu that cannot be built is logged and answered with false; only the icon's refusal of a
    // finished menu reaches the caller as an error.
    if (!items) {
        core::log::log_target("quvix_lib")->error("创建托盘菜单失败: {}", items.error().display());
        return false;
    }
    if (!icon) return false;
    if (auto r = icon->set_menu(*items); !r) return AppError::message("更新托盘菜单失败: " + r.error().display());
    notify_tray_panel_changed(app);
    return true;
}

// Reports failures to the log alone. Without an open database the panel is still notified; a
// native menu that cannot be built returns before that, while a failed model in panel mode does
// not.
void refresh_tray_menu(app::Application& app) {
    auto log = model_log();
    if (const auto* state = app.try_state<app::AppState>()) {
        const bool native = settings::with_settings([](const settings::AppSettings& s) { return s.native_tray_menu; });
        if (native) {
            auto items = build_tray_menu(app, *state);
            if (!items) {
                log->error("创建托盘菜单失败: {}", items.error().display());
                return;
            }
            if (auto* icon = app.try_state<TrayIcon>())
                if (auto r = icon->set_menu(*items); !r) log->error("刷新托盘菜单失败: {}", r.error().display());
        } else {
            const TrayTexts texts = tray_texts_for_language();
            auto model = build_tray_model(app, *state, texts);
            if (!model) {
                log->error("更新托盘状态失败: {}", model.error().display());
            } else {
                update_tray_icon_status(app, texts,
                                        model->problems.empty() ? std::nullopt
                                                                : std::optional<TrayProblem>(model->problems.front()));
                TrayMenuState& ms = menu_state(app);
                std::lock_guard lock(ms.snapshot_mutex);
                // Comes last because it moves the model away; the status update above still reads
                // its problems. Storing it in panel mode too gives refresh_tray_menu_if_changed
                // something to compare with.
                ms.snapshot = std::move(*model);
            }
        }
    }
    notify_tray_panel_changed(app);
}

void refresh_tray_menu_if_changed(app::Application& app) {
    const auto* state = app.try_state<app::AppState>();
    if (!state) return;
    auto model = build_tray_model(app, *state, tray_texts_for_language());
    if (!model) return;
    {
        TrayMenuState& ms = menu_state(app);
        std::lock_guard lock(ms.snapshot_mutex);
        // What the menu shows of the model: its entries (each with its problem mark) and the
        // notice.
        if (ms.snapshot && ms.snapshot->entries == model->entries && ms.snapshot->notice == model->notice) return;
    }
    // Reached with the lock released, as the refresh locks the same mutex. The model is built a
    // second time there; the one above served only the comparison.
    refresh_tray_menu(app);
}

void refresh_tray_submenu_titles(app::Application& app) {
    // Told before the early returns, so the panel hears of new quota values in panel mode and
    // without a database as well.
    notify_tray_panel_changed(app);
    const auto* state = app.try_state<app::AppState>();
    if (!state) return;
    if (!settings::with_settings([](const settings::AppSettings& s) { return s.native_tray_menu; })) return;
    const TrayTexts texts = tray_texts_for_language();
    // Built even without an icon to retitle: the build is what drops the quota answers the
    // current providers no longer read, for the panel and the page alike.
    auto model = build_tray_model(app, *state, texts);
    if (!model) return;
    auto* icon = app.try_state<TrayIcon>();
    if (!icon) return;
    for (const auto& entry : model->entries) {
        if (entry.providers.empty()) continue; // an item, not a submenu
        // One title that cannot be set does not keep the others from being updated.
        if (auto r = icon->set_submenu_title(entry.app, format_tray_app_title(texts, entry)); !r)
            model_log()->debug("[Tray] 更新{}子菜单标题失败: {}", app_display_name(entry.app), r.error().display());
    }
}

void spawn_tray_refresh_if_changed(app::Application& app) {
    // The task holds a reference to the application, which must therefore outlive the pool's
    // queued work.
    app.blocking().submit([&app] { refresh_tray_menu_if_changed(app); });
}

void schedule_tray_submenu_retitle(app::Application& app) {
    // Only the caller that gets the claim submits a task. Results at 0, 10 and 40 ms lead to one
    // retitling at about 50 ms.
    if (!tray_runtime(app).claim_retitle()) return;
    app.blocking().submit([&app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Given back before the rebuild, not after it: a result that arrives while the model is
        // being read can then claim a new retitling and is not lost.
        tray_runtime(app).release_retitle();
        refresh_tray_submenu_titles(app);
    });
}

} // namespace quvix::services::tray
