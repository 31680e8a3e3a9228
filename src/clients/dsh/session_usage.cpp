/*
 * Walks a folder of session logs, decodes what was appended to each since the last run and turns
 * responses with token counts into database rows. A stored cursor gives the start offset,
 * read_dsh_log_chunk returns complete lines or frames from there, ds_parse makes entries, and
 * ds_write_entries saves them with the new cursor. The map of step starts crosses runs: it is
 * restored before parsing resumes and stored again afterwards, so offset and map must describe the
 * same point in the log. A fault in one log is recorded and the walk goes on.
 */
#include "clients/dsh/session_usage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "clients/dsh/paths.h"
#include "database/session_rows.h"
#include "network/hmac.h"

namespace quvix::clients::dsh {

namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;
using DsJson = nlohmann::ordered_json;

constexpr std::uint32_t kZstdMagic = 0xFD2FB528;
// Stands in for a missing turn or step number, so records without them share one key instead of
// being dropped.
constexpr std::uint64_t kNoStep = std::numeric_limits<std::uint64_t>::max();
// A frame that claims to decode to more than this is refused rather than held in memory.
constexpr std::size_t kMaxFrameOutput = 256U << 20;

using StepKey = std::pair<std::uint64_t, std::uint64_t>; // turn, step
using PendingStarts = std::map<StepKey, std::int64_t>;

// One response on its way to a row. time is in Unix milliseconds; latency_ms stays 0 when no
// usable step start was found, and first_token_ms is set only beside a nonzero latency.
struct DshUsageEntry {
    std::string request_id;
    std::string model;
    database::TokenCounts counts;
    std::int64_t latency_ms = 0;
    std::optional<std::int64_t> first_token_ms;
    std::int64_t time = 0;
    bool account = false;
};

// The name decides, not the content: "session.v2.jsonl.zstd" has the extension ".zstd",
// "session.v2.jsonl" does not.
bool ds_is_zstd(const fs::path& log) { return log.extension() == ".zstd"; }

// Reads the lowest byte first whatever the machine's byte order, so the bytes 28 B5 2F FD give
// 0xFD2FB528. The caller must have four bytes at p.
std::uint32_t ds_le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Decodes exactly one frame with a context of its own, so nothing carries over from an earlier
// frame. file_offset is used only to name the place in an error.
Result<std::string> ds_decompress_frame(const fs::path& log, std::string_view frame, std::int64_t file_offset) {
    const auto fail = [&](std::string_view why) {
        return std::unexpected(AppError::message("解压 DSH 会话日志帧失败（" + path_display(log.native()) + " 第 " +
                                                 std::to_string(file_offset) + " 字节处）: " + std::string(why)));
    };
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!ctx) return fail("out of memory");
    std::string out;
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    for (;;) {
        ZSTD_outBuffer sink{buffer.data(), buffer.size(), 0};
        const std::size_t rc = ZSTD_decompressStream(ctx.get(), &sink, &in);
        if (ZSTD_isError(rc)) return fail(ZSTD_getErrorName(rc));
        out.append(buffer.data(), sink.pos);
        // Checked after each piece, so the text can pass the limit by at most one buffer before
        // the frame is refused.
        if (out.size() > kMaxFrameOutput) return fail("decoded frame too large");
        if (rc == 0) return out;
        // The input is used up and the decoder still had room to write, so no further call could
        // bring more. Without this check a cut frame would loop forever.
        if (in.pos == in.size && sink.pos < sink.size) return fail("truncated frame");
    }
}

std::expected<std::string, IoError> ds_read_from(const fs::path& log, std::int64_t start) {
    // Binary mode keeps offsets equal to file bytes; a text-mode read on Windows would translate
    // line ends and shift the stored positions.
    std::ifstream file(log, std::ios::binary);
    if (!file) return std::unexpected(IoError::from_errno(errno));
    if (start > 0) {
        file.seekg(start);
        if (!file) return std::unexpected(IoError::from_errno(errno));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        file.read(buffer, sizeof buffer);
        // A short read at the end sets the eof and fail bits but not bad, so only bad counts as an
        // error and the last partial buffer is still appended below.
        if (file.bad()) return std::unexpected(IoError::from_errno(errno));
        bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (file.eof() || file.gcount() == 0) break;
    }
    return bytes;
}

// Gives a value only for a non-negative whole number. The JSON library keeps signed and unsigned
// integers apart, so both kinds are checked; 3.0 is a float and gives nothing.
std::optional<std::uint64_t> ds_unsigned(const DsJson& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto v = it->get<std::int64_t>();
    return v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
}

