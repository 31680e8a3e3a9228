#pragma once
// The full text behind a shortened block of the content view, read afresh from the client's
// own store with strict limits (32 MiB per read, one line of a log, files only inside the
// session's directories), and cut into pages of characters.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "records/session.h"
#include "services/session/session_source.h"

namespace quvix::services::session {

template <class T> using ContentResult = std::expected<T, std::string>;

inline constexpr std::uint64_t kBlockContentCap = 33'554'432; // 32 MiB
inline constexpr std::uint32_t kBlockPageChars = 524'288;

inline constexpr const char* kStaleReferenceText = "会话已更新，请重新读取";
inline constexpr const char* kContentTooLargeText = "内容超过 32MB，请直接打开源文件查看";
inline constexpr const char* kPathOutsideSessionText = "引用的路径不在会话目录内";
inline constexpr const char* kNotTextText = "引用的内容不是文本";
inline constexpr const char* kUnsupportedReferenceText = "不支持的内容引用";

struct SessionBlockPage {
    std::string text;
    std::uint32_t total_len = 0;
    bool truncated = false;
    std::optional<std::uint32_t> next_offset; // only when truncated
    bool operator==(const SessionBlockPage&) const = default;
};

const core::codec::RecordCodec<SessionBlockPage>& session_block_page_codec();
// The page as the command answers it; "nextOffset" only when more follows.
Json session_block_page_json(const SessionBlockPage& page);

// One page of `text` by characters: offset default 0; limit default and at most 524,288,
// 0 counting as 1.
SessionBlockPage page_block_text(std::string_view text, std::optional<std::uint32_t> offset,
                                 std::optional<std::uint32_t> limit);

// The text at a JSON pointer: a string as it is, an array's texts (strings, or objects'
// "text" members) joined by line feeds, an object (or an array without texts) as indented
// JSON; null, booleans and numbers are not text.
ContentResult<std::string> extract_pointer_text(const Json& value, std::string_view pointer);

// A regular file's bytes, `too_large` when it holds more than `cap` bytes.
ContentResult<std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t cap,
                                            std::string_view too_large);

// The canonical path of `rel` under `base`; `rel` must be plain names (no root, drive, share
// or "..").
ContentResult<std::filesystem::path> join_inside_dir(const std::filesystem::path& base, std::string_view rel);

// The directory beside a session file named like it without the extension, or the session
// directory itself.
std::filesystem::path sidecar_dir_of(const std::filesystem::path& session_path);

// The record of one log line out of `window`, the bytes read from `start` (the byte before
// the record when offset > 0, else 0) up to one byte past its end when the stream has it.
// `more_follow`: the stream is longer than offset + len.
ContentResult<std::string_view> jsonl_record_in_window(std::string_view window, std::uint64_t offset, std::uint32_t len,
                                                       bool more_follow);

// The record of one line of a plain (uncompressed) log, by position.
ContentResult<std::string> read_plain_jsonl_record(const std::filesystem::path& file, std::uint64_t offset,
                                                   std::uint32_t len);

// The sidecar directory of a file source; none for a database source.
std::optional<std::filesystem::path> session_sidecar_dir(const ResolvedSessionSource& source);

// The full text a content reference names, read afresh from the session's store.
ContentResult<std::string> read_block_text(const ResolvedSessionSource& source, const ContentRef& ref);

// The command's body: resolve, read, page.
ContentResult<SessionBlockPage> get_session_block_content(std::string_view provider_id, std::string_view source_path,
                                                          const ContentRef& ref, std::optional<std::uint32_t> offset,
                                                          std::optional<std::uint32_t> limit);

} // namespace quvix::services::session
