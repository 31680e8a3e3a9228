#include "clients/grokbuild/sessions.h"

#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>

#include "clients/grokbuild/paths.h"
#include "clients/shared/delete_target.h"
#include "clients/shared/session_files.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/time.h"

#include "clients/shared/early_feed.h"
#include "clients/shared/pi_session_files.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_parallel.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"
#include <spdlog/spdlog.h>

namespace quvix::clients::grokbuild {

namespace fs = std::filesystem;

namespace {

struct GrokSessionInfo {
    std::string id;
    std::optional<std::string> cwd;
};

struct GrokSessionSummary {
    GrokSessionInfo info;
    std::optional<std::string> session_summary;
    std::optional<std::string> generated_title;
    std::optional<Json> created_at;
    std::optional<Json> updated_at;
    std::optional<Json> last_active_at;
};

} // namespace
} // namespace quvix::clients::grokbuild

namespace quvix::core::codec {
template <> struct Codec<clients::grokbuild::GrokSessionInfo> {
    static ReadResult<clients::grokbuild::GrokSessionInfo> read(const Json& v) {
        static const RecordCodec<clients::grokbuild::GrokSessionInfo> codec = [] {
            RecordCodec<clients::grokbuild::GrokSessionInfo> c("GrokSessionInfo");
            c.required("id", &clients::grokbuild::GrokSessionInfo::id)
                .optional_defaulted("cwd", &clients::grokbuild::GrokSessionInfo::cwd);
            return c;
        }();
        return codec.read(v);
    }
    static Json write(const clients::grokbuild::GrokSessionInfo&) { return Json::object(); }
};
} // namespace quvix::core::codec

namespace quvix::clients::grokbuild {

namespace {

constexpr std::string_view kGrokSummaryFileName = "summary.json";

const core::codec::RecordCodec<GrokSessionSummary>& grok_summary_codec() {
    static const core::codec::RecordCodec<GrokSessionSummary> codec = [] {
        core::codec::RecordCodec<GrokSessionSummary> c("GrokSessionSummary");
        // The array form may end after `info`.
        c.required("info", &GrokSessionSummary::info)
            .optional_defaulted("session_summary", &GrokSessionSummary::session_summary)
            .optional_defaulted("generated_title", &GrokSessionSummary::generated_title)
            .optional_defaulted("created_at", &GrokSessionSummary::created_at)
            .optional_defaulted("updated_at", &GrokSessionSummary::updated_at)
            .optional_defaulted("last_active_at", &GrokSessionSummary::last_active_at);
        return c;
    }();
    return codec;
}

std::string grok_fs_error_text(const fs::path& path, const std::error_code& ec) {
    return config::path_to_text(path) + ": " + ec.message();
}

bool grok_is_missing(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// Links are followed; a path that vanished is a file no longer there, not an error.
bool grok_path_is_dir(const fs::path& path, bool& incomplete) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec) {
        if (!grok_is_missing(ec)) shared::mark_scan_incomplete(incomplete, grok_fs_error_text(path, ec));
        return false;
    }
    return fs::is_directory(status);
}

// The first text that holds more than white space, trimmed and cut to `limit`.
std::optional<std::string> grok_text_choice(const std::optional<std::string>& text, std::size_t limit) {
    if (!text || core::text::is_blank(*text)) return std::nullopt;
    return shared::truncate_chars_with_ellipsis(*text, limit);
}

} // namespace

std::vector<fs::path> grok_session_roots() {
    const fs::path dir = get_grok_build_config_dir();
    return {dir / "sessions", dir / "archived_sessions"};
}

