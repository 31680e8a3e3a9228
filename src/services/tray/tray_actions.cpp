/*
 * Carries out what the user picks in the tray: a menu id is matched first against fixed words,
 * then by its prefix, and the rest of the id names the client, provider or project to act on.
 * Provider and project changes are submitted as tasks, so the click returns before they finish;
 * their outcome is kept in the tray runtime as a problem or a notice, told to the page by an
 * event, and drawn by a menu refresh at the end. Lightweight mode replaces the main window by a
 * flag in that same runtime, which has to agree with the content cache and the stored setting. The
 * usage refreshes collect a queue of providers first and then wait for the whole queue, so their
 * caller is blocked meanwhile.
 */
#include "services/tray/tray_actions.h"

#include <future>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/application.h"
#include "clients/registry.h"
#include "core/log/logging.h"
#include "database/dao/prompts.h"
#include "database/dao/providers.h"
#include "network/endpoints.h"
#include "platform/opener.h"
#include "records/profile.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/profile/profile.h"
#include "services/provider/switch.h"
#include "services/provider/usage/usage_query.h"
#include "services/quvix_groups/group_switch.h"
#include "services/restart.h"
#include "services/session/session_content.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_panel.h"
#include "services/tray/tray_quota_refresh.h"
#include "services/tray/tray_windows.h"
#include "settings/accessors.h"
#include "settings/store.h"

