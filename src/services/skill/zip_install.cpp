#include "services/skill/zip_install.h"

#include <chrono>
#include <fstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "format/zip/extract.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "services/skill/archive_download.h"
#include "services/skill/content_hash.h"
#include "services/skill/dirs.h"
#include "services/skill/discovery.h"
#include "services/skill/native_copy.h"
#include "services/skill/owned_copies.h"
#include "services/skill/placement.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

AppError with_context(std::string context, const AppError& cause) {
    return AppError::message(fmt::format("{}: {}", context, cause.display()));
}

AppError zip_extract_error(const format::zip::ExtractFailure& failure) {
    using format::zip::ExtractFailureKind;
    switch (failure.kind) {
    case ExtractFailureKind::Empty:
        return skill_error("EMPTY_ARCHIVE", {}, "checkZipContent");
    case ExtractFailureKind::TooManyEntries:
    case ExtractFailureKind::TooLarge:
        return repo_extract_error(failure);
    default:
        break;
    }
    return failure.error ? *failure.error : AppError::message("Extraction failed");
}

std::optional<std::string> zip_stem(const fs::path& zip_path) {
    // From the name's own form, never through the code page, which would turn every non-ASCII
    // letter into a question mark; a name that is not text is no skill name.
    return core::text::path_to_exact_text(zip_path.stem());
}

// The first candidate that is a usable directory name, sanitised; the error holds a candidate
// met before it that has a control character. Such a name is refused rather than passed over:
// the archive meant that folder, and a later candidate would install it under another name.
std::expected<std::optional<std::string>, std::string> choose_directory(const fs::path& folder, const fs::path& root,
                                                                        const std::optional<std::string>& declared,
                                                                        const std::optional<std::string>& stem) {
    std::vector<std::optional<std::string>> candidates;
    const std::string folder_name = path_display(folder.filename().native());
    if (folder == root || folder_name.empty() || folder_name.starts_with('.')) {
        candidates = {declared, stem};
    } else {
        candidates = {folder_name, declared, stem};
    }
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        if (core::text::has_control_character(*candidate)) return std::unexpected(*candidate);
        if (auto name = sanitize_skill_dir_name(*candidate)) return name;
    }
    return std::optional<std::string>();
}

// The first folder inside a skill whose name has a control character; the copy would make it
// in the store and in every client's folder.
std::optional<std::string> control_named_subfolder(const fs::path& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        // The library built for Windows takes a junction for a folder and would walk into it.
        if (platform::is_link(it->path(), type_ec)) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = path_display(it->path().filename().native());
        if (core::text::has_control_character(name)) return name;
    }
    return std::nullopt;
}

// A control character shown as an escape, so that the error stays one readable line.
std::string escaped_name(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            out += fmt::format("\\x{:02x}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::int64_t zip_install_time() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Replacing a folder with an identical one loses nothing.
bool same_skill_tree(const fs::path& a, const fs::path& b) {
    if (is_dir_link(a)) return false;
    auto fa = skill_tree_fingerprint(a);
    auto fb = skill_tree_fingerprint(b);
    return fa && fb && *fa == *fb;
}

bool directory_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && core::text::ascii_lower(a) == core::text::ascii_lower(b);
}

// The store folder a ZIP's skill is copied to. What was there (a leftover copy of the
// service's, or an identical tree) is moved aside rather than deleted, so that a refused
// install can put it back with its record; it goes for good once the skill is in place.
class StoreSlot {
  public:
    static Result<StoreSlot> clear(const fs::path& store_root, const fs::path& dest, const fs::path& folder) {
        StoreSlot slot(dest);
        if (!path_present(dest)) return slot;
        // A store folder without a row is a leftover only when the service made it; a
        // shared store also holds skills that other tools or the user put there.
        slot.m_was_recorded = is_recorded_own_copy(dest);
        if (!slot.m_was_recorded && !same_skill_tree(dest, folder)) return foreign_skill_entry_error(dest);
        slot.m_parking = TRY(TempFolder::create(".quvix-zip-previous-", store_root));
        const fs::path parked = slot.m_parking->path() / "previous";
        std::error_code ec;
        fs::rename(dest, parked, ec);
        if (ec) return app_error_io(dest, IoError::from_error_code(ec));
        return slot;
    }

    // The new copy goes; the previous folder and its record come back.
    void put_back() {
        if (path_present(m_dest)) {
            if (auto removed = remove_path(m_dest); !removed) {
                skill_log()->error("Failed to remove the refused copy {}: {}", path_display(m_dest.native()),
                                   removed.error().display());
                return;
            }
        }
        forget_own_copy(m_dest);
        if (!m_parking) return;
        std::error_code ec;
        fs::rename(m_parking->path() / "previous", m_dest, ec);
        if (ec) {
            // Kept where it is rather than deleted with the parking folder.
            const fs::path kept = m_parking->release() / "previous";
            skill_log()->error("Failed to put back {}: it stays at {}: {}", path_display(m_dest.native()),
                               path_display(kept.native()), ec.message());
            return;
        }
        if (m_was_recorded) record_own_copy(m_dest);
    }

  private:
    explicit StoreSlot(fs::path dest) : m_dest(std::move(dest)) {}
    fs::path m_dest;
    std::optional<TempFolder> m_parking;
    bool m_was_recorded = false;
};

} // namespace