namespace {

bool grok_summary_name(const fs::path& path) {
    const auto name = path.filename().native();
    return name.size() == kGrokSummaryFileName.size() &&
           std::equal(name.begin(), name.end(), kGrokSummaryFileName.begin(),
                      [](auto a, char b) { return a == static_cast<decltype(a)>(b); });
}

// Walks `dir` (known by `known_key` when the caller already has its canonical path) and
// sets `saw_link` when any entry on the way is a link.
void grok_walk(const fs::path& dir, std::optional<fs::path> known_key, std::vector<fs::path>& out, bool& incomplete,
               bool& saw_link) {
    // Depth first without recursion; directories reached twice through links are entered
    // once, so a cycle of links ends. A directory is known by its canonical path; one that is
    // no link, inside a directory known so, is known by that path and its name, which is what
    // canonicalising it would give, without resolving every component again.
    struct OpenDir {
        fs::directory_iterator it;
        fs::path key;
    };
    std::set<fs::path> visited;
    auto enter = [&](const fs::path& path, std::optional<fs::path> known, std::vector<OpenDir>& stack) {
        fs::path key;
        if (known) {
            key = std::move(*known);
        } else {
            std::error_code ec;
            key = platform::canonical_path(path, ec);
            if (ec) key = path;
        }
        if (!visited.insert(key).second) return;
        std::error_code ec;
        fs::directory_iterator it(path, ec);
        if (ec) {
            if (!grok_is_missing(ec)) shared::mark_scan_incomplete(incomplete, grok_fs_error_text(path, ec));
            return;
        }
        stack.push_back(OpenDir{std::move(it), std::move(key)});
    };
    std::vector<OpenDir> stack;
    enter(dir, std::move(known_key), stack);
    while (!stack.empty()) {
        fs::directory_iterator& it = stack.back().it;
        if (it == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        const fs::path path = it->path();
        std::error_code link_ec;
        const bool plain = !platform::is_link(it->path(), link_ec) && !link_ec;
        if (!plain) saw_link = true;
        std::optional<fs::path> known;
        if (plain) known = stack.back().key / path.filename();
        // The listing already says what a plain entry is; only a link is followed to learn it.
        std::optional<bool> listed_dir;
        if (std::error_code type_ec; plain) {
            const bool dir = it->is_directory(type_ec);
            if (!type_ec) listed_dir = dir;
        }
        std::error_code ec;
        it.increment(ec);
        if (ec) {
            // The rest of this directory cannot be listed; what was seen so far still counts.
            shared::mark_scan_incomplete(incomplete, grok_fs_error_text(path.parent_path(), ec));
            stack.back().it = fs::directory_iterator();
        }
        if (listed_dir ? *listed_dir : grok_path_is_dir(path, incomplete)) {
            enter(path, std::move(known), stack);
            continue;
        }
        if (grok_summary_name(path)) out.push_back(path);
    }
}

// Below this many session folders the walk stays on one thread.
constexpr std::size_t kGrokParallelWalkMinimum = 64;

// The same walk with the root's folders walked on a few threads, their findings joined in
// the root's listing order, which is the order the walk on one thread gives. That holds
// while no link is met anywhere: then no folder is reached twice, and each is known by the
// root's canonical path and the names below it. Anything else (a link, a root or entry that
// cannot be listed or typed, a small root) answers false and leaves the walk to one thread.
bool grok_walk_parallel(const fs::path& dir, std::vector<fs::path>& out, bool& incomplete) {
    std::error_code ec;
    const fs::path key = platform::canonical_path(dir, ec);
    if (ec) return false;
    struct Top {
        fs::path path;
        bool dir = false;
    };
    std::vector<Top> tops;
    std::size_t dirs = 0;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (fs::directory_iterator end; it != end;) {
        std::error_code type_ec;
        if (platform::is_link(it->path(), type_ec) || type_ec) return false;
        const bool is_dir = it->is_directory(type_ec);
        if (type_ec) return false;
        tops.push_back(Top{it->path(), is_dir});
        if (is_dir) ++dirs;
        it.increment(ec);
        if (ec) return false;
    }
    if (dirs < kGrokParallelWalkMinimum) return false;
    struct Found {
        std::vector<fs::path> files;
        char incomplete = 0;
        char saw_link = 0;
    };
    std::vector<Found> found(tops.size());
    shared::for_each_index_parallel(tops.size(), [&](std::size_t i) {
        if (!tops[i].dir) return;
        bool sub_incomplete = false;
        bool sub_link = false;
        grok_walk(tops[i].path, key / tops[i].path.filename(), found[i].files, sub_incomplete, sub_link);
        found[i].incomplete = sub_incomplete ? 1 : 0;
        found[i].saw_link = sub_link ? 1 : 0;
    });
    for (const auto& f : found)
        if (f.saw_link) return false;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        if (found[i].incomplete) incomplete = true;
        if (!tops[i].dir) {
            if (grok_summary_name(tops[i].path)) out.push_back(std::move(tops[i].path));
            continue;
        }
        out.insert(out.end(), std::make_move_iterator(found[i].files.begin()),
                   std::make_move_iterator(found[i].files.end()));
    }
    return true;
}

} // namespace

