#include "services/session/session_blocks_page.h"

#include <fstream>
#include <system_error>

#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::services::session {

namespace {

// Byte offset of character `index` in UTF-8 text (the end when past it).
std::size_t block_byte_of_char(std::string_view text, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size() && seen < index; ++seen) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return pos;
}

std::uint32_t block_saturate_u32(std::uint64_t v) { return v > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(v); }

} // namespace

Json session_block_page_json(const SessionBlockPage& page) {
    Json out = Json::object();
    out["text"] = page.text;
    out["totalLen"] = page.total_len;
    out["truncated"] = page.truncated;
    if (page.truncated && page.next_offset) out["nextOffset"] = *page.next_offset;
    return out;
}

SessionBlockPage page_block_text(std::string_view raw, std::optional<std::uint32_t> offset_arg,
                                 std::optional<std::uint32_t> limit_arg) {
    const std::string valid = text::to_valid_utf8(raw);
    const std::string_view text = valid;
    const std::uint64_t total = text::decode_utf8(text).size();
    std::uint64_t offset = offset_arg.value_or(0);
    std::uint64_t limit = limit_arg.value_or(kBlockPageChars);
    if (limit == 0) limit = 1;
    if (limit > kBlockPageChars) limit = kBlockPageChars;

    SessionBlockPage page;
    page.total_len = block_saturate_u32(total);
    if (offset < total) {
        std::size_t from = block_byte_of_char(text, offset);
        std::size_t to = from + block_byte_of_char(text.substr(from), limit);
        page.text = std::string(text.substr(from, to - from));
    }
    const std::uint64_t end = offset + limit;
    page.truncated = end < total;
    if (page.truncated) page.next_offset = block_saturate_u32(end);
    return page;
}

ContentResult<std::string> extract_pointer_text(const Json& value, std::string_view pointer) {
    const Json* target = &value;
    if (!pointer.empty()) {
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

ContentResult<std::filesystem::path> join_inside_dir(const std::filesystem::path& base, std::string_view rel) {
    const std::string outside = kPathOutsideSessionText;
    if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return std::unexpected(outside);
    std::filesystem::path relative;
    bool first = true;
    for (std::size_t start = 0; start <= rel.size();) {
        std::size_t cut = rel.find_first_of("/\\", start);
        if (cut == std::string_view::npos) cut = rel.size();
        std::string_view part = rel.substr(start, cut - start);
        // A drive ("C:") or share prefix may only show as the first component.
        if (part == ".." || (first && part.find(':') != std::string_view::npos)) return std::unexpected(outside);
        if (!part.empty() && part != ".") relative /= std::string(part);
        first = false;
        start = cut + 1;
    }
    if (relative.empty()) return std::unexpected(outside);
    std::error_code ec;
    auto canonical_base = std::filesystem::canonical(base, ec);
    if (ec) return std::unexpected(std::string("会话目录不存在"));
    auto joined = std::filesystem::canonical(canonical_base / relative, ec);
    if (ec) return std::unexpected(std::string("引用的文件不存在"));
    auto b = canonical_base.begin();
    auto j = joined.begin();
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

ContentResult<std::string_view> jsonl_record_in_window(std::string_view window, std::uint64_t offset,
                                                       std::uint32_t len, bool more_follow) {
    const std::string stale = kStaleReferenceText;
    std::size_t at = 0;
    if (offset > 0) {
        if (window.empty() || window[0] != '\n') return std::unexpected(stale);
        at = 1;
    }
    if (window.size() < at + len) return std::unexpected(stale);
    std::string_view record = window.substr(at, len);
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
    if (offset > UINT64_MAX - len) return std::unexpected(stale);
    const std::uint64_t end = offset + len;
    const std::uint64_t start = offset > 0 ? offset - 1 : 0;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::unexpected(std::string("无法读取会话文件"));
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(std::string("无法读取会话文件"));
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected(std::string("无法读取会话文件"));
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