namespace quvix::services::tray {
namespace {

std::shared_ptr<spdlog::logger> tray_log() { return core::log::log_target("quvix_lib::tray"); }

// Cuts at the first colons only, so the last piece keeps whatever colons remain: "settings:a:b:c"
// with a limit of 3 gives "settings", "a" and "b:c". At least one piece comes back, an empty one
// for empty text, which is why callers may read pieces[0] unchecked. The pieces are views into the
// caller's text and must not outlive it.
std::vector<std::string_view> split_at_colon(std::string_view text, std::size_t max_pieces) {
    std::vector<std::string_view> pieces;
    while (pieces.size() + 1 < max_pieces) {
        auto at = text.find(':');
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(0, at));
        text = text.substr(at + 1);
    }
    pieces.push_back(text);
    return pieces;
}

// The profile scope of the client whose key is `key`; none for a client profiles do not cover.
std::optional<ProfileScope> profile_app_of(std::string_view key) {
    // Scopes carry no key of their own here; the key of the client each scope stands for is
    // compared, so a scope added to kProfileScopes is found without a change in this function.
    for (ProfileScope scope : kProfileScopes)
        if (app_type_as_str(profile_scope_app(scope)) == key) return scope;
    return std::nullopt;
}

AppType app_of_scope(ProfileScope scope) { return profile_scope_app(scope); }

// Called after the running mode has already changed. A failed write is therefore only logged: the
// mode holds for this run, and the stored flag keeps its earlier value.
void store_lightweight_setting(bool on) {
    // Only the one flag changes: a whole-record write from a snapshot would undo what another
    // writer saved in between.
    if (auto r = settings::set_lightweight_mode_setting(on); !r)
        core::log::log_target("quvix_lib::lightweight")->warn("保存轻量模式状态失败: {}", r.error().display());
}

// Takes `rest` as the id without "nav:". Accepted are "main" alone, "settings:<name>", "app:<key>"
// and "add:<key>"; "main:x", a bare "settings" or an unknown client key are logged and change
// nothing. A third piece is split off but not read, so "settings:a:b" opens the same as
// "settings:a".
void handle_navigation(app::Application& app, std::string_view id, std::string_view rest) {
    auto pieces = split_at_colon(rest, 3);
    std::optional<TrayNavigation> request;
    bool handled = false;
    if (pieces[0] == "main" && pieces.size() == 1) {
        // Handled without a request: the window is shown, but no navigation is stored or
        // announced, so the page stays where it was.
        handled = true;
    } else if (pieces[0] == "settings" && pieces.size() >= 2) {
        handled = true;
        request = TrayNavigation{std::nullopt, std::string(pieces[1]), std::nullopt, std::nullopt};
    } else if ((pieces[0] == "app" || pieces[0] == "add") && pieces.size() >= 2) {
        if (auto parsed = parse_app_type(pieces[1])) {
            handled = true;
            request =
                TrayNavigation{std::string(app_type_as_str(*parsed)), std::nullopt,
                               pieces[0] == "add" ? std::optional<std::string>("add") : std::nullopt, std::nullopt};
            // Going to a client's page counts as having seen its problem. The menu refresh at the
            // end of this function then draws the entry without it.
            tray_runtime(app).clear_tray_problem(*parsed);
        }
    }
    if (!handled) {
        tray_log()->warn("未处理的菜单事件: {}", id);
        return;
    }
    if (!request) {
        show_main_window_from_tray(app);
    } else {
        // Stored before the window is shown, because showing it may have to build it anew out of
        // lightweight mode, and a page that is not yet listening would miss the event below. The
        // stored request does not depend on the event arriving.
        tray_runtime(app).store_pending_tray_navigation(*request);
        show_main_window_from_tray(app);
        try {
            app.events().emit("tray-navigate", to_json(*request));
        } catch (const std::exception& e) {
            tray_log()->error("发射 tray-navigate 事件失败: {}", e.what());
        }
    }
    refresh_tray_menu(app);
}

// Two forms reach this: "profile_none_<key>" clears the client's project and "profile_<key>_<id>"
// applies one. The caller has checked the prefix, so the substr below stays within the id.
void handle_profile(app::Application& app, std::string_view id) {
    auto log = tray_log();
    std::string_view rest = id.substr(std::string_view("profile_").size());
    // Tested before the general form; otherwise "none" would be taken for a client key and the
    // rest for a project id.
    if (rest.starts_with("none_")) {
        auto scope = profile_app_of(rest.substr(5));
        if (!scope) {
            log->error("未知的项目分组托盘事件: {}", id);
            return;
        }
        run_tray_profile_clear_task(app, app_of_scope(*scope));
        return;
    }
    // The first underscore ends the key, so a project id may contain underscores but a client key
    // may not: "k_a_b" is project "a_b" of client "k".
    auto cut = rest.find('_');
    if (cut == std::string_view::npos) {
        log->error("无法解析项目托盘事件: {}", id);
        return;
    }
    auto scope = profile_app_of(rest.substr(0, cut));
    if (!scope) {
        log->error("未知的项目分组托盘事件: {}", id);
        return;
    }
    const std::string profile_id(rest.substr(cut + 1));
    log->info("应用项目: {}（{} 组）", profile_id, rest.substr(0, cut));
    run_tray_profile_apply_task(app, app_of_scope(*scope), profile_id);
}

// The maker's service groups are switched by the same switch as the page's, without a Codex
// preference; its message is what the user sees.
void run_tray_group_switch_task(app::Application& app, AppType app_type, std::int64_t group_id) {
    // The task holds `app` by reference and the other values as copies, so the application must
    // outlive its queued tasks.
    app.tasks().submit([&app, app_type, group_id] {
        const auto* state = app.try_state<app::AppState>();
        auto switched =
            state ? services::quvix_groups::run_quvix_managed_group_switch(*state, app_type_as_str(app_type), group_id,
                                                                           std::nullopt)
                  : Result<services::quvix_groups::QuvixGroupSwitchResult>(std::unexpected(app::database_not_open()));
        // A failure brings the main window forward and records no tray problem, unlike a failed
        // provider switch, which is shown by the tray itself.
        if (!switched) {
            tray_log()->error("Quvix tray switch failed: {}", switched.error().display());
            show_main_window_from_tray(app);
        } else {
            // The provider announced is the one the group switch reports, not the id that was
            // clicked.
            emit_provider_switched(app, app_type, switched->providerId);
        }
        refresh_tray_menu(app);
    });
}

// Reads "prov:<key>:<provider id>". Only the first colon after the prefix separates, so a provider
// id may contain colons: "prov:k:a:b" is provider "a:b" of client "k".
void handle_provider(app::Application& app, std::string_view id) {
    auto log = tray_log();
    std::string_view rest = id.substr(5);
    auto cut = rest.find(':');
    if (cut == std::string_view::npos) {
        log->warn("无法解析供应商托盘事件: {}", id);
        return;
    }
    auto parsed = parse_app_type(rest.substr(0, cut));
    if (!parsed) {
        log->warn("未知应用的供应商托盘事件: {}", id);
        return;
    }
    const std::string provider_id(rest.substr(cut + 1));
    log->info("托盘切换 {} 到 {}", app_display_name(*parsed), provider_id);
    // This lookup only decides which switch to use. When there is no database, the query fails or
    // the provider is gone, control falls through to the ordinary switch, which looks again and
    // reports the error.
    if (const auto* state = app.try_state<app::AppState>(); state && state->db) {
        auto row = database::dao::query_provider_by_id(*state->db, provider_id, app_type_as_str(*parsed));
        // Each test guards the dereference in the next, so their order matters. A provider marked
        // as a group but without a group id takes the ordinary switch.
        if (row && *row && (*row)->meta && (*row)->meta->providerType == "quvix_group" && (*row)->meta->quvixGroupId) {
            run_tray_group_switch_task(app, *parsed, *(*row)->meta->quvixGroupId);
            return;
        }
    }
    run_tray_switch_task(app, *parsed, provider_id);
}

// Guards the slot below; hold it for every read or write of the slot.
std::mutex g_tray_refresher_mutex;
// Hands out a reference to the single replaceable refresher, built empty on first use. Empty means
// the built-in refresh is used.
TrayUsageRefresher& tray_refresher_slot() {
    static TrayUsageRefresher refresher;
    return refresher;
}

// An installed refresher replaces the whole built-in path, including its check for an open
// database.
Result<void> refresh_one_usage(app::Application& app, AppType app_type, const std::string& provider_id) {
    TrayUsageRefresher custom;
    {
        // The refresher is copied under the lock and called after it is released. Called under the
        // lock, a slow refresh would hold up the others running beside it, and one that installs
        // another refresher would deadlock.
        std::lock_guard lock(g_tray_refresher_mutex);
        custom = tray_refresher_slot();
    }
    if (custom) return custom(app, app_type, provider_id);
    const auto* state = app.try_state<app::AppState>();
    if (!state || !state->db || !state->usage_cache) return app::database_not_open();
    auto row = database::dao::query_provider_by_id(*state->db, provider_id, app_type_as_str(app_type));
    if (!row) return std::unexpected(row.error());
    // The provider was deleted after it was queued. There is nothing left to refresh, which is not
    // an error.
    if (!*row) return {};
    // The quota goes where the tray reads it for this provider's source.
    refresh_tray_app_quota(app, tray_quota_source_of(app_type, **row), app_type, provider_id);
    return {};
}

// Runs the queued refreshes at once on the blocking pool and waits for all of them.
void run_refreshes(app::Application& app, const std::vector<std::pair<AppType, std::string>>& queue) {
    std::vector<std::future<void>> running;
    for (const auto& [app_type, id] : queue) {
        // The client and id are copied into the job rather than referring to the queue entry.
        running.push_back(app.blocking().submit([&app, app_type, id] {
            if (auto r = refresh_one_usage(app, app_type, id); !r)
                tray_log()->debug("[Tray] 刷新{}供应商 {} 用量失败: {}", app_display_name(app_type), id,
                                  r.error().display());
        }));
    }
    // Waits without get(), so an exception left in one future is not rethrown here and the
    // remaining refreshes are still waited for.
    for (auto& f : running) f.wait();
}

// A script's interval in minutes as the clock measures it. A stored interval beyond what the
// clock can hold (an imported provider may carry any number) is as long as it can measure:
// multiplied as it stands it would wrap round to a short one and refresh at every panel show.
std::chrono::seconds auto_refresh_interval(std::uint64_t minutes) {
    constexpr auto longest = std::chrono::duration_cast<std::chrono::seconds>(TrayRuntime::Clock::duration::max());
    // Rounded down, so any smaller number of minutes times 60 still fits: 30 gives 1800 seconds,
    // while this limit or anything above it gives `longest`. The comparison is made in minutes
    // because the multiplication is the step that could overflow.
    constexpr auto longest_minutes = static_cast<std::uint64_t>(longest.count() / 60);
    return minutes >= longest_minutes ? longest : std::chrono::seconds(static_cast<std::int64_t>(minutes) * 60);
}

// Without a stored visibility record, every client counts as visible.
bool visible_in_tray(const settings::AppSettings& s, AppType app) {
    return !s.visible_apps || settings::settings_visible_app_flag(*s.visible_apps, app);
}

} // namespace