// The signed counterpart of ds_unsigned: an unsigned value above the int64 maximum gives nothing
// rather than wrapping to a negative time.
std::optional<std::int64_t> ds_signed(const DsJson& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return it->get<std::int64_t>();
}

// A missing or unusable count is 0, and one too large for 32 bits is held at the maximum:
// 5,000,000,000 becomes 4,294,967,295 instead of wrapping to 705,032,704.
std::uint32_t ds_count(const DsJson& usage, const char* key) {
    const auto v = ds_unsigned(usage, key);
    if (!v) return 0;
    return *v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(*v);
}

StepKey ds_step_key(const DsJson& data) {
    return {ds_unsigned(data, "turn").value_or(kNoStep), ds_unsigned(data, "step").value_or(kNoStep)};
}

// Asks contains first because at() throws on a path that does not exist. The result points into
// root and lives only as long as it does.
const DsJson* ds_pointer(const DsJson& root, const char* pointer) {
    const DsJson::json_pointer ptr(pointer);
    if (!root.contains(ptr)) return nullptr;
    return &root.at(ptr);
}

// Builds an entry from one assistant message and uses up the step start that belongs to it.
// Missing or wrongly typed fields fall back to defaults; only a response without any token count
// gives nothing.
std::optional<DshUsageEntry> ds_response(const DsJson& record, std::int64_t time, PendingStarts& starts) {
    // data and usage may be bound to this object, so it has to outlive both.
    const DsJson empty = DsJson::object();
    auto data_it = record.find("data");
    const DsJson& data = data_it != record.end() && data_it->is_object() ? *data_it : empty;
    auto usage_it = data.find("usage");
    const DsJson& usage = usage_it != data.end() && usage_it->is_object() ? *usage_it : empty;
    DshUsageEntry entry;
    entry.counts.input = ds_count(usage, "inputTokens");
    entry.counts.output = ds_count(usage, "outputTokens");
    entry.counts.cache_read = ds_count(usage, "cacheReadTokens");
    entry.counts.cache_creation = ds_count(usage, "cacheWriteTokens");
    // Returning here leaves the step's start in the map, so a later response of the same step that
    // does carry counts can still be timed.
    if (entry.counts.input == 0 && entry.counts.output == 0 && entry.counts.cache_read == 0 &&
        entry.counts.cache_creation == 0)
        return std::nullopt;
    entry.time = time;

    entry.model = "unknown";
    auto message = data.find("message");
    std::string message_id;
    if (message != data.end()) {
        if (auto id = message->is_object() ? message->find("id") : message->end();
            message->is_object() && id != message->end() && id->is_string())
            message_id = id->get<std::string>();
        if (message->is_object()) {
            if (const DsJson* model = ds_pointer(*message, "/source/model");
                model != nullptr && model->is_string() && !model->get_ref<const std::string&>().empty())
                entry.model = model->get<std::string>();
            if (const DsJson* provider = ds_pointer(*message, "/source/provider");
                provider != nullptr && provider->is_string())
                entry.account = provider->get_ref<const std::string&>() == "deepseek-account";
        }
    }
    // The id must come out the same whenever the line is read again, since the ledger finds
    // duplicates by it. Without a message id the hash of the whole record serves; the ordered JSON
    // type keeps the keys in file order, so equal lines hash alike.
    entry.request_id = "dsh:" + (message_id.empty() ? network::sha256_hex(record.dump()) : message_id);

    const StepKey key = ds_step_key(data);
    if (auto start = starts.find(key); start != starts.end()) {
        const std::int64_t begun = start->second;
        // Both times are Unix milliseconds; a difference that overflows is no latency.
        std::int64_t latency = 0;
        // Only 100 ms to one hour, both included, is taken as a latency. A start at 1,000 and a
        // response at 3,500 give 2,500; a response at 1,050 gives 50, which is dropped and leaves
        // 0.
        if (!__builtin_sub_overflow(time, begun, &latency) && latency >= 100 && latency <= 3'600'000)
            entry.latency_ms = latency;
        if (entry.latency_ms > 0)
            if (auto stream = data.find("stream"); stream != data.end() && stream->is_array()) {
                // The stream is not assumed to be in time order, so the smallest time found under
                // either key wins. With a start at 1,000, a response at 3,500 and events at 1,400
                // and 1,300, the first token came after 300 ms.
                std::optional<std::int64_t> earliest;
                for (const DsJson& event : *stream)
                    for (const char* k : {"time", "time0"})
                        if (auto t = ds_signed(event, k); t && (!earliest || *t < *earliest)) earliest = t;
                std::int64_t first = 0;
                if (earliest && !__builtin_sub_overflow(*earliest, begun, &first) && first > 0 &&
                    first <= entry.latency_ms)
                    entry.first_token_ms = first;
            }
        // A start serves one response. A second response of the same step finds none and keeps
        // latency 0, and the stored state does not grow with finished steps.
        starts.erase(start);
    }
    return entry;
}

