/*
 * Reads the text a content reference points to in a session and returns one page of it, measured
 * in characters. The session source is resolved first, then read_block_text picks a reader by the
 * kind of reference: a database cell, a record of a line log, a JSON file or a sidecar file. Log
 * records come from plain, compressed or client-decoded logs, and all three go through
 * jsonl_record_in_window for the same verdict. JSON values end in extract_pointer_text unless the
 * client formats them itself. No block text is kept between calls, and failures travel as message
 * texts in the result's error.
 */
#include "services/session/session_blocks_page.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "clients/client.h"
#include "clients/shared/session_files.h"
#include "core/text/unicode.h"
#include "database/sqlite.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "services/session/session_registry.h"

namespace quvix::services::session {

namespace {

// Byte offset of character `index` in UTF-8 text (the end when past it).
std::size_t block_byte_of_char(std::string_view text, std::size_t index) {
    std::size_t pos = 0;
    // Each step passes one lead byte and the continuation bytes (10xxxxxx) behind it, so the input
    // has to be valid UTF-8. In "aéb", index 2 gives byte 3, because é takes two bytes.
    for (std::size_t seen = 0; pos < text.size() && seen < index; ++seen) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return pos;
}

std::uint32_t block_saturate_u32(std::uint64_t v) {
    return v > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(v);
}

} // namespace

const core::codec::RecordCodec<SessionBlockPage>& session_block_page_codec() {
    static const core::codec::RecordCodec<SessionBlockPage> codec = [] {
        core::codec::RecordCodec<SessionBlockPage> c("SessionBlockPage");
        c.required("text", &SessionBlockPage::text)
            .required("totalLen", &SessionBlockPage::total_len)
            .required("truncated", &SessionBlockPage::truncated)
            .optional("nextOffset", &SessionBlockPage::next_offset, core::codec::Omit::IfNone);
        return c;
    }();
    return codec;
}

Json session_block_page_json(const SessionBlockPage& page) { return session_block_page_codec().write(page); }

SessionBlockPage page_block_text(std::string_view raw, std::optional<std::uint32_t> offset_arg,
                                 std::optional<std::uint32_t> limit_arg) {
    // Offsets count the characters of the repaired text, so length, slicing and next_offset must
    // all work on this copy and not on raw.
    const std::string valid = core::text::to_valid_utf8(raw);
    const std::string_view text = valid;
    const std::uint64_t total = core::text::decode_utf8(text).size();
    std::uint64_t offset = offset_arg.value_or(0);
    std::uint64_t limit = limit_arg.value_or(kBlockPageChars);
    // A page of zero characters would report a next_offset equal to its own offset, and a caller
    // following it would never get to the end.
    if (limit == 0) limit = 1;
    if (limit > kBlockPageChars) limit = kBlockPageChars;

    SessionBlockPage page;
    page.total_len = block_saturate_u32(total);
    if (offset < total) {
        std::size_t from = block_byte_of_char(text, offset);
        std::size_t to = from + block_byte_of_char(text.substr(from), limit);
        page.text = std::string(text.substr(from, to - from));
    }
    // With 10 characters, offset 4 and limit 3, the page holds characters 4 to 6, is truncated and
    // names 7 as the next offset. An offset at or past the end gives an empty page that is not
    // truncated. The 64-bit sum cannot overflow, as offset comes from 32 bits and limit is at most
    // kBlockPageChars.
    const std::uint64_t end = offset + limit;
    page.truncated = end < total;
    if (page.truncated) page.next_offset = block_saturate_u32(end);
    return page;
}

// An empty pointer means the whole value. A string is returned as it is, an array is joined from
// its text pieces, an object becomes indented JSON, and a number, boolean or null is refused as
// not text.
ContentResult<std::string> extract_pointer_text(const Json& value, std::string_view pointer) {
    const Json* target = &value;
    if (!pointer.empty()) {
        // A malformed pointer makes the JSON library throw; that ends as a stale reference, like a
        // pointer that leads nowhere.
        try {
            Json::json_pointer ptr{std::string(pointer)};
            if (!value.contains(ptr)) return std::unexpected(std::string(kStaleReferenceText));
            target = &value.at(ptr);
        } catch (...) {
            return std::unexpected(std::string(kStaleReferenceText));
        }
    }
    if (target->is_string()) return target->get<std::string>();
    if (target->is_array()) {
        std::string joined;
        bool any = false;
        for (const auto& item : *target) {
            const Json* piece = nullptr;
            if (item.is_string())
                piece = &item;
            else if (item.is_object() && item.contains("text") && item["text"].is_string())
                piece = &item["text"];
            if (!piece) continue;
            // The flag, not joined.empty(), decides on the separator, so an empty first piece
            // keeps its line. ["a", {"text": "b"}, {"type": "image"}] gives a and b on two lines;
            // an array without one text piece, the empty array included, falls back to indented
            // JSON.
            if (any) joined += '\n';
            joined += piece->get_ref<const std::string&>();
            any = true;
        }
        if (any) return joined;
        return to_json_pretty(*target);
    }
    if (target->is_object()) return to_json_pretty(*target);
    return std::unexpected(std::string(kNotTextText));
}

ContentResult<std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t cap,
                                            std::string_view too_large) {
    auto bytes = platform::read_regular_file(path, cap);
    if (bytes) return std::move(*bytes);
    switch (bytes.error().kind) {
    case platform::FileReadError::Kind::too_large:
        return std::unexpected(std::string(too_large));
    case platform::FileReadError::Kind::not_regular:
        return std::unexpected(std::string("引用的不是文件"));
    default:
        return std::unexpected(std::string("无法读取文件"));
    }
}

