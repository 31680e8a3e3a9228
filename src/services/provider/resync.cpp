#include "services/provider/resync.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "clients/hermes/paths.h"
#include "clients/openclaw/paths.h"
#include "clients/opencode/paths.h"
#include "clients/copilot/copilot_live.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "database/dao/skills.h"
#include "clients/dsh/dsh_profile_sync.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/hermes/hermes_providers.h"
#include "clients/kimi/provider_settings.h"
#include "core/log/live_log.h"
#include "clients/mcode/mcode_config.h"
#include "clients/omp/omp_models.h"
#include "clients/openclaw/openclaw_providers.h"
#include "clients/opencode/provider_entries.h"
#include "clients/pi/pi_models.h"
#include "services/provider/switch.h"

namespace quvix::services::provider {

namespace {

constexpr std::string_view kResyncLogTarget = "quvix_lib::services::provider::live";

std::shared_ptr<spdlog::logger> resync_log() { return live::live_logger(std::string(kResyncLogTarget)); }

AppError resync_no_database() { return AppError::database("数据库未打开"); }

// The enum variant names the log lines use.
std::string_view resync_variant_name(AppType app) {
    switch (app) {
    case AppType::Claude:
        return "Claude";
    case AppType::ClaudeDesktop:
        return "ClaudeDesktop";
    case AppType::Codex:
        return "Codex";
    case AppType::Gemini:
        return "Gemini";
    case AppType::Grokbuild:
        return "GrokBuild";
    case AppType::Opencode:
        return "OpenCode";
    case AppType::Openclaw:
        return "OpenClaw";
    case AppType::Hermes:
        return "Hermes";
    case AppType::Pi:
        return "Pi";
    case AppType::Mcode:
        return "Mcode";
    case AppType::Kimi:
        return "Kimi";
    case AppType::Dsh:
        return "Dsh";
    case AppType::Agy:
        return "Agy";
    case AppType::Omp:
        return "Omp";
    case AppType::Copilot:
        return "Copilot";
    }
    return "Unknown";
}

// The apps that keep their own providers in their own files and are rewritten elsewhere.
bool resync_skips_provider_step(AppType app) {
    switch (app) {
    case AppType::Pi:
    case AppType::Mcode:
    case AppType::Kimi:
    case AppType::Dsh:
    case AppType::Omp:
    case AppType::Copilot:
        return true;
    default:
        return false;
    }
}

bool resync_writes_every_managed_provider(AppType app) {
    return app == AppType::Opencode || app == AppType::Openclaw || app == AppType::Hermes;
}

Result<void> resync_default_dsh_profiles(const store::AppState& state) { return sync_dsh_harness_profiles(state); }

// A directory whose metadata cannot be read counts as absent.
bool resync_dir_exists(const std::filesystem::path& dir) {
    std::error_code ec;
    auto status = std::filesystem::status(dir, ec);
    return !ec && std::filesystem::exists(status);
}

Result<void> resync_default_mcp(const store::AppState& state) {
    if (!state.db) return resync_no_database();
    auto servers = TRY(database::dao::query_all_mcp_servers(*state.db));
    for (const auto& [id, server] : servers)
        for (AppType app : all_app_types())
            if (mcp_apps_is_enabled(server.apps, app))
                return AppError::message("MCP server live synchronisation is not supported yet");
    return {};
}

Result<void> resync_default_skills(const store::AppState& state, AppType app) {
    if (!state.db) return resync_no_database();
    auto skills = TRY(database::dao::query_all_skills(*state.db));
    for (const auto& [id, skill] : skills)
        if (mcp_apps_is_enabled(skill.apps, app))
            return AppError::message(fmt::format("Skill placement for {} is not supported yet", app_type_as_str(app)));
    return {};
}

std::mutex& resync_hooks_mutex() {
    static std::mutex mutex;
    return mutex;
}

ResyncHooks& resync_hooks_slot() {
    static ResyncHooks hooks = default_resync_hooks();
    return hooks;
}

Result<void> resync_provider_step(const store::AppState& state, AppType app) {
    if (resync_writes_every_managed_provider(app)) return reapply_managed_providers_live(state, app);
    TRY(reapply_current_provider_of_app(state, app));
    return {};
}

} // namespace

Result<void> rebuild_dsh_profiles_from_database(database::DatabaseHandle& db) {
    dsh_config::DshOrderedJsonMap providers;
    for (auto& [id, provider] : TRY(database::dao::query_providers_of_app(db, app_type_as_str(AppType::Dsh))))
        if (provider.meta && provider.meta->liveConfigManaged == true)
            providers.emplace_back(id, provider.settingsConfig);
    dsh_config::DshOrderedJsonMap servers;
    for (auto& [id, server] : TRY(database::dao::query_all_mcp_servers(db)))
        if (mcp_apps_is_enabled(server.apps, AppType::Dsh)) servers.emplace_back(server.id, server.server);
    return dsh_config::rebuild_dsh_profiles(providers, servers);
}

ResyncHooks default_resync_hooks() {
    return ResyncHooks{resync_default_dsh_profiles, resync_default_mcp, resync_default_skills};
}

ResyncHooks resync_hooks() {
    std::lock_guard lock(resync_hooks_mutex());
    return resync_hooks_slot();
}

void set_resync_hooks(ResyncHooks hooks) {
    std::lock_guard lock(resync_hooks_mutex());
    resync_hooks_slot() = std::move(hooks);
}

Result<void> sync_dsh_harness_profiles(const store::AppState& state) {
    if (!state.db) return resync_no_database();
    return rebuild_dsh_profiles_from_database(*state.db);
}

Result<void> remove_opencode_live_provider(const std::string& id) {
    if (!resync_dir_exists(client_paths::get_opencode_config_dir())) {
        resync_log()->debug("OpenCode config directory doesn't exist, skipping removal of '{}'", id);
        return {};
    }
    (void)TRY(opencode_config::remove_opencode_provider_from_config(id));
    resync_log()->info("OpenCode provider '{}' removed from live config", id);
    return {};
}

Result<void> remove_openclaw_live_provider(const std::string& id) {
    if (!resync_dir_exists(client_paths::get_openclaw_config_dir())) {
        resync_log()->debug("OpenClaw config directory doesn't exist, skipping removal of '{}'", id);
        return {};
    }
    TRY_VOID(openclaw_config::remove_openclaw_provider_from_config(id));
    resync_log()->info("OpenClaw provider '{}' removed from live config", id);
    return {};
}

Result<void> remove_hermes_live_provider(const std::string& id) {
    if (!resync_dir_exists(client_paths::get_hermes_home_dir())) {
        resync_log()->debug("Hermes config directory doesn't exist, skipping removal of '{}'", id);
        return {};
    }
    TRY(hermes_config::remove_hermes_provider_from_config(id));
    resync_log()->info("Hermes provider '{}' removed from live config", id);
    return ok();
}

Result<bool> live_config_has_provider(AppType app, const std::string& id) {
    switch (app) {
    case AppType::Opencode:
        for (const auto& entry : TRY(opencode_config::list_opencode_live_provider_entries()))
            if (entry.id == id) return true;
        return false;
    case AppType::Openclaw:
        return TRY(openclaw_config::read_openclaw_live_providers()).contains(id);
    case AppType::Hermes:
        for (const auto& [key, entry] : TRY(hermes_config::read_hermes_live_providers()))
            if (key == id) return true;
        return false;
    case AppType::Pi:
        return pi_config::pi_models_has_key(id);
    case AppType::Mcode:
        return TRY(mcode_config::read_mcode_live_config()).contains(id);
    case AppType::Kimi:
        return TRY(kimi_config::read_kimi_live_config()).contains(id);
    case AppType::Dsh:
        return TRY(dsh_config::read_dsh_live_providers()).contains(id);
    case AppType::Omp:
        return TRY(omp_config::read_omp_live_providers()).contains(id);
    case AppType::Copilot:
        return copilot_config::copilot_provider_exists(id);
    default:
        return false;
    }
}

Result<void> reapply_managed_providers_live(const store::AppState& state, AppType app) {
    if (!state.db) return resync_no_database();
    auto providers = TRY(database::dao::query_providers_of_app(*state.db, app_type_as_str(app)));
    std::size_t synced = 0;
    for (const auto& [id, provider] : providers) {
        if (provider.meta && provider.meta->liveConfigManaged == std::optional<bool>(false)) continue;
        if (auto written = apply_provider_to_live(state, app, provider); !written) {
            resync_log()->warn("Failed to sync {} provider '{}' to live: {}", resync_variant_name(app), id,
                               written.error().display());
            continue;
        }
        ++synced;
    }
    resync_log()->info("Synced {} {} providers to live config", synced, resync_variant_name(app));
    return {};
}

Result<bool> reapply_current_provider_of_app(const store::AppState& state, AppType app) {
    if (!state.db) return resync_no_database();
    // Held to the end: no switch may land between reading the current provider and writing it.
    auto guard = TRY(settle_client_config_for_app(state, app));
    auto current = TRY(get_current_provider_for_app(state, app));
    if (!current) return false;
    auto providers = TRY(database::dao::query_providers_of_app(*state.db, app_type_as_str(app)));
    for (const auto& [id, provider] : providers) {
        if (id != *current) continue;
        TRY_VOID(apply_provider_live_with_previous(state, app, provider, nullptr));
        return true;
    }
    return false;
}

Result<void> resync_current_providers_live(const store::AppState& state) {
    const ResyncHooks hooks = resync_hooks();
    std::vector<std::string> failures;

    if (auto dsh = hooks.sync_dsh_harness_profiles(state); !dsh)
        failures.push_back(fmt::format("provider/dsh: {}", dsh.error().display()));

    for (AppType app : all_app_types()) {
        if (resync_skips_provider_step(app)) continue;
        if (auto done = resync_provider_step(state, app); !done) {
            const std::string text = done.error().display();
            resync_log()->warn("同步 Provider 到 {} 失败: {}", resync_variant_name(app), text);
            failures.push_back(fmt::format("provider/{}: {}", app_type_as_str(app), text));
        }
    }

    if (auto mcp = hooks.sync_all_mcp_servers_live(state); !mcp)
        failures.push_back(fmt::format("mcp: {}", mcp.error().display()));

    for (AppType app : all_app_types()) {
        if (auto placed = hooks.sync_skills_to_app(state, app); !placed) {
            const std::string text = placed.error().display();
            resync_log()->warn("同步 Skill 到 {} 失败: {}", resync_variant_name(app), text);
            failures.push_back(fmt::format("skill/{}: {}", app_type_as_str(app), text));
        }
    }

    if (failures.empty()) return {};
    return AppError::message(fmt::format("部分 live 配置同步失败: {}", fmt::join(failures, "; ")));
}

} // namespace quvix::services::provider
