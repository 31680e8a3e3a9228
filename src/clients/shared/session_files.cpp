#include "clients/shared/session_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include "clients/shared/session_budget.h"
#include "clients/shared/session_json.h"
#include "config/atomic_write.h"
#include "core/log/logging.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/file_stamp.h"

#include <spdlog/spdlog.h>

namespace quvix::clients::shared {

namespace {

constexpr std::string_view kZstSuffix = ".jsonl.zst";

// The last name of a path and the folder it is in, as the path's components read: trailing
// separators and "." components are no name of their own ("a/b.jsonl/" and "a/b.jsonl/." name
// b.jsonl), and a path ending in ".." or made only of a root names no file.
struct SessionFileFinal {
    std::filesystem::path parent;
    std::filesystem::path name;
};

std::optional<SessionFileFinal> session_file_final(const std::filesystem::path& path) {
    std::filesystem::path rest = path;
    while (rest.has_relative_path()) {
        std::filesystem::path name = rest.filename();
        if (!name.empty() && name != ".") {
            if (name == "..") return std::nullopt;
            return SessionFileFinal{rest.parent_path(), std::move(name)};
        }
        rest = rest.parent_path();
    }
    return std::nullopt;
}

// Nothing when the name is not exact UTF-8: a Windows name holding a lone surrogate would
// otherwise read as U+FFFD and pass for a session log.
std::optional<std::string> session_file_file_name(const std::filesystem::path& path) {
    // A listed file's path ends in its name: only another path needs its components walked.
    if (const auto name = path.filename(); !name.empty() && name != "." && name != "..")
        return core::text::path_to_exact_text(name);
    const auto last = session_file_final(path);
    if (!last) return std::nullopt;
    return core::text::path_to_exact_text(last->name);
}

bool session_file_ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The name's extension is "jsonl": a name that is only ".jsonl" has none. A name that is not
// valid UTF-8 is no session log name, whichever form it seems to have.
bool session_file_has_jsonl_extension(const std::filesystem::path& path) {
    const auto name = session_file_file_name(path);
    return name && name->size() > 6 && session_file_ends_with(*name, ".jsonl");
}

IoError session_file_stream_error() { return errno != 0 ? IoError::from_errno(errno) : IoError::custom("read failed"); }

} // namespace

bool is_jsonl_session_path(const std::filesystem::path& path) {
    return session_file_has_jsonl_extension(path) || is_jsonl_zst_path(path);
}

bool is_jsonl_zst_path(const std::filesystem::path& path) {
    const auto name = session_file_file_name(path);
    return name && session_file_ends_with(*name, kZstSuffix);
}

std::optional<std::string> file_name_utf8(const std::filesystem::path& path) {
    auto name = session_file_file_name(path);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

std::optional<std::filesystem::path> sibling_session_path(const std::filesystem::path& path) {
    if (is_jsonl_zst_path(path)) return uncompressed_session_path(path);
    if (session_file_has_jsonl_extension(path)) {
        const auto last = *session_file_final(path);
        // A path that ends in its name keeps its spelling: only ".zst" is added.
        std::filesystem::path out = last.name == path.filename() ? path : last.parent / last.name;
        out += ".zst";
        return out;
    }
    return std::nullopt;
}

std::filesystem::path uncompressed_session_path(const std::filesystem::path& path) {
    if (!is_jsonl_zst_path(path)) return path;
    const auto last = *session_file_final(path);
    std::string name = *core::text::path_to_exact_text(last.name);
    name.resize(name.size() - 4);
    return last.parent / core::text::path_from_text(name);
}

std::string session_log_file_name(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (session_file_ends_with(name, kZstSuffix)) name.remove_suffix(4);
    return std::string(name);
}

std::vector<std::filesystem::path> dedupe_session_log_paths(std::vector<std::filesystem::path> paths) {
    // Compared as the system spells them: as text, every lone surrogate of a Windows folder name
    // reads as U+FFFD, and a log in one such folder would pass for the twin of another's.
    std::unordered_set<std::filesystem::path::string_type> plain;
    for (const auto& p : paths)
        if (!is_jsonl_zst_path(p)) plain.insert(p.native());
    std::erase_if(paths, [&](const std::filesystem::path& p) {
        return is_jsonl_zst_path(p) && plain.contains(uncompressed_session_path(p).native());
    });
    return paths;
}

std::optional<std::int64_t> json_timestamp_to_millis(const Json& value) {
    if (value.is_string()) return json_timestamp_to_millis(nlohmann::json(value.get_ref<const std::string&>()));
    if (value.is_number_unsigned()) return json_timestamp_to_millis(nlohmann::json(value.get<std::uint64_t>()));
    if (value.is_number_integer()) return json_timestamp_to_millis(nlohmann::json(value.get<std::int64_t>()));
    if (value.is_number_float()) return json_timestamp_to_millis(nlohmann::json(value.get<double>()));
    return std::nullopt;
}

std::optional<std::int64_t> json_timestamp_to_millis(const nlohmann::json& value) {
    constexpr std::int64_t kSecondsBound = 1'000'000'000'000;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if (value.is_string()) {
        return core::text::parse_rfc3339_millis_since_epoch(value.get_ref<const std::string&>());
    }
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        number = v > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(v);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d))
            number = 0;
        else if (d >= 9.2233720368547758e18)
            number = kMax;
        else if (d <= -9.2233720368547758e18)
            number = kMin;
        else
            number = static_cast<std::int64_t>(std::trunc(d));
    } else {
        return std::nullopt;
    }
    if (number > kSecondsBound) return number;
    if (number < kMin / 1000) return kMin;
    return number * 1000;
}