std::string tray_website_url() { return network::vendor_endpoints().quvix_website; }

// Entry point for the menu and, through run_tray_panel_action, for the panel. Fixed ids are
// compared whole before the prefixes are tried; an id that fits neither is logged as a warning and
// has no other effect.
void handle_tray_menu_event(app::Application& app, std::string_view id) {
    auto log = tray_log();
    log->info("处理托盘菜单事件: {}", id);
    if (id == "quit") {
        log->info("退出应用");
        // Without native windows (a headless run, whose panel page a browser shows) the
        // application ends all the same, with the same refusal while a desktop-app operation runs.
        if (auto* windows = app.try_state<TrayWindows>())
            windows->request_exit();
        else if (!services::desktop_app_manager::refuse_exit_during_desktop_operation(app))
            services::request_exit(0);
        return;
    }
    if (id == "show_main") return show_main_window_from_tray(app);
    if (id == "panel:open") return open_tray_panel_from_menu(app);
    if (id == "open_website" || id == "open_usage_logs") {
        const bool logs = id == "open_usage_logs";
        std::string url = tray_website_url();
        if (logs) url += "/usage-logs";
        if (auto r = platform::open_url(url); !r) {
            if (logs)
                log->error("打开使用日志失败: {}", r.error().display());
            else
                log->error("打开官方网站失败: {}", r.error().display());
        }
        return;
    }
    if (id == "lightweight_mode") {
        // The entry is a toggle that follows the running mode, not the stored setting, so it still
        // works after a failed save of that setting.
        if (is_lightweight_mode(app)) {
            if (auto r = restore_main_window_from_lightweight(app); !r)
                log->error("退出轻量模式失败: {}", r.error().display());
        } else if (auto r = enter_lightweight_mode_now(app); !r) {
            log->error("进入轻量模式失败: {}", r.error().display());
        }
        return;
    }
    // None of the prefixes below is this short, so such an id ends in the same warning as any
    // other unknown one.
    if (id.size() <= 3) {
        log->warn("未处理的菜单事件: {}", id);
        return;
    }
    if (id.starts_with("nav:")) return handle_navigation(app, id, id.substr(4));
    if (id.size() >= 8 && id.starts_with("profile_")) return handle_profile(app, id);
    if (id.starts_with("prov:")) return handle_provider(app, id);
    log->warn("未处理的菜单事件: {}", id);
}

