#include "clients/dsh/sessions.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <zstd.h>

#include "clients/dsh/paths.h"
#include "clients/dsh/session_messages.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_json.h"
#include "clients/shared/session_parallel.h"
#include "clients/shared/session_read.h"
#include "core/codec/json.h"
#include "core/error.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"

namespace quvix::clients::dsh {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDsZstdMagic = 0xFD2FB528U;
constexpr std::string_view kDsTooLarge = "DeepSeek Harness session is too large";

std::uint32_t dsh_sessions_le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A directory entry that is a folder and not a link. The listing's own entry type answers
// without a call per entry (a file system that gives no type is asked); a folder is then asked
// once more, since a Windows junction reads as a plain folder to the entry type and would lead
// the scan into whatever it points at.
bool dsh_sessions_real_dir(const fs::directory_entry& entry) {
    std::error_code ec;
    if (platform::is_link(entry.path(), ec) || ec) return false;
    return entry.is_directory(ec) && !ec && !platform::is_directory_link(entry.path());
}

// Visits at most the first `limit` entries (every entry when none); a folder that cannot be
// listed gives none.
void dsh_sessions_list(const fs::path& dir, std::optional<std::size_t> limit, const auto& visit) {
    std::error_code ec;
    std::size_t seen = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end && (!limit || seen < *limit); it.increment(ec)) {
        ++seen;
        visit(*it);
    }
}

} // namespace

std::atomic<std::size_t>& detail::dsh_scan_max_entries() {
    static std::atomic<std::size_t> limit{kDshScanMaxEntries};
    return limit;
}

std::vector<fs::path> dsh_session_roots() { return {dsh::get_dsh_home_dir() / "sessions"}; }

std::optional<std::uint64_t> parse_session_segment_version(const fs::path& path) {
    const std::string name = core::text::path_to_utf8(path.filename());
    if (!core::text::is_valid_utf8(name) || name.size() < 9 || !name.starts_with("session.v")) return std::nullopt;
    std::string_view middle = std::string_view(name).substr(9);
    if (middle.ends_with(".jsonl.zstd"))
        middle.remove_suffix(11);
    else if (middle.ends_with(".jsonl"))
        middle.remove_suffix(6);
    else
        return std::nullopt;
    if (middle.starts_with('+')) middle.remove_prefix(1);
    if (middle.empty()) return std::nullopt;
    std::uint64_t version = 0;
    for (char c : middle) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (version > (UINT64_MAX - digit) / 10) return std::nullopt;
        version = version * 10 + digit;
    }
    return version;
}

std::optional<fs::path> newest_dsh_segment(const fs::path& dir) {
    std::optional<std::pair<std::uint64_t, fs::path>> best;
    // Every entry of a session folder counts: a cut here could pass over the newest segment,
    // and the walk keeps only the best one so far. The two folder levels above are bounded.
    dsh_sessions_list(dir, std::nullopt, [&](const fs::directory_entry& entry) {
        std::error_code ec;
        // A link that the library reads as a plain file on Windows is asked for by itself.
        if (platform::is_link(entry.path(), ec) || ec || entry.is_directory(ec) || ec ||
            platform::is_directory_link(entry.path()))
            return;
        auto version = parse_session_segment_version(entry.path());
        if (!version) return;
        if (!best || *version > best->first || (*version == best->first && entry.path() > best->second))
            best.emplace(*version, entry.path());
    });
    if (!best) return std::nullopt;
    return best->second;
}

std::vector<fs::path> find_dsh_session_segments() {
    std::vector<fs::path> sessions;
    const std::size_t limit = detail::dsh_scan_max_entries().load();
    for (const auto& root : dsh_session_roots())
        dsh_sessions_list(root, limit, [&](const fs::directory_entry& group) {
            if (!dsh_sessions_real_dir(group)) return;
            dsh_sessions_list(group.path(), limit, [&](const fs::directory_entry& session) {
                if (dsh_sessions_real_dir(session)) sessions.push_back(session.path());
            });
        });
    // Each session folder is listed for its newest segment on a few threads; the segments
    // keep the folders' order, and a fault on any thread reaches the caller as from a loop.
    std::vector<std::optional<fs::path>> newest(sessions.size());
    shared::for_each_index_parallel(sessions.size(),
                                    [&](std::size_t i) { newest[i] = newest_dsh_segment(sessions[i]); });
    std::vector<fs::path> out;
    for (auto& segment : newest)
        if (segment) out.push_back(std::move(*segment));
    return out;
}