Result<ZipInstallResult> install_skills_from_zip(database::DatabaseHandle& db, const fs::path& zip_path,
                                                 AppType current_app) {
    const std::string shown = path_display(zip_path.native());
    // A FIFO, a device or a folder is refused before it is opened, and the open never waits:
    // a FIFO with no writer would hold this thread, and the program's exit behind it.
    auto file = platform::open_regular_file(zip_path);
    if (!file)
        return with_context(fmt::format("Failed to open ZIP file: {}", shown),
                            app_error_io(zip_path, std::move(file).error().io));
    auto archive = format::zip::ZipArchive::open_stream(*file);
    // The reader cannot take the file as a ZIP archive: said by the name the user chose, not
    // by the temporary path an upload is kept at. The page words the code in its language; the
    // reason, under Details, carries the reader's context.
    if (!archive) {
        const std::string name = path_display(zip_path.filename().native());
        return skill_error(
            "NOT_A_ZIP",
            {{"name", name},
             {"reason", fmt::format("Failed to read ZIP file: {}: {}", name, archive.error().display())}},
            std::nullopt);
    }

    TempFolder temp = TRY(TempFolder::create(".tmp"));
    format::zip::ExtractOptions options;
    options.strip_top_folder = false;
    options.warn_unsafe_names = false;
    options.warn = [](const std::string& line) { skill_log()->warn("{}", line); };
    if (auto extracted = format::zip::extract_archive(*archive, temp.path(), options); !extracted)
        return zip_extract_error(extracted.error());

    const std::vector<fs::path> folders = list_repo_skill_dirs(temp.path());
    if (folders.empty()) return skill_error("NO_SKILLS_IN_ZIP", {}, "checkZipContent");

    // Every folder's name is settled before the first install, so that a name the archive
    // may not use installs none of its skills.
    const std::optional<std::string> stem = zip_stem(zip_path);
    std::vector<std::pair<SkillMetadata, std::optional<std::string>>> planned;
    for (const fs::path& folder : folders) {
        SkillMetadata meta;
        if (auto read = read_skill_front_matter(folder / "SKILL.md")) meta = std::move(*read);
        auto directory = choose_directory(folder, temp.path(), meta.name, stem);
        std::optional<std::string> refused = directory ? control_named_subfolder(folder) : directory.error();
        if (refused)
            return skill_error("INVALID_SKILL_DIRECTORY", {{"zip", shown}, {"directory", escaped_name(*refused)}},
                               "checkZipContent");
        planned.emplace_back(std::move(meta), std::move(*directory));
    }

    const auto write_guard = lock_skills_state_write();
    const fs::path store_root = TRY(skills_store_root());
    const auto existing = TRY(database::dao::query_all_skills(db));

    ZipInstallResult result;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const fs::path& folder = folders[i];
        SkillMetadata& meta = planned[i].first;
        const std::optional<std::string>& directory = planned[i].second;
        if (!directory) return skill_error("INVALID_SKILL_DIRECTORY", {{"zip", shown}}, "checkZipContent");

        const InstalledSkill* taken = nullptr;
        for (const auto& [id, row] : existing)
            if (directory_iequals(row.directory, *directory)) {
                taken = &row;
                break;
            }
        if (taken) {
            skill_log()->warn("Skill directory '{}' already exists (from {}), skipping", *directory, taken->id);
            result.skipped.push_back(ZipSkillConflict{*directory, taken->id, taken->name});
            continue;
        }

        TRY_VOID(guard_native_skill_target(folder, *directory, current_app));
        const fs::path dest = store_root / core::text::path_from_text(*directory);
        StoreSlot slot = TRY(StoreSlot::clear(store_root, dest, folder));
        auto copied = copy_skill_tree(folder, dest);
        if (!copied) {
            slot.put_back();
            return copied.error();
        }
        record_own_copy(dest);

        InstalledSkill skill;
        skill.id = fmt::format("local:{}", *directory);
        skill.name = skill_display_name(meta.name, *directory);
        skill.description = meta.description;
        skill.directory = *directory;
        skill.installed_at = zip_install_time();
        skill.updated_at = 0;
        if (auto hash = skill_content_hash(dest, ExcludePythonCache::Yes)) skill.content_hash = std::move(*hash);
        mcp_apps_set_enabled(skill.apps, current_app, true);
        // Refused by a client (the user's own folder of that name there) or failed: the row is
        // gone again, and the store and its records go back to what they were.
        if (auto placed = record_and_place_installed_skill(db, skill, current_app); !placed) {
            slot.put_back();
            return placed.error();
        }
        skill_log()->info("Skill {} installed from ZIP, enabled for {}", skill.name, client_variant_name(current_app));
        result.installed.push_back(std::move(skill));
    }
    return result;
}

namespace {

// A plain file name ending in .zip or .skill: the name the temporary copy takes.
bool usable_upload_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || !utf8_is_valid(name)) return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    const std::string lower = core::text::ascii_lower(name);
    return (lower.size() > 4 && lower.ends_with(".zip")) || (lower.size() > 6 && lower.ends_with(".skill"));
}

} // namespace

Result<ZipInstallResult> install_skills_from_zip_bytes(database::DatabaseHandle& db, std::string_view file_name,
                                                       std::string_view bytes, AppType current_app) {
    if (!usable_upload_name(file_name))
        return AppError::invalid_input(fmt::format("Invalid ZIP file name: {}", file_name));
    if (bytes.size() > kMaxZipUploadBytes)
        return AppError::invalid_input(
            fmt::format("ZIP file is too large: {} bytes (at most {})", bytes.size(), kMaxZipUploadBytes));
    TempFolder upload = TRY(TempFolder::create(".tmp"));
    const fs::path copy = upload.path() / core::text::path_from_text(file_name);
    // The name was checked as text; the formed path must still be a direct child of the folder.
    if (copy.parent_path() != upload.path())
        return AppError::invalid_input(fmt::format("Invalid ZIP file name: {}", file_name));
    {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) return with_context("Failed to write ZIP file", app_error_io(copy, IoError::from_errno(errno)));
    }
    return install_skills_from_zip(db, copy, current_app);
}

} // namespace quvix::services::skill