// Two checks work together: the text of rel is refused for absolute forms, drive prefixes and
// "..", then the canonical result must still lie within the canonical base, which also covers
// links inside the directory. Both the directory and the target have to exist.
ContentResult<std::filesystem::path> join_inside_dir(const std::filesystem::path& base, std::string_view rel) {
    const std::string outside = kPathOutsideSessionText;
    if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return std::unexpected(outside);
    std::filesystem::path relative;
    bool first = true;
    // Both separators split on every platform, so a ".." behind a backslash is found too. The <=
    // lets the loop see an empty part after a trailing separator; cut is then rel.size() and start
    // moves past it, which ends the loop.
    for (std::size_t start = 0; start <= rel.size();) {
        std::size_t cut = rel.find_first_of("/\\", start);
        if (cut == std::string_view::npos) cut = rel.size();
        std::string_view part = rel.substr(start, cut - start);
        // A drive prefix ("C:", "C:name") can only start the path; a share starts with a
        // separator. A colon anywhere else is part of a name.
        const bool drive = first && part.size() >= 2 && part[1] == ':' &&
                           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
        if (part == ".." || drive) return std::unexpected(outside);
        if (!part.empty() && part != ".") relative /= core::text::path_from_text(std::string(part));
        first = false;
        start = cut + 1;
    }
    // Only "." components name the directory itself: it stays inside, and reading it is then
    // refused as not a file.
    std::error_code ec;
    auto canonical_base = platform::canonical_path(base, ec);
    if (ec) return std::unexpected(std::string("会话目录不存在"));
    auto joined = platform::canonical_path(canonical_base / relative, ec);
    if (ec) return std::unexpected(std::string("引用的文件不存在"));
    auto b = canonical_base.begin();
    auto j = joined.begin();
    // Whole components are compared, not characters: /s/ab does not count as inside /s/a. A result
    // shorter than the base runs out of components first and is refused before j is read.
    for (; b != canonical_base.end(); ++b, ++j)
        if (j == joined.end() || *b != *j) return std::unexpected(outside);
    return joined;
}

std::filesystem::path sidecar_dir_of(const std::filesystem::path& session_path) {
    std::error_code ec;
    if (std::filesystem::is_directory(session_path, ec)) return session_path;
    auto dir = session_path;
    dir.replace_extension();
    return dir;
}

// The window runs from the byte before the record, if there is one, to the byte after it, if there
// is one. Those neighbours show that offset and len still frame a whole line. For two 7-byte
// records, each with a newline, the second has offset 8 and len 7: the window is bytes 7 to 15, a
// newline, the record and a newline. The returned view points into window, so callers copy it
// before window goes.
ContentResult<std::string_view> jsonl_record_in_window(std::string_view window, std::uint64_t offset, std::uint32_t len,
                                                       bool more_follow) {
    const std::string stale = kStaleReferenceText;
    std::size_t at = 0;
    if (offset > 0) {
        if (window.empty() || window[0] != '\n') return std::unexpected(stale);
        at = 1;
    }
    if (window.size() < at + len) return std::unexpected(stale);
    std::string_view record = window.substr(at, len);
    // len may or may not include the line's newline. With it, the end is proven already; without
    // it, the next byte must be a line ending, unless the log ends right there, as a last line
    // without a newline does.
    if (!record.empty() && record.back() == '\n') {
        record.remove_suffix(1);
    } else if (more_follow) {
        if (window.size() <= at + len) return std::unexpected(stale);
        char after = window[at + len];
        if (after != '\n' && after != '\r') return std::unexpected(stale);
    }
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    if (record.empty() || record.find('\n') != std::string_view::npos) return std::unexpected(stale);
    return record;
}

