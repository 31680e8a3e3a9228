/*
 * Supplies session scans with directory listings, file metadata, message text and the first and
 * last lines of logs. The file system helpers report trouble through a scan_incomplete flag that
 * they never clear, so one flag can gather the failures of a whole scan. Message text comes from
 * content_text_at and content_part_text, which call each other down nested content. The two head
 * and tail readers use the same 16 KiB window at the end of a file, but one fails on a bad line
 * where the other skips and counts it.
 */
#include "clients/shared/session_read.h"

#include <cstring>

#include <cerrno>
#include <deque>
#include <fstream>
#include <limits>

#include "clients/shared/session_files.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::clients::shared {

namespace {

// Nested content arrays are flattened, but a hostile file cannot make the walk deeper than this.
constexpr int kContentDepthLimit = 64;

std::string content_text_at(const Json& value, int depth);

// Tries the tool placeholder first, then the direct text keys, then nested "content". Nothing
// means the part adds no line; a part that is not an object, such as a bare string in an array,
// also gives nothing.
std::optional<std::string> content_part_text(const Json& part, int depth) {
    if (!part.is_object()) return std::nullopt;
    const auto type = part.find("type");
    // A tool result is read through its "content" alone, so a "text" key beside it is ignored.
    const bool tool_result = type != part.end() && type->is_string() && *type == "tool_result";
    if (type != part.end() && type->is_string() && !tool_result) {
        const auto& t = type->get_ref<const std::string&>();
        // Checked before the text keys, so a call is shown by name only:
        // {"type":"tool_use","name":"grep"} gives "[Tool: grep]", and a missing or non-string name
        // gives "[Tool: unknown]".
        if (t == "tool_use" || t == "toolCall") {
            const auto name = part.find("name");
            return "[Tool: " + (name != part.end() && name->is_string() ? name->get<std::string>() : "unknown") + "]";
        }
    }
    if (!tool_result) {
        // The first of these keys that holds a string wins, even an empty one; "content" is not
        // looked at then.
        for (const char* key : {"text", "input_text", "output_text"}) {
            const auto it = part.find(key);
            if (it != part.end() && it->is_string()) return it->get<std::string>();
        }
    }
    const auto content = part.find("content");
    if (content != part.end()) {
        // This is the one place where the depth rises, so it counts nested "content" steps and
        // bounds the recursion between the two functions.
        std::string text = content_text_at(*content, depth + 1);
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

// Past the depth limit the text is simply empty, so the outer levels keep what they gathered. A
// blank string is returned as it is here; only parts of an array are dropped for being blank.
std::string content_text_at(const Json& value, int depth) {
    if (depth > kContentDepthLimit) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string out;
        bool first = true;
        for (const auto& element : value) {
            auto text = content_part_text(element, depth);
            // Skipped before the separator is written, so parts "a", " " and "b" give "a\nb"
            // without an empty line between.
            if (!text || core::text::is_blank(*text)) continue;
            if (!first) out += '\n';
            out += *text;
            first = false;
        }
        return out;
    }
    if (value.is_object()) {
        const auto it = value.find("text");
        if (it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

// Streams do not report a cause themselves, so errno is consulted. The read loop zeroes it before
// each read, or an older failure could be named here.
IoError session_read_stream_error() { return errno != 0 ? IoError::from_errno(errno) : IoError::custom("read failed"); }

// The bytes the kept lines of one read hold, and the share of the budget they take once they
// hold more than a little. None: the lines are not kept (or few and short, as in a small file).
struct KeptLinesBudget {
    SessionMemoryShare& share;
    // Bytes of the lines already handed to `keep`, counted after their "\r" is removed; the line
    // still being read is added separately in `grow`.
    std::size_t kept = 0;
};

// Reads lines ("\n" ends one, a "\r" before it goes too) from `file` until `keep` says stop.
// A line that is not UTF-8 fails; so does one longer than the session line bound, and, with a
// budget, lines that together are.
template <class Keep>
std::expected<void, IoError> session_read_read_lines(std::ifstream& file, Keep&& keep,
                                                     KeptLinesBudget* budget = nullptr) {
    // Lives across buffers, because a line may span many of them: chunks "ab\ncd" and "e\n" give
    // the lines "ab" and "cde".
    std::string line;
    char buffer[8192];
    // Completes a line that ended in "\n" and passes on the answer of `keep`, where false stops
    // the reading.
    const auto finish = [&]() -> std::expected<bool, IoError> {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!core::text::is_valid_utf8(line))
            return std::unexpected(IoError::custom("stream did not contain valid UTF-8"));
        if (budget) {
            // The room made for a long line goes with it only as far as the line needs.
            if (line.capacity() > line.size() + kSessionReaderBuffer) line.shrink_to_fit();
            budget->kept += line.size();
        }
        const bool more = keep(std::move(line));
        // The moved-from string has an unspecified value, so the next line starts from a fresh
        // one.
        line = std::string();
        return more;
    };
    // Before the line grows: the share once the lines hold more than a little, and the room
    // for the longest line at once, never doubled (which would hold the old and new room).
    const auto grow = [&](std::size_t more) -> std::expected<void, IoError> {
        // Without a budget only the current line counts, so the bound applies to each line alone;
        // with one, all kept lines and the current one share it.
        const std::size_t held = (budget ? budget->kept : 0) + line.size() + more;
        if (held > kMaxSessionLineBytes) return std::unexpected(IoError::custom("line too long"));
        if (!budget || held <= kSessionLineShareFrom) return {};
        // The share is asked for once per read: a later call finds its bytes above zero and moves
        // on.
        if (budget->share.bytes() == 0) budget->share.grow_to(kSessionLongLineShare);
        // The check above guarantees that this reservation covers the new piece, since kept, line
        // and piece together do not exceed the bound.
        if (line.capacity() < line.size() + more) line.reserve(kMaxSessionLineBytes - budget->kept);
        return {};
    };
    for (;;) {
        errno = 0;
        // A short read at the end sets the fail and end flags but still delivers bytes, so only
        // bad() counts as an error and gcount() tells how much arrived. The read after it delivers
        // 0 and ends the loop.
        file.read(buffer, sizeof buffer);
        if (file.bad()) return std::unexpected(session_read_stream_error());
        const auto got = static_cast<std::size_t>(file.gcount());
        if (got == 0) break;
        std::string_view chunk(buffer, got);
        while (!chunk.empty()) {
            const auto lf = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, lf);
            // Must come before the append, so that an overlong line is refused before memory is
            // taken for it.
            if (auto room = grow(piece.size()); !room) return std::unexpected(room.error());
            line.append(piece);
            if (lf == std::string_view::npos) break;
            chunk.remove_prefix(lf + 1);
            auto more = finish();
            if (!more) return std::unexpected(more.error());
            // The rest of the buffer is lost when `keep` stops, so the stream's position says
            // nothing about where the next line begins.
            if (!*more) return {};
        }
    }
    if (!line.empty()) {
        // The last line ends the file without "\n"; it keeps a trailing "\r".
        if (!core::text::is_valid_utf8(line))
            return std::unexpected(IoError::custom("stream did not contain valid UTF-8"));
        keep(std::move(line));
    }
    return {};
}

} // namespace

std::size_t utf8_char_count(std::string_view text) {
    // Every byte but the continuation bytes (10xxxxxx) starts a character; tool outputs of
    // megabytes are counted eight bytes at a time.
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::size_t continuation = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        // Copying the bytes avoids an unaligned access, and byte order does not matter because
        // only the number of marks is used.
        std::memcpy(&w, text.data() + i, 8);
        // One bit per continuation byte, at the byte's low end, summed by one multiplication
        // (a popcount instruction is not assumed of the machine).
        const std::uint64_t marks = (w & ~(w << 1) & kHigh) >> 7;
        // Each byte of `marks` is 0 or 1, and the top byte of the product is their sum, at most 8,
        // so it cannot overflow. The 8 bytes of "aéaéaa" hold two marks, which leaves 6
        // characters.
        continuation += static_cast<std::size_t>((marks * 0x0101010101010101ULL) >> 56);
    }
    // Handles the last bytes, up to 7, that do not fill a word.
    for (; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++continuation;
    return text.size() - continuation;
}

// Stops at the first byte of the character after the wanted ones, so a cut never splits a
// sequence: for "aéb" and 2 characters it returns 3, the offset of "b".
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == chars) return i;
            ++seen;
        }
    }
    return text.size();
}

