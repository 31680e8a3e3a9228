/*
 * Imports the token usage of Pi-family session files into the database, reading again as little of
 * each file as it can. Each file is examined and parsed by a reader that touches no database,
 * while the calling thread waits for the files in list order and writes their rows. A sync cursor
 * per file keeps its modified time, its line count and a packed word of size, tail fingerprint and
 * final newline; from these the next run passes over an unchanged file, goes on where an appended
 * one left off, or starts again. Files lying under another session's folder count as sub-sessions,
 * and a cut-off time decides whether their usage is taken from their own files or from the
 * parent's results. A failing file adds an error text and the others go on.
 */
#include "clients/shared/pi_session_usage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>
#include <variant>

#include <spdlog/spdlog.h>

#include "clients/shared/json_depth.h"
#include "clients/shared/pi_session_entry.h"
#include "clients/shared/session_files.h"
#include "clients/shared/usage_pipeline.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/session_rows.h"
#include "platform/fs.h"

namespace quvix::clients::shared::pi_family {

namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;
using database::SyncCursor;

// How much of a file's end is fingerprinted. A shorter file is hashed whole. The same length
// serves for the current end and for the old end, else the two fingerprints could not be compared.
constexpr std::size_t kPiTailBytes = 4096;
constexpr std::size_t kPiReadBuffer = 8192;

auto pi_usage_log() { return core::log::log_target("quvix_lib::services::session_usage_pi"); }

std::string pi_usage_cause() { return std::strerror(errno); }

std::int64_t pi_usage_now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The file as it was when examined, before its lines are read. These values bound the reading and
// are saved as they stand, so bytes appended meanwhile are left for the next run.
struct PiFileState {
    std::int64_t modified_ns = 0;
    std::uint64_t size = 0;
    std::uint32_t fingerprint = 0;
    bool ends_with_newline = false;
};

// What the last run's cursor says of the file, unpacked; lines is the count from the start of the
// file, blank and malformed lines included.
struct PiStoredState {
    std::uint64_t size = 0;
    std::uint32_t fingerprint = 0;
    bool ends_with_newline = false;
    std::int64_t modified_ns = 0;
    std::int64_t lines = 0;
};

// Undoes pack_pi_file_state. Nothing means that the cursor cannot be relied on, and the file is
// then read from its start.
std::optional<PiStoredState> pi_usage_stored_state(const SyncCursor& cursor, bool native_pi) {
    const auto packed = static_cast<std::uint64_t>(cursor.last_synced_at);
    // The packer sets bits 63 and 61, and bit 62 for native Pi, so its words begin with 111 or
    // 101; 110 is also accepted for the other clients. A plain time in seconds has zeros there, so
    // it is not mistaken for a file state.
    const unsigned top = static_cast<unsigned>(packed >> 61);
    const bool top_ok = native_pi ? top == 0b111 : (top == 0b101 || top == 0b110);
    if (!top_ok) return std::nullopt;
    PiStoredState s;
    s.size = (packed >> 32) & ((std::uint64_t{1} << 28) - 1);
    s.fingerprint = static_cast<std::uint32_t>(packed & 0xffffffffu);
    s.ends_with_newline = ((packed >> 60) & 1) != 0;
    s.modified_ns = cursor.last_modified;
    s.lines = cursor.last_line_offset;
    // The 28 size bits can hold 268435455, more than a file may have, so a size out of range marks
    // a word that is no state of a readable file.
    if (s.size > kPiMaxFileBytes || s.lines > kPiMaxLines) return std::nullopt;
    return s;
}

// Reads the `length` bytes that end at `end`.
std::expected<std::string, std::string> pi_usage_read_range(std::ifstream& file, std::uint64_t end,
                                                            std::size_t length) {
    // length must not be greater than end, as the start is found by unsigned subtraction; callers
    // pass the smaller of end and kPiTailBytes.
    std::string bytes(length, '\0');
    if (length == 0) return bytes;
    file.clear();
    file.seekg(static_cast<std::streamoff>(end - length));
    if (!file) return std::unexpected(pi_usage_cause());
    file.read(bytes.data(), static_cast<std::streamsize>(length));
    // A short read means that the file shrank after its size was taken. It is an error, since a
    // fingerprint of fewer bytes would describe another range.
    if (file.gcount() != static_cast<std::streamsize>(length))
        return std::unexpected(std::string("unexpected end of file"));
    return bytes;
}

// Lines of a file, never past `limit` bytes, through a small buffer.
class PiLineReader {
  public:
    // The limit is the size taken when the file was examined, so a file that is still growing is
    // read only up to the state its cursor will record.
    PiLineReader(std::ifstream& file, std::uint64_t limit) : m_file(file), m_limit(limit) {}