bool is_valid_session_id(std::string_view text) {
    if (text.empty() || text.size() > 256) return false;
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(text.front()) || !alnum(text.back())) return false;
    return std::ranges::all_of(text, [&](char c) { return alnum(c) || c == '-' || c == '.' || c == '_'; });
}

std::string map_session_delete_begin_error(std::string_view sqlite_message) {
    return "Failed to begin transaction: " + std::string(sqlite_message);
}

std::string map_session_delete_commit_error(std::string_view sqlite_message) {
    return "Failed to commit session deletion: " + std::string(sqlite_message);
}

std::expected<std::int64_t, std::string>
map_session_delete_row_error(const database::SqlResult<std::int64_t>& deleted) {
    if (!deleted) return std::unexpected("Failed to delete Hermes session: " + deleted.error().message);
    return *deleted;
}

bool is_plain_session_id(std::string_view text) {
    // A leading "-" would make the id an option of the client's ("--dangerously-skip-permissions").
    if (text.empty() || text.size() > 128 || text == "." || text == ".." || text.front() == '-') return false;
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

Result<std::ifstream> open_session_file(const std::filesystem::path& path) {
    // Through the one reader of outside files: a FIFO left among the sessions is refused
    // before it is opened, and one swapped in later is never waited on.
    auto file = platform::open_regular_file_stream(path);
    if (!file) {
        if (file.error().kind == platform::FileReadError::Kind::not_regular)
            return std::unexpected(AppError::io(core::text::path_to_utf8(path), IoError::custom("not a regular file")));
        return std::unexpected(AppError::io(core::text::path_to_utf8(path), std::move(file).error().io));
    }
    return std::move(*file);
}

// The zstd stream state and its compressed input buffer.
struct SessionFileReader::Decoder {
    ZSTD_DStream* stream = nullptr;
    std::vector<char> input;
    ZSTD_inBuffer in{nullptr, 0, 0};
    bool input_eof = false;
    // The last decompress call's hint: 0 when a frame has just ended.
    std::size_t frame_pending = 0;
    bool saw_data = false;

    ~Decoder() {
        if (stream != nullptr) ZSTD_freeDStream(stream);
    }
};

// A session file is read (and decoded) this much at a time: a block this small is still in
// the CPU's cache when its lines are looked at, where a larger one is copied out of the page
// cache at the speed of memory, and is not handed back to the system after every file.
constexpr std::size_t kSessionFileReadBlock = 64U << 10;

SessionFileReader::SessionFileReader(std::ifstream file, std::unique_ptr<Decoder> decoder)
    : m_file(std::move(file)), m_decoder(std::move(decoder)), m_buffer(kSessionFileReadBlock) {}
SessionFileReader::SessionFileReader(SessionFileReader&&) noexcept = default;
SessionFileReader& SessionFileReader::operator=(SessionFileReader&&) noexcept = default;
SessionFileReader::~SessionFileReader() = default;

Result<SessionFileReader> new_session_file_reader(const std::filesystem::path& path, std::ifstream file) {
    std::unique_ptr<SessionFileReader::Decoder> decoder;
    if (is_jsonl_zst_path(path)) {
        decoder = std::make_unique<SessionFileReader::Decoder>();
        decoder->stream = ZSTD_createDStream();
        if (decoder->stream == nullptr || ZSTD_isError(ZSTD_initDStream(decoder->stream)))
            return std::unexpected(
                AppError::io(core::text::path_to_utf8(path), IoError::custom("zstd: cannot set up the decoder")));
        decoder->input.resize(ZSTD_DStreamInSize());
    }
    return SessionFileReader(std::move(file), std::move(decoder));
}

std::expected<bool, IoError> SessionFileReader::fill() {
    m_pos = 0;
    m_end = 0;
    if (m_eof) return false;
    if (!m_decoder) {
        errno = 0;
        m_file.read(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        if (m_file.bad()) return std::unexpected(session_file_stream_error());
        m_end = static_cast<std::size_t>(m_file.gcount());
        if (m_end == 0) m_eof = true;
        return m_end > 0;
    }
    Decoder& d = *m_decoder;
    while (m_end == 0) {
        if (d.in.pos == d.in.size) {
            if (d.input_eof) {
                m_eof = true;
                // Compressed input that stops inside a frame has lost its end.
                if (d.saw_data && d.frame_pending != 0)
                    return std::unexpected(IoError::custom("zstd: truncated frame"));
                return false;
            }
            errno = 0;
            m_file.read(d.input.data(), static_cast<std::streamsize>(d.input.size()));
            if (m_file.bad()) return std::unexpected(session_file_stream_error());
            const auto got = static_cast<std::size_t>(m_file.gcount());
            if (got == 0) {
                d.input_eof = true;
                continue;
            }
            d.saw_data = true;
            d.in = ZSTD_inBuffer{d.input.data(), got, 0};
        }
        ZSTD_outBuffer out{m_buffer.data(), m_buffer.size(), 0};
        const std::size_t hint = ZSTD_decompressStream(d.stream, &out, &d.in);
        if (ZSTD_isError(hint))
            return std::unexpected(IoError::custom(std::string("zstd: ") + ZSTD_getErrorName(hint)));
        d.frame_pending = hint;
        m_end = out.pos;
    }
    return true;
}

void hold_session_long_line(std::string& line, std::size_t growing_to, SessionMemoryShare& share) {
    if (growing_to <= kSessionLineShareFrom || share.bytes() != 0) return;
    share.grow_to(kSessionLongLineShare);
    share.cover_parses();
    line.reserve(kMaxSessionLineBytes + kSessionReaderBuffer);
}

void drop_session_long_line(std::string& line, SessionMemoryShare& share) {
    if (share.bytes() == 0 || line.size() > kSessionLineShareFrom) return;
    line.shrink_to_fit();
    share.release();
}

std::expected<std::optional<SessionLine>, IoError> SessionFileReader::next_line() {
    m_line.clear();
    // The line read last is no longer used.
    drop_session_long_line(m_line, m_line_share);
    bool oversized = false;
    for (;;) {
        if (m_pos == m_end) {
            auto more = fill();
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                if (m_line.empty() && !oversized) return std::nullopt;
                return SessionLine{oversized ? std::string_view() : std::string_view(m_line), false, oversized};
            }
        }
        const char* start = m_buffer.data() + m_pos;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', m_end - m_pos));
        const std::size_t span = lf != nullptr ? static_cast<std::size_t>(lf - start) : m_end - m_pos;
        m_consumed += span + (lf != nullptr ? 1 : 0);
        m_pos += span + (lf != nullptr ? 1 : 0);
        if (!oversized) {
            if (lf != nullptr && m_line.empty()) return SessionLine{std::string_view(start, span), true, false};
            if (m_line.size() + span > kMaxSessionLineBytes) {
                oversized = true;
                m_line.clear();
                m_line.shrink_to_fit();
            } else {
                hold_session_long_line(m_line, m_line.size() + span, m_line_share);
                m_line.append(start, span);
            }
        }
        if (lf != nullptr)
            return SessionLine{oversized ? std::string_view() : std::string_view(m_line), true, oversized};
    }
}

std::expected<void, IoError> SessionFileReader::skip(std::uint64_t count) {
    if (!m_decoder && m_pos == m_end) {
        m_file.clear();
        m_file.seekg(static_cast<std::streamoff>(count), std::ios::cur);
        if (!m_file) return std::unexpected(IoError::custom("seek failed"));
        m_consumed += count;
        return {};
    }
    return take(count, nullptr);
}

std::expected<void, IoError> SessionFileReader::take(std::uint64_t count, std::string* out) {
    while (count > 0) {
        if (m_pos == m_end) {
            auto more = fill();
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
        }
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_end - m_pos));
        if (out) out->append(m_buffer.data() + m_pos, step);
        m_pos += step;
        m_consumed += step;
        count -= step;
    }
    return {};
}