void run_tray_panel_action(app::Application& app, std::string_view id) {
    // Switching a provider, changing a project and toggling lightweight mode leave the panel to
    // stay open or be released by the action itself. For anything else it is hidden first, before
    // the action opens a window, a web page or the exit.
    if (!id.starts_with("prov:") && !id.starts_with("profile_") && id != "lightweight_mode") hide_tray_panel(app);
    handle_tray_menu_event(app, id);
}

// Has three outcomes that finish_tray_switch tells apart: an error, an empty value when nothing
// was switched, and the provider's name after a real switch. It blocks until the switch is done,
// so run_tray_switch_task calls it on the blocking pool.
Result<std::optional<std::string>> switch_provider_from_tray(app::Application& app, AppType app_type,
                                                             const std::string& provider_id) {
    const auto* state = app.try_state<app::AppState>();
    if (!state) return std::optional<std::string>();
    auto current = TRY(clients::shared::get_current_provider_for_app(*state, app_type));
    // Choosing the provider already in use is a quiet success. It returns before the provider is
    // looked up, so no error about it can arise.
    if (current && *current == provider_id) return std::optional<std::string>();
    auto* db = TRY(app::require_database(*state));
    auto provider = TRY(database::dao::query_provider_by_id(*db, provider_id, app_type_as_str(app_type)));
    if (!provider) return AppError::message(fmt::format("供应商 {} 不存在", provider_id));
    // Checked before the switch, so a provider the client cannot use directly leaves the current
    // one in place.
    if (tray_switch_unsupported(app_type, *provider))
        return AppError::message("This provider requires a protocol or authentication method that the client does "
                                 "not support directly. Use the website endpoint and API key.");
    TRY_VOID(services::provider::switch_provider_for_app(*state, app_type, provider_id));
    return std::optional<std::string>(provider->name);
}