// Goes through the records in log order, which matters because a start must be in the map before
// its response is met. Blank lines, broken JSON and other record types are passed over without
// failing the log.
void ds_parse(std::string_view bytes, PendingStarts& starts, std::vector<DshUsageEntry>& entries) {
    while (!bytes.empty()) {
        const auto lf = bytes.find('\n');
        const std::string_view line = bytes.substr(0, lf);
        bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
        if (line.find_first_not_of(" \t\n\f\r") == std::string_view::npos) continue;
        DsJson record = DsJson::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object()) continue;
        auto type = record.find("type");
        if (type == record.end() || !type->is_string()) continue;
        const std::string& kind = type->get_ref<const std::string&>();
        const auto time = ds_signed(record, "time");
        if (kind == "step/start") {
            if (!time) continue;
            auto data = record.find("data");
            // A repeated start for the same step replaces the earlier time. Data that is absent or
            // no object gives the key made of two kNoStep values.
            starts[ds_step_key(data != record.end() ? *data : DsJson())] = *time;
        } else if (kind == "assistant/message") {
            if (!time) continue;
            if (auto entry = ds_response(record, *time, starts)) entries.push_back(std::move(*entry));
        }
    }
}

// Reads back what ds_state_text wrote, for example [[[1,2],5000]] for turn 1, step 2 started at
// 5000. Anything of another shape is an error, which stops the import of that log before a row is
// written.
Result<PendingStarts> ds_parse_state(std::string_view text) {
    DsJson state = DsJson::parse(text, nullptr, false);
    const auto invalid = [](std::string_view why) {
        return std::unexpected(AppError::config("Invalid DSH session parser state: " + std::string(why)));
    };
    if (state.is_discarded()) return invalid("not JSON");
    if (!state.is_array()) return invalid("expected an array");
    PendingStarts starts;
    for (const DsJson& entry : state) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_array() || entry[0].size() != 2 ||
            !entry[0][0].is_number_unsigned() || !entry[0][1].is_number_unsigned() || !entry[1].is_number_integer())
            return invalid("expected [[turn, step], time] entries");
        // The JSON library would convert a larger unsigned value to int64 without complaint and
        // give a negative time.
        if (entry[1].is_number_unsigned() &&
            entry[1].get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return invalid("time out of range");
        starts[{entry[0][0].get<std::uint64_t>(), entry[0][1].get<std::uint64_t>()}] = entry[1].get<std::int64_t>();
    }
    return starts;
}

std::string ds_state_text(const PendingStarts& starts) {
    DsJson out = DsJson::array();
    for (const auto& [key, time] : starts) out.push_back(DsJson::array({DsJson::array({key.first, key.second}), time}));
    return out.dump();
}

// The position to store for one log. byte_offset is where the next read resumes and state holds
// the starts still open at that offset; mtime and size describe the file as seen before it was
// read.
struct DsCursorWrite {
    std::string key;
    std::int64_t mtime = 0;
    std::int64_t size = 0;
    std::int64_t byte_offset = 0;
    std::string state;
};

// A response is known by its request id in the client's ledger. A model the pricing table
// does not know is priced by the name after its provider prefix.
constexpr database::SessionRowSource kDshRows{.app_type = "dsh",
                                              .data_source = "dsh_session",
                                              .dedup = database::SessionRowDedup::ledger,
                                              .cost_multiplier = "1",
                                              .input_token_semantics = 2,
                                              .price_after_colon = true};