ContentResult<std::string> read_plain_jsonl_record(const std::filesystem::path& file, std::uint64_t offset,
                                                   std::uint32_t len) {
    const std::string stale = kStaleReferenceText;
    if (len == 0) return std::unexpected(stale);
    if (len > kBlockContentCap) return std::unexpected(std::string(kContentTooLargeText));
    // Keeps offset + len from wrapping; a wrapped end could pass the size test below.
    if (offset > UINT64_MAX - len) return std::unexpected(stale);
    const std::uint64_t end = offset + len;
    const std::uint64_t start = offset > 0 ? offset - 1 : 0;
    std::error_code ec;
    auto opened = platform::open_regular_file_stream(file);
    if (!opened) return std::unexpected(std::string("无法读取会话文件"));
    std::ifstream& in = *opened;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected(std::string("无法读取会话文件"));
    // A log that ends before the record does cannot hold it, so the reference is stale.
    if (size < end) return std::unexpected(stale);
    const std::uint64_t stop = std::min<std::uint64_t>(size, end + 1);
    std::string window(stop - start, '\0');
    in.seekg(static_cast<std::streamoff>(start));
    if (!in.read(window.data(), static_cast<std::streamsize>(window.size()))) return std::unexpected(stale);
    auto record = jsonl_record_in_window(window, offset, len, size > end);
    if (!record) return std::unexpected(record.error());
    return std::string(*record);
}

} // namespace quvix::services::session

// ---- reading a reference from the session's store ------------------------------------------