// Entries come in the order the directory iterator yields them, which is not sorted.
std::vector<SessionDirEntry> list_dir_entries_or_empty(const std::filesystem::path& dir, bool& scan_incomplete) {
    std::vector<SessionDirEntry> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        // The system's own text, as every scan step logs it.
        if (ec != std::errc::no_such_file_or_directory)
            mark_scan_incomplete(scan_incomplete, IoError::from_error_code(ec).text());
        return out;
    }
    // The header has no step because ++ on the iterator would throw; the loop advances at its end
    // with an error code instead.
    for (const std::filesystem::directory_iterator end; it != end;) {
        SessionDirEntry entry;
        entry.path = it->path();
        entry.file_name = core::text::path_to_utf8(it->path().filename());
        // A separate code keeps one entry's failure apart from the iteration's own, so the listing
        // goes on with the next entry.
        std::error_code type_ec;
        const auto status = platform::entry_status(it->path(), type_ec);
        if (type_ec) {
            mark_scan_incomplete(scan_incomplete, IoError::from_error_code(type_ec).text());
        } else {
            entry.type = status.type();
            out.push_back(std::move(entry));
        }
        it.increment(ec);
        // The iteration cannot continue after this, but the entries found so far are still
        // returned.
        if (ec) {
            mark_scan_incomplete(scan_incomplete, IoError::from_error_code(ec).text());
            break;
        }
    }
    return out;
}

