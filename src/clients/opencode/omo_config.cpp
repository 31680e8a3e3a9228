/*
 * Finds, reads and rewrites the JSON configuration of two plug-in flavours, each described by a
 * constant table of names. Reading goes from a location search to a parsed content object, which
 * is split into agents, categories and remaining members for display. Writing either replaces a
 * flavour's own file whole or runs open, edit and save, in that order, on one section of the
 * shared home file. Two process-wide locks serialise the writers, and work done under the
 * operation lock may take the file lock inside it.
 */
#include "clients/opencode/omo_config.h"

#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "clients/opencode/paths.h"
#include "clients/shared/guarded_rewrite.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::clients::opencode {

namespace fs = std::filesystem;

namespace {

// The order decides which file wins when several exist: with oh-my-openagent.json and
// oh-my-opencode.jsonc both present, the first is used. The variants below hold only spans over
// these arrays, so the arrays need static lifetime.
constexpr std::array<std::string_view, 4> kOmoCandidates = {"oh-my-openagent.jsonc", "oh-my-openagent.json",
                                                            "oh-my-opencode.jsonc", "oh-my-opencode.json"};
constexpr std::array<std::string_view, 2> kOmoSlimCandidates = {"oh-my-opencode-slim.jsonc",
                                                                "oh-my-opencode-slim.json"};
constexpr std::array<std::string_view, 2> kOmoPluginNames = {"oh-my-openagent", "oh-my-opencode"};
constexpr std::array<std::string_view, 1> kOmoSlimPluginNames = {"oh-my-opencode-slim"};
constexpr std::string_view kOmoSectionKey = "[opencode]";

struct OmoLockState {
    std::mutex mutex;
    bool poisoned = false;
};

// Function-local statics give one state per kind, created on first use in a thread-safe way. The
// mutexes are separate because an operation takes the file lock while it holds its own; a single
// std::mutex would deadlock there.
OmoLockState& omo_lock_state(OmoLockKind kind) {
    static OmoLockState operation;
    static OmoLockState file;
    return kind == OmoLockKind::Operation ? operation : file;
}

AppError omo_section_not_object(const fs::path& path) {
    return AppError::config("OMO [opencode] section must be an object: " + config::path_to_text(path));
}

// "2026-12-18T09:30:00.5+00:00": the page reads the offset form.
std::optional<std::string> omo_modified_time(const fs::path& path) {
    std::error_code ec;
    const auto when = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto sys = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(when));
    std::string text = core::text::format_rfc3339_utc(sys);
    if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

} // namespace

// The category string does more than select database rows: omo_has_home_file compares it with
// "omo", so changing it would also end the search for the shared home file.
const OmoVariant kOmoVariant{.default_file_name = "oh-my-openagent.jsonc",
                             .candidate_file_names = kOmoCandidates,
                             .category = "omo",
                             .id_prefix = "omo-",
                             .plugin_entry = "oh-my-openagent@latest",
                             .plugin_names = kOmoPluginNames,
                             .display_name = "OMO",
                             .imported_name = "Imported",
                             .has_categories = true};
const OmoVariant kOmoSlimVariant{.default_file_name = "oh-my-opencode-slim.jsonc",
                                 .candidate_file_names = kOmoSlimCandidates,
                                 .category = "omo-slim",
                                 .id_prefix = "omo-slim-",
                                 .plugin_entry = "oh-my-opencode-slim@latest",
                                 .plugin_names = kOmoSlimPluginNames,
                                 .display_name = "OMO Slim",
                                 .imported_name = "Imported Slim",
                                 .has_categories = false};

// The mutexes are not recursive: the work must not ask for the kind it already holds, and code
// that needs both takes Operation first, then File. The opposite order could deadlock against a
// running write. Nothing here resets the poisoned flag, so after one throwing holder that lock
// refuses work until the process ends.
Result<void> with_omo_lock(OmoLockKind kind, const std::function<Result<void>()>& work) {
    auto& lock = omo_lock_state(kind);
    std::lock_guard guard(lock.mutex);
    if (lock.poisoned) return AppError::lock("poisoned lock: another task failed inside");
    return shared::run_guarded_rewrite(work, [&] { lock.poisoned = true; });
}

