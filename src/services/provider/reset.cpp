#include "services/provider/reset.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "clients/registry.h"
#include "clients/shared/live_commit_services.h"
#include "config/atomic_write.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"
#include "database/local_time.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "live/live_state.h"
#include "platform/fs.h"
#include "services/provider/switch.h"
#include "settings/accessors.h"

namespace quvix::services::provider {

namespace dao = database::dao;
namespace fs = std::filesystem;

namespace {

// The first 8 characters of a fresh version-4 UUID: its first four random bytes in hex.
// Two resets in one second must still differ.
std::string reset_backup_suffix() { return core::text::unique_random_hex(4); }

std::string reset_join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += "; ";
        out += item;
    }
    return out;
}

// One client file as it was before the reset touched anything.
struct ResetSnapshot {
    fs::path path;
    std::optional<format::Bytes> bytes; // none: the file was absent
    std::optional<fs::perms> perms;
};

// Every file back as it was: an absent one removed again, a present one rewritten from its
// bytes (skipped when it still holds them) with its permission bits. Each failure is
// "path: error".
std::vector<std::string> restore_reset_files(const std::vector<ResetSnapshot>& snapshots) {
    std::vector<std::string> failures;
    for (const auto& snapshot : snapshots) {
        const std::string path = config::path_to_text(snapshot.path);
        auto now = live::read_file_if_exists(path);
        if (now && *now == snapshot.bytes) continue;
        Result<void> restored = ok();
        if (!snapshot.bytes) {
            restored = platform::remove_file(snapshot.path);
        } else {
            restored = config::write_file_atomic(snapshot.path,
                                                 std::string_view(snapshot.bytes->data(), snapshot.bytes->size()),
                                                 config::FileAccess::owner_only);
            std::error_code ec;
            if (restored && snapshot.perms) fs::permissions(snapshot.path, *snapshot.perms, ec);
        }
        if (!restored) failures.push_back(fmt::format("{}: {}", path, restored.error().display()));
    }
    return failures;
}

AppError reset_combined_error(const AppError& step, const std::vector<std::string>& restore_failures) {
    if (restore_failures.empty()) return step;
    return AppError::message(fmt::format("{}; 恢复重置前状态也失败：{}", step.display(), reset_join(restore_failures)));
}

} // namespace

fs::path make_config_backup_path(const fs::path& path) {
    std::string name = "config";
    if (path.has_filename()) {
        auto utf8 = path.filename().u8string();
        std::string text(utf8.begin(), utf8.end());
        // A name that is not valid text would make a backup name no one can show or type.
        if (!text.empty() && core::text::is_valid_utf8(text)) name = text;
    }
    const std::string stamp = database::format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    return path.parent_path() /
           core::text::path_from_text(fmt::format("{}.quvix-backup-{}-{}", name, stamp, reset_backup_suffix()));
}

Json reset_result_to_json(const ResetResult& result) {
    static const core::codec::RecordCodec<ResetResult> codec = [] {
        core::codec::RecordCodec<ResetResult> c("ConfigResetResult");
        c.required("backupPaths", &ResetResult::backupPaths)
            .required("providerId", &ResetResult::providerId)
            .required("warnings", &ResetResult::warnings);
        return c;
    }();
    return codec.write(result);
}

Json codex_reset_result_to_json(const ResetResult& result) {
    struct CodexResetResult {
        std::optional<std::string> backupPath;
        std::string providerId;
        std::vector<std::string> warnings;
    };
    static const core::codec::RecordCodec<CodexResetResult> codec = [] {
        core::codec::RecordCodec<CodexResetResult> c("CodexConfigResetResult");
        c.optional("backupPath", &CodexResetResult::backupPath)
            .required("providerId", &CodexResetResult::providerId)
            .required("warnings", &CodexResetResult::warnings);
        return c;
    }();
    return codec.write({result.backupPaths.empty() ? std::nullopt : std::optional(result.backupPaths.front()),
                        result.providerId, result.warnings});
}