void collect_grok_summary_files(const fs::path& dir, std::vector<fs::path>& out, bool& incomplete) {
    if (grok_walk_parallel(dir, out, incomplete)) return;
    bool saw_link = false;
    grok_walk(dir, std::nullopt, out, incomplete, saw_link);
}

std::optional<SessionListEntry> read_grok_session_summary(const fs::path& path, bool& incomplete) {
    auto text = config::read_utf8_file(path);
    if (!text) {
        shared::mark_scan_incomplete(incomplete, text.error().display());
        return std::nullopt;
    }
    auto summary = core::codec::read_record_from_text(*text, grok_summary_codec());
    if (!summary) return std::nullopt;
    SessionListEntry entry;
    entry.provider_id = "grokbuild";
    entry.session_id = summary->info.id;
    entry.title = grok_text_choice(summary->generated_title, 80);
    if (!entry.title) entry.title = grok_text_choice(summary->session_summary, 80);
    entry.summary = grok_text_choice(summary->session_summary, 160);
    entry.project_dir = summary->info.cwd;
    if (summary->created_at) entry.created_at = shared::json_timestamp_to_millis(*summary->created_at);
    // A present but unusable `last_active_at` does not fall back.
    if (summary->last_active_at)
        entry.last_active_at = shared::json_timestamp_to_millis(*summary->last_active_at);
    else if (summary->updated_at)
        entry.last_active_at = shared::json_timestamp_to_millis(*summary->updated_at);
    entry.source_path = config::path_to_text(path);
    entry.resume_command = "grok --resume " + summary->info.id;
    return entry;
}

namespace {

// One summary's entry as the last scan made it, kept while the file keeps its size and
// last-write time; a summary that could not be read is not kept, so the next scan tries again.
struct GrokListedSummary {
    platform::FileStamp stamp;
    std::optional<SessionListEntry> entry;
};

struct GrokListCache {
    std::mutex mutex;
    std::unordered_map<std::string, GrokListedSummary> entries;
};

GrokListCache& grok_list_cache() {
    static GrokListCache cache;
    return cache;
}

// Far more sessions than any store holds; past it the cache starts over rather than grow.
constexpr std::size_t kGrokListCacheLimit = 100'000;

std::optional<SessionListEntry> read_grok_session_summary_cached(const fs::path& path, bool& incomplete) {
    // One call says whether the file is as the cache saw it. Its metadata-change time moves
    // with its permissions, so while it stands still a file that opened then opens now; where
    // the system gives no such time the file is opened to make sure, so one that no longer
    // opens is read afresh and fails as a fresh read fails.
    const auto stamp = platform::file_stamp(path);
    const bool stamped = stamp.has_value();
    const std::string key = core::text::path_to_utf8(path);
    auto& cache = grok_list_cache();
    if (stamped && stamp->kind == platform::FileStamp::Kind::regular &&
        (stamp->changed || shared::open_session_file(path))) {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.stamp == *stamp)
            return it->second.entry;
    }
    bool read_incomplete = false;
    auto entry = read_grok_session_summary(path, read_incomplete);
    if (read_incomplete) {
        incomplete = true;
        return entry;
    }
    if (stamped) {
        std::lock_guard lock(cache.mutex);
        if (cache.entries.size() >= kGrokListCacheLimit) cache.entries.clear();
        cache.entries.insert_or_assign(key, GrokListedSummary{*stamp, entry});
    }
    return entry;
}

} // namespace