std::expected<std::string, std::string> read_dsh_session_bytes(const fs::path& path) {
    // The size the file system reports refuses a large segment before a byte is read; the
    // read itself goes on to the end, since DeepSeek Harness may still be appending to it, but
    // never past the cap. A folder fails with the system's own text; a pipe or a device, which
    // would block the reader or feed it without end, is refused before it is opened.
    auto read = platform::read_regular_file(path, kDshSessionMaxBytes);
    if (!read) {
        if (read.error().kind == platform::FileReadError::Kind::too_large)
            return std::unexpected(std::string(kDsTooLarge));
        return std::unexpected(read.error().io.text());
    }
    std::string raw = std::move(*read);
    if (path.extension() != ".zstd") return raw;

    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!ctx) return std::unexpected(std::string("out of memory"));
    std::string out;
    std::string chunk(ZSTD_DStreamOutSize(), '\0');
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t remaining = raw.size() - pos;
        const std::size_t frame = ZSTD_findFrameCompressedSize(raw.data() + pos, remaining);
        if (ZSTD_isError(frame)) {
            // A frame still being written ends the session; anything else is not zstd.
            if (remaining < 4 ||
                dsh_sessions_le32(reinterpret_cast<const unsigned char*>(raw.data() + pos)) == kDsZstdMagic)
                return out;
            return std::unexpected(std::string("Invalid DeepSeek Harness zstd session"));
        }
        ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
        ZSTD_inBuffer in{raw.data() + pos, frame, 0};
        for (;;) {
            // The decoder may write one byte past the cap, which is enough to tell a session
            // that is too large; the output itself never grows past the cap.
            const std::size_t room = static_cast<std::size_t>(kDshSessionMaxBytes + 1 - out.size());
            ZSTD_outBuffer sink{chunk.data(), std::min(chunk.size(), room), 0};
            const std::size_t rc = ZSTD_decompressStream(ctx.get(), &sink, &in);
            if (ZSTD_isError(rc)) return std::unexpected(std::string(ZSTD_getErrorName(rc)));
            if (out.size() + sink.pos > kDshSessionMaxBytes) return std::unexpected(std::string(kDsTooLarge));
            out.append(chunk.data(), sink.pos);
            if (rc == 0) break;
            if (in.pos == in.size && sink.pos < sink.size)
                return std::unexpected(std::string("Invalid DeepSeek Harness zstd session"));
        }
        pos += frame;
    }
    return out;
}

namespace {

std::optional<SessionListEntry> dsh_entry_from_bytes(const fs::path& segment, const std::string& bytes);

// One segment's entry as the last scan made it, kept while the segment keeps its size and
// last-write time; a segment that could not be read is not kept, so the next scan tries again.
struct DshListedSegment {
    platform::FileStamp stamp;
    std::optional<SessionListEntry> entry;
};

struct DshListCache {
    std::mutex mutex;
    std::unordered_map<std::string, DshListedSegment> entries;
};

DshListCache& dsh_list_cache() {
    static DshListCache cache;
    return cache;
}

// Far more segments than any store holds; past it the cache starts over rather than grow.
constexpr std::size_t kDshListCacheLimit = 100'000;

std::optional<SessionListEntry> read_dsh_session_entry(const fs::path& segment) {
    // One call says whether the file is as the cache saw it. Its metadata-change time moves
    // with its permissions, so while it stands still a file that opened then opens now; where
    // the system gives no such time the file is opened to make sure, so one that no longer
    // opens is read afresh and fails as a fresh read fails.
    const auto stamp = platform::file_stamp(segment);
    const bool stamped = stamp.has_value();
    const std::string key = core::text::path_to_utf8(segment);
    auto& cache = dsh_list_cache();
    if (stamped && stamp->kind == platform::FileStamp::Kind::regular &&
        (stamp->changed || shared::open_session_file(segment))) {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.stamp == *stamp)
            return it->second.entry;
    }
    auto bytes = read_dsh_session_bytes(segment);
    if (!bytes) return std::nullopt;
    auto entry = dsh_entry_from_bytes(segment, *bytes);
    if (stamped) {
        std::lock_guard lock(cache.mutex);
        if (cache.entries.size() >= kDshListCacheLimit) cache.entries.clear();
        cache.entries.insert_or_assign(key, DshListedSegment{*stamp, entry});
    }
    return entry;
}

std::optional<SessionListEntry> dsh_entry_from_bytes(const fs::path& segment, const std::string& bytes) {
    const std::string_view text(bytes);
    auto parsed = shared::parse_session_json(text.substr(0, text.find('\n')));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& header = *parsed;
    auto type = header.find("type");
    if (type == header.end() || !type->is_string() || (*type != "header" && *type != "session")) return std::nullopt;
    auto id = header.find("id");
    if (id == header.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
    auto messages = parse_dsh_session_messages(text);
    if (!messages) return std::nullopt;

    SessionListEntry entry;
    entry.provider_id = "dsh";
    entry.session_id = id->get<std::string>();
    for (const auto& message : *messages) {
        if (message.role != "user" || message.injected) continue;
        entry.title = shared::truncate_chars_with_ellipsis(message.content, 80);
        break;
    }
    if (auto cwd = header.find("cwd"); cwd != header.end() && cwd->is_string())
        entry.project_dir = cwd->get<std::string>();
    if (auto created = header.find("createdAt"); created != header.end() && created->is_number_integer()) {
        if (!created->is_number_unsigned() ||
            created->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            entry.created_at = created->get<std::int64_t>();
    }
    for (const auto& message : *messages)
        if (message.ts && (!entry.last_active_at || *message.ts > *entry.last_active_at))
            entry.last_active_at = message.ts;
    entry.source_path = core::text::path_to_text(segment);
    return entry;
}

} // namespace

std::vector<SessionListEntry> scan_dsh_sessions() {
    // Segments are read on a few threads; the entries keep the segments' order, and a fault
    // on any thread reaches the caller as it would from a plain loop.
    const auto segments = find_dsh_session_segments();
    std::vector<std::optional<SessionListEntry>> read(segments.size());
    shared::for_each_index_parallel(segments.size(),
                                    [&](std::size_t i) { read[i] = read_dsh_session_entry(segments[i]); });
    std::vector<SessionListEntry> entries;
    for (auto& entry : read)
        if (entry) entries.push_back(std::move(*entry));
    return entries;
}

std::expected<std::vector<SessionMessage>, std::string> load_dsh_session_messages(const fs::path& source,
                                                                                  EarlyMessages* early) {
    auto bytes = read_dsh_session_bytes(source);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return parse_dsh_session_messages(*bytes, early);
}

} // namespace quvix::clients::dsh