Result<ResetResult> reset_app_live_config(const app::AppState& state, AppType app) {
    auto target = clients::provider_live_of(app).reset_files();
    if (!target)
        return AppError::localized("provider.reset_config.unsupported_app", "该工具暂不支持重置配置。",
                                   "This app does not support configuration reset.");
    auto& db = *TRY(app::require_database(state));
    auto guard = TRY(clients::shared::settle_client_config_for_app(state, app));
    TRY(dao::ensure_official_provider_seed(db, target->seed, app));

    // The operation (and with it the client's lock) is taken before anything is remembered
    // and lasts until a failure has been put back, so no other write of the client comes
    // between, nor sees the half-way state.
    const std::string key(app_type_as_str(app));
    const fs::path engine_dir = live::quvix_data_dir();
    auto services = clients::shared::live_commit_services(state.db);
    auto operation = TRY(live::begin_live_operation(services, engine_dir, key));

    // Remembered before anything changes, to put back when a later step fails.
    const auto db_current = TRY(dao::query_current_provider_id(db, key));
    const auto settings_current = settings::get_current_provider_id(app);
    auto servers = TRY(dao::query_all_mcp_servers(db));

    // Backups first, owner-only (the files hold keys); nothing of the client changed yet.
    ResetResult result;
    result.providerId = std::string(target->seed);
    std::vector<live::LiveFileSpec> specs;
    std::vector<ResetSnapshot> snapshots;
    for (const fs::path& file : target->files) {
        auto read = live::read_file_if_exists(core::text::path_to_utf8(file));
        if (!read) return format::live_error_to_app_error(read.error());
        const auto& current = *read;
        std::error_code ec;
        auto status = fs::status(file, ec);
        snapshots.push_back(
            {file, current, !ec && fs::is_regular_file(status) ? std::optional(status.permissions()) : std::nullopt});
        if (!current) continue;
        const fs::path backup = make_config_backup_path(file);
        if (auto copied = config::write_file_atomic(backup, std::string_view(current->data(), current->size()),
                                                    config::FileAccess::owner_only);
            !copied)
            return AppError::message(fmt::format("备份配置失败（{} -> {}）：{}", core::text::path_to_utf8(file),
                                                 core::text::path_to_utf8(backup), copied.error().display()));
        result.backupPaths.push_back(core::text::path_to_utf8(backup));
        specs.push_back(
            {core::text::path_to_utf8(file), true, [](const std::string&, const std::optional<format::Bytes>&) {
                 return format::LiveResult<std::optional<format::Bytes>>(std::nullopt);
             }});
    }

    std::vector<std::string> turned_off;
    // The operation's record goes with every failure: published, it would otherwise finish the
    // reset at the next operation or start.
    auto drop_record = [&] {
        if (auto pending = live::load_pending_operation(engine_dir, key); pending && *pending)
            live::discard_pending_operation(engine_dir, key, **pending);
    };
    // A file that could not be removed: only the files changed so far, and they come back
    // from their snapshots.
    auto put_back_files = [&](const AppError& step) -> AppError {
        auto files = restore_reset_files(snapshots);
        drop_record();
        return reset_combined_error(step, files.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{reset_join(files)});
    };
    // A later step: the files, the MCP flags and both records of the current provider.
    auto put_back = [&](const AppError& step) -> AppError {
        std::vector<std::string> items;
        auto files = restore_reset_files(snapshots);
        if (!files.empty()) items.push_back("配置文件：" + reset_join(files));
        drop_record();
        std::vector<std::string> flags;
        for (const auto& id : turned_off)
            if (auto r = dao::set_mcp_server_app_flag(db, id, app, true); !r)
                flags.push_back(fmt::format("{}: {}", id, r.error().display()));
        if (!flags.empty()) items.push_back("MCP：" + reset_join(flags));
        auto db_restored =
            db_current ? dao::mark_provider_current(db, key, *db_current) : dao::clear_current_provider_flag(db, key);
        auto local_restored = settings::set_current_provider_id(app, settings_current);
        std::vector<std::string> current;
        if (!db_restored)
            current.push_back(
                fmt::format("failed to restore database current provider: {}", db_restored.error().display()));
        if (!local_restored)
            current.push_back(
                fmt::format("failed to restore local current provider: {}", local_restored.error().display()));
        if (!current.empty()) items.push_back("当前供应商：" + reset_join(current));
        return reset_combined_error(step, items);
    };

    // One live operation removes the files; its commit then turns the app's MCP flags off and
    // makes the seed current, in the database and then in the settings. A crash before the
    // commit is finished by the next start as any switch is (the seed made current). The
    // engine words a failed commit as something the next start finishes; here it is put back
    // instead, so the commit's own error is the one to report.
    std::optional<AppError> commit_error;
    bool commit_ran = false;
    auto commit = [&](const live::PendingTarget&) -> Result<void> {
        commit_ran = true;
        auto step = [&]() -> Result<void> {
            for (const auto& [id, server] : servers) {
                if (!mcp_apps_is_enabled(server.apps, app)) continue;
                TRY_VOID(dao::set_mcp_server_app_flag(db, id, app, false));
                turned_off.push_back(id);
            }
            TRY_VOID(dao::mark_provider_current(db, key, result.providerId));
            return settings::set_current_provider_id(app, result.providerId);
        }();
        if (!step) commit_error = step.error();
        return step;
    };
    auto removed = live::run_live_operation(operation.dir(), operation.key(), "switch", specs,
                                            live::new_live_apply_context(result.providerId), commit);
    if (!removed) {
        if (!commit_ran) return put_back_files(removed.error());
        return put_back(commit_error ? *commit_error : removed.error());
    }
    return result;
}

} // namespace quvix::services::provider