    // Bytes handed out as lines, not bytes read from the file. After a first line of 30 bytes in a
    // file of 100, this is 30 while m_file_pos is already 100.
    std::uint64_t position() const { return m_pos; }

    // One line, its "\n" included when it has one; an empty line means nothing was left.
    std::expected<std::string, std::string> next() {
        std::string line;
        // A line may span several buffers, so pieces are appended until a newline turns up, the
        // limit is reached or the file gives no more bytes.
        for (;;) {
            if (m_at == m_buffer.size()) {
                const std::uint64_t left = m_limit - m_file_pos;
                if (left == 0) break;
                m_buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiReadBuffer, left)));
                m_file.read(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
                const auto got = m_file.gcount();
                // Only a real read failure is an error here. Meeting the end early just gives
                // fewer bytes, or none, and the caller sees an empty line.
                if (m_file.bad()) return std::unexpected(pi_usage_cause());
                m_buffer.resize(static_cast<std::size_t>(got));
                m_at = 0;
                m_file_pos += static_cast<std::uint64_t>(got);
                if (got == 0) break;
            }
            const char* begin = m_buffer.data() + m_at;
            const std::size_t avail = m_buffer.size() - m_at;
            const void* lf = std::memchr(begin, '\n', avail);
            // The newline is taken with the line: for "ab\ncd" the newline is at 2, so 3 bytes are
            // taken and "cd" stays in the buffer for the next call.
            const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1 : avail;
            // Checked before appending, so the line never grows past the limit. The caller
            // compares the word "limit" to choose its error text, so the two must change together.
            if (line.size() + take > kPiMaxFileBytes) return std::unexpected(std::string("limit"));
            line.append(begin, take);
            m_at += take;
            if (lf) break;
        }
        m_pos += line.size();
        return line;
    }

    // The offset must be the start of a line and not lie past the limit, because next() subtracts
    // m_file_pos from m_limit without a sign. The buffer is dropped, as its bytes belong to the
    // old place.
    bool seek(std::uint64_t offset) {
        // A stream with its fail bit set refuses to seek, so flags left by an earlier read are
        // cleared first.
        m_file.clear();
        m_file.seekg(static_cast<std::streamoff>(offset));
        if (!m_file) return false;
        m_buffer.clear();
        m_at = 0;
        m_pos = m_file_pos = offset;
        return true;
    }

  private:
    std::ifstream& m_file;
    std::uint64_t m_limit;
    std::uint64_t m_pos = 0;
    std::uint64_t m_file_pos = 0;
    std::string m_buffer;
    std::size_t m_at = 0;
};

// Points into the given object, so it lives no longer than that object does. A member that is JSON
// null still gives a pointer; only a missing member or a value that is no object gives nullptr.
const PiJson* pi_usage_member(const PiJson& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool pi_usage_text_is(const PiJson& object, std::string_view key, std::string_view expected) {
    const PiJson* v = pi_usage_member(object, key);
    return v && v->is_string() && v->get_ref<const std::string&>() == expected;
}

// Walks the whole value, as the references may stand at any depth. A "sessionFile" that is not a
// string is searched like any other member. The recursion is bounded because lines nested too
// deeply are not parsed in the first place.
void collect_session_file_refs(const PiJson& value, std::vector<std::string>& out) {
    if (value.is_array()) {
        for (const auto& element : value) collect_session_file_refs(element, out);
    } else if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            if (name == "sessionFile" && member.is_string()) {
                out.push_back(member.get<std::string>());
            } else {
                collect_session_file_refs(member, out);
            }
        }
    }
}

// One reference that cannot be resolved or is not among this run's files is enough for true. An
// empty list gives false, so callers test for that themselves.
bool has_unscanned_session_ref(const std::vector<std::string>& refs, const std::set<fs::path>& canonical) {
    for (const auto& ref : refs) {
        std::error_code ec;
        const auto path = platform::canonical_path(core::text::path_from_text(ref), ec);
        if (ec || !canonical.contains(path)) return true;
    }
    return false;
}

// What a line needs besides its text. One value is made per run; each reader copies it to set
// child, and the copy made for the file gets modified_secs. The references must outlive all the
// copies. It is filled by position, so the order of the fields matters.
struct PiReadContext {
    const PiSessionUsageConfig& config;
    PiEntryConfig entry_config;
    std::optional<std::int64_t> cutoff;
    bool child = false;
    const std::set<fs::path>& canonical;
    // The file's modified time in whole seconds, handed to the entry parser along with the
    // session's start.
    std::int64_t modified_secs = 0;
};

// Strict: an entry stamped exactly at the cut-off counts as after it. Without a cut-off nothing is
// before it.
bool pi_usage_before_cutoff(const PiReadContext& ctx, std::int64_t created_at) {
    return ctx.cutoff && created_at < *ctx.cutoff;
}

