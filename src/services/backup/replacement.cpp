#include "services/backup/replacement.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "app/usage_cache.h"
#include "core/log/logging.h"
#include "database/backup.h"
#include "services/cloud_sync/snapshot.h"
#include "services/mcp/mcp_service.h"
#include "services/prompt/prompt_import.h"
#include "services/provider/current_changes.h"
#include "services/provider/resync.h"
#include "settings/store.h"

namespace quvix::services::backup {

StateBeforeReplacement capture_state_before_replacement(const app::AppState& state) {
    StateBeforeReplacement before;
    if (!state.db) return before;
    auto log = core::log::log_target("quvix_lib::commands::import_export");
    if (auto servers = services::mcp::list_mcp_servers(*state.db))
        before.mcp_servers = std::move(*servers);
    else
        log->warn("读取替换前的 MCP 服务器失败，替换后不移除客户端中的条目: {}", servers.error().display());
    before.current_providers = services::provider::current_providers_of_clients(state);
    before.additive_providers = services::provider::capture_additive_providers(state);
    return before;
}

namespace {

// The written form of the state before a replacement, field by field.
struct KeptAdditiveProviders {
    AppType app{};
    std::vector<Provider> providers;
};
struct KeptStateBefore {
    std::vector<McpServer> mcp_servers;
    std::vector<services::provider::ClientCurrentProvider> current_providers;
    std::vector<KeptAdditiveProviders> additive_providers;
};

} // namespace
} // namespace quvix::services::backup

namespace quvix::core::codec {

namespace {
using quvix::services::backup::KeptAdditiveProviders;
using quvix::services::backup::KeptStateBefore;
using quvix::services::provider::ClientCurrentProvider;
} // namespace

template <> struct Codec<ClientCurrentProvider> {
    static const RecordCodec<ClientCurrentProvider>& codec() {
        static const RecordCodec<ClientCurrentProvider> c = [] {
            RecordCodec<ClientCurrentProvider> r("ClientCurrentProvider");
            r.required("app", &ClientCurrentProvider::app)
                .optional("id", &ClientCurrentProvider::id)
                .required("name", &ClientCurrentProvider::name);
            return r;
        }();
        return c;
    }
    static ReadResult<ClientCurrentProvider> read(const Json& v) { return codec().read(v); }
    static Json write(const ClientCurrentProvider& p) { return codec().write(p); }
};

template <> struct Codec<KeptAdditiveProviders> {
    static const RecordCodec<KeptAdditiveProviders>& codec() {
        static const RecordCodec<KeptAdditiveProviders> c = [] {
            RecordCodec<KeptAdditiveProviders> r("KeptAdditiveProviders");
            r.required("app", &KeptAdditiveProviders::app).required("providers", &KeptAdditiveProviders::providers);
            return r;
        }();
        return c;
    }
    static ReadResult<KeptAdditiveProviders> read(const Json& v) { return codec().read(v); }
    static Json write(const KeptAdditiveProviders& p) { return codec().write(p); }
};

template <> struct Codec<KeptStateBefore> {
    static const RecordCodec<KeptStateBefore>& codec() {
        static const RecordCodec<KeptStateBefore> c = [] {
            RecordCodec<KeptStateBefore> r("KeptStateBefore");
            r.defaulted("mcpServers", &KeptStateBefore::mcp_servers)
                .defaulted("currentProviders", &KeptStateBefore::current_providers)
                .defaulted("additiveProviders", &KeptStateBefore::additive_providers);
            return r;
        }();
        return c;
    }
    static ReadResult<KeptStateBefore> read(const Json& v) { return codec().read(v); }
    static Json write(const KeptStateBefore& p) { return codec().write(p); }
};

} // namespace quvix::core::codec