std::optional<SessionFileMetadata> file_metadata_or_none(const std::filesystem::path& path, bool& scan_incomplete) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A missing path can show up as an error code or as the not_found type, so both are tested,
    // and neither form sets the flag.
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            mark_scan_incomplete(scan_incomplete, IoError::from_error_code(ec).text());
        return std::nullopt;
    }
    SessionFileMetadata meta;
    meta.type = status.type();
    // Size is asked of regular files only; directories and other types keep 0.
    if (status.type() == std::filesystem::file_type::regular) {
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) {
            mark_scan_incomplete(scan_incomplete, IoError::from_error_code(ec).text());
            return std::nullopt;
        }
        meta.size = size;
    }
    const auto modified = std::filesystem::last_write_time(path, ec);
    // An unreadable time only leaves `modified` empty: the rest is still returned and the flag is
    // not touched.
    if (!ec) meta.modified = modified;
    return meta;
}

bool is_dir_noting_errors(const std::filesystem::path& path, bool& scan_incomplete) {
    const auto meta = file_metadata_or_none(path, scan_incomplete);
    return meta && meta->type == std::filesystem::file_type::directory;
}

std::string json_content_text(const Json& value) { return content_text_at(value, 0); }

// Trailing separators are dropped before the last one is searched for, so "/var/logs/" gives
// "logs", while "/" has nothing left and gives no name.
std::optional<std::string> path_file_name_text(std::string_view raw) {
    std::string_view text = core::text::trim_white_space(raw);
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    const auto sep = text.find_last_of("/\\");
    if (sep != std::string_view::npos) text = text.substr(sep + 1);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// The dots come on top of the limit: "abcdef" with a limit of 4 becomes "abcd...", 7 characters,
// and with a limit of 6 it is returned whole.
std::string truncate_chars_with_ellipsis(std::string_view raw, std::size_t max_chars) {
    const std::string_view text = core::text::trim_white_space(raw);
    if (utf8_char_count(text) <= max_chars) return std::string(text);
    std::string out(text.substr(0, utf8_prefix_bytes(text, max_chars)));
    out += "...";
    return out;
}

Result<HeadAndTail> read_head_and_tail_lines(const std::filesystem::path& path, std::size_t head, std::size_t tail) {
    constexpr std::uint64_t kTailWindow = 16384;
    const auto fail = [&](IoError e) {
        return std::unexpected(AppError::io(core::text::path_to_utf8(path), std::move(e)));
    };
    auto file = open_session_file(path);
    if (!file) return std::unexpected(std::move(file).error());
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fail(IoError::from_error_code(ec));
    HeadAndTail out;
    if (size < kTailWindow) {
        std::vector<std::string> all;
        auto read = session_read_read_lines(*file, [&](std::string line) {
            all.push_back(std::move(line));
            return true;
        });
        if (!read) return fail(read.error());
        // The head is copied before the tail is moved out; the other order could leave emptied
        // strings in an overlapping head.
        out.head.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(head, all.size())));
        const std::size_t from = all.size() > tail ? all.size() - tail : 0;
        out.tail.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(from)),
                        std::make_move_iterator(all.end()));
        return out;
    }
    // Needed because `keep` stores a line before it compares the count, so a head of 0 would still
    // get one line.
    if (head > 0) {
        KeptLinesBudget budget{out.share};
        auto read = session_read_read_lines(
            *file,
            [&](std::string line) {
                out.head.push_back(std::move(line));
                return out.head.size() < head;
            },
            &budget);
        if (!read) return fail(read.error());
        out.share.cover_parses(budget.kept);
    }
    // The first stream has read past the head by an unknown part of a buffer and may be at its
    // end, so the tail starts on a new one.
    auto second = open_session_file(path);
    if (!second) return std::unexpected(std::move(second).error());
    second->seekg(static_cast<std::streamoff>(size - kTailWindow));
    if (!*second) return fail(IoError::custom("seek failed"));
    // At exactly 16384 bytes the seek lands on the file's start, where no line is cut and nothing
    // may be dropped.
    if (size != kTailWindow) {
        // The line cut by the seek is dropped unread, through its end also when the log grew
        // since its size was read (a writer finishing that line): what follows is whole lines.
        second->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        if (second->bad()) return fail(session_read_stream_error());
        // No line end was found after the seek, so no whole line follows and the tail stays empty.
        if (second->eof()) return out;
    }
    std::deque<std::string> last;
    auto read = session_read_read_lines(*second, [&](std::string line) {
        // With a tail of 0 the lines are still read and checked, so a line that is not UTF-8 fails
        // the call all the same.
        if (tail == 0) return true;
        last.push_back(std::move(line));
        // Holds at most `tail` lines at a time, whatever number the window contains.
        if (last.size() > tail) last.pop_front();
        return true;
    });
    if (!read) return fail(read.error());
    out.tail.assign(std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
    return out;
}