std::vector<SessionListEntry> scan_grok_build_sessions(bool& incomplete) {
    std::vector<fs::path> files;
    for (const auto& root : grok_session_roots()) collect_grok_summary_files(root, files, incomplete);
    // Summaries are read on a few threads; the entries keep the walk's order, and a fault on
    // any thread reaches the caller as it would from a plain loop.
    std::vector<std::optional<SessionListEntry>> read(files.size());
    std::vector<char> marked(files.size(), 0);
    shared::for_each_index_parallel(files.size(), [&](std::size_t i) {
        bool file_incomplete = false;
        read[i] = read_grok_session_summary_cached(files[i], file_incomplete);
        marked[i] = file_incomplete ? 1 : 0;
    });
    std::vector<SessionListEntry> entries;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (marked[i]) incomplete = true;
        if (read[i]) entries.push_back(std::move(*read[i]));
    }
    return entries;
}

namespace {

const Json* grok_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// One element of an assistant line's "tool_calls" as a tool call block; references point
// into the line at the value the arguments came from.
quvix::SessionBlock grok_tool_call(const Json& call, std::size_t index, const shared::LinePosition& position) {
    const std::string base = "/tool_calls/" + std::to_string(index);
    const Json* function = grok_member(call, "function");
    // The name is a text at "/function/name", else at "name": a value of another kind there
    // names nothing, so the next place is asked.
    const Json* name = function != nullptr ? grok_member(*function, "name") : nullptr;
    if (name == nullptr || !name->is_string()) name = grok_member(call, "name");
    const Json* id = grok_member(call, "id");
    std::string pointer = base + "/function/arguments";
    const Json* arguments = function != nullptr ? grok_member(*function, "arguments") : nullptr;
    if (arguments == nullptr) {
        arguments = grok_member(call, "arguments");
        pointer = base + "/arguments";
    }
    return shared::build_tool_call_block(
        shared::ToolNameFlavor::Generic, id != nullptr && id->is_string() ? id->get<std::string>() : std::string(),
        name != nullptr && name->is_string() ? name->get<std::string>() : std::string("unknown"),
        shared::parse_json_string_value(arguments != nullptr ? *arguments : Json()),
        shared::jsonl_content_ref(position, pointer));
}

} // namespace

fs::path grok_chat_history_path(const fs::path& source) { return source.parent_path() / "chat_history.jsonl"; }