std::expected<bool, IoError> SessionFileReader::append_rest(std::string& out, std::uint64_t max_bytes) {
    for (;;) {
        if (m_pos == m_end) {
            auto more = fill();
            if (!more) return std::unexpected(more.error());
            if (!*more) return true;
        }
        const std::size_t count = m_end - m_pos;
        if (out.size() + count > max_bytes) return false;
        out.append(m_buffer.data() + m_pos, count);
        m_consumed += count;
        m_pos = m_end;
    }
}

std::expected<void, IoError> SessionFileReader::append_next(std::string& out, std::uint64_t count) {
    return take(count, &out);
}

Result<SessionFileReader> open_session_file_reader(const std::filesystem::path& path) {
    auto file = open_session_file(path);
    if (!file) return std::unexpected(std::move(file).error());
    return new_session_file_reader(path, std::move(*file));
}

Result<std::string> read_session_file_text(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto reader = open_session_file_reader(path);
    if (!reader) return std::unexpected(std::move(reader).error());
    // Read whole, not line by line: a log whose line is longer than any line reader holds is
    // still one text, and only the bound of the whole text applies.
    std::string text;
    auto whole = reader->append_rest(text, max_bytes);
    if (!whole) return std::unexpected(AppError::io(core::text::path_to_utf8(path), whole.error()));
    if (!*whole)
        return std::unexpected(AppError::io(core::text::path_to_utf8(path),
                                            IoError::custom(fmt::format("超过大小上限 {} 字节", max_bytes))));
    if (!core::text::is_valid_utf8(text))
        return std::unexpected(
            AppError::io(core::text::path_to_utf8(path), IoError::custom("stream did not contain valid UTF-8")));
    return text;
}