// Hands the rows and the cursor to one writer and commits last. A failing add or cursor save
// returns before the commit, so the cursor is not committed ahead of the rows it covers.
Result<SessionSyncResult> ds_write_entries(database::DatabaseHandle& db, database::SessionRowPrices& prices,
                                           const std::vector<DshUsageEntry>& entries, const std::string& session_id,
                                           const DsCursorWrite& cursor) {
    auto writer = TRY(database::SessionRowWriter::begin(db, kDshRows, prices));
    for (const DshUsageEntry& entry : entries) {
        database::SessionRow row;
        row.request_id = entry.request_id;
        row.provider_id = entry.account ? "_dsh_account_session" : "_dsh_session";
        if (entry.account) row.provider_type = "dsh_account_session";
        row.model = entry.model;
        row.counts = entry.counts;
        row.latency_ms = entry.latency_ms;
        row.first_token_ms = entry.first_token_ms;
        row.session_id = session_id;
        // Rows keep whole seconds while the log has milliseconds: 1,999 becomes 1.
        row.created_at = entry.time / 1000;
        (void)TRY(writer.add(row));
    }
    // last_line_offset receives the file size in bytes here, not a line number; ds_import_log
    // resumes from last_byte_offset.
    TRY_VOID(writer.save_cursor({.key = cursor.key,
                                 .last_modified = cursor.mtime,
                                 .last_line_offset = cursor.size,
                                 .last_byte_offset = cursor.byte_offset,
                                 .parser_state = cursor.state}));
    return writer.commit();
}

// Imports one log from its stored position, or from the beginning when there is no usable one.
// With nothing complete to read it returns early and leaves the stored cursor as it was.
Result<SessionSyncResult> ds_import_log(database::DatabaseHandle& db, database::SessionRowPrices& prices,
                                        const fs::path& log, const std::string& session_id,
                                        const database::SyncCursorMap& cursors) {
    std::error_code ec;
    // Time and size are taken before the content, so lines appended during the read leave an older
    // stamp in the cursor and the next run looks at the log again.
    const auto modified = fs::last_write_time(log, ec);
    const auto size = ec ? 0 : fs::file_size(log, ec);
    if (ec) return std::unexpected(app_error_io(log, IoError::from_error_code(ec)));
    DsCursorWrite write{"dsh:" + path_display(log.native()),
                        database::modified_nanos(modified),
                        static_cast<std::int64_t>(size),
                        0,
                        {}};

    const auto found = cursors.find(write.key);
    const database::SyncCursor* cursor = found == cursors.end() ? nullptr : &found->second;
    // Skips the log only if it was consumed to its last byte. A 1,000-byte log whose last 40 bytes
    // were an unfinished line has offset 960, so it is read again even with the same modification
    // time.
    if (cursor && cursor->last_modified == write.mtime && cursor->last_byte_offset == write.size &&
        cursor->parser_state)
        return SessionSyncResult{};
    std::int64_t start = 0;
    // An offset without parser state cannot be resumed, since open step starts would be lost, and
    // an offset beyond the size means the log has shrunk. Both cases read from 0.
    if (cursor && cursor->parser_state && cursor->last_byte_offset && *cursor->last_byte_offset >= 0 &&
        *cursor->last_byte_offset <= write.size)
        start = *cursor->last_byte_offset;

    DshLogChunk chunk = TRY(read_dsh_log_chunk(log, start));
    if (!chunk.starts_at_frame) {
        // Rewritten from outside: the stored offset is no frame any more. The ledger keeps
        // the responses read before from counting twice.
        start = 0;
        chunk = TRY(read_dsh_log_chunk(log, 0));
    }
    SessionSyncResult outcome;
    outcome.files_scanned = 1;
    if (chunk.bytes.empty()) return outcome;

    PendingStarts starts;
    // Stored starts are restored only when reading on. From offset 0 the log supplies its own
    // start records, and old ones could be matched to the wrong response.
    if (start > 0) starts = TRY(ds_parse_state(cursor && cursor->parser_state ? *cursor->parser_state : "[]"));
    std::vector<DshUsageEntry> entries;
    ds_parse(chunk.bytes, starts, entries);
    // The end of the last complete piece, not the end of the file, so an unfinished tail is read
    // again in full next time.
    write.byte_offset = chunk.boundaries.empty() ? start : chunk.boundaries.back().second;
    write.state = ds_state_text(starts);

    database::merge_sync_counts(outcome, TRY(ds_write_entries(db, prices, entries, session_id, write)));
    return outcome;
}

// Accepts "session.jsonl" as well as "session.v3.jsonl.zstd". Each matching log in a session
// folder is imported, not just the one with the highest version.
bool ds_is_log_name(const fs::path& file) {
    const fs::path leaf = file.filename();
#ifndef _WIN32
    // A name that is not valid text is no log.
    if (!utf8_is_valid(leaf.native())) return false;
#endif
    const std::string name = path_display(leaf.native());
    return name.size() >= 8 && name.starts_with("session.") &&
           (name.ends_with(".jsonl") || name.ends_with(".jsonl.zstd"));
}

} // namespace

