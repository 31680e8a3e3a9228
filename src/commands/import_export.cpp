#include "commands/import_export.h"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "app/dispatch.h"
#include "app/downloads.h"
#include "commands/open_failure.h"
#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/unicode.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "services/backup/database_backups.h"
#include "services/backup_storage/backup_locations.h"

namespace quvix::commands {

namespace {

namespace fs = std::filesystem;
namespace storage = services::backup_storage;
namespace backup = services::backup;

app::CommandOutcome import_export_no_state() { return app::fail_with(app::database_not_open()); }

// A blocking job that ended by throwing answers the fixed prefix and what it said.
template <class F> app::CommandOutcome run_job(app::Application& app, std::string_view failure_prefix, F&& job) {
    return app::run_blocking_command(app, failure_prefix, std::forward<F>(job));
}

app::CommandOutcome list_db_backups_command(app::CommandContext& ctx) {
    return run_job(ctx.app, "", [] { return app::to_outcome(backup::list_backups()); });
}

app::CommandOutcome create_db_backup_command(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return import_export_no_state();
    auto db = state->db;
    return run_job(ctx.app, "Backup failed: ", [db] { return app::to_outcome(backup::create_backup(*db)); });
}

app::CommandOutcome restore_db_backup_command(app::CommandContext& ctx) {
    auto filename = ctx.args().get<std::string>("filename");
    if (!filename) return app::fail_with(filename.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return import_export_no_state();
    return run_job(ctx.app, "Restore failed: ", [copy = *state, name = *filename] {
        return app::to_outcome(backup::restore_backup(copy, name));
    });
}

app::CommandOutcome delete_db_backup_command(app::CommandContext& ctx) {
    auto filename = ctx.args().get<std::string>("filename");
    if (!filename) return app::fail_with(filename.error());
    return run_job(ctx.app, "", [name = *filename] { return app::to_outcome(backup::delete_backup(name)); });
}

app::CommandOutcome rename_db_backup_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto old_name = args.get<std::string>("oldFilename");
    if (!old_name) return app::fail_with(old_name.error());
    auto new_name = args.get<std::string>("newName");
    if (!new_name) return app::fail_with(new_name.error());
    return run_job(ctx.app, "",
                   [o = *old_name, n = *new_name] { return app::to_outcome(backup::rename_backup(o, n)); });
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
        return backup::export_sql_to_pieces(*db, [&](std::string_view piece) {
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
        if (auto r = backup::export_sql_to_file(*db, core::text::path_from_text(path)); !r)
            return app::fail_with(r.error());
        Json o = Json::object();
        o["success"] = true;
        o["message"] = "SQL exported successfully";
        o["filePath"] = path;
        return o;
    });
}

// The import from a file on disk or from the bytes a browser's file input read: the same
// checks, locks and re-application either way.
app::CommandOutcome run_sql_import(app::CommandContext& ctx, backup::SqlSource source) {
    // Set only after the user confirmed, twice, a file whose digest says it was changed.
    auto accept_changed = ctx.args().get_optional<bool>("acceptChangedFile");
    if (!accept_changed) return app::fail_with(accept_changed.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return import_export_no_state();
    return run_job(ctx.app, "导入配置失败: ",
                   [copy = *state, source = std::move(source), accept = accept_changed->value_or(false)] {
                       return app::to_outcome(backup::import_sql(copy, source, accept));
                   });
}

// `contentBase64` instead of `filePath`: the page had no file picker of the system and sends
// the file itself, bounded before it is decoded so an oversized upload never takes the memory
// of its bytes.
app::CommandOutcome import_config_bytes_command(app::CommandContext& ctx, std::string content) {
    const std::size_t max_bytes = backup::max_sql_import_bytes();
    const std::size_t max_text = (max_bytes + 2) / 3 * 4;
    if (content.size() > max_text)
        return app::fail_with(
            AppError::invalid_input(fmt::format("SQL file is too large: more than {} bytes", max_bytes)));
    auto bytes = core::text::decode_canonical_base64(content);
    if (!bytes) return app::fail_with(AppError::invalid_input("SQL file content is not valid base64"));
    content.clear();
    content.shrink_to_fit();
    return run_sql_import(ctx, std::make_shared<const std::string>(std::move(*bytes)));
}

app::CommandOutcome import_config_command(app::CommandContext& ctx) {
    auto uploaded = ctx.args().get_optional<std::string>("contentBase64");
    if (!uploaded) return app::fail_with(uploaded.error());
    if (*uploaded) return import_config_bytes_command(ctx, std::move(**uploaded));
    auto file_path = ctx.args().get<std::string>("filePath");
    if (!file_path) return app::fail_with(file_path.error());
    return run_sql_import(ctx, core::text::path_from_text(*file_path));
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