std::expected<std::vector<quvix::SessionMessage>, std::string> load_grok_build_session_messages(const fs::path& source,
                                                                                                EarlyMessages* early) {
    if (!source.has_parent_path())
        return std::unexpected("Invalid Grok Build session path: " + config::path_to_text(source));
    const fs::path log = grok_chat_history_path(source);
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(log, ec)) || ec)
        return std::unexpected("Failed to open Grok Build chat history: " + config::path_to_text(log));
    std::vector<quvix::SessionMessage> messages;
    shared::EarlyMessageFeed feed(early);
    double log_bytes = 0;
    if (feed.active()) {
        const auto size = fs::file_size(log, ec);
        log_bytes = ec ? 0.0 : static_cast<double>(size);
    }
    auto walked = shared::for_each_jsonl_value(
        log, [&](const Json& line, shared::LinePosition position) -> std::expected<void, std::string> {
            if (!feed.record_read(log_bytes > 0 ? static_cast<double>(position.offset) / log_bytes : 0.0))
                return std::unexpected(std::string(kEarlyMessagesStopped));
            const Json* type = grok_member(line, "type");
            if (type == nullptr || !type->is_string()) return {};
            const std::string role = type->get<std::string>();
            if (role != "user" && role != "assistant" && role != "tool" && role != "system") return {};
            const Json* content = grok_member(line, "content");
            const std::string text = content != nullptr ? shared::json_content_text(*content) : std::string();
            std::vector<quvix::SessionBlock> blocks;
            if (role == "tool") {
                const Json* call_id = grok_member(line, "tool_call_id");
                if (call_id == nullptr) call_id = grok_member(line, "call_id");
                auto cut = shared::truncate_lines_and_chars(text, 12, 1200);
                quvix::ToolResultBlock result;
                result.call_id = call_id != nullptr && call_id->is_string() ? call_id->get<std::string>() : "";
                result.status = quvix::ToolStatus::Unknown;
                result.preview = std::move(cut.preview);
                result.total_len = cut.total_chars;
                result.line_count = cut.total_lines;
                result.truncated = cut.truncated;
                if (cut.truncated) result.full = shared::jsonl_content_ref(position, "/content");
                blocks.push_back(std::move(result));
            } else {
                if (!core::text::is_blank(text)) blocks.push_back(quvix::new_text_content_block(text));
                if (role == "assistant") {
                    const Json* calls = grok_member(line, "tool_calls");
                    if (calls != nullptr && calls->is_array())
                        for (std::size_t i = 0; i < calls->size(); ++i)
                            blocks.push_back(grok_tool_call((*calls)[i], i, position));
                }
            }
            if (blocks.empty() && core::text::is_blank(text)) return {};
            const Json* stamp = grok_member(line, "timestamp");
            if (stamp == nullptr) stamp = grok_member(line, "ts");
            auto message = quvix::new_session_message(
                role, stamp != nullptr ? shared::json_timestamp_to_millis(*stamp) : std::nullopt, std::move(blocks));
            message.injected = role == "system";
            feed.settle(message);
            messages.push_back(std::move(message));
            return {};
        });
    if (!walked) return std::unexpected(std::move(walked.error()));
    shared::assign_user_turn_labels(messages);
    return messages;
}

std::expected<bool, std::string> delete_grok_build_session(const fs::path& root, const fs::path& source,
                                                           const std::string& session_id) {
    const std::string shown = config::path_to_text(source);
    if (!shared::pi_family::path_within(root, source))
        return std::unexpected("Grok Build session source is outside the session root: " + shown);
    if (source.filename() != core::text::path_from_text(kGrokSummaryFileName))
        return std::unexpected("Unexpected Grok Build session source: " + shown);
    auto text = config::read_utf8_file(source);
    if (!text) {
        const auto* io = std::get_if<IoError>(&text.error().cause());
        return std::unexpected("Failed to read Grok Build session summary: " +
                               (io != nullptr ? io->text() : text.error().display()));
    }
    auto summary = core::codec::read_record_from_text(*text, grok_summary_codec());
    if (!summary) return std::unexpected("Failed to parse Grok Build session summary: " + summary.error().text());
    if (summary->info.id != session_id)
        return std::unexpected("Grok Build session ID mismatch: expected " + session_id + ", found " +
                               summary->info.id);
    if (!source.has_parent_path()) return std::unexpected("Invalid Grok Build session path: " + shown);
    const fs::path dir = source.parent_path();
    const std::string dir_text = config::path_to_text(dir);
    if (shared::pi_family::path_within(dir, root) || !shared::pi_family::path_within(root, dir))
        return std::unexpected("Refusing to delete Grok Build session directory outside its root: " + dir_text);
    if (config::path_to_text(dir.filename()) != session_id)
        return std::unexpected("Grok Build session directory does not match session ID: " + dir_text);
    if (auto checked = shared::check_delete_target(root, dir); !checked) return std::unexpected(checked.error());
    std::error_code ec;
    ec = platform::remove_tree_not_following_links(dir);
    if (ec)
        return std::unexpected("Failed to delete Grok Build session directory " + dir_text + ": " +
                               IoError::from_error_code(ec).text());
    return true;
}

} // namespace quvix::clients::grokbuild