// A Pi sub-agent tool result that embeds the children's messages: their usage becomes
// synthetic entries, since the children have no session files of their own.
bool pi_usage_expand_subagent(const PiReadContext& ctx, const PiJson& line, std::string_view session_id,
                              std::optional<std::int64_t> session_start, std::vector<PiUsageEntry>& out) {
    // False leaves the line to the ordinary parser, true claims it. The checks run before anything
    // is added to out, so a refused line leaves no entries behind.
    if (!pi_usage_text_is(line, "type", "message")) return false;
    const PiJson* message = pi_usage_member(line, "message");
    if (!message || !message->is_object()) return false;
    if (!pi_usage_text_is(*message, "role", "toolResult") || !pi_usage_text_is(*message, "toolName", "subagent"))
        return false;
    // A result with a usage of its own is counted as one ordinary entry; expanding it as well
    // would count the same tokens twice. Even a null usage refuses the expansion.
    if (pi_usage_member(*message, "usage")) return false;
    const PiJson* details = pi_usage_member(*message, "details");
    if (!details || !details->is_object()) return false;
    if (!pi_usage_text_is(*details, "mode", "chain") && !pi_usage_text_is(*details, "mode", "parallel") &&
        !pi_usage_text_is(*details, "mode", "single"))
        return false;
    std::vector<std::string> refs;
    collect_session_file_refs(*details, refs);
    // Any session file named in the details means that the children have logs elsewhere, so their
    // messages are not unfolded here.
    if (!refs.empty()) return false;
    const PiJson* results = pi_usage_member(*details, "results");
    if (!results || !results->is_array()) return false;

    const PiEntryIds parent =
        build_pi_entry_ids(ctx.config.id_prefix, ctx.config.hash_domain, line, "subagent", PiJson(nullptr), message);
    const PiJson* line_ts = pi_usage_member(line, "timestamp");
    const PiJson fallback_ts = line_ts ? *line_ts : PiJson(nullptr);
    std::vector<PiJson> synthetic;
    for (std::size_t i = 0; i < results->size(); ++i) {
        const PiJson& result = (*results)[i];
        if (!result.is_object()) continue;
        // Becomes true once a message of this result has a usage object, and then the result's own
        // sum is left out, as it would add the same messages again.
        bool yielded = false;
        if (const PiJson* messages = pi_usage_member(result, "messages"); messages && messages->is_array()) {
            for (std::size_t j = 0; j < messages->size(); ++j) {
                const PiJson& m = (*messages)[j];
                if (!m.is_object() || !pi_usage_text_is(m, "role", "assistant")) continue;
                const PiJson* usage = pi_usage_member(m, "usage");
                if (!usage || !usage->is_object()) continue;
                const PiJson* ts = pi_usage_member(m, "timestamp");
                PiJson s = PiJson::object();
                s["type"] = "message";
                // The id is built from the parent's request id and the two positions, such as
                // "<parent>:result:0:message:2". The index j counts every message, not only the
                // assistant's, so an id does not depend on which messages were passed over.
                s["id"] = parent.request_id + ":result:" + std::to_string(i) + ":message:" + std::to_string(j);
                s["timestamp"] = ts ? *ts : fallback_ts;
                s["message"] = m;
                synthetic.push_back(std::move(s));
                yielded = true;
            }
        }
        const PiJson* usage = pi_usage_member(result, "usage");
        if (yielded || !usage || !usage->is_object()) continue;
        PiJson copied = *usage;
        const PiJson* own_cost = pi_usage_member(*usage, "cost");
        // The result's cost is moved under "total": a cost of 0.02 becomes {"total": 0.02}, and a
        // missing one becomes {"total": null}. The copy is changed, not the line itself.
        copied["cost"] = PiJson{{"total", own_cost ? *own_cost : PiJson(nullptr)}};
        const auto or_null = [&](const char* key) {
            const PiJson* v = pi_usage_member(result, key);
            return v ? *v : PiJson(nullptr);
        };
        PiJson s = PiJson::object();
        s["type"] = "message";
        // Only one aggregate can arise for a result, so its position is enough to tell it from the
        // others.
        s["id"] = parent.request_id + ":result:" + std::to_string(i) + ":aggregate";
        s["timestamp"] = fallback_ts;
        // The sum is dressed as an assistant message so that the one entry parser handles it like
        // a logged line; missing members are given as null.
        s["message"] = PiJson{{"role", "assistant"},
                              {"model", or_null("model")},
                              {"stopReason", or_null("stopReason")},
                              {"errorMessage", or_null("errorMessage")},
                              {"usage", std::move(copied)}};
        synthetic.push_back(std::move(s));
    }
    for (const auto& s : synthetic) {
        auto entry = parse_pi_usage_entry(ctx.entry_config, s, session_id, session_start, ctx.modified_secs);
        if (!entry) continue;
        // Only sub-sessions lose their early entries; a parent keeps those unfolded from its
        // results.
        if (ctx.child && pi_usage_before_cutoff(ctx, entry->created_at)) continue;
        out.push_back(std::move(*entry));
    }
    // True even if no entry came out, so that the caller does not parse the same line a second
    // time.
    return true;
}

