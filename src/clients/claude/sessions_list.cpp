/*
 * Lists Claude Code sessions from samples of their logs and deletes single ones. A scan gathers
 * the ".jsonl" files below the projects directory and passes them, with the metadata reader, to a
 * shared scan over one process-wide cache. The reader takes the id, directory, creation time and
 * first user text from the head of a log and the latest activity, custom title and last message
 * from its tail; a relocation found near the end overrides the directory. Deletion runs the same
 * reader first, so that nothing is removed until the id matches.
 */
#include <fstream>
#include <set>
#include <system_error>

#include "clients/claude/paths.h"
#include "clients/claude/sessions.h"
#include "clients/claude/sessions_texts.h"
#include "clients/shared/delete_target.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "clients/shared/session_walk.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::clients::claude {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kRelocationWindow = 65'536;

// Made on the first call and kept until the process ends, so each scan meets what earlier scans
// left in it.
shared::SessionFileCache& claude_scan_cache() {
    static shared::SessionFileCache cache;
    return cache;
}

bool claude_list_starts(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The pointer leads into `object` and is good only as long as that value lives. A key holding JSON
// null gives a pointer to the null, not a null pointer.
const Json* claude_list_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> claude_list_string(const Json& object, std::string_view key) {
    const Json* v = claude_list_member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string claude_list_message_text(const Json& line) {
    const Json* message = claude_list_member(line, "message");
    if (!message || !message->is_object()) return {};
    const Json* content = claude_list_member(*message, "content");
    return content ? shared::json_content_text(*content) : std::string();
}

// The last 64 KiB of the file as lines, the first (cut) one dropped for a larger file.
std::vector<std::string> claude_list_relocation_window(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    if (!file) return lines;
    file.seekg(0, std::ios::end);
    std::streamoff size = file.tellg();
    // A failed seek or tell shows as -1; the caller then sees no lines and so no relocation.
    if (size < 0) return lines;
    // A file of 70,000 bytes is read from byte 4,464; one of 65,536 or fewer is read from its
    // start.
    std::uint64_t start = static_cast<std::uint64_t>(size) > kRelocationWindow ? size - kRelocationWindow : 0;
    file.seekg(static_cast<std::streamoff>(start));
    std::string bytes(static_cast<std::size_t>(size - static_cast<std::streamoff>(start)), '\0');
    // A file that shrank since its size was taken fails this read, and the partial bytes are given
    // up.
    if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
    // The window can begin in the middle of a multi-byte character, so the bytes are made valid
    // before they are split.
    std::string text = core::text::to_valid_utf8(bytes);
    std::size_t pos = 0;
    // The rest after the last newline is kept as a line too: "a\nb\n" gives "a", "b" and an empty
    // line.
    while (true) {
        std::size_t nl = text.find('\n', pos);
        lines.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    // Dropped even if the window happens to begin right after a newline, as the two cases are not
    // told apart. One line longer than the window leaves nothing.
    if (start > 0 && !lines.empty()) lines.erase(lines.begin());
    return lines;
}

} // namespace

fs::path claude_projects_dir() { return claude::resolve_claude_config_dir() / "projects"; }

// Adds to `files` without clearing it. The extension is compared exactly, so "x.JSONL" is not
// taken.
void collect_claude_session_files(const fs::path& dir, std::vector<fs::path>& files, bool& scan_incomplete) {
    std::set<fs::path> visited;
    shared::collect_session_files(
        dir, [](const fs::path& path) { return path.extension() == ".jsonl"; }, files, scan_incomplete, visited);
}

SharedListEntries scan_claude_sessions_shared(bool& scan_incomplete) {
    std::vector<fs::path> files;
    collect_claude_session_files(claude_projects_dir(), files, scan_incomplete);
    return shared::scan_session_files_cached(claude_scan_cache(), std::move(files), scan_incomplete,
                                             read_claude_session_meta);
}

// Copies the entries, so a caller can change its list without touching those the cache keeps.
std::vector<SessionListEntry> scan_claude_sessions(bool& scan_incomplete) {
    return shared::copy_list_entries(scan_claude_sessions_shared(scan_incomplete));
}

// An empty optional means the file is no session to list; an error means it could not be read.
// Lines that do not parse, or are no JSON object, are passed over without failing the file.
Result<std::optional<SessionListEntry>> read_claude_session_meta(const fs::path& path) {
    auto name = shared::file_name_utf8(path);
    // Decided by name before the file is touched, so these files cost no read and cannot cause an
    // error.
    if (name && (claude_list_starts(*name, "agent-") || *name == "journal.jsonl"))
        return std::optional<SessionListEntry>();
    // A pipe or device named like a session would block the reader forever.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return AppError::io(core::text::path_to_text(path),
                            ec ? IoError::from_error_code(ec) : IoError::custom("not a regular file"));
    auto sample = shared::read_head_and_tail_lines(path, 10, 30);
    // A line of the head or tail that is not UTF-8 or too long to hold does not take the whole
    // session out of the list when the lines around it name it (the scan reports the line it
    // passed over, so the list counts as incomplete); a file with no such line is not listed.
    if (!sample) {
        auto passing = shared::read_head_and_tail_lines_passing_over(path, 10, 30);
        if (passing && !passing->head.empty()) sample = std::move(passing);
    }
    // The error reported is that of the first, strict read; a failure of the second attempt is not
    // shown.
    if (!sample) return std::unexpected(sample.error());
    std::optional<std::string> relocated = find_relocated_cwd(claude_list_relocation_window(path));

    std::optional<std::string> id, cwd, first_user;
    std::optional<std::int64_t> created;
    // Lines run from oldest to newest and each value is set once, so the earliest one found wins.
    for (const std::string& raw : sample->head) {
        // Declared before the parsed value and so released after it. A line that is not admitted
        // is skipped, and its values are looked for in the next ones.
        auto share = shared::admit_session_value(raw);
        if (!share) continue;
        auto parsed = parse_json(raw);
        if (!parsed || !parsed->is_object()) continue;
        const Json& v = *parsed;
        if (!id) id = claude_list_string(v, "sessionId");
        if (!cwd) cwd = claude_list_string(v, "cwd");
        if (!created)
            if (const Json* ts = claude_list_member(v, "timestamp")) created = shared::json_timestamp_to_millis(*ts);
        if (!first_user && claude_list_member(v, "message")) {
            const Json* message = claude_list_member(v, "message");
            bool is_user = claude_list_string(v, "type") == "user" ||
                           (message->is_object() && claude_list_string(*message, "role") == "user");
            if (is_user) {
                std::string text = claude_list_message_text(v);
                std::string_view trimmed = core::text::trim_white_space(text);
                // A first user text that is only noise does not end the search; the next user
                // message gets its turn.
                if (!trimmed.empty() && !is_claude_list_noise(trimmed)) first_user = std::string(trimmed);
            }
        }
        if (id && cwd && created && first_user) break;
    }
    std::optional<std::int64_t> last_active;
    std::optional<std::string> custom_title, last_message;
    // Walks backwards, so the first value met is the newest: of two custom titles in the tail, the
    // later one wins.
    for (auto it = sample->tail.rbegin(); it != sample->tail.rend(); ++it) {
        auto share = shared::admit_session_value(*it);
        if (!share) continue;
        auto parsed = parse_json(*it);
        if (!parsed || !parsed->is_object()) continue;
        const Json& v = *parsed;
        if (!last_active)
            if (const Json* ts = claude_list_member(v, "timestamp"))
                last_active = shared::json_timestamp_to_millis(*ts);
        if (!custom_title && claude_list_string(v, "type") == "custom-title") {
            auto title = claude_list_string(v, "customTitle");
            if (title && !core::text::is_blank(*title))
                custom_title = std::string(core::text::trim_white_space(*title));
        }
        const Json* meta = claude_list_member(v, "isMeta");
        bool is_meta = meta && meta->is_boolean() && meta->get<bool>();
        // Messages of either side count here, unlike the first text above, which has to be the
        // user's. Only a literal true in isMeta excludes a line.
        if (!last_message && !is_meta && claude_list_member(v, "message")) {
            std::string text = claude_list_message_text(v);
            std::string_view trimmed = core::text::trim_white_space(text);
            // `trimmed` is a view into `text`, so the move has to come last. The text is kept with
            // its outer white space.
            if (!trimmed.empty() && !is_claude_list_noise(trimmed)) last_message = std::move(text);
        }
        if (last_active && custom_title && last_message) break;
    }

    // The relocated directory goes before the one in the head. If it is too long the project is
    // dropped, without going back to the head's, and can then give no title either.
    std::optional<std::string> project = relocated ? relocated : cwd;
    if (project && project->size() > shared::kMaxSessionCwdBytes) project.reset();
    if (!id) {
        // The file name without its extension, when it is text (an empty stem included).
        if (!name) return std::optional<SessionListEntry>();
        // "abc.jsonl" gives "abc" and "a.b.jsonl" gives "a.b"; a name whose only dot comes first,
        // such as ".jsonl", is kept whole.
        std::size_t dot = name->rfind('.');
        id = dot == std::string::npos || dot == 0 ? *name : name->substr(0, dot);
    }
    SessionListEntry entry;
    entry.provider_id = "claude";
    entry.session_id = *id;
    // Custom title, first user text, then the directory's name; with none of them the title stays
    // unset.
    if (custom_title)
        entry.title = shared::truncate_chars_with_ellipsis(*custom_title, 80);
    else if (first_user)
        entry.title = shared::truncate_chars_with_ellipsis(*first_user, 80);
    else if (project)
        entry.title = shared::path_file_name_text(*project);
    if (last_message) entry.summary = shared::truncate_chars_with_ellipsis(*last_message, 160);
    entry.project_dir = std::move(project);
    entry.created_at = created;
    entry.last_active_at = last_active;
    entry.source_path = core::text::path_to_text(path);
    entry.resume_command = "claude --resume " + *id;
    return std::optional<SessionListEntry>(std::move(entry));
}

// The side folder goes before the log: if its removal fails, the log is still there and the
// deletion can be tried again. The result is true or an error, never false.
std::expected<bool, std::string> delete_claude_session(const fs::path& path, const std::string& session_id) {
    std::string where = core::text::path_to_text(path);
    auto meta = read_claude_session_meta(path);
    // Files the reader does not list, such as "agent-*", end here too and cannot be deleted this
    // way.
    if (!meta || !*meta) return std::unexpected("Failed to parse Claude session metadata: " + where);
    if ((*meta)->session_id != session_id)
        return std::unexpected("Claude session ID mismatch: expected " + session_id + ", found " + (*meta)->session_id);
    // The side folder is named after the log's stem, and the stem of "...jsonl" is "..": both
    // names are checked against the log's own folder before either is removed.
    const fs::path folder = path.parent_path();
    if (auto checked = shared::check_delete_target(folder, path); !checked) return std::unexpected(checked.error());
    if (path.has_filename()) {
        fs::path sidecar = folder / path.stem();
        if (auto checked = shared::check_delete_target(folder, sidecar); !checked)
            return std::unexpected(checked.error());
        std::string side = core::text::path_to_text(sidecar);
        std::error_code ec;
        fs::file_status status = fs::status(sidecar, ec);
        // Most failures of the lookup stop the deletion, but a session without a side folder is
        // normal and goes on to the log.
        if (ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected("Failed to delete Claude session sidecar " + side + ": " +
                                   IoError::from_error_code(ec).text());
        if (fs::exists(status)) {
            // A linked side directory loses the link only.
            if (fs::is_directory(status) && !platform::is_link(platform::entry_status(sidecar, ec)))
                ec = platform::remove_tree_not_following_links(sidecar);
            else
                fs::remove(sidecar, ec);
            // Both branches have overwritten `ec`, so what is tested is the removal's own outcome
            // and not that of the lookups before it.
            if (ec)
                return std::unexpected("Failed to delete Claude session sidecar " + side + ": " +
                                       IoError::from_error_code(ec).text());
        }
    }
    std::error_code ec;
    // Gone between the read and the removal: still a failure, the caller asked for this file.
    if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec)
        return std::unexpected("Failed to delete Claude session file " + where + ": " +
                               IoError::from_error_code(ec).text());
    return true;
}

} // namespace quvix::clients::claude