std::string omo_quoted_path(const fs::path& path) {
    std::string out = "\"";
    for (char c : config::path_to_text(path)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A missing member stays unset instead of becoming an empty object, so build_omo_content leaves it
// out of the written file. Settings that are not an object leave all three parts unset.
OmoConfigParts extract_omo_config_parts(const Provider& provider, const OmoVariant& variant) {
    OmoConfigParts parts;
    const Json& settings = provider.settingsConfig;
    if (!settings.is_object()) return parts;
    if (auto it = settings.find("agents"); it != settings.end()) parts.agents = *it;
    if (variant.has_categories)
        if (auto it = settings.find("categories"); it != settings.end()) parts.categories = *it;
    if (auto it = settings.find("otherFields"); it != settings.end()) parts.other_fields = *it;
    return parts;
}

// The other fields go in first so that the named parts win. With other fields {"agents": 1, "x":
// 2} and agents {"a": {}}, the result holds agents {"a": {}} and x 2. Other fields that are not an
// object are skipped without an error.
Json build_omo_content(const std::optional<OmoConfigParts>& parts, const OmoVariant& variant) {
    Json content = Json::object();
    if (!parts) return content;
    if (parts->other_fields && parts->other_fields->is_object())
        for (auto it = parts->other_fields->begin(); it != parts->other_fields->end(); ++it) content[it.key()] = *it;
    if (parts->agents) content["agents"] = *parts->agents;
    if (variant.has_categories && parts->categories) content["categories"] = *parts->categories;
    return content;
}

Json collect_omo_other_fields(const Json& content) {
    Json out = Json::object();
    if (!content.is_object()) return out;
    for (auto it = content.begin(); it != content.end(); ++it)
        if (it.key() != "agents" && it.key() != "categories") out[it.key()] = *it;
    return out;
}

// The result order is the search order, so a shared file in the WSL home hides one in the user's
// home. The component comparison keeps the same home from being listed twice.
std::vector<fs::path> omo_home_dirs(const fs::path& home, const fs::path& opencode_dir) {
    std::vector<fs::path> dirs;
    if (config::is_wsl_share_path(opencode_dir))
        if (auto wsl_home = config::wsl_home_dir_of(opencode_dir);
            wsl_home && !config::same_path_components(*wsl_home, home))
            dirs.push_back(*wsl_home);
    dirs.push_back(home);
    return dirs;
}

// The section is replaced by its key, so with two of them the target would be ambiguous. The
// source text kept in the document is what save_omo_section_document later compares with the disk.
Result<OmoSectionDocument> open_omo_section_document(const fs::path& path) {
    std::string text = TRY(config::read_utf8_file(path));
    auto document = TRY(format::jsonc::parse_jsonc_document(text));
    const std::size_t sections = TRY(format::jsonc::count_jsonc_root_key(document, kOmoSectionKey));
    if (sections > 1) return AppError::config("OMO config contains duplicate [opencode] sections");
    return OmoSectionDocument{path, std::move(document)};
}

Result<std::optional<fs::path>> find_omo_home_section_file(const OmoVariant& variant,
                                                           const std::vector<fs::path>& home_dirs) {
    if (!omo_has_home_file(variant)) return std::optional<fs::path>();
    for (const auto& home : home_dirs) {
        for (const char* name : {"omo.jsonc", "omo.json"}) {
            const fs::path candidate = home / ".omo" / name;
            std::error_code ec;
            const bool exists = fs::exists(candidate, ec);
            if (ec) return app_error_io(candidate, IoError::from_error_code(ec));
            if (!exists) continue;
            // Opened only as a check; the document is dropped and callers open the file again. A
            // file that does not parse is an error here and is not passed over for the next
            // candidate.
            TRY_VOID(open_omo_section_document(candidate));
            return std::optional<fs::path>(candidate);
        }
    }
    return std::optional<fs::path>();
}

Result<std::optional<OmoConfigLocation>> locate_omo_config_file(const OmoVariant& variant,
                                                                const std::vector<fs::path>& home_dirs,
                                                                const fs::path& opencode_dir) {
    // An existing shared file wins even when it has no [opencode] section yet. A write then adds
    // the section there, while a read reports the configuration as not found.
    if (auto home_file = TRY(find_omo_home_section_file(variant, home_dirs)))
        return std::optional<OmoConfigLocation>(OmoConfigLocation{OmoConfigLocation::Kind::HomeSection, *home_file});
    for (auto name : variant.candidate_file_names) {
        const fs::path candidate = opencode_dir / core::text::path_from_text(name);
        std::error_code ec;
        // A file whose metadata cannot be read counts as absent.
        const auto status = fs::status(candidate, ec);
        if (!ec && fs::exists(status))
            return std::optional<OmoConfigLocation>(OmoConfigLocation{OmoConfigLocation::Kind::Standard, candidate});
    }
    return std::optional<OmoConfigLocation>();
}

Result<OmoConfigLocation> resolve_omo_config_file(const OmoVariant& variant) {
    const fs::path opencode_dir = opencode::get_opencode_config_dir();
    auto located =
        TRY(locate_omo_config_file(variant, omo_home_dirs(config::resolve_home_dir(), opencode_dir), opencode_dir));
    if (!located) return AppError::omo_config_not_found();
    return std::move(*located);
}

// For a flavour file the whole root is the content; for the shared file only its section is. A
// non-object is refused in both cases, so callers can use find on the result without a check.
Result<Json> read_omo_config_map(const OmoConfigLocation& location) {
    const std::string text = TRY(config::read_utf8_file(location.path));
    auto root = format::jsonc::read_json5_value(text);
    if (!root) return AppError::config("Failed to parse OMO config: " + root.error());
    if (!root->is_object()) return AppError::config("Expected JSON object");
    if (location.kind == OmoConfigLocation::Kind::Standard) return std::move(*root);
    auto section = root->find(kOmoSectionKey);
    if (section == root->end()) return AppError::omo_config_not_found();
    if (!section->is_object()) return omo_section_not_object(location.path);
    return *section;
}

Result<OmoLocalFileData> read_omo_local_file_data(const OmoVariant& variant) {
    const OmoConfigLocation location = TRY(resolve_omo_config_file(variant));
    std::optional<std::string> modified = omo_modified_time(location.path);
    const Json content = TRY(read_omo_config_map(location));
    OmoLocalFileData data;
    if (auto it = content.find("agents"); it != content.end()) data.agents = *it;
    if (variant.has_categories)
        if (auto it = content.find("categories"); it != content.end()) data.categories = *it;
    if (Json others = collect_omo_other_fields(content); !others.empty()) data.otherFields = std::move(others);
    data.filePath = config::path_to_text(location.path);
    data.lastModified = std::move(modified);
    return data;
}

// Builds the wanted root in a copy and lets the JSONC editor carry the difference into the
// document. A missing section is added, and one that is not an object is refused instead of
// overwritten. Nothing reaches the disk until save_omo_section_document.
Result<bool> set_omo_section(OmoSectionDocument& section, const Json& content) {
    Json root = section.document.current;
    if (!root.is_object()) return AppError::config("JSONC config root must be a JSON object");
    if (auto existing = root.find(kOmoSectionKey); existing != root.end() && !existing->is_object())
        return omo_section_not_object(section.path);
    root[std::string(kOmoSectionKey)] = content;
    return format::jsonc::edit_jsonc_document_root(section.document, root);
}

// The comparison and the write sit under one file lock, so no other holder of that lock comes
// between them. The caller must not hold it already.
Result<std::string> save_omo_section_document(const OmoSectionDocument& section) {
    std::string written;
    TRY_VOID(with_omo_lock(OmoLockKind::File, [&]() -> Result<void> {
        std::string text = TRY(format::jsonc::serialize_jsonc_checked(section.document));
        const std::string on_disk = TRY(config::read_utf8_file(section.path));
        // Another program (or the user) edited the shared file since it was read: writing now
        // would silently drop that edit.
        if (on_disk != section.document.source)
            return AppError::config("OMO config changed on disk. Please reload and try again.");
        // Equal text skips the write but is still returned, so the caller gets what the file now
        // holds either way.
        if (text != on_disk) TRY_VOID(config::write_file_atomic(section.path, text));
        written = std::move(text);
        return {};
    }));
    return written;
}

Result<std::optional<std::string>> read_text_if_exists(const fs::path& path) {
    std::error_code ec;
    // not_found is tested before the error code, since a status call may set both for a missing
    // entry.
    const auto status = platform::entry_status(path, ec);
    if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
    if (ec) return app_error_io(path, IoError::from_error_code(ec));
    // A dangling link reads as absent too, as opening it would.
    if (status.type() == fs::file_type::symlink) {
        const auto target = fs::status(path, ec);
        if (target.type() == fs::file_type::not_found) return std::optional<std::string>();
    }
    return std::optional<std::string>(TRY(config::read_utf8_file(path)));
}

// Takes no lock itself: omo_write_file calls it with the file lock held and keeps the returned
// text for the comparison in a roll-back.
Result<std::string> write_omo_standard_file(const fs::path& path, const Json& content) {
    std::string text = TRY(config::to_pretty_json_string(content));
    TRY_VOID(config::write_file_atomic(path, text));
    return text;
}

} // namespace quvix::clients::opencode