Result<void> write_session_file_text(const std::filesystem::path& path, std::string_view text) {
    if (!is_jsonl_zst_path(path)) return config::write_file_atomic(path, text);
    // The time as the system keeps it (to the 100 ns on Windows, where std::filesystem reads
    // and sets whole seconds), put back exactly below.
    std::optional<std::filesystem::file_time_type> modified;
    if (auto stamp = platform::file_stamp(path)) modified = stamp->modified;
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 3);
    if (ZSTD_isError(size))
        return std::unexpected(AppError::io(core::text::path_to_utf8(path),
                                            IoError::custom(std::string("zstd: ") + ZSTD_getErrorName(size))));
    packed.resize(size);
    if (auto written = config::write_file_atomic(path, packed); !written) return written;
    if (modified)
        if (auto set = platform::set_file_modified(path, *modified); !set)
            return std::unexpected(AppError::io(core::text::path_to_utf8(path), std::move(set).error()));
    return {};
}

// ---- lines with their byte positions ----------------------------------------------------------

Result<LineReader> new_buffered_line_reader(const std::filesystem::path& path) {
    auto file = open_session_file(path);
    if (!file) return std::unexpected(std::move(file).error());
    return LineReader(SessionFileReader(std::move(*file), nullptr));
}

LineReader new_buffered_line_reader(SessionFileReader reader) { return LineReader(std::move(reader)); }

