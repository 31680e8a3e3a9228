#include "services/backup_storage/backup_locations.h"

#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "config/disk_usage.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "database/backup.h"
#include "platform/fs.h"
#include "services/skill/store.h"

namespace quvix::services::backup_storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackupStorageLogTarget = "quvix_lib::services::backup_storage";

struct BackupUsage {
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
    std::optional<fs::file_time_type> newest;
};

std::string rfc3339_plus_offset(core::text::Instant instant) {
    std::string text = core::text::format_rfc3339_utc(instant);
    if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

std::string location_file_time_text(fs::file_time_type t) {
    auto sys = std::chrono::file_clock::to_sys(t);
    return rfc3339_plus_offset(std::chrono::time_point_cast<std::chrono::nanoseconds>(sys));
}

using NameFilter = std::function<bool(std::string_view)>;

bool backup_file_name_passes(const fs::path& entry, const NameFilter& filter) {
    return filter(core::text::path_to_text(entry.filename()));
}

// The direct entries of `dir` whose name passes `filter` (all of them without one), in
// listing order; a folder that cannot be listed has none.
std::vector<fs::path> list_backup_dir_files(const fs::path& dir, const NameFilter& filter) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (filter && !backup_file_name_passes(it->path(), filter)) continue;
        out.push_back(it->path());
    }
    return out;
}

// The direct entries of the folder that belong to the location: those its filter passes, or
// all but ".DS_Store" without one. A link or junction among them is shown as an entry of its
// own size (what it points to is never reached), but `with_links` false leaves it out for a
// removal by name: this program never puts a link there, so it is not ours to remove.
std::vector<fs::path> location_entries(const BackupLocation& loc, bool with_links) {
    std::vector<fs::path> out;
    for (auto& entry : list_backup_dir_files(loc.path, loc.entry_filter)) {
        if (!loc.entry_filter && core::text::path_to_text(entry.filename()) == ".DS_Store") continue;
        if (!with_links && platform::is_directory_link(entry)) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

// The lock of the client whose own jobs write a location's backups: the location's id begins
// with the client's label ("codexHistoryUnify"); an empty lock where no client writes there.
std::unique_lock<std::mutex> lock_client_backups(std::string_view location_id) {
    for (const clients::ClientModule* module : clients::all_client_modules()) {
        if (!location_id.starts_with(module->label())) continue;
        if (auto lock = module->lock_own_backups(); lock.owns_lock()) return lock;
    }
    return {};
}

BackupUsage scan_backup_category_dir(const BackupLocation& loc, bool with_links = true) {
    BackupUsage usage;
    for (const auto& entry : location_entries(loc, with_links)) {
        ++usage.items;
        config::DiskUsage below;
        config::accumulate_disk_usage(entry, below);
        usage.bytes += below.bytes;
        if (below.newest_modified && (!usage.newest || *below.newest_modified > *usage.newest))
            usage.newest = below.newest_modified;
    }
    return usage;
}

// The database's copies as its own listing gives them (under its backup-file lock); zero when
// that listing fails. Their times are compared as instants, whatever offset each is written in.
BackupUsage database_backup_stats() {
    BackupUsage usage;
    auto files = database::list_backup_files(config::resolve_app_config_dir());
    if (!files) return usage;
    std::optional<core::text::Instant> newest;
    for (const auto& f : *files) {
        usage.bytes += f.sizeBytes;
        ++usage.items;
        if (auto t = core::text::parse_rfc3339(f.createdAt); t && (!newest || *t > *newest)) newest = t;
    }
    if (newest)
        usage.newest =
            std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(*newest));
    return usage;
}

// The overview's row of a location; none for an empty one, but the database's row is always
// shown.
std::optional<BackupLocationSummary> backup_category_summary(const BackupLocation& loc) {
    const bool database = loc.id == "database";
    const BackupUsage usage = database ? database_backup_stats() : scan_backup_category_dir(loc);
    if (usage.items == 0 && !database) return std::nullopt;
    BackupLocationSummary s{loc.id,       core::text::path_to_utf8(loc.path), usage.bytes, usage.items, std::nullopt,
                            loc.deletable};
    if (usage.newest) s.lastModified = location_file_time_text(*usage.newest);
    return s;
}

std::function<bool(std::string_view)> name_between(std::string prefix, std::string suffix) {
    return [prefix = std::move(prefix), suffix = std::move(suffix)](std::string_view name) {
        return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
    };
}

} // namespace