namespace quvix::services::session {

namespace {

ContentResult<std::string> block_stale() { return std::unexpected(std::string(kStaleReferenceText)); }

const clients::SessionStore* block_client_of(const ResolvedSessionSource& source) {
    const SessionProvider* provider = find_session_provider(source.provider_id);
    return provider ? provider->store : nullptr;
}

ContentResult<std::string> pointer_text_of_json(std::string_view bytes, std::string_view pointer) {
    auto parsed = parse_json(bytes);
    if (!parsed) return block_stale();
    return extract_pointer_text(*parsed, pointer);
}

ContentResult<std::string> read_sqlite_cell(const ResolvedSessionSource& source, const SqliteContentRef& ref) {
    const auto* db_location = std::get_if<SessionDatabaseLocation>(&source.location);
    if (!db_location) return block_stale();
    // Stays empty when the provider has no client, so then no table or column is accepted.
    clients::SessionCellAllowList allowed;
    if (const auto* client = block_client_of(source)) allowed = client->session_cell_allow_list();
    auto listed = [](const std::vector<std::string_view>& names, const std::string& name) {
        for (auto n : names)
            if (n == name) return true;
        return false;
    };
    // Table and column enter the statement only once they are names from the client's list.
    if (!listed(allowed.tables, ref.table) || !listed(allowed.columns, ref.column))
        return std::unexpected(std::string(kUnsupportedReferenceText));
    if (const auto* client = block_client_of(source)) {
        // The client may keep the cell somewhere else. A returned value or error is final; only
        // when the client has no answer does the query below run.
        if (auto elsewhere = clients::session_text(
                client->read_session_cell(db_location->database_path, db_location->session_id, ref.id, ref.column))) {
            if (!*elsewhere) return std::unexpected(std::move(*elsewhere).error());
            if (ref.pointer.empty()) return std::move(**elsewhere);
            return pointer_text_of_json(**elsewhere, ref.pointer);
        }
    }
    auto db = database::Connection::open(db_location->database_path, database::OpenMode::ReadOnly);
    if (!db) return std::unexpected(std::string("无法打开会话数据库"));
    // Identifiers cannot be bound as parameters, hence the list check above; the two ids are
    // bound. length() of a text counts characters, so the cast to BLOB is what makes it count
    // bytes. The session_id condition keeps a row of another session from matching.
    auto stmt = db->prepare("SELECT length(CAST(" + ref.column + " AS BLOB)), " + ref.column + " FROM " + ref.table +
                            " WHERE id = ?1 AND session_id = ?2");
    if (!stmt) return block_stale();
    if (!stmt->bind(1, ref.id) || !stmt->bind(2, db_location->session_id)) return block_stale();
    auto row = stmt->step();
    if (!row || !*row) return block_stale();
    // A NULL cell has a NULL length and passes here; it is then refused as not text.
    if (!stmt->is_null(0) && static_cast<std::uint64_t>(stmt->integer_or_zero(0)) > kBlockContentCap)
        return std::unexpected(std::string(kContentTooLargeText));
    auto value = stmt->value(1);
    // Bytes that are no UTF-8 read as a text decoder reads them: one U+FFFD for each broken
    // sequence, so a cut character counts as one character of the block, not one per byte.
    std::string text;
    if (auto* s = std::get_if<std::string>(&value))
        text = core::text::to_valid_utf8_by_sequence(*s);
    else if (auto* b = std::get_if<database::Blob>(&value))
        text = core::text::to_valid_utf8_by_sequence(
            std::string_view(reinterpret_cast<const char*>(b->bytes.data()), b->bytes.size()));
    else
        return std::unexpected(std::string(kNotTextText));
    if (ref.pointer.empty()) return text;
    return pointer_text_of_json(text, ref.pointer);
}

// A record of a zstd-compressed log: decoded only up to the byte after the record, the same
// window a plain log is read in, so both forms judge a record alike.
ContentResult<std::string> read_compressed_jsonl_record(const std::filesystem::path& file, std::uint64_t offset,
                                                        std::uint32_t len) {
    auto reader = clients::shared::open_session_file_reader(file);
    if (!reader) return std::unexpected(std::string("无法读取会话文件"));
    // The zero length, the cap and the overflow of offset + len are checked by
    // read_jsonl_reference, so this must not be called without those checks.
    const std::uint64_t end = offset + len;
    const std::uint64_t start = offset > 0 ? offset - 1 : 0;
    if (start > 0 && !reader->skip(start)) return block_stale();
    if (reader->consumed() != start) return block_stale();
    std::string window;
    // One byte more than the record is asked for. Coming up short by just that byte means the
    // record ends the log, which is no error; the size tells jsonl_record_in_window whether more
    // follows.
    if (!reader->append_next(window, end - start + 1)) return block_stale();
    if (window.size() < end - start) return block_stale();
    auto record = jsonl_record_in_window(window, offset, len, window.size() > end - start);
    if (!record) return std::unexpected(record.error());
    return std::string(*record);
}

// A record of a log the client decoded whole: the window is cut from the decoded text.
ContentResult<std::string> decoded_jsonl_record(std::string_view decoded, std::uint64_t offset, std::uint32_t len) {
    const std::uint64_t end = offset + len;
    if (decoded.size() < end) return block_stale();
    const std::uint64_t start = offset > 0 ? offset - 1 : 0;
    const std::uint64_t stop = std::min<std::uint64_t>(decoded.size(), end + 1);
    auto record = jsonl_record_in_window(decoded.substr(start, stop - start), offset, len, decoded.size() > end);
    if (!record) return std::unexpected(record.error());
    return std::string(*record);
}

// A log kept in a packed form (DeepSeek Harness' ".zstd" frames) is decoded whole by the
// client that writes that form: the form belongs to the file, whichever provider names it.
std::optional<ContentResult<std::string>> decoded_session_log(const clients::SessionStore* own,
                                                              const std::filesystem::path& path) {
    // The session's own client is asked first, then the others. The first answer ends the search
    // even when it is an error; an empty result means no client decoded the log, and the caller
    // reads the file directly.
    if (own)
        if (auto decoded = clients::session_text(own->decode_session_log(path))) return decoded;
    for (const SessionProvider& provider : session_providers())
        if (provider.store != own)
            if (auto decoded = clients::session_text(provider.store->decode_session_log(path))) return decoded;
    return std::nullopt;
}

ContentResult<std::string> read_jsonl_reference(const ResolvedSessionSource& source, const JsonlContentRef& ref) {
    const auto* file = std::get_if<SessionFileLocation>(&source.location);
    if (!file) return block_stale();
    std::filesystem::path path = file->session_path;
    const auto* lines_client = block_client_of(source);
    // Some clients list one file but keep the lines in a sibling. The listed name must match, and
    // the sibling's canonical path must stay under session_root with its expected name, so a link
    // to a file of another name is refused.
    if (const auto lines = lines_client ? lines_client->session_lines_sibling() : std::nullopt) {
        if (path.filename() != core::text::path_from_text(lines->listed))
            return std::unexpected(std::string(kPathOutsideSessionText));
        auto sibling =
            canonicalize_with_label(path.parent_path() / core::text::path_from_text(lines->lines), "chat history");
        if (!sibling) return std::unexpected(std::string("会话正文文件不存在"));
        if (!path_within_root(*sibling, file->session_root) ||
            sibling->filename() != core::text::path_from_text(lines->lines))
            return std::unexpected(std::string(kPathOutsideSessionText));
        path = *sibling;
    }
    if (ref.len == 0) return block_stale();
    if (ref.len > kBlockContentCap) return std::unexpected(std::string(kContentTooLargeText));
    if (ref.offset > UINT64_MAX - ref.len) return block_stale();
    ContentResult<std::string> record = block_stale();
    // A client's decoding goes before the test of the file name, so the offsets refer to the
    // decoded text when there is one.
    if (auto decoded = decoded_session_log(block_client_of(source), path)) {
        if (!*decoded) return std::unexpected(decoded->error());
        record = decoded_jsonl_record(**decoded, ref.offset, ref.len);
    } else if (clients::shared::is_jsonl_zst_path(path)) {
        record = read_compressed_jsonl_record(path, ref.offset, ref.len);
    } else {
        record = read_plain_jsonl_record(path, ref.offset, ref.len);
    }
    if (!record) return record;
    return pointer_text_of_json(*record, ref.pointer);
}

} // namespace

std::optional<std::filesystem::path> session_sidecar_dir(const ResolvedSessionSource& source) {
    const auto* file = std::get_if<SessionFileLocation>(&source.location);
    if (!file) return std::nullopt;
    return sidecar_dir_of(file->session_path);
}

ContentResult<std::string> read_block_text(const ResolvedSessionSource& source, const ContentRef& ref) {
    if (const auto* cell = std::get_if<SqliteContentRef>(&ref)) return read_sqlite_cell(source, *cell);
    if (const auto* line = std::get_if<JsonlContentRef>(&ref)) return read_jsonl_reference(source, *line);
    if (const auto* json_file = std::get_if<FileContentRef>(&ref)) {
        const auto* file = std::get_if<SessionFileLocation>(&source.location);
        if (!file) return std::unexpected(std::string(kPathOutsideSessionText));
        auto path = join_inside_dir(file->session_root, json_file->rel_path);
        if (!path) return std::unexpected(path.error());
        auto bytes = read_file_capped(*path, kBlockContentCap, kContentTooLargeText);
        if (!bytes) return bytes;
        const auto* client = block_client_of(source);
        if (!client) return pointer_text_of_json(*bytes, json_file->pointer);
        // The client says what document its file holds (Gemini: a JSON document or a line log
        // that rebuilds one) and may format a value itself.
        auto document = client->session_reference_document(*bytes);
        if (!document) return block_stale();
        if (auto own = client->session_reference_text(*document, json_file->pointer)) return std::move(*own);
        return extract_pointer_text(*document, json_file->pointer);
    }
    const auto& sidecar = std::get<SidecarContentRef>(ref);
    auto dir = session_sidecar_dir(source);
    if (!dir) return std::unexpected(std::string(kPathOutsideSessionText));
    auto canonical = canonicalize_with_label(*dir, "sidecar directory");
    if (!canonical) return std::unexpected(std::string("附属输出目录不存在"));
    // std::get cannot throw here, since session_sidecar_dir gave a directory only for a file
    // location. The root test is needed because join_inside_dir proves only that the file lies
    // inside the directory, not where the directory leads.
    const auto& root = std::get<SessionFileLocation>(source.location).session_root;
    if (!path_within_root(*canonical, root)) return std::unexpected(std::string(kPathOutsideSessionText));
    auto path = join_inside_dir(*canonical, sidecar.rel_path);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_file_capped(*path, kBlockContentCap, kContentTooLargeText);
    if (!bytes) return bytes;
    // Sidecar files are taken as plain text, with no pointer and no parsing.
    return core::text::to_valid_utf8_by_sequence(*bytes);
}

ContentResult<SessionBlockPage> get_session_block_content(std::string_view provider_id, std::string_view source_path,
                                                          const ContentRef& ref, std::optional<std::uint32_t> offset,
                                                          std::optional<std::uint32_t> limit) {
    auto source = resolve_session_source(provider_id, source_path);
    if (!source) return std::unexpected(source.error());
    // The whole block is read for each page, since total_len needs all its characters. If the
    // block changes between calls, a next_offset from an earlier page is applied to the new text.
    auto text = read_block_text(*source, ref);
    if (!text) return std::unexpected(text.error());
    return page_block_text(*text, offset, limit);
}

} // namespace quvix::services::session