std::expected<std::optional<LineBytes>, IoError> read_line_bytes(LineReader& reader) {
    const std::uint64_t start = reader.offset();
    auto line = reader.source().next_line();
    if (!line) return std::unexpected(std::move(line).error());
    if (!*line) return std::optional<LineBytes>();
    const std::uint64_t read = reader.offset() - start;
    LineBytes out;
    out.position = LinePosition{start, static_cast<std::uint32_t>(std::min<std::uint64_t>(read, 0xFFFFFFFFULL))};
    out.oversized = (*line)->oversized;
    out.bytes = (*line)->text;
    if ((*line)->complete && !out.bytes.empty() && out.bytes.back() == '\r') out.bytes.remove_suffix(1);
    return std::optional<LineBytes>(out);
}

std::expected<void, std::string> for_each_jsonl_value(const std::filesystem::path& path, const JsonlVisitor& visit) {
    // The file's own bytes, whatever its name: the clients read this way never compress their
    // logs, and the positions handed out count the bytes on disk.
    auto opened = new_buffered_line_reader(path);
    if (!opened) {
        const auto& cause = opened.error().cause();
        const auto* io = std::get_if<IoError>(&cause);
        return std::unexpected("Failed to open session file: " + (io ? io->text() : opened.error().display()));
    }
    LineReader& reader = *opened;
    for (;;) {
        auto line = read_line_bytes(reader);
        if (!line) return std::unexpected("Failed to read session file: " + line.error().text());
        if (!*line) return {};
        if ((*line)->oversized) continue;
        const std::string_view bytes = trim_session_line((*line)->bytes);
        if (bytes.empty()) continue;
        auto value = parse_session_json(bytes);
        if (!value) continue;
        if (auto visited = visit(*value, (*line)->position); !visited) return visited;
    }
}

std::string_view trim_session_line(std::string_view line) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (!line.empty() && space(line.front())) line.remove_prefix(1);
    while (!line.empty() && space(line.back())) line.remove_suffix(1);
    return line;
}

std::uint32_t count_text_lines(std::string_view text) {
    if (text.empty()) return 0;
    // Line feeds counted eight bytes at a time: a byte of `w ^ kFeeds` is zero exactly where
    // `w` holds one.
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kFeeds = 0x0A0A0A0A0A0A0A0AULL;
    std::uint64_t lines = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        const std::uint64_t x = w ^ kFeeds;
        const std::uint64_t marks = (~(((x & kLow7) + kLow7) | x | kLow7)) >> 7;
        lines += (marks * 0x0101010101010101ULL) >> 56;
    }
    lines += static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), '\n'));
    if (text.back() != '\n') ++lines;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, 0xFFFFFFFFULL));
}

// ---- list scans that never fail ----------------------------------------------------------------

namespace {
std::shared_ptr<spdlog::logger> session_file_utils_log() {
    static const auto log = core::log::log_target(kSessionUtilsLogTarget);
    return log;
}
} // namespace

