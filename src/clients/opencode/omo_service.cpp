/*
 * Applies a configuration change across several files as one unit and undoes it when a later step
 * fails. Writes and clears take the operation lock, then run a helper that finds the targets,
 * changes them under the file lock and keeps the old and new text. The plug-in list is changed
 * last, and its failure triggers the roll-back of the recorded changes. Importing and disabling
 * update the database rows first and then go through the same write or clear.
 */
#include "clients/opencode/omo_service.h"

#include <array>
#include <chrono>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/opencode/config_sections.h"
#include "clients/opencode/paths.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "database/dao/providers.h"

namespace quvix::clients::opencode {

namespace fs = std::filesystem;

namespace {

// One file changed during a write or a clear, kept for the undo.
struct OmoFileChange {
    // The two texts together give the kind of change: both set is a rewrite, only written is a new
    // file, only previous is a deletion.
    fs::path path;
    std::optional<std::string> previous; // none: the file did not exist
    std::optional<std::string> written;  // none: the change deleted it
};

std::shared_ptr<spdlog::logger> omo_log() { return core::log::log_target("quvix_lib::services::omo"); }

// OpenCode's configuration directory as the writers see it: the folder of its config file.
Result<fs::path> omo_opencode_dir() {
    const fs::path config_path = TRY(opencode::get_opencode_config_path());
    if (!config_path.has_parent_path()) return AppError::config("OpenCode config path has no parent directory");
    return config_path.parent_path();
}

std::vector<std::string> omo_plugin_names(const OmoVariant& variant) {
    return {variant.plugin_names.begin(), variant.plugin_names.end()};
}

std::string omo_new_id(const OmoVariant& variant) {
    // The id need not be secret.
    return std::string(variant.id_prefix) + core::text::unique_uuid_v4();
}

// The file write of one write operation, under the operation lock; records what it changed.
Result<std::optional<OmoFileChange>> omo_write_file(const OmoConfigLocation& target, const Json& content) {
    std::error_code ec;
    fs::create_directories(target.path.parent_path(), ec);
    if (ec) return app_error_io(target.path.parent_path(), IoError::from_error_code(ec));
    if (target.kind == OmoConfigLocation::Kind::Standard) {
        OmoFileChange change{target.path, std::nullopt, std::nullopt};
        // Always rewritten, in the sorted form, even when the text is the same.
        TRY_VOID(with_omo_lock(OmoLockKind::File, [&]() -> Result<void> {
            // Read under the same file lock as the write, so no other lock holder can change the
            // file between the saved text and its replacement.
            change.previous = TRY(read_text_if_exists(target.path));
            change.written = TRY(write_omo_standard_file(target.path, content));
            return {};
        }));
        return std::optional<OmoFileChange>(std::move(change));
    }
    // The shared file is edited in memory and saved only when the section differs. No change gives
    // an empty result, which tells the caller that there is nothing to undo or log.
    auto section = TRY(open_omo_section_document(target.path));
    if (!TRY(set_omo_section(section, content))) return std::optional<OmoFileChange>();
    std::string written = TRY(save_omo_section_document(section));
    // The source is still the text that was parsed, and the save succeeded only because the disk
    // held that same text, so it is the right state to go back to.
    return std::optional<OmoFileChange>(OmoFileChange{target.path, section.document.source, std::move(written)});
}

// Runs with the operation lock held by write_omo_config. The file lock is free again once
// omo_write_file returns, which roll_back_omo_file needs because it takes that lock itself.
Result<void> omo_write_locked(const OmoVariant& variant, const std::optional<OmoConfigParts>& parts) {
    const fs::path opencode_dir = TRY(omo_opencode_dir());
    const auto homes = omo_home_dirs(config::resolve_home_dir(), opencode_dir);
    const Json content = build_omo_content(parts, variant);
    auto located = TRY(locate_omo_config_file(variant, homes, opencode_dir));
    const OmoConfigLocation target =
        located ? *located
                : OmoConfigLocation{OmoConfigLocation::Kind::Standard,
                                    opencode_dir / core::text::path_from_text(variant.default_file_name)};
    const auto change = TRY(omo_write_file(target, content));

    auto registered = opencode::add_opencode_plugin(variant.plugin_entry);
    if (registered) {
        if (change) omo_log()->info("{} config written to {}", variant.display_name, omo_quoted_path(target.path));
        return {};
    }
    // A failed roll-back is only logged; the caller still gets the registration error, which is
    // the cause.
    if (change)
        if (auto undone = roll_back_omo_file(change->path, change->written, change->previous); !undone)
            omo_log()->warn("Failed to roll back {} config after plugin sync error: {}", variant.display_name,
                            undone.error().display());
    return std::unexpected(std::move(registered).error());
}

// Steps 6-8 of a clear: each file change is recorded before the next step may fail.
Result<void> omo_clear_steps(const OmoVariant& variant, const std::optional<fs::path>& home_file,
                             const std::vector<fs::path>& candidates, std::vector<OmoFileChange>& changes) {
    if (home_file) {
        auto section = TRY(open_omo_section_document(*home_file));
        Json root = section.document.current;
        // Erasing a missing key leaves the root as it was, so the edit reports no change and the
        // file is neither written nor recorded.
        root.erase("[opencode]");
        if (TRY(format::jsonc::edit_jsonc_document_root(section.document, root))) {
            std::string written = TRY(save_omo_section_document(section));
            changes.push_back({*home_file, section.document.source, std::move(written)});
        }
    }
    for (const auto& path : candidates) {
        TRY_VOID(with_omo_lock(OmoLockKind::File, [&]() -> Result<void> {
            auto text = TRY(read_text_if_exists(path));
            if (!text) return {}; // gone since it was found
            std::error_code ec;
            fs::remove(path, ec);
            if (ec) return app_error_io(path, IoError::from_error_code(ec));
            // Recorded only after the removal succeeded, with the text that a roll-back needs to
            // create the file again.
            changes.push_back({path, std::move(*text), std::nullopt});
            return {};
        }));
    }
    (void)TRY(opencode::remove_opencode_plugins(omo_plugin_names(variant)));
    return {};
}

Result<void> omo_clear_locked(const OmoVariant& variant) {
    const fs::path opencode_dir = TRY(omo_opencode_dir());
    const auto homes = omo_home_dirs(config::resolve_home_dir(), opencode_dir);
    const auto home_file = TRY(find_omo_home_section_file(variant, homes));
    // The candidates are gathered before anything is changed, so an unreadable path ends the clear
    // with nothing to undo. All existing candidates are removed, not just the first one that a
    // read would pick.
    std::vector<fs::path> candidates;
    for (auto name : variant.candidate_file_names) {
        fs::path path = opencode_dir / core::text::path_from_text(name);
        std::error_code ec;
        const bool exists = fs::exists(path, ec);
        if (ec) return app_error_io(path, IoError::from_error_code(ec));
        if (exists) candidates.push_back(std::move(path));
    }

    std::vector<OmoFileChange> changes;
    auto cleared = omo_clear_steps(variant, home_file, candidates, changes);
    if (cleared) {
        if (!changes.empty()) {
            std::string list;
            for (const auto& change : changes) list += (list.empty() ? "" : ", ") + omo_quoted_path(change.path);
            omo_log()->info("{} config files updated or deleted: [{}]", variant.display_name, list);
        }
        return {};
    }
    // The list holds the finished changes even when omo_clear_steps stopped halfway. If two files
    // were deleted and the plug-in removal then fails, the second file comes back first, then the
    // first. Each undo is tried even if an earlier one failed, and the original error is returned.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
        if (auto undone = roll_back_omo_file(it->path, it->written, it->previous); !undone)
            omo_log()->warn("Failed to roll back OMO disable change at {}: {}", omo_quoted_path(it->path),
                            undone.error().display());
    return cleared;
}

} // namespace

Result<void> write_omo_config(const OmoVariant& variant, const std::optional<OmoConfigParts>& parts) {
    return with_omo_lock(OmoLockKind::Operation, [&] { return omo_write_locked(variant, parts); });
}

Result<void> write_omo_config_from_provider(const Provider& provider, const OmoVariant& variant) {
    return write_omo_config(variant, extract_omo_config_parts(provider, variant));
}

Result<void> write_omo_config_for_provider(database::DatabaseHandle& db, const OmoVariant& variant) {
    // The database is read before the operation lock is taken.
    auto current = TRY(database::dao::query_current_provider_in_category(db, "opencode", variant.category));
    // No current provider still writes a file and registers the plug-in; removing them is the job
    // of clear_omo_config_files.
    if (!current) return write_omo_config(variant, std::nullopt);
    return write_omo_config(variant, extract_omo_config_parts(*current, variant));
}

Result<void> roll_back_omo_file(const fs::path& path, const std::optional<std::string>& written,
                                const std::optional<std::string>& previous) {
    return with_omo_lock(OmoLockKind::File, [&]() -> Result<void> {
        const auto current = TRY(read_text_if_exists(path));
        // Both sides may be none. After a deletion written is none, so the old text is restored
        // only while the file is still absent; if another program has created it again, that new
        // file is kept.
        if (current != written)
            return AppError::config("Config changed after Tandro wrote it; refusing to roll back " +
                                    config::path_to_text(path));
        if (previous) return config::write_file_atomic(path, *previous);
        std::error_code ec;
        fs::remove(path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return app_error_io(path, IoError::from_error_code(ec));
        return {};
    });
}

Result<void> clear_omo_config_files(const OmoVariant& variant) {
    return with_omo_lock(OmoLockKind::Operation, [&] { return omo_clear_locked(variant); });
}

Result<Provider> import_omo_config_from_local(database::DatabaseHandle& db, const OmoVariant& variant) {
    const OmoConfigLocation location = TRY(resolve_omo_config_file(variant));
    const Json content = TRY(read_omo_config_map(location));

    // The member names must match those that extract_omo_config_parts looks up, since the write at
    // the end reads the settings back through it.
    Json settings = Json::object();
    if (auto it = content.find("agents"); it != content.end()) settings["agents"] = *it;
    if (variant.has_categories)
        if (auto it = content.find("categories"); it != content.end()) settings["categories"] = *it;
    if (Json others = collect_omo_other_fields(content); !others.empty()) settings["otherFields"] = std::move(others);

    const auto now = std::chrono::system_clock::now();
    Provider provider;
    provider.id = omo_new_id(variant);
    // The name carries the local time to the minute, so two imports within one minute share a name
    // and differ by id.
    provider.name = fmt::format("{} {:%Y-%m-%d %H:%M}", variant.imported_name,
                                fmt::localtime(std::chrono::system_clock::to_time_t(now)));
    provider.settingsConfig = std::move(settings);
    provider.category = std::string(variant.category);
    provider.createdAt = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();

    // The order matters: the row is stored before it is marked, and the mark must be set before
    // the write, because write_omo_config_for_provider looks up the current provider instead of
    // taking this one.
    TRY_VOID(database::dao::upsert_provider_row(db, "opencode", provider, database::dao::ReplaceEndpoints::No));
    TRY_VOID(database::dao::mark_provider_current_in_category(db, "opencode", provider.id, variant.category));
    TRY_VOID(write_omo_config_for_provider(db, variant));
    return provider;
}

Result<std::string> current_omo_provider_id(database::DatabaseHandle& db, const OmoVariant& variant) {
    auto current = TRY(database::dao::query_current_provider_in_category(db, "opencode", variant.category));
    return current ? current->id : std::string();
}

Result<void> disable_current_omo(database::DatabaseHandle& db, const OmoVariant& variant) {
    // The mark is taken from every provider of the category, current or not, before the files are
    // cleared. An error here returns at once, with the files untouched.
    for (const auto& [id, provider] : TRY(database::dao::query_providers_of_app(db, "opencode")))
        if (provider.category == variant.category)
            TRY_VOID(database::dao::unmark_provider_current_in_category(db, "opencode", id, variant.category));
    return clear_omo_config_files(variant);
}

} // namespace quvix::clients::opencode
