#include "commands/import_export.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "app/dispatch.h"
#include "app/downloads.h"
#include "commands/open_failure.h"
#include "commands/sync_support.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/unicode.h"
#include "database/backup.h"
#include "database/sql_dump.h"
#include "database/sync_notify.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "services/backup_storage/backup_locations.h"
#include "services/cloud_sync/snapshot.h"
#include "services/skill/store.h"
#include "services/sync_mutex.h"

namespace quvix::commands {

namespace {

namespace fs = std::filesystem;
namespace storage = services::backup_storage;

constexpr std::string_view kImportExportLogTarget = "quvix_lib::commands::import_export";

app::CommandOutcome import_export_no_state() { return app::fail_with(app::database_not_open()); }

// A blocking job that ended by throwing answers the fixed prefix and what it said.
template <class F> app::CommandOutcome run_job(app::Application& app, std::string_view failure_prefix, F&& job) {
    return app::run_blocking_command(app, failure_prefix, std::forward<F>(job));
}

std::string file_name_of(const fs::path& path) { return core::text::path_to_utf8(path.filename()); }

// The work after a replacement of the database. Auto sync stays quiet for the whole run, the
// re-application included: its row writes come one by one, and a half-applied state must not
// go up between them. What the replacement brought is told afterwards, at once
// (tell_auto_sync_of_replacement).
std::optional<std::string> reapply_after_replacement(const app::AppState& state, const StateBeforeReplacement& before,
                                                     std::string_view log_label) {
    auto warning = to_post_operation_sync_error(sync_state_after_import(state, before));
    if (warning)
        core::log::log_target(kImportExportLogTarget)->warn("[{}] post-import sync warning: {}", log_label, *warning);
    return warning;
}

// A restore or an import is the user's change like any other: once its quiet is over, each
// automatic upload whose sync is on takes the replaced state to the remote (a device that has
// not seen the remote's snapshot is refused there, as for any change, and the sync status says
// so). Told whether or not the re-application had a warning: the database is replaced either way.
void tell_auto_sync_of_replacement() { database::notify_auto_sync_of_replaced_tables(); }

// A restore answers the safety backup's id alone (its name without ".db"), as callers have
// always read it. When the
// restored state could not reach a client's files the user must hear it (an entry the program
// wrote since stays there, and the page no longer lists it), so then the answer is an object
// carrying the name and the warning under the keys the import's result uses.
// Likewise when a client now uses another provider than before the restore (its provider is
// not in the restored data): the answer names each such client under `currentProviderChanges`.
Json restore_result(const std::string& backup_id, const std::optional<std::string>& warning, const Json& changes) {
    const bool switched = changes.is_array() && !changes.empty();
    if (!warning && !switched) return Json(backup_id);
    Json o{{"backupId", backup_id}};
    if (switched) o["currentProviderChanges"] = changes;
    return attach_result_warning(std::move(o), warning);
}

app::CommandOutcome list_db_backups_command(app::CommandContext& ctx) {
    return run_job(ctx.app, "",
                   [] { return app::to_outcome(database::list_backup_files(config::resolve_app_config_dir())); });
}

app::CommandOutcome create_db_backup_command(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return import_export_no_state();
    auto db = state->db;
    return run_job(ctx.app, "Backup failed: ", [db]() -> app::CommandOutcome {
        auto path = database::create_db_safety_backup(*db);
        if (!path) return app::fail_with(path.error());
        if (!*path) return app::fail_with(AppError::config("Database file not found, backup skipped"));
        return Json(file_name_of(**path));
    });
}

app::CommandOutcome restore_db_backup_command(app::CommandContext& ctx) {
    auto filename = ctx.args().get<std::string>("filename");
    if (!filename) return app::fail_with(filename.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return import_export_no_state();
    app::AppState copy = *state;
    return run_job(ctx.app, "Restore failed: ", [copy, name = *filename]() -> app::CommandOutcome {
        std::lock_guard sync(services::sync_mutex());
        std::optional<database::SuppressAutoSync> quiet(std::in_place);
        const StateBeforeReplacement before = capture_state_before_replacement(copy);
        Result<std::string> restored = [&] {
            auto skills = services::skill::lock_skills_state_write();
            return database::restore_db_from_backup(*copy.db, name);
        }();
        if (!restored) return app::fail_with(restored.error());
        auto warning = reapply_after_replacement(copy, before, "Restore");
        Json answer = restore_result(*restored, warning, current_provider_changes_since(copy, before));
        quiet.reset();
        tell_auto_sync_of_replacement();
        return answer;
    });
}

app::CommandOutcome delete_db_backup_command(app::CommandContext& ctx) {
    auto filename = ctx.args().get<std::string>("filename");
    if (!filename) return app::fail_with(filename.error());
    return run_job(ctx.app, "", [name = *filename] {
        return app::to_outcome(database::delete_backup_file(config::resolve_app_config_dir(), name));
    });
}

app::CommandOutcome rename_db_backup_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto old_name = args.get<std::string>("oldFilename");
    if (!old_name) return app::fail_with(old_name.error());
    auto new_name = args.get<std::string>("newName");
    if (!new_name) return app::fail_with(new_name.error());
    return run_job(ctx.app, "", [o = *old_name, n = *new_name] {
        return app::to_outcome(database::rename_backup_file(config::resolve_app_config_dir(), o, n));
    });
}

// The name a browser download of the export is saved under: the page's proposal kept to plain
// characters, always ending in ".sql".
std::string browser_export_file_name(std::string_view proposed) {
    std::string name;
    for (char c : proposed) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        name += kept ? c : '_';
    }
    while (!name.empty() && (name.front() == '.' || name.front() == '_')) name.erase(0, 1);
    if (name.empty()) name = "quvix-export";
    std::string lower = name;
    lower = core::text::ascii_lower(lower);
    if (!lower.ends_with(".sql")) name += ".sql";
    return name;
}

// Without a save dialog (a plain browser on the headless program) the browser saves the dump
// itself, from a one-time address of the bridge; the dump is made when the browser asks.
app::CommandOutcome export_config_to_browser(app::CommandContext& ctx, database::SharedDatabase db) {
    auto proposed = ctx.args().get_optional<std::string>("fileName");
    if (!proposed) return app::fail_with(proposed.error());
    app::PreparedDownload download;
    download.file_name = browser_export_file_name(proposed->value_or(""));
    download.content_type = "application/sql; charset=utf-8";
    download.run = [db](app::DownloadSink& sink) -> Result<void> {
        // The dump is made into a file first (its digest leads it), then sent from there.
        bool begun = false;
        return database::export_database_sql_to_pieces(*db, services::cloud_sync::card_sign_in_members(),
                                                       [&](std::string_view piece) {
                                                           if (!begun && !(begun = sink.begin())) return false;
                                                           return sink.write(piece);
                                                       });
    };
    const std::string file_name = download.file_name;
    auto ticket = app::download_tickets(ctx.app).issue(std::string(ctx.window_label), std::move(download));
    if (!ticket) return app::fail_with(ticket.error());
    return Json{{"success", true}, {"browserDownload", "/download/" + *ticket}, {"fileName", file_name}};
}

app::CommandOutcome export_config_command(app::CommandContext& ctx) {
    auto to_browser = ctx.args().get_optional<bool>("browserDownload");
    if (!to_browser) return app::fail_with(to_browser.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (to_browser->value_or(false)) {
        if (!state || !state->db) return import_export_no_state();
        return export_config_to_browser(ctx, state->db);
    }
    auto file_path = ctx.args().get<std::string>("filePath");
    if (!file_path) return app::fail_with(file_path.error());
    if (!state || !state->db) return import_export_no_state();
    auto db = state->db;
    return run_job(ctx.app, "导出配置失败: ", [db, path = *file_path]() -> app::CommandOutcome {
        if (auto r = database::export_database_sql_to_file(*db, core::text::path_from_text(path),
                                                           services::cloud_sync::card_sign_in_members());
            !r)
            return app::fail_with(r.error());
        Json o = Json::object();
        o["success"] = true;
        o["message"] = "SQL exported successfully";
        o["filePath"] = path;
        return o;
    });
}

// The guarded import, from a file on disk or from the bytes a browser's file input read: the
// same checks, locks and re-application either way.
template <class Import> app::CommandOutcome run_sql_import(app::CommandContext& ctx, Import import_with) {
    // Set only after the user confirmed, twice, a file whose digest says it was changed.
    auto accept_changed = ctx.args().get_optional<bool>("acceptChangedFile");
    if (!accept_changed) return app::fail_with(accept_changed.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return import_export_no_state();
    app::AppState copy = *state;
    // An export leaves the cards' sign-ins out, and a file may come from another device: the
    // imported cards keep this device's own.
    const database::SqlImportOptions options{accept_changed->value_or(false),
                                             services::cloud_sync::card_sign_in_members()};
    return run_job(
        ctx.app, "导入配置失败: ", [copy, options, import_with = std::move(import_with)]() -> app::CommandOutcome {
            std::lock_guard sync(services::sync_mutex());
            std::optional<database::SuppressAutoSync> quiet(std::in_place);
            const StateBeforeReplacement before = capture_state_before_replacement(copy);
            Result<std::string> imported = [&] {
                auto skills = services::skill::lock_skills_state_write();
                return import_with(*copy.db, options);
            }();
            if (!imported) return app::fail_with(imported.error());
            auto warning = reapply_after_replacement(copy, before, "Import");
            Json answer = build_sql_import_result(*imported, warning, current_provider_changes_since(copy, before));
            quiet.reset();
            tell_auto_sync_of_replacement();
            return answer;
        });
}

// `contentBase64` instead of `filePath`: the page had no file picker of the system and sends
// the file itself, bounded before it is decoded so an oversized upload never takes the memory
// of its bytes.
app::CommandOutcome import_config_bytes_command(app::CommandContext& ctx, std::string content) {
    constexpr std::size_t kMaxText = (database::kMaxSqlUploadBytes + 2) / 3 * 4;
    if (content.size() > kMaxText)
        return app::fail_with(AppError::invalid_input(
            fmt::format("SQL file is too large: more than {} bytes", database::kMaxSqlUploadBytes)));
    auto bytes = core::text::decode_canonical_base64(content);
    if (!bytes) return app::fail_with(AppError::invalid_input("SQL file content is not valid base64"));
    content.clear();
    content.shrink_to_fit();
    auto shared = std::make_shared<const std::string>(std::move(*bytes));
    return run_sql_import(ctx, [shared](database::DatabaseHandle& db, database::SqlImportOptions options) {
        return database::import_database_sql_bytes(db, *shared, options);
    });
}

app::CommandOutcome import_config_command(app::CommandContext& ctx) {
    auto uploaded = ctx.args().get_optional<std::string>("contentBase64");
    if (!uploaded) return app::fail_with(uploaded.error());
    if (*uploaded) return import_config_bytes_command(ctx, std::move(**uploaded));
    auto file_path = ctx.args().get<std::string>("filePath");
    if (!file_path) return app::fail_with(file_path.error());
    return run_sql_import(ctx, [path = *file_path](database::DatabaseHandle& db, database::SqlImportOptions options) {
        return database::import_database_sql_file(db, core::text::path_from_text(path), options);
    });
}

app::CommandOutcome chosen_path_outcome(const Result<std::optional<std::string>>& chosen) {
    if (!chosen) return app::fail_with(chosen.error());
    if (!*chosen) return Json(nullptr);
    return Json(**chosen);
}

app::CommandOutcome list_backup_locations_command(app::CommandContext& ctx) {
    return run_job(ctx.app, "", [] {
        Json out = Json::array();
        for (const auto& s : storage::list_backup_location_infos())
            out.push_back(core::codec::Codec<storage::BackupLocationSummary>::write(s));
        return app::CommandOutcome(std::move(out));
    });
}

app::CommandOutcome reveal_backup_location_command(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    auto dir = storage::resolve_backup_location_dir(*id);
    if (!dir) return app::fail_with(dir.error());
    if (auto r = platform::reveal_path(*dir); !r)
        return folder_open_failure(AppError::message(fmt::format("打开文件夹失败: {}", r.error().display())), *dir);
    return Json(nullptr);
}

app::CommandOutcome delete_backup_location_command(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    return run_job(ctx.app, "", [id = *id] { return app::to_outcome(storage::delete_backup_location_contents(id)); });
}

} // namespace

void register_import_export_commands(app::CommandTable& table) {
    using K = app::CommandKind;
    using I = app::CommandInput;
    table.add({"list_db_backups", K::Task, I::Unused, list_db_backups_command});
    table.add({"create_db_backup", K::Task, I::Read, create_db_backup_command});
    table.add({"restore_db_backup", K::Task, I::Read, restore_db_backup_command});
    table.add({"delete_db_backup", K::Task, I::Read, delete_db_backup_command});
    table.add({"rename_db_backup", K::Task, I::Read, rename_db_backup_command});
    table.add({"export_config_to_file", K::Task, I::Read, export_config_command});
    table.add({"import_config_from_file", K::Task, I::Read, import_config_command});
    // The modal dialogs hold a blocking worker while open, never a task thread.
    table.add({"open_file_dialog", K::Task, I::Read, [](app::CommandContext& ctx) -> app::CommandOutcome {
                   return chosen_path_outcome(app::run_blocking(ctx.app, [] {
                       return platform::pick_open_file({{"SQL", {"sql"}}});
                   }));
               }});
    table.add({"save_file_dialog", K::Task, I::Read, [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto name = ctx.args().get<std::string>("defaultName");
                   if (!name) return app::fail_with(name.error());
                   return chosen_path_outcome(app::run_blocking(ctx.app, [n = *name] {
                       return platform::pick_save_file({{"SQL", {"sql"}}}, n);
                   }));
               }});
    table.add({"list_backup_locations", K::Task, I::Unused, list_backup_locations_command});
    table.add({"reveal_backup_location", K::Task, I::Read, reveal_backup_location_command});
    table.add({"delete_backup_location", K::Task, I::Read, delete_backup_location_command});
}

} // namespace quvix::commands