Result<HeadAndTail> read_head_and_tail_lines_passing_over(const std::filesystem::path& path, std::size_t head,
                                                          std::size_t tail) {
    constexpr std::uint64_t kTailWindow = 16384;
    const auto fail = [&](IoError e) {
        return std::unexpected(AppError::io(core::text::path_to_utf8(path), std::move(e)));
    };
    // Counts a skip each time it refuses, so it should be called once for a line, and only for a
    // line that is wanted.
    const auto usable = [](std::string_view line) {
        if (line.size() <= kSessionLineShareFrom && core::text::is_valid_utf8(line)) return true;
        note_session_value_skipped();
        return false;
    };
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fail(IoError::from_error_code(ec));
    auto reader = open_session_file_reader(path);
    if (!reader) return std::unexpected(std::move(reader).error());
    HeadAndTail out;
    std::deque<std::string> last;
    // A small file is read once for both; a large one has its tail read from its last bytes.
    const bool whole = size < kTailWindow;
    std::uint64_t head_bytes = 0;
    // A small file is read to its end because the loop also gathers the tail; a large one stops
    // once the head is full.
    while (whole || out.head.size() < head) {
        auto line = reader->next_line();
        if (!line) return fail(line.error());
        if (!*line) break;
        std::string_view text = (*line)->text;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // The reader's flag is checked before the text is used, and such a line counts as a skip
        // just like one `usable` refuses.
        if ((*line)->oversized) {
            note_session_value_skipped();
            continue;
        }
        if (!usable(text)) continue;
        // The head lines together stay within the bound that applies to a single line. One that
        // would pass it is left out without counting a skip, and a shorter one after it may still
        // fit.
        if (out.head.size() < head && head_bytes + text.size() <= kSessionLineShareFrom) {
            head_bytes += text.size();
            out.head.emplace_back(text);
        }
        if (whole && tail > 0) {
            last.emplace_back(text);
            if (last.size() > tail) last.pop_front();
        }
    }
    if (!whole) {
        auto file = open_session_file(path);
        if (!file) return std::unexpected(std::move(file).error());
        file->seekg(static_cast<std::streamoff>(size - kTailWindow));
        std::string window(kTailWindow, '\0');
        file->read(window.data(), static_cast<std::streamsize>(kTailWindow));
        if (file->bad()) return fail(IoError::custom("read failed"));
        // The file may have shrunk since its size was taken; only the bytes actually read are
        // searched for lines.
        window.resize(static_cast<std::size_t>(file->gcount()));
        std::string_view rest = window;
        if (size != kTailWindow) {
            // The line cut by the seek is dropped unread.
            const auto lf = rest.find('\n');
            rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        }
        while (!rest.empty()) {
            const auto lf = rest.find('\n');
            std::string_view text = rest.substr(0, lf);
            rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
            // This also applies to a last line without "\n", whose "\r" read_head_and_tail_lines
            // would keep.
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            // The tail is tested first, so that lines nobody asked for are not counted as skips.
            if (tail == 0 || !usable(text)) continue;
            last.emplace_back(text);
            if (last.size() > tail) last.pop_front();
        }
    }
    out.tail.assign(std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
    return out;
}

} // namespace quvix::clients::shared