// The end of a tray switch, on the task thread once the blocking switch has returned.
void finish_tray_switch(app::Application& app, AppType app_type, const std::string& provider_id,
                        const Result<std::optional<std::string>>& outcome) {
    TrayRuntime& runtime = tray_runtime(app);
    // The problem is recorded before the refresh so that the redrawn menu can show it. No event is
    // sent, since the provider did not change.
    if (!outcome) {
        tray_log()->error("托盘切换{}失败: {}", app_display_name(app_type), outcome.error().display());
        runtime.update_tray_state_registry(app_type, outcome.error().display());
        refresh_tray_menu(app);
        return;
    }
    if (!*outcome) { // nothing was switched; the menu is still redrawn from what is there
        refresh_tray_menu(app);
        return;
    }
    runtime.clear_tray_problem(app_type);
    // Only the clients of the tray's own list that need a restart to pick the new provider up are
    // told by the notice; the others (Claude Code, and the clients without a tray entry such as
    // OpenCode) keep whatever notice there was.
    const clients::TrayTarget* tray = clients::client_module(app_type).tray();
    if (tray && !tray->takes_switch_without_restart())
        runtime.record_tray_action_time({TrayNoticeKind::Switched, app_type, **outcome});
    // Comes after the problem is cleared and any notice recorded, and before the refresh, so that
    // whoever reacts to the event or redraws the menu finds the runtime up to date.
    emit_provider_switched(app, app_type, provider_id);
    refresh_tray_menu(app);
}

void run_tray_switch_task(app::Application& app, AppType app_type, std::string provider_id) {
    app.tasks().submit([&app, app_type, provider_id = std::move(provider_id)] {
        // The inner lambda may capture by reference because get() keeps this task, and with it the
        // captured id, alive until the switch returns.
        auto outcome =
            app.blocking().submit([&] { return switch_provider_from_tray(app, app_type, provider_id); }).get();
        finish_tray_switch(app, app_type, provider_id, outcome);
    });
}

void run_tray_profile_apply_task(app::Application& app, AppType app_type, std::string profile_id) {
    app.tasks().submit([&app, app_type, profile_id = std::move(profile_id)] {
        // handle_profile turned the scope into a client type; this turns it back through the same
        // table. A client without a scope ends the task with nothing changed.
        auto scope = profile_app_of(app_type_as_str(app_type));
        if (!scope) return;
        // The whole action under the page's project lock, the announcement included: a project
        // command that comes next finds this one told and finished.
        app.blocking()
            .submit([&] {
                std::lock_guard lock(services::profile::profile_lock());
                auto* state = app.try_state<app::AppState>();
                if (!state) return;
                auto applied = services::profile::apply_profile_payload(*state, profile_id, *scope);
                TrayRuntime& runtime = tray_runtime(app);
                // The tray is refreshed here as well, but no event is sent, so the page is not
                // told of a project that was not applied.
                if (!applied) {
                    tray_log()->error("应用项目 {} 失败: {}", profile_id, applied.error().display());
                    runtime.update_tray_state_registry(app_type, applied.error().display());
                    refresh_tray_menu(app);
                    return;
                }
                // Warnings do not undo the application: they are logged, and the project still
                // counts as applied.
                for (const auto& warning : *applied)
                    tray_log()->warn("[Profile] 应用项目 {} 警告: {}", profile_id, warning);
                runtime.clear_tray_problem(app_type);
                if (state->db) {
                    auto projects = database::dao::query_all_profiles(*state->db);
                    // The list is read only to find the name for the notice. If the query fails or
                    // the project is no longer listed, the notice is left out and the announcement
                    // below is still made.
                    if (projects)
                        for (const auto& p : *projects)
                            if (p.id == profile_id)
                                runtime.record_tray_action_time({TrayNoticeKind::ProjectApplied, app_type, p.name});
                }
                services::profile::emit_profile_applied(app, *state, profile_id, *scope);
                // As after every applied profile, the tray is refreshed once.
                refresh_tray_menu(app);
            })
            .get();
    });
}

// Only the record of the current project is emptied; no project payload is applied here, and no
// tray problem or notice is recorded.
void run_tray_profile_clear_task(app::Application& app, AppType app_type) {
    app.tasks().submit([&app, app_type] {
        app.blocking()
            .submit([&] {
                // The same lock as the page's project commands, for the whole action: a clear
                // never lands inside an apply, nor its announcement after a later one.
                std::lock_guard lock(services::profile::profile_lock());
                auto* state = app.try_state<app::AppState>();
                if (state && state->db) {
                    auto cleared =
                        database::dao::write_current_profile_id(*state->db, app_type_as_str(app_type), std::nullopt);
                    if (!cleared) tray_log()->error("清除当前项目失败: {}", cleared.error().display());
                }
                // Told also after a failed clear: the page then reads what the database still holds.
                try {
                    // A null profileId tells the page that the scope has no current project; the
                    // scope is named by the client's key, the same one used for the database
                    // write.
                    app.events().emit("profile-applied",
                                      Json{{"profileId", nullptr}, {"scope", std::string(app_type_as_str(app_type))}});
                } catch (const std::exception& e) {
                    tray_log()->error("发射 profile-applied 事件失败: {}", e.what());
                }
                refresh_tray_menu(app);
            })
            .get();
    });
}