// Turns one line after the header into no entry, one, or several when a sub-agent result is
// unfolded. Lines the parser does not take for usage are dropped silently.
void pi_usage_take_line(const PiReadContext& ctx, const PiJson& line, std::string_view session_id,
                        std::optional<std::int64_t> session_start, std::vector<PiUsageEntry>& out) {
    if (ctx.config.native_pi && pi_usage_expand_subagent(ctx, line, session_id, session_start, out)) return;
    auto entry = parse_pi_usage_entry(ctx.entry_config, line, session_id, session_start, ctx.modified_secs);
    if (!entry) return;
    const bool early = pi_usage_before_cutoff(ctx, entry->created_at);
    if (ctx.child && early) return;
    // An early parent result skips the duplicate check, because the children's entries from that
    // time are dropped from their own files. With a cut-off of 1000, work at 900 is counted
    // through the parent and work at 1100 through the child's file.
    if (!early && pi_usage_text_is(line, "type", "message")) {
        // A parent's tool result whose children were all logged in files of their own would
        // count their usage a second time.
        const PiJson* message = pi_usage_member(line, "message");
        const PiJson* details = message ? pi_usage_member(*message, "details") : nullptr;
        if (details && pi_usage_text_is(*message, "role", "toolResult") && pi_usage_member(*message, "usage")) {
            std::vector<std::string> refs;
            collect_session_file_refs(*details, refs);
            // Dropped only if every named file is in this run's list. A single unknown file keeps
            // the parent's entry, since that child's usage would otherwise be counted nowhere.
            if (!refs.empty() && !has_unscanned_session_ref(refs, ctx.canonical)) return;
        }
    }
    out.push_back(std::move(*entry));
}

// The new entries of one reading. lines counts from the start of the file even when reading
// resumed in the middle, and deferred says that an unfinished last line was left for later.
struct PiFileRead {
    std::vector<PiUsageEntry> entries;
    std::int64_t lines = 0;
    bool deferred = false;
};

std::string pi_usage_name(const PiSessionUsageConfig& c) { return std::string(c.display_name); }

// Reads line by line: first it looks for the header, then, when resuming, jumps to the old end,
// then hands each valid line on. The header is read on every run, since the entries need its id
// and start time.
Result<PiFileRead> pi_usage_read_file(const PiReadContext& ctx, const fs::path& path, const PiFileState& state,
                                      std::optional<PiStoredState> resume) {
    const std::string name = pi_usage_name(ctx.config);
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::unexpected(AppError::config("无法打开 " + name + " 会话文件: " + pi_usage_cause()));
    PiLineReader reader(file, state.size);
    PiFileRead read;
    const std::int64_t resume_lines = resume ? resume->lines : 0;
    std::optional<std::string> session_id;
    std::optional<std::int64_t> session_start;
    for (;;) {
        if (reader.position() >= state.size) {
            // Reached when the file is empty or holds only blank, malformed or title lines. The
            // error keeps a cursor from being saved, so the file is tried again on the next run.
            if (!session_id) return std::unexpected(AppError::config(name + " 会话没有有效 header"));
            break;
        }
        auto got = reader.next();
        if (!got) {
            if (got.error() == "limit") return std::unexpected(AppError::config(name + " 会话文件读取时超过安全上限"));
            return std::unexpected(AppError::config("无法读取 " + name + " 会话文件: " + got.error()));
        }
        // No line although the recorded size is not reached: the file became shorter while it was
        // read.
        if (got->empty()) return std::unexpected(AppError::config(name + " 会话文件在读取期间被截断"));
        const bool newline = got->back() == '\n';
        const std::string_view trimmed = core::text::trim_white_space(*got);
        PiJson line;
        bool valid = false;
        // The nesting is measured on the text before parsing, so a line nested too deeply never
        // reaches the parser and counts as malformed.
        if (!trimmed.empty() && json_nesting_within(trimmed)) {
            // With exceptions off, a malformed line gives a discarded value, so one bad line does
            // not end the reading of the file.
            line = PiJson::parse(trimmed, nullptr, false);
            valid = !line.is_discarded();
        }
        if (!trimmed.empty() && !valid && !newline) {
            // The writer is still on this line.
            read.deferred = true;
            break;
        }
        // Blank and malformed lines count too, so that the number saved in the cursor is a true
        // line position. A last line that is valid but has no newline is taken and counted as
        // well.
        if (++read.lines > kPiMaxLines)
            return std::unexpected(AppError::config(name + " 会话超过 " + "500000" + " 条 entry 安全上限"));
        // Passes over lines already imported when no jump was made. After a jump the count starts
        // at the old total, so the first new line is already beyond it.
        if (session_id && read.lines <= resume_lines) continue;
        if (!valid) {
            if (!newline) {
                read.deferred = true;
                break;
            }
            // A complete but malformed line will not get better by waiting, so it is passed over,
            // while one without its newline ends the reading.
            continue;
        }
        if (!session_id) {
            if (ctx.config.skip_title_lines && pi_usage_text_is(line, "type", "title")) continue;
            // Malformed lines may precede the header, but the first line that parses must be it,
            // apart from title lines where the client allows them.
            if (!pi_usage_text_is(line, "type", "session"))
                return std::unexpected(AppError::config(name + " 会话的首条有效 JSON 不是 session header"));
            const PiJson* id = pi_usage_member(line, "id");
            if (!id || !id->is_string() || !is_valid_session_id(id->get_ref<const std::string&>()))
                return std::unexpected(AppError::config(name + " 会话 header 缺少 id"));
            session_id = id->get<std::string>();
            if (const PiJson* ts = pi_usage_member(line, "timestamp"))
                if (auto ms = pi_time_ms(*ts)) session_start = *ms / 1000;
            // For a header of 200 bytes and a stored state of 5000 bytes and 40 lines, reading
            // goes on at byte 5000 and the next line is number 41. The test keeps the jump from
            // going backwards over the header.
            if (resume && resume->size >= reader.position()) {
                if (!reader.seek(resume->size))
                    return std::unexpected(AppError::config("无法定位 " + name + " 会话增量边界: " + pi_usage_cause()));
                read.lines = resume->lines;
            }
            continue;
        }
        pi_usage_take_line(ctx, line, *session_id, session_start, read.entries);
    }
    return read;
}