bool session_scan_debug_enabled() { return session_file_utils_log()->should_log(spdlog::level::debug); }

void mark_scan_incomplete(bool& scan_incomplete, std::string_view error_text) {
    scan_incomplete = true;
    const auto log = session_file_utils_log();
    if (log->should_log(spdlog::level::debug)) log->debug("Session scan incomplete: {}", error_text);
}

std::string session_error_text(const AppError& error) { return error.display(); }
std::string session_error_text(const IoError& error) { return error.text(); }

SharedListEntries scan_session_files_cached(SessionFileCache& cache, std::vector<std::filesystem::path> paths,
                                            bool& scan_incomplete, const SessionFileSummarizer& summarize) {
    std::unordered_map<std::filesystem::path::string_type, CachedListEntry> previous;
    {
        std::lock_guard lock(cache.mutex);
        previous.swap(cache.entries);
    }
    std::unordered_map<std::filesystem::path::string_type, CachedListEntry> next;
    next.reserve(paths.size());
    SharedListEntries out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Each path goes once it is done with (a path of a hundred thousand takes some 450
        // bytes in its parts): the entries take its room, and the list never stands whole
        // beside them.
        if (i > 0) paths[i - 1] = std::filesystem::path();
        const std::filesystem::path& path = paths[i];
        // One call for the size and the last-write time, the time to the system's own precision:
        // std::filesystem reads whole seconds on Windows, where a file rewritten to the same size
        // within the second would pass for unchanged and keep its old summary.
        const auto stamp = ok_or_mark_incomplete(platform::file_stamp(path), scan_incomplete);
        if (!stamp) continue;
        const std::uint64_t size = stamp->size;
        const std::optional<std::filesystem::file_time_type> modified_at = stamp->modified;
        const std::filesystem::path::string_type key = path.native();
        const auto shown = [&path] { return core::text::path_to_utf8(path); };
        std::optional<CachedListEntry> reused;
        if (auto it = previous.find(key); it != previous.end()) {
            if (it->second.modified && modified_at && *it->second.modified == *modified_at && it->second.len == size)
                reused = std::move(it->second);
            previous.erase(it);
        }
        const auto passed_over_text = [&shown](std::size_t skipped) {
            return fmt::format("{}: {} value(s) past the session budget passed over", shown(), skipped);
        };
        CachedListEntry record;
        if (reused) {
            record = std::move(*reused);
            if (record.passed_over > 0) mark_scan_incomplete(scan_incomplete, passed_over_text(record.passed_over));
        } else {
            (void)take_session_value_skips();
            auto summary = summarize(path);
            if (!summary) {
                scan_incomplete = true;
                const auto log = session_file_utils_log();
                // The path is in the line already: an I/O failure adds only its own text.
                if (log->should_log(spdlog::level::debug)) {
                    const auto* io = std::get_if<IoError>(&summary.error().cause());
                    log->debug("会话文件暂时读取失败，下轮重试 {}: {}", shown(),
                               io != nullptr ? io->text() : summary.error().display());
                }
                continue;
            }
            // A value too large to build was passed over: the summary is kept with that mark, so
            // the file is not parsed again while it is unchanged and each scan still says the
            // list is incomplete.
            record.passed_over = take_session_value_skips();
            if (record.passed_over > 0) mark_scan_incomplete(scan_incomplete, passed_over_text(record.passed_over));
            if (*summary) record.entry = std::make_shared<const SessionListEntry>(std::move(**summary));
            record.len = size;
            record.modified = modified_at;
        }
        if (record.entry) out.push_back(record.entry);
        next.insert_or_assign(key, std::move(record));
    }
    {
        std::lock_guard lock(cache.mutex);
        cache.entries.swap(next);
    }
    return out;
}

std::vector<SessionListEntry> copy_list_entries(const SharedListEntries& entries) {
    std::vector<SessionListEntry> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) out.push_back(*entry);
    return out;
}

} // namespace quvix::clients::shared