// Shows the window if there is one and rebuilds it if lightweight mode removed it. With neither a
// window nor lightweight mode, nothing happens.
void show_main_window_from_tray(app::Application& app) {
    auto* windows = app.try_state<TrayWindows>();
    if (windows && windows->exists(kMainLabel)) {
        // Entering lightweight mode takes the window off the taskbar before destroying it, so a
        // window that is still there is put back before it is shown.
        windows->set_skip_taskbar(kMainLabel, false);
        windows->show_and_focus(kMainLabel);
        return;
    }
    if (is_lightweight_mode(app))
        if (auto r = restore_main_window_from_lightweight(app); !r)
            tray_log()->error("退出轻量模式重建窗口失败: {}", r.error().display());
}

// Does nothing outside lightweight mode. A failed rebuild is logged and not returned, so the
// caller carries on either way.
void leave_lightweight_mode_for_launch(app::Application& app) {
    if (!is_lightweight_mode(app)) return;
    if (auto r = restore_main_window_from_lightweight(app); !r)
        tray_log()->error("退出轻量模式重建窗口失败: {}", r.error().display());
}

bool is_lightweight_mode(app::Application& app) { return tray_runtime(app).lightweight(); }

// The window goes first and the state follows: if destroying it fails, the function returns with
// the mode flag, the content cache and the stored setting untouched. When there is no window to
// destroy, the mode is still turned on.
Result<void> enter_lightweight_mode_now(app::Application& app) {
    auto* windows = app.try_state<TrayWindows>();
    if (windows && windows->exists(kMainLabel)) {
        windows->set_skip_taskbar(kMainLabel, true);
        // Must come before the destroy, while there is still a window whose state can be saved.
        windows->save_window_state();
        if (auto r = windows->destroy(kMainLabel); !r)
            return AppError::message("销毁主窗口失败: " + r.error().display());
    }
    // Set before the panel is released and the menu redrawn, so that both find is_lightweight_mode
    // already true.
    tray_runtime(app).set_lightweight(true);
    services::session::set_content_cache_enabled(false);
    store_lightweight_setting(true);
    release_tray_panel_in_lightweight(app);
    refresh_tray_menu(app);
    core::log::log_target("quvix_lib::lightweight")->info("进入轻量模式");
    return {};
}

// The reverse of enter_lightweight_mode_now. An existing window is reused, otherwise one is
// created; if that cannot be done, the error returns before any state changes and the application
// stays in lightweight mode.
Result<void> restore_main_window_from_lightweight(app::Application& app) {
    auto* windows = app.try_state<TrayWindows>();
    if (windows && windows->exists(kMainLabel)) {
        windows->show_and_focus(kMainLabel);
        windows->set_skip_taskbar(kMainLabel, false);
    } else {
        // A headless run has the window's entry but nothing to build it with.
        if (!windows) return AppError::message("创建主窗口失败: this run has no native windows");
        TRY_VOID(windows->create_main_window());
        // Creation may succeed without the window being present yet. It is then not shown from
        // here, but the mode is left all the same.
        if (windows->exists(kMainLabel)) {
            windows->show_and_focus(kMainLabel);
            windows->set_skip_taskbar(kMainLabel, false);
        }
    }
    // Flag, content cache and stored setting are turned back together, as they were set together
    // on entering; the refresh comes last so that the menu shows the new mode.
    tray_runtime(app).set_lightweight(false);
    services::session::set_content_cache_enabled(true);
    store_lightweight_setting(false);
    refresh_tray_menu(app);
    core::log::log_target("quvix_lib::lightweight")->info("退出轻量模式");
    return {};
}