struct PiFileCounts {
    std::uint32_t imported = 0, skipped = 0;
};

// The client's rows, worded with its display name: an entry is known by its request id or its
// semantic id in the client's ledger.
struct PiRowSource {
    explicit PiRowSource(const PiSessionUsageConfig& config)
        : name(pi_usage_name(config)), query_failure("查询 " + name + " 用量去重账本失败: "),
          ledger_failure("写入 " + name + " 用量去重账本失败: "), insert_failure("插入 " + name + " 会话用量失败: "),
          begin_failure("启动 " + name + " 用量导入事务失败: "),
          commit_failure("提交 " + name + " 用量导入事务失败: "), rows{.app_type = config.app_type,
                                                                       .data_source = config.data_source,
                                                                       .dedup =
                                                                           database::SessionRowDedup::ledger_semantic,
                                                                       .input_token_semantics = 2,
                                                                       .insert_failure = insert_failure,
                                                                       .ledger_failure = ledger_failure,
                                                                       .ledger_query_failure = query_failure,
                                                                       .begin_failure = begin_failure,
                                                                       .commit_failure = commit_failure} {}
    PiRowSource(const PiRowSource&) = delete;
    PiRowSource& operator=(const PiRowSource&) = delete;

    // The order is needed: members are initialised as declared, the texts are built from name, and
    // rows is built from the texts.
    std::string name, query_failure, ledger_failure, insert_failure, begin_failure, commit_failure;
    database::SessionRowSource rows;
};

database::SessionRow pi_usage_row(const PiUsageEntry& entry) {
    database::SessionRow row;
    row.request_id = entry.request_id;
    row.provider_id = entry.provider_id;
    row.model = entry.model;
    row.request_model = entry.request_model;
    row.pricing_model = entry.model;
    row.counts = {entry.input, entry.output, entry.cache_read, entry.cache_write, 0};
    // The costs the session logged stand; without them the model is priced.
    if (auto logged = effective_logged_cost(entry.logged))
        row.cost = database::SessionRowCosts{logged->input.to_string(), logged->output.to_string(),
                                             logged->cache_read.to_string(), logged->cache_write.to_string(),
                                             logged->total.to_string()};
    row.latency_ms = entry.latency_ms;
    row.status_code = entry.status_code;
    row.error_message = entry.error_text;
    row.session_id = entry.session_id;
    row.created_at = entry.created_at;
    row.semantic_id = entry.semantic_id;
    row.has_entry_id = entry.has_entry_id;
    return row;
}