// Returns only complete pieces, and the last boundary is the offset to resume from. A plain log
// gives a single boundary for all its lines; a compressed one gives a boundary per frame.
Result<DshLogChunk> read_dsh_log_chunk(const fs::path& log, std::int64_t start) {
    auto read = ds_read_from(log, start);
    if (!read) return std::unexpected(app_error_io(log, read.error()));
    std::string& raw = *read;
    DshLogChunk chunk;
    if (!ds_is_zstd(log)) {
        const auto lf = raw.rfind('\n');
        // For a read from offset 100 that yields "a\nb\nc", keep is 4 and the boundary is (4,
        // 104); "c" waits for its line feed. Without any line feed keep is 0 and the offset does
        // not move.
        const std::size_t keep = lf == std::string::npos ? 0 : lf + 1;
        raw.resize(keep);
        chunk.bytes = std::move(raw);
        chunk.boundaries.emplace_back(keep, start + static_cast<std::int64_t>(keep));
        return chunk;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    // Fewer than four bytes cannot show a wrong position, so they count as a frame still being
    // written. Reading at the very end of a log therefore does not cause a restart from 0.
    chunk.starts_at_frame = raw.size() < 4 || ds_le32(bytes) == kZstdMagic;
    if (!chunk.starts_at_frame) return chunk;
    std::size_t pos = 0;
    // More than four bytes are needed because the descriptor after the magic number is read next.
    while (raw.size() - pos > 4 && ds_le32(bytes + pos) == kZstdMagic) {
        // A descriptor with its unused or reserved bit set is no frame this reader knows; the
        // library would decode one with the unused bit.
        if ((bytes[pos + 4] & 0x18) != 0) break;
        // The library walks the frame header and block headers; an incomplete frame (still
        // being written) ends the complete part here.
        const std::size_t frame = ZSTD_findFrameCompressedSize(raw.data() + pos, raw.size() - pos);
        if (ZSTD_isError(frame)) break;
        // A frame of complete length that does not decode fails the whole read, unlike an
        // incomplete one, which just ends the loop.
        chunk.bytes += TRY(
            ds_decompress_frame(log, std::string_view(raw).substr(pos, frame), start + static_cast<std::int64_t>(pos)));
        pos += frame;
        // From offset 50, frames of 300 and 200 bytes that decode to 1,000 and 700 give the
        // boundaries (1000, 350) and (1700, 550).
        chunk.boundaries.emplace_back(chunk.bytes.size(), start + static_cast<std::int64_t>(pos));
    }
    return chunk;
}

// Expects group folders, session folders inside them and logs inside those. The cursors are loaded
// once for the whole walk, and the name of the session folder becomes the session id in the rows.
Result<SessionSyncResult> import_dsh_session_usage(database::DatabaseHandle& db, const fs::path& sessions_dir) {
    SessionSyncResult result;
    // The database is asked first: a broken one is reported also when there is nothing to read.
    const database::SyncCursorMap cursors = TRY(database::load_sync_cursors(db));
    std::error_code ec;
    fs::directory_iterator groups(sessions_dir, ec);
    // A sessions folder that is absent or cannot be opened gives an empty result, not an error.
    if (ec) return result;
    database::SessionRowPrices prices;
    for (fs::directory_iterator end; groups != end; groups.increment(ec)) {
        if (ec) break;
        std::error_code inner_ec;
        fs::directory_iterator sessions(groups->path(), inner_ec);
        // A plain file at the group level ends up here too, because it cannot be opened as a
        // folder.
        if (inner_ec) continue;
        for (; sessions != end; sessions.increment(inner_ec)) {
            if (inner_ec) break;
            if (!sessions->is_directory(inner_ec)) continue;
            const std::string session_id = path_display(sessions->path().filename().native());
            std::error_code file_ec;
            fs::directory_iterator files(sessions->path(), file_ec);
            if (file_ec) continue;
            for (; files != end; files.increment(file_ec)) {
                if (file_ec) break;
                if (!files->is_regular_file(file_ec) || !ds_is_log_name(files->path())) continue;
                auto outcome = ds_import_log(db, prices, files->path(), session_id, cursors);
                // One log's failure becomes an entry in errors. The remaining logs are still
                // imported, each with its own commit.
                if (outcome)
                    database::merge_sync_counts(result, *outcome);
                else
                    result.errors.push_back("DeepSeek Harness 会话 " + path_display(files->path().native()) + ": " +
                                            outcome.error().display());
            }
        }
    }
    return result;
}

Result<SessionSyncResult> import_dsh_session_usage(database::DatabaseHandle& db) {
    return import_dsh_session_usage(db, dsh::get_dsh_home_dir() / "sessions");
}

} // namespace quvix::clients::dsh