std::vector<BackupLocation> backup_location_catalogue() {
    const fs::path data = config::resolve_app_config_dir();
    const fs::path backups = database::backups_dir(data);
    const fs::path home = config::resolve_home_dir();
    std::vector<BackupLocation> rows;
    rows.push_back({"database", backups, [](std::string_view n) { return n.ends_with(".db"); }, false});
    rows.push_back({"skills", data / "skill-backups", nullptr, true});
    rows.push_back({"codexHistoryUnify", backups / "codex-official-history-unify-v1", nullptr, true});
    rows.push_back({"codexHistoryUnifyRestore", backups / "codex-official-history-unify-restore-v1", nullptr, true});
    rows.push_back({"codexHistoryProviderMigration", backups / "codex-history-provider-migration-v1", nullptr, true});
    rows.push_back({"liveFirstWrite", home / ".quvix" / "backups" / "live-first-write", nullptr, true});
    rows.push_back({"hermes", backups / "hermes", nullptr, true});
    rows.push_back({"openclaw", backups / "openclaw", nullptr, true});
    rows.push_back({"proxyLiveBackup", home / ".tandro" / "backups" / "proxy-live-backup", nullptr, true});
    rows.push_back({"envVars", backups, name_between("env-backup-", ".json"), true});
    rows.push_back({"legacyConfigBackups", backups, name_between("backup_", ".json"), true});
    rows.push_back({"legacyConfigArchive", data, [](std::string_view n) { return n == "config.json.migrated"; }, true});
    rows.push_back(
        {"legacyDbUpgrade", data,
         [](std::string_view n) { return n.starts_with("tandro.db.") && n.find("-backup-") != std::string_view::npos; },
         true});
    rows.push_back({"legacyToolSearch", data / "toolsearch-backups", nullptr, true});
    return rows;
}

Result<BackupLocation> find_backup_location(std::string_view id) {
    for (auto& row : backup_location_catalogue())
        if (row.id == id) return std::move(row);
    return AppError::invalid_input("未知的备份类别: " + std::string(id));
}

std::vector<BackupLocationSummary> list_backup_location_infos() {
    std::vector<BackupLocationSummary> out;
    for (const auto& row : backup_location_catalogue())
        if (auto summary = backup_category_summary(row)) out.push_back(std::move(*summary));
    return out;
}

Result<fs::path> resolve_backup_location_dir(std::string_view id) {
    auto row = TRY(find_backup_location(id));
    // Only whether it can be reached is asked (links followed): the file manager shows a file
    // as well as a folder.
    std::error_code ec;
    const auto st = fs::status(row.path, ec);
    if (ec || st.type() == fs::file_type::not_found)
        return AppError::invalid_input("目录不存在: " + core::text::path_to_utf8(row.path));
    return row.path;
}

Result<std::uint64_t> delete_backup_location_contents(std::string_view id) {
    auto row = TRY(find_backup_location(id));
    if (!row.deletable) return AppError::invalid_input("备份类别 " + row.id + " 不支持整体删除");
    std::unique_lock<std::mutex> client_lock = lock_client_backups(row.id);
    skill::SkillsStateWriteGuard skills_lock;
    if (row.id == "skills") skills_lock = skill::lock_skills_state_write();

    // The bytes freed: a removal by name leaves the links among the entries in place, a
    // removal of the whole folder takes them with it (as links, never what they point to).
    const auto stats = scan_backup_category_dir(row, !row.entry_filter);
    if (row.entry_filter) {
        for (const auto& entry : location_entries(row, false)) {
            // The backups these names stand for are files: a folder that carries such a name
            // is not one of them and is refused, never emptied.
            std::error_code ec;
            const auto st = platform::entry_status(entry, ec);
            if (!ec && st.type() == fs::file_type::directory)
                ec = std::make_error_code(std::errc::is_a_directory);
            else if (!ec)
                fs::remove(entry, ec);
            if (ec) return app_error_io(core::text::path_to_utf8(entry), IoError::from_error_code(ec));
        }
    } else {
        std::error_code ec;
        const auto st = platform::entry_status(row.path, ec);
        if (!ec && st.type() != fs::file_type::not_found) {
            // A link is never descended into; a linked location folder goes as the link.
            if (st.type() == fs::file_type::symlink)
                fs::remove(row.path, ec);
            else
                ec = platform::remove_tree_not_following_links(row.path);
            if (ec) return app_error_io(core::text::path_to_utf8(row.path), IoError::from_error_code(ec));
        }
    }
    core::log::log_target(kBackupStorageLogTarget)
        ->info("已删除备份类别 {}（{}），释放 {} 字节", row.id, core::text::path_to_utf8(row.path), stats.bytes);
    return stats.bytes;
}

} // namespace quvix::services::backup_storage

namespace quvix::core::codec {
Json Codec<quvix::services::backup_storage::BackupLocationSummary>::write(
    const quvix::services::backup_storage::BackupLocationSummary& s) {
    using R = quvix::services::backup_storage::BackupLocationSummary;
    // `lastModified` is always written, null when the time is unknown.
    static const RecordCodec<R> codec = [] {
        RecordCodec<R> c("BackupLocationEntry");
        c.required("id", &R::id)
            .required("path", &R::path)
            .required("sizeBytes", &R::sizeBytes)
            .required("itemCount", &R::itemCount)
            .optional("lastModified", &R::lastModified)
            .required("deletable", &R::deletable);
        return c;
    }();
    return codec.write(s);
}
} // namespace quvix::core::codec