// Rows and cursor go through one writer and are committed together at the end. A failure on the
// way returns before the commit, so the cursor does not get ahead of the rows. A reading without
// entries still saves its cursor.
Result<PiFileCounts> pi_usage_write_file(database::DatabaseHandle& db, database::SessionRowPrices& prices,
                                         const PiSessionUsageConfig& config, const std::string& key,
                                         const PiFileState& state, const PiFileRead& read) {
    // Declared before the writer, so it is destroyed after it.
    const PiRowSource source(config);
    auto writer = TRY(database::SessionRowWriter::begin(db, source.rows, prices));
    for (const auto& entry : read.entries) (void)TRY(writer.add(pi_usage_row(entry)));
    // The packed state describes the file as examined, so an unchanged file is passed over
    // next time and a half-written last line is read again once the file changes.
    // It stands in the cursor's last_synced_at; the line-count cursor leaves no byte offset.
    TRY_VOID(writer.save_cursor({.key = key,
                                 .last_modified = state.modified_ns,
                                 .last_line_offset = read.lines,
                                 .last_synced_at = pack_pi_file_state(config.native_pi, state.ends_with_newline,
                                                                      state.size, state.fingerprint)}));
    const SessionSyncResult counts = TRY(writer.commit());
    return PiFileCounts{counts.imported, counts.skipped};
}

struct PiFileOutcome {
    PiFileCounts counts;
    bool deferred = false;
};

// A file read and ready to be written: its state now and its new entries.
struct PiFileWork {
    PiFileState state;
    PiFileRead read;
};
// What a reader makes of one file: an outcome already (unchanged), or the work to write.
using PiPrepared = std::variant<PiFileOutcome, PiFileWork>;

// Everything before the writing; touches no database, so files are read side by side.
Result<PiPrepared> pi_usage_prepare_file(const PiReadContext& ctx, const fs::path& path, const SyncCursor* cursor) {
    const PiSessionUsageConfig& config = ctx.config;
    const std::string name = pi_usage_name(config);
    std::error_code ec;
    const auto status = platform::entry_status(path, ec);
    if (ec) return std::unexpected(AppError::config("无法读取 " + name + " 会话文件元数据: " + ec.message()));
    // Only regular files: opening a pipe named like a session would wait for a writer forever.
    if (!fs::is_regular_file(status) || path.extension() != ".jsonl")
        return std::unexpected(AppError::config(name + " 会话路径不是普通 JSONL 文件"));
    const auto size = fs::file_size(path, ec);
    // A successful last_write_time clears ec, so it is not called after file_size has failed; else
    // that failure would be lost.
    const auto modified = ec ? fs::file_time_type{} : fs::last_write_time(path, ec);
    if (ec) return std::unexpected(AppError::config("无法读取 " + name + " 会话文件元数据: " + ec.message()));
    if (size > kPiMaxFileBytes)
        return std::unexpected(AppError::config(name + " 会话文件超过 " + "134217728" + " 字节安全上限"));

    PiFileState state;
    state.modified_ns = database::modified_nanos(modified);
    state.size = size;
    // Even a file whose time and size are those of its cursor has its tail read: a file
    // rewritten within the clock's resolution, or with its time put back, keeps both.
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) return std::unexpected(AppError::config("无法打开 " + name + " 会话文件: " + pi_usage_cause()));
        auto tail =
            pi_usage_read_range(file, size, static_cast<std::size_t>(std::min<std::uint64_t>(size, kPiTailBytes)));
        if (!tail) return std::unexpected(AppError::config("无法读取 " + name + " 会话文件尾部: " + tail.error()));
        state.fingerprint = pi_tail_fingerprint(*tail);
        state.ends_with_newline = !tail->empty() && tail->back() == '\n';
    }

    std::optional<PiStoredState> resume;
    if (cursor) {
        if (auto stored = pi_usage_stored_state(*cursor, config.native_pi)) {
            // All four must agree. The outcome is then empty, and no cursor is written, as it
            // would be the same. A file left with an unfinished line is also passed over here
            // until it changes.
            if (stored->fingerprint == state.fingerprint && stored->modified_ns == state.modified_ns &&
                stored->size == state.size && stored->ends_with_newline == state.ends_with_newline)
                return PiPrepared{PiFileOutcome{}};
            // Resuming needs the old end to be the end of a line and the file to have grown. With
            // an old size of 10000, bytes 5904 to 9999 are hashed and must still give the stored
            // fingerprint. A file that shrank, kept its size with a new time, or changed there is
            // read from its start.
            if (stored->ends_with_newline && state.size > stored->size) {
                std::ifstream file(path, std::ios::binary);
                if (!file)
                    return std::unexpected(AppError::config("无法打开 " + name + " 会话文件: " + pi_usage_cause()));
                auto old_tail = pi_usage_read_range(
                    file, stored->size, static_cast<std::size_t>(std::min<std::uint64_t>(stored->size, kPiTailBytes)));
                if (!old_tail)
                    return std::unexpected(AppError::config("无法校验 " + name + " 会话追加边界: " + old_tail.error()));
                if (pi_tail_fingerprint(*old_tail) == stored->fingerprint) resume = stored;
            }
        }
    }

    // The given context is shared by the readers, so the time of this file goes into a copy.
    PiReadContext file_ctx = ctx;
    file_ctx.modified_secs = state.modified_ns / 1'000'000'000;
    return PiFileWork{state, TRY(pi_usage_read_file(file_ctx, path, state, resume))};
}

