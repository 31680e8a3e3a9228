#include "clients/opencode/sessions_storage.h"

#include <optional>
#include <system_error>

#include "clients/shared/client_env.h"
#include "clients/shared/delete_target.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "config/paths.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/fs.h"

namespace quvix::clients::opencode {

namespace fs = std::filesystem;

namespace {

// A storage tree is a few levels deep; a deeper one is a link loop or no storage of ours.
constexpr int kOcMaxDepth = 16;
// Message and part files are small; a larger one is not an OpenCode record.
constexpr std::uint64_t kOcMaxRecordBytes = 64ULL << 20;

void oc_collect(const fs::path& dir, std::vector<fs::path>& out, bool& errors_seen, int depth) {
    for (const shared::SessionDirEntry& entry : shared::list_dir_entries_or_empty(dir, errors_seen)) {
        // Links are followed here (a storage folder may be linked in); the depth bound stops a loop.
        // A plain file or folder is what the listing says it is: only a link (or an entry the
        // listing could not type) is looked up, so a folder of many records costs no call each.
        std::optional<fs::file_type> type;
        if (entry.type == fs::file_type::regular || entry.type == fs::file_type::directory) {
            type = entry.type;
        } else if (auto meta = shared::file_metadata_or_none(entry.path, errors_seen)) {
            type = meta->type;
        }
        if (type == fs::file_type::directory) {
            if (depth + 1 >= kOcMaxDepth) {
                shared::mark_scan_incomplete(errors_seen, "OpenCode storage nested too deep: " +
                                                              core::text::path_to_text(entry.path));
                continue;
            }
            oc_collect(entry.path, out, errors_seen, depth + 1);
        } else if (entry.path.extension() == ".json") {
            out.push_back(entry.path);
        }
    }
}

std::string oc_path_text(const fs::path& path) { return core::text::path_to_text(path); }

} // namespace

fs::path opencode_storage_dir() {
    if (auto xdg = shared::detail::env_path_unicode_if_not_empty("XDG_DATA_HOME")) return *xdg / "opencode" / "storage";
    // Without a known home the storage stays the relative path OpenCode itself would take,
    // not one under the current folder's "." (the listing and the path checks share it).
    if (auto home = config::known_home_dir()) return *home / ".local" / "share" / "opencode" / "storage";
    return fs::path(".local") / "share" / "opencode" / "storage";
}

void collect_files_recursive(const fs::path& dir, std::vector<fs::path>& out, bool& errors_seen) {
    oc_collect(dir, out, errors_seen, 0);
}

std::optional<fs::path> find_file_by_name(const std::vector<fs::path>& paths, std::string_view name) {
    for (const fs::path& path : paths)
        // A name that is not text matches nothing (a stand-in character would match another name).
        if (core::text::path_to_exact_text(path.filename()) == name) return path;
    return std::nullopt;
}

std::vector<fs::path> opencode_message_part_dirs(const fs::path& message_dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(message_dir, ec)) return out;
    // The same storage folder the loader takes: two levels above the message folder.
    const fs::path parent = message_dir.parent_path();
    if (parent.empty() || parent == message_dir) return out;
    const fs::path storage = parent.parent_path();
    if (storage.empty() || storage == parent) return out;
    const fs::path part_root = storage / "part";
    fs::directory_iterator it(message_dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".json") continue;
        const fs::path stem = it->path().stem();
        // "...json" has the stem "..": that would name the storage folder, not a part folder.
        if (stem == "." || stem == "..") continue;
        out.push_back(part_root / stem);
    }
    return out;
}

std::expected<void, IoError> remove_file_if_present(const fs::path& path) {
    std::error_code ec;
    // A folder standing where a file belongs is not removed, empty or not, as unlinking fails
    // on one; a link goes itself.
    if (platform::entry_status(path, ec).type() == fs::file_type::directory)
        return std::unexpected(IoError::from_error_code(std::make_error_code(std::errc::is_a_directory)));
    ec.clear();
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(IoError::from_error_code(ec));
    return {};
}