void mark_tray_app_page_seen(app::Application& app, std::string_view app_key) {
    auto parsed = parse_app_type(app_key);
    if (!parsed) return;
    // The menu is refreshed only when a problem was actually cleared, so repeated visits to a page
    // without one cost no redraw. An unknown key is ignored above.
    if (tray_runtime(app).clear_tray_problem(*parsed)) spawn_tray_refresh_if_changed(app);
}

// Passing an empty refresher brings the built-in refresh back. Refreshes already running keep the
// copy they took.
void set_tray_usage_refresher(TrayUsageRefresher refresher) {
    std::lock_guard lock(g_tray_refresher_mutex);
    tray_refresher_slot() = std::move(refresher);
}

void refresh_tray_current_usage(app::Application& app) {
    // When the claim is refused, the function returns without reading settings or database, which
    // keeps closely spaced calls from each querying every client.
    if (!tray_runtime(app).claim_current_refresh()) return;
    const auto* state = app.try_state<app::AppState>();
    if (!state || !state->db) return;
    // One snapshot serves the whole pass, so a change of visibility midway cannot affect only some
    // of the clients.
    const settings::AppSettings s = settings::read_settings_snapshot();
    std::vector<std::pair<AppType, std::string>> queue;
    for (AppType app_type : tray_apps()) {
        if (!visible_in_tray(s, app_type)) continue;
        auto current = clients::shared::get_current_provider_for_app(*state, app_type);
        // A failure concerns one client only: it is logged and the loop moves on, so the other
        // clients are still refreshed.
        if (!current) {
            tray_log()->warn("[Tray] 读取{}当前供应商失败: {}", app_display_name(app_type), current.error().display());
            continue;
        }
        if (!*current) continue;
        auto row = database::dao::query_provider_by_id(*state->db, **current, app_type_as_str(app_type));
        if (!row) {
            tray_log()->warn("[Tray] 读取{}当前供应商失败: {}", app_display_name(app_type), row.error().display());
            continue;
        }
        // Skips a current provider that no longer exists and one with no quota source, since
        // neither has anything to query.
        if (!*row || tray_quota_source_of(app_type, **row).kind == TrayQuotaSource::Kind::None) continue;
        queue.emplace_back(app_type, **current);
    }
    run_refreshes(app, queue);
}

// Refreshes the current providers first and waits for them, then goes through every provider of
// the visible clients for usage scripts that are due. Current providers are not excluded from the
// second pass.
void refresh_tray_usage(app::Application& app) {
    refresh_tray_current_usage(app);
    const auto* state = app.try_state<app::AppState>();
    if (!state || !state->db) return;
    const settings::AppSettings s = settings::read_settings_snapshot();
    std::vector<std::pair<AppType, std::string>> queue;
    for (AppType app_type : tray_apps()) {
        if (!visible_in_tray(s, app_type)) continue;
        auto providers = database::dao::query_providers_of_app(*state->db, app_type_as_str(app_type));
        if (!providers) {
            tray_log()->warn("[Tray] 读取{}供应商失败: {}", app_display_name(app_type), providers.error().display());
            continue;
        }
        for (const auto& [id, p] : *providers) {
            if (tray_quota_source_of(app_type, p).kind != TrayQuotaSource::Kind::UsageScript) continue;
            const auto& script = p.meta->usage_script;
            // A missing interval and an interval of 0 both mean that the script is not run
            // automatically.
            if (!script || !script->enabled || !script->autoQueryInterval || *script->autoQueryInterval == 0) continue;
            const bool cached = tray_quota_cache(app, *state)->provider_usage(app_type, id).has_value();
            const auto interval = auto_refresh_interval(*script->autoQueryInterval);
            // The claim is made last, after all the filters, so a provider is claimed only when it
            // is also queued. A test added after it could use up a claim without a refresh
            // following.
            if (tray_runtime(app).claim_auto_refresh(app_type, id, interval, cached)) queue.emplace_back(app_type, id);
        }
    }
    run_refreshes(app, queue);
}

// By the time this is called the switch has been made, so an exception while sending is logged and
// goes no further; the callers can still refresh the menu.
void emit_provider_switched(app::Application& app, AppType app_type, const std::string& provider_id) {
    try {
        app.events().emit("provider-switched",
                          Json{{"appType", std::string(app_type_as_str(app_type))}, {"providerId", provider_id}});
    } catch (const std::exception& e) {
        tray_log()->error("Failed to emit provider-switched: {}", e.what());
    }
}

} // namespace quvix::services::tray