namespace quvix::services::backup {

Json state_before_replacement_json(const StateBeforeReplacement& before) {
    KeptStateBefore kept;
    for (const auto& [id, server] : before.mcp_servers) kept.mcp_servers.push_back(server);
    kept.current_providers = before.current_providers;
    for (const auto& [app, providers] : before.additive_providers.by_app)
        kept.additive_providers.push_back({app, providers});
    return core::codec::Codec<KeptStateBefore>::write(kept);
}

StateBeforeReplacement state_before_replacement_from_json(const Json& value) {
    StateBeforeReplacement before;
    auto kept = core::codec::Codec<KeptStateBefore>::read(value);
    if (!kept) {
        core::log::log_target("quvix_lib::commands::import_export")
            ->warn("读取替换前的状态失败，替换后不移除客户端中的条目: {}", kept.error().message);
        return before;
    }
    for (auto& server : kept->mcp_servers) {
        std::string id = server.id;
        before.mcp_servers.emplace_back(std::move(id), std::move(server));
    }
    before.current_providers = std::move(kept->current_providers);
    for (auto& [app, providers] : kept->additive_providers)
        before.additive_providers.by_app.emplace_back(app, std::move(providers));
    return before;
}

namespace {

// One step of the re-application: its failure, or what it threw (a step may run out of memory
// on a large database), is one entry of the list under `area`, and the next step still runs.
// The replacement has succeeded by then and must stay reported so.
template <class Step> void run_step(std::vector<std::string>& failures, std::string_view area, Step&& step) {
    try {
        if (auto r = std::forward<Step>(step)(); !r)
            failures.push_back(fmt::format("{}: {}", area, r.error().display()));
    } catch (const std::exception& e) {
        failures.push_back(fmt::format("{}: {}", area, e.what()));
    }
}

} // namespace

Result<void> sync_state_after_import(const app::AppState& state, const StateBeforeReplacement& before) {
    std::vector<std::string> failures;
    constexpr std::string_view kLive = "live configuration";
    // Before the re-application: a client whose listing reads its files back into the database
    // would otherwise take a dropped provider in again first.
    run_step(failures, kLive, [&] {
        return services::provider::remove_additive_providers_dropped_by_replacement(state, before.additive_providers);
    });
    // Before the clients' files are written: the flags then name the provider each is written
    // for, so the page, a delete and the next snapshot agree on which one that is.
    run_step(failures, kLive, [&] { return services::provider::align_current_flags_with_clients(state); });
    run_step(failures, kLive, [&] { return services::provider::resync_current_providers_live(state); });
    // Also with nothing written before: an earlier replacement may have left entries to take out.
    if (state.db) {
        run_step(failures, kLive, [&] {
            return services::mcp::remove_mcp_servers_dropped_by_replacement(*state.db, before.mcp_servers);
        });
    }
    run_step(failures, "prompts", [&] { return services::prompt::project_prompts_after_import(state); });
    run_step(failures, "model pricing", [&]() -> Result<std::int64_t> {
        if (!state.db) return std::unexpected(app::database_not_open());
        return database::sync_model_pricing_file(*state.db);
    });
    // The loader logs its own problems and always leaves a settings record in the cache.
    (void)settings::reload_settings_from_disk();
    core::log::restore_start_level();
    if (state.usage_cache) app::clear_usage_cache(*state.usage_cache);
    if (failures.empty()) return {};
    return AppError::message(fmt::format("部分导入后同步失败: {}", fmt::join(failures, "; ")));
}

Json current_provider_changes_since(const app::AppState& state, const StateBeforeReplacement& before) {
    if (before.current_providers.empty()) return Json::array();
    return services::provider::current_provider_changes(before.current_providers,
                                                        services::provider::current_providers_of_clients(state));
}

std::optional<std::string> to_post_operation_sync_error(std::string_view failure_text) {
    return app_error_localized("sync.post_operation_sync_failed", fmt::format("后置同步状态失败: {}", failure_text),
                               fmt::format("Post-operation synchronization failed: {}", failure_text))
        .display();
}

std::optional<std::string> to_post_operation_sync_error(const Result<void>& outcome) {
    if (outcome) return std::nullopt;
    return to_post_operation_sync_error(outcome.error().display());
}

Json attach_result_warning(Json result, const std::optional<std::string>& warning) {
    if (!warning || !result.is_object()) return result;
    result["warning"] = *warning;
    return result;
}

Json build_sql_import_result(const std::string& backup_id, const std::optional<std::string>& warning,
                             const Json& changes) {
    Json o = Json::object();
    o["success"] = true;
    o["message"] = "SQL imported successfully";
    o["backupId"] = backup_id;
    if (changes.is_array() && !changes.empty()) o["currentProviderChanges"] = changes;
    return attach_result_warning(std::move(o), warning);
}

} // namespace quvix::services::backup