Result<PiFileOutcome> pi_usage_write_prepared(database::DatabaseHandle& db, database::SessionRowPrices& prices,
                                              const PiSessionUsageConfig& config, const fs::path& path,
                                              const PiFileWork& work) {
    return PiFileOutcome{
        TRY(pi_usage_write_file(db, prices, config, core::text::path_to_utf8(path), work.state, work.read)),
        work.read.deferred};
}

// The cutoff before which child sessions do not count and parent results do; written once.
Result<std::int64_t> pi_usage_child_cutoff(database::DatabaseHandle& db, std::string_view key,
                                           const std::string& name) {
    const std::int64_t now = pi_usage_now_secs();
    // A cursor row: no request-log index is needed for it.
    auto lock = TRY(db.lock_unindexed());
    auto inserted = database::insert_stamp_cursor(lock.conn(), key, now);
    if (!inserted)
        return std::unexpected(database::db_error("写入 " + name + " 子会话起算时间失败: ", inserted.error()));
    return now;
}

// The sub-session cut-off of this run: its cursor when one was written before, else written
// now; none for a client without sub-sessions. The error is the text the result reports.
std::expected<std::optional<std::int64_t>, std::string> pi_usage_run_cutoff(database::DatabaseHandle& db,
                                                                            const PiSessionUsageConfig& config,
                                                                            const database::SyncCursorMap& cursors,
                                                                            const std::string& name) {
    if (!config.child_cutoff_key) return std::optional<std::int64_t>();
    // Here last_synced_at is a plain time in seconds, not a packed file state as in the files'
    // cursors.
    auto found = cursors.find(std::string(*config.child_cutoff_key));
    if (found != cursors.end()) return std::optional<std::int64_t>(found->second.last_synced_at);
    auto written = pi_usage_child_cutoff(db, *config.child_cutoff_key, name);
    if (!written) return std::unexpected("记录 " + name + " 子会话起算时间失败: " + written.error().display());
    return std::optional<std::int64_t>(*written);
}

// A file whose path cannot be resolved is left out. A reference to it then counts as not scanned,
// which keeps the parent's entry.
std::set<fs::path> pi_usage_canonical_files(const std::vector<fs::path>& files) {
    std::set<fs::path> canonical;
    for (const auto& p : files) {
        std::error_code ec;
        auto c = platform::canonical_path(p, ec);
        if (!ec) canonical.insert(std::move(c));
    }
    return canonical;
}

// 1 for a file lying inside the folder of another listed session (its stem), a sub-session.
std::vector<char> pi_usage_child_flags(const std::vector<fs::path>& files) {
    std::set<fs::path> stems;
    for (const auto& p : files) stems.insert(fs::path(p).replace_extension());
    std::vector<char> child(files.size(), 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (fs::path dir = files[i].parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (stems.contains(dir)) {
                child[i] = 1;
                break;
            }
            // The parent of a root folder is that folder itself, so without this test the walk
            // would not end.
            if (dir == dir.parent_path()) break;
        }
    }
    return child;
}

// What one read file comes to: its read error, the outcome its reader settled, or the write
// of what it read.
Result<PiFileOutcome> pi_usage_file_outcome(database::DatabaseHandle& db, database::SessionRowPrices& prices,
                                            const PiSessionUsageConfig& config, const fs::path& path,
                                            const std::optional<Result<PiPrepared>>& prepared) {
    // The outer optional is empty when no reader filled the slot; the inner result holds the
    // reading error. Neither case reaches the database.
    if (!prepared) return std::unexpected(AppError::message("session usage file not read"));
    if (!*prepared) return std::unexpected(prepared->error());
    if (auto* done = std::get_if<PiFileOutcome>(&**prepared)) return *done;
    return pi_usage_write_prepared(db, prices, config, path, std::get<PiFileWork>(**prepared));
}

} // namespace

// The first four bytes of the digest, highest first: 12 34 56 78 in hex gives 0x12345678. The
// label is hashed ahead of the tail; changing it would make the stored fingerprints differ, and
// the files would be read from their start.
std::uint32_t pi_tail_fingerprint(std::string_view tail) {
    PiHasher hasher;
    hash_length_prefixed(hasher, "pi-session-tail-v1");
    hash_length_prefixed(hasher, tail);
    const auto digest = hasher.finish();
    return (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) | (std::uint32_t{digest[2]} << 8) |
           std::uint32_t{digest[3]};
}

