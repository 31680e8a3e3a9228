#include "services/provider/reset.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "clients/live_commit.h"
#include "clients/registry.h"
#include "config/atomic_write.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/official_seeds.h"
#include "database/local_time.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "live/live_state.h"
#include "services/provider/switch.h"

namespace quvix::services::provider {

namespace dao = database::dao;
namespace fs = std::filesystem;

namespace {

// The first 8 characters of a fresh version-4 UUID: its first four random bytes in hex.
std::string reset_backup_suffix() {
    unsigned char bytes[4] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Two resets in one second must still differ; the clock's nanoseconds stand in.
        auto ticks = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(ticks >> (8 * i));
    }
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Flags put back after a failed reset; each failure is "id: error", joined by "; ".
std::string reset_join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += "; ";
        out += item;
    }
    return out;
}

AppError reset_combined_error(const AppError& step, const std::vector<std::string>& restore_failures) {
    if (restore_failures.empty()) return step;
    return AppError::message(
        fmt::format("{}; 恢复重置前状态也失败：MCP：{}", step.display(), reset_join(restore_failures)));
}

} // namespace

fs::path make_config_backup_path(const fs::path& path) {
    std::string name = "config";
    if (path.has_filename()) {
        auto utf8 = path.filename().u8string();
        std::string text(utf8.begin(), utf8.end());
        if (!text.empty()) name = text;
    }
    const std::string stamp = database::format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    return path.parent_path() / fmt::format("{}.quvix-backup-{}-{}", name, stamp, reset_backup_suffix());
}

Json reset_result_to_json(const ResetResult& result) {
    Json out = Json::object();
    out["backupPaths"] = result.backupPaths;
    out["providerId"] = result.providerId;
    out["warnings"] = result.warnings;
    return out;
}

Result<ResetResult> reset_app_live_config(const store::AppState& state, AppType app) {
    auto target = clients::client_module(app).reset_files();
    if (!target)
        return AppError::localized("provider.reset_config.unsupported_app", "该工具暂不支持重置配置。",
                                   "This app does not support configuration reset.");
    auto& db = *TRY(store::require_database(state));
    auto guard = TRY(settle_client_config_for_app(state, app));
    TRY(dao::ensure_official_provider_seed(db, target->seed, app));

    // Backups first, owner-only (the files hold keys); nothing of the client changed yet.
    ResetResult result;
    result.providerId = std::string(target->seed);
    std::vector<live::LiveFileSpec> specs;
    for (const fs::path& file : target->files) {
        auto read = live::read_file_if_exists(file.string());
        if (!read) return live::live_error_to_app_error(read.error());
        const auto& current = *read;
        if (!current) continue;
        const fs::path backup = make_config_backup_path(file);
        if (auto copied = config::write_file_atomic(backup, std::string_view(current->data(), current->size()),
                                                    config::FileAccess::owner_only);
            !copied)
            return AppError::message(
                fmt::format("备份配置失败（{} -> {}）：{}", file.string(), backup.string(), copied.error().display()));
        result.backupPaths.push_back(backup.string());
        specs.push_back({file.string(), true, [](const std::string&, const std::optional<live::Bytes>&) {
                             return live::LiveResult<std::optional<live::Bytes>>(std::nullopt);
                         }});
    }

    // The app's MCP flags go off; the previous flags are kept to put back on failure.
    std::vector<std::string> turned_off;
    auto servers = TRY(dao::query_all_mcp_servers(db));
    auto put_flags_back = [&] {
        std::vector<std::string> failures;
        for (const auto& id : turned_off)
            if (auto r = dao::set_mcp_server_app_flag(db, id, app, true); !r)
                failures.push_back(fmt::format("{}: {}", id, r.error().display()));
        return failures;
    };
    for (const auto& [id, server] : servers) {
        if (!mcp_apps_is_enabled(server.apps, app)) continue;
        if (auto r = dao::set_mcp_server_app_flag(db, id, app, false); !r)
            return reset_combined_error(r.error(), put_flags_back());
        turned_off.push_back(id);
    }

    // One live operation removes the files; its commit makes the seed current (settings, then
    // database).
    const std::string key(app_type_as_str(app));
    const fs::path engine_dir = live::quvix_data_dir();
    auto services = live_commit_services(state.db);
    auto removed = [&]() -> Result<void> {
        auto operation = TRY(live::begin_live_operation(services, engine_dir, key));
        TRY(live::run_live_operation(operation.dir(), operation.key(), "switch", specs,
                                     live::new_live_apply_context(result.providerId),
                                     live::standard_commit(services, engine_dir, key)));
        return ok();
    }();
    if (!removed) return reset_combined_error(removed.error(), put_flags_back());
    return result;
}

} // namespace quvix::services::provider