std::expected<void, IoError> remove_dir_all_if_present(const fs::path& path) {
    std::error_code ec;
    // A file standing where a folder belongs is not removed, as removing a folder fails on one;
    // a link goes itself.
    const auto type = platform::entry_status(path, ec).type();
    if (!ec && type != fs::file_type::directory && type != fs::file_type::symlink)
        return std::unexpected(IoError::from_error_code(std::make_error_code(std::errc::not_a_directory)));
    // A link in the tree goes, not what it points at (on Windows a junction too).
    ec = platform::remove_tree_not_following_links(path);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(IoError::from_error_code(ec));
    return {};
}

bool is_storage_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

std::expected<bool, std::string>
delete_opencode_session_files(const fs::path& storage_root, const fs::path& source_path, std::string_view session_id) {
    if (core::text::path_to_exact_text(source_path.filename()) != session_id)
        return std::unexpected("OpenCode session path does not match session ID: expected " + std::string(session_id) +
                               ", found " + oc_path_text(source_path));
    // The ids are file names below the root: one holding a separator or ".." would reach out.
    if (!is_storage_entry_name(session_id))
        return std::unexpected("OpenCode session path does not match session ID: expected " + std::string(session_id) +
                               ", found " + oc_path_text(source_path));

    std::vector<fs::path> message_files;
    bool ignored = false;
    collect_files_recursive(source_path, message_files, ignored);
    std::vector<std::string> message_ids;
    for (const fs::path& file : message_files) {
        auto text = platform::read_regular_file(file, kOcMaxRecordBytes);
        if (!text) continue;
        Json value = Json::parse(*text, nullptr, false);
        if (value.is_discarded() || !value.is_object()) continue;
        auto id = value.find("id");
        if (id != value.end() && id->is_string() && is_storage_entry_name(id->get_ref<const std::string&>()))
            message_ids.push_back(id->get<std::string>());
    }
    // Every target is checked before the first is removed: a refusal leaves the session whole.
    const fs::path diff =
        storage_root / "session_diff" / core::text::path_from_text((std::string(session_id) + ".json"));
    if (auto checked = shared::check_delete_target(storage_root, source_path.parent_path(), source_path); !checked)
        return std::unexpected(checked.error());
    if (auto checked = shared::check_delete_target(storage_root, diff.parent_path(), diff); !checked)
        return std::unexpected(checked.error());
    for (const std::string& id : message_ids)
        if (auto checked = shared::check_delete_target(storage_root, storage_root / "part",
                                                       storage_root / "part" / core::text::path_from_text(id));
            !checked)
            return std::unexpected(checked.error());
    for (const std::string& id : message_ids) {
        const fs::path dir = storage_root / "part" / core::text::path_from_text(id);
        if (auto removed = remove_dir_all_if_present(dir); !removed)
            return std::unexpected("Failed to delete OpenCode part directory " + oc_path_text(dir) + ": " +
                                   removed.error().text());
    }
    if (auto removed = remove_file_if_present(diff); !removed)
        return std::unexpected("Failed to delete OpenCode session diff " + oc_path_text(diff) + ": " +
                               removed.error().text());
    if (auto removed = remove_dir_all_if_present(source_path); !removed)
        return std::unexpected("Failed to delete OpenCode message directory " + oc_path_text(source_path) + ": " +
                               removed.error().text());
    std::vector<fs::path> session_files;
    collect_files_recursive(storage_root / "session", session_files, ignored);
    if (auto file = find_file_by_name(session_files, std::string(session_id) + ".json")) {
        if (auto removed = remove_file_if_present(*file); !removed)
            return std::unexpected("Failed to delete OpenCode session file " + oc_path_text(*file) + ": " +
                                   removed.error().text());
    }
    return true;
}

} // namespace quvix::clients::opencode