// Bits 63 to 61 tell the kind, bit 60 the final newline, bits 59 to 32 the size and the rest the
// fingerprint. Native Pi with a final newline, 4096 bytes and 0xDEADBEEF gives 0xF0001000DEADBEEF.
// pi_usage_stored_state must follow any change. Bit 63 makes the stored number negative.
std::int64_t pack_pi_file_state(bool native_pi, bool ends_with_newline, std::uint64_t size, std::uint32_t fingerprint) {
    std::uint64_t packed = (std::uint64_t{1} << 63) | (std::uint64_t{1} << 61);
    if (native_pi) packed |= std::uint64_t{1} << 62;
    if (ends_with_newline) packed |= std::uint64_t{1} << 60;
    packed |= (size & ((std::uint64_t{1} << 28) - 1)) << 32;
    packed |= fingerprint;
    return static_cast<std::int64_t>(packed);
}

// Errors are gathered in the result rather than returned. If the cursors or the cut-off cannot be
// had, no file is read, because neither the resume points nor the rule for sub-sessions would be
// known.
SessionSyncResult import_pi_session_files(database::DatabaseHandle& db, const PiSessionUsageConfig& config,
                                          const std::vector<fs::path>& files) {
    SessionSyncResult result;
    database::bump(result.files_scanned, files.size());
    const std::string name = pi_usage_name(config);
    // Only the cursors this run asks for: its files' and the sub-session cut-off's.
    std::vector<std::string> keys;
    keys.reserve(files.size() + 1);
    // The same text form of the path is used for loading, looking up and saving cursors; a
    // different one would find none and read every file whole.
    for (const auto& p : files) keys.push_back(core::text::path_to_utf8(p));
    if (config.child_cutoff_key) keys.emplace_back(*config.child_cutoff_key);
    auto cursors = database::load_sync_cursors(db, keys);
    if (!cursors) {
        result.errors.push_back("预取同步游标失败: " + cursors.error().display());
        return result;
    }
    auto cutoff = pi_usage_run_cutoff(db, config, *cursors, name);
    if (!cutoff) {
        result.errors.push_back(std::move(cutoff.error()));
        return result;
    }
    const std::set<fs::path> canonical = pi_usage_canonical_files(files);
    PiReadContext ctx{
        config,
        {config.provider_id, config.id_prefix, config.hash_domain, config.display_name, config.count_model_usage},
        *cutoff,
        false,
        canonical,
        0};
    const std::vector<char> child = pi_usage_child_flags(files);
    const auto cursor_of = [&](const fs::path& path) -> const SyncCursor* {
        auto found = cursors->find(core::text::path_to_utf8(path));
        return found == cursors->end() ? nullptr : &found->second;
    };
    // The files are read by the import's readers ahead of this thread, which writes them in
    // list order.
    std::vector<std::optional<Result<PiPrepared>>> prepared(files.size());
    database::SessionRowPrices prices;
    UsageReadList reading(std::vector<std::uint64_t>(files.size(), 1), [&](std::size_t i) {
        PiReadContext file_ctx = ctx;
        file_ctx.child = child[i] != 0;
        prepared[i] = pi_usage_prepare_file(file_ctx, files[i], cursor_of(files[i]));
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path& path = files[i];
        const std::string key = core::text::path_to_utf8(path);
        // The slot may be looked at only after this wait, since until then a reader may be writing
        // it.
        reading.wait(i);
        Result<PiFileOutcome> outcome = pi_usage_file_outcome(db, prices, config, path, prepared[i]);
        // The parsed entries are freed before the slot is given back, so finished files do not
        // pile up in memory during a long import.
        prepared[i].reset();
        reading.release(i);
        if (!outcome) {
            const std::string text = key + ": " + outcome.error().display();
            pi_usage_log()->warn("[{}-SYNC] 会话文件解析失败: {}", name, text);
            result.errors.push_back(text);
            // Nothing is saved for the failed file, and its error does not keep the later files
            // from being imported.
            continue;
        }
        SessionSyncResult own;
        own.imported = outcome->counts.imported;
        own.skipped = outcome->counts.skipped;
        own.deferred_files = outcome->deferred ? 1 : 0;
        database::merge_sync_counts(result, own);
    }
    if (result.imported != 0)
        pi_usage_log()->info("[{}-SYNC] 同步完成: 导入 {} 条, 跳过 {} 条, 扫描 {} 个文件", name, result.imported,
                             result.skipped, result.files_scanned);
    return result;
}

// Only a failed listing is returned as an error; failures after it stand in the result's error
// list, so a caller has to look at both.
Result<SessionSyncResult> import_pi_session_usage(database::DatabaseHandle& db, const PiSessionUsageConfig& config) {
    auto files = config.list_session_files();
    if (!files)
        return std::unexpected(
            AppError::config("无法发现 " + std::string(config.display_name) + " 会话: " + files.error()));
    return import_pi_session_files(db, config, *files);
}

} // namespace quvix::clients::shared::pi_family
