#pragma once
// The records every session reader produces, whatever the client's own format: the list
// entry, the message with its blocks, the references back into a session's source that
// stand in for long texts and image data, the turn outline of a loaded session, and the
// deletion request and result. The page relies on their exact JSON form, so the writers
// below fix key names, key order and which keys are left out.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/codec/json.h"

namespace quvix {

// The session manager's errors are texts the page shows as they are (English reader errors
// naming the client, Chinese texts of the content view), not error kinds.
template <class T> using SessionResult = std::expected<T, std::string>;

// ---- references into a session's source ---------------------------------------------------

// One line of a JSON Lines log: `len` bytes (line end counted) at byte `offset` of the plain
// or decompressed stream; `pointer` names a value inside that line's JSON ("" the whole).
struct JsonlContentRef {
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
    std::string pointer;
    bool operator==(const JsonlContentRef&) const = default;
};
// One cell of the session's database and a pointer into the cell's JSON text.
struct SqliteContentRef {
    std::string table;
    std::string id;
    std::string column;
    std::string pointer;
    bool operator==(const SqliteContentRef&) const = default;
};
// A JSON file relative to the provider root that holds the session, and a pointer into it.
struct FileContentRef {
    std::string rel_path;
    std::string pointer;
    bool operator==(const FileContentRef&) const = default;
};
// A whole text file relative to the session's side directory.
struct SidecarContentRef {
    std::string rel_path;
    bool operator==(const SidecarContentRef&) const = default;
};
using ContentRef = std::variant<JsonlContentRef, SqliteContentRef, FileContentRef, SidecarContentRef>;

struct InlineImageSource {
    ContentRef content; // where the base64 data lies inside the session's source
    bool operator==(const InlineImageSource&) const = default;
};
struct LocalFileImageSource {
    std::string path;
    bool operator==(const LocalFileImageSource&) const = default;
};
using ImageSource = std::variant<LocalFileImageSource, InlineImageSource>;

struct ImageRef {
    ImageSource source;
    std::string media_type;
    std::uint32_t size = 0; // decoded size for base64 data
    std::optional<std::string> alt;
    bool operator==(const ImageRef&) const = default;
};

// ---- blocks ---------------------------------------------------------------------------------

enum class ToolKind : std::uint8_t { Shell, Read, Search, Edit, Write, Web, Mcp, Agent, Ask, Todo, Other };
enum class ToolStatus : std::uint8_t { Success, Error, Interrupted, Pending, Unknown };
enum class SessionEventKind : std::uint8_t {
    Aborted,
    Compaction,
    ModelChange,
    ThinkingLevel,
    Hook,
    PrLink,
    SlashCommand,
    Info,
    Error,
    SubAgent,
    Other,
};
enum class StepPhase : std::uint8_t { Start, Finish };
enum class DiffFileOp : std::uint8_t { Add, Update, Delete, Rename };

std::string_view tool_kind_name(ToolKind kind);
std::string_view tool_status_name(ToolStatus status);
std::string_view session_event_kind_name(SessionEventKind kind);
std::string_view step_phase_name(StepPhase phase);
std::string_view diff_file_op_name(DiffFileOp op);

struct DiffFile {
    std::string path;
    DiffFileOp op = DiffFileOp::Update;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    bool operator==(const DiffFile&) const = default;
};

struct ToolCallDiff {
    std::vector<DiffFile> files;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    std::optional<ContentRef> full;
    bool operator==(const ToolCallDiff&) const = default;
};

struct TextBlock {
    std::string text;
    std::optional<ContentRef> full;
    bool operator==(const TextBlock&) const = default;
};

struct ThinkingBlock {
    std::string text;
    std::optional<std::string> summary;
    bool redacted = false;
    std::optional<std::uint64_t> duration_ms;
    std::optional<ContentRef> full;
    bool operator==(const ThinkingBlock&) const = default;
};

struct ToolCallBlock {
    std::string id;
    std::string raw_name;
    ToolKind kind = ToolKind::Other;
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> server;
    std::string input_preview;
    std::uint32_t input_total_len = 0;
    std::optional<ContentRef> input_full;
    std::optional<ToolCallDiff> diff;
    bool by_user = false;
    bool operator==(const ToolCallBlock&) const = default;
};

struct ToolResultBlock {
    std::string call_id;
    ToolStatus status = ToolStatus::Unknown;
    std::string preview;
    std::uint32_t total_len = 0;
    std::uint32_t line_count = 0;
    bool truncated = false;
    std::optional<ContentRef> full;
    std::optional<std::int32_t> exit_code;
    std::optional<std::uint64_t> duration_ms;
    std::vector<ImageRef> images;
    std::optional<std::string> saved_path;
    bool operator==(const ToolResultBlock&) const = default;
};

struct ImageBlock {
    ImageRef image;
    bool operator==(const ImageBlock&) const = default;
};

struct EventBlock {
    SessionEventKind kind = SessionEventKind::Other;
    std::optional<std::string> text;
    std::optional<std::string> url;
    std::optional<ContentRef> full;
    bool operator==(const EventBlock&) const = default;
};

struct StepBlock {
    StepPhase phase = StepPhase::Start;
    std::optional<std::uint64_t> tokens;
    std::optional<double> cost_usd;
    std::optional<std::string> reason;
    bool operator==(const StepBlock&) const = default;
};

// In declaration order: the variant index is the order the page's tags are listed in.
using SessionBlock =
    std::variant<TextBlock, ThinkingBlock, ToolCallBlock, ToolResultBlock, ImageBlock, EventBlock, StepBlock>;

// ---- messages and list entries ----------------------------------------------------------------

struct MessageMeta {
    std::optional<std::string> model;
    std::optional<std::uint64_t> input_tokens;
    std::optional<std::uint64_t> output_tokens;
    std::optional<std::uint64_t> cache_read_tokens;
    std::optional<std::uint64_t> cache_write_tokens;
    std::optional<std::uint64_t> reasoning_tokens;
    std::optional<double> cost_usd;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> stop_reason;
    bool operator==(const MessageMeta&) const = default;
};

struct SessionMessage {
    std::string role;
    // Always filled in memory (derived from the blocks when there are any), so search,
    // previews and turn detection see every message's text; written only without blocks.
    std::string content;
    std::optional<std::int64_t> ts;
    std::optional<std::string> id;
    std::optional<std::string> turn_id;
    bool injected = false;
    std::vector<SessionBlock> blocks;
    std::optional<MessageMeta> meta;
    bool operator==(const SessionMessage&) const = default;
};

struct SessionListEntry {
    std::string provider_id;
    std::string session_id;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::optional<std::string> project_dir;
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> last_active_at;
    std::optional<std::string> source_path;
    std::optional<std::string> resume_command;
    bool operator==(const SessionListEntry&) const = default;
};
// List entries held once and shared: a scan's cache of per-file summaries, the list made from
// it and the answer written from that list all point at the same entries, never copies.
using SharedListEntry = std::shared_ptr<const SessionListEntry>;
using SharedListEntries = std::vector<SharedListEntry>;

struct TurnSummary {
    std::string turn_id;
    std::uint64_t first_message_index = 0;
    std::uint64_t last_message_index = 0;
    std::string question_preview;
    std::optional<std::int64_t> ts;
    std::uint32_t step_count = 0;
    std::uint32_t error_count = 0;
    bool has_final_reply = false;
    bool aborted = false;
    bool operator==(const TurnSummary&) const = default;
};

struct DeleteSessionRequest {
    std::string provider_id;
    std::string session_id;
    std::string source_path;
    bool operator==(const DeleteSessionRequest&) const = default;
};

struct SessionDeleteResult {
    std::string provider_id;
    std::string session_id;
    std::string source_path;
    bool success = false;
    std::optional<std::string> error;
    bool operator==(const SessionDeleteResult&) const = default;
};

// ---- constructors ---------------------------------------------------------------------------

// The plain text of a block list: one piece per block (text, tool call label, tool result
// preview, image label, event text; thinking and steps give none), blank pieces dropped,
// the others joined untrimmed with one blank line between them.
std::string session_blocks_text(const std::vector<SessionBlock>& blocks);

// A message of that role, time and blocks; its content is the blocks' text.
SessionMessage new_session_message(std::string role, std::optional<std::int64_t> ts, std::vector<SessionBlock> blocks);
inline SessionMessage new_session_message_from_parts(std::string role, std::optional<std::int64_t> ts,
                                                     std::vector<SessionBlock> blocks) {
    return new_session_message(std::move(role), ts, std::move(blocks));
}

inline SessionBlock new_text_content_block(std::string text) { return TextBlock{std::move(text), std::nullopt}; }

// The time the session list sorts by: last activity, else creation, else 0.
inline std::int64_t session_sort_time(const SessionListEntry& e) {
    return e.last_active_at ? *e.last_active_at : e.created_at.value_or(0);
}

} // namespace quvix

namespace quvix::core::codec {

// The written forms (compact JSON objects in the key order the page expects).
Json write_content_ref(const ContentRef& ref);
Json write_image_source(const ImageSource& source);
Json write_image_ref(const ImageRef& image);
Json write_session_block(const SessionBlock& block);
Json write_message_meta(const MessageMeta& meta);
Json write_session_message(const SessionMessage& message);
Json write_session_list_entry(const SessionListEntry& entry);
Json write_turn_summary(const TurnSummary& turn);
Json write_session_delete_result(const SessionDeleteResult& result);

// Bytes of the compact written form of a message, counted without building it.
std::uint64_t session_message_json_size(const SessionMessage& message);

// The forms the page sends back.
ReadResult<ContentRef> read_content_ref(const Json& v);
ReadResult<ImageSource> read_image_source(const Json& v);
ReadResult<ImageRef> read_image_ref(const Json& v);
ReadResult<DeleteSessionRequest> read_delete_session_request(const Json& v);

template <> struct Codec<ContentRef> {
    static ReadResult<ContentRef> read(const Json& v) { return read_content_ref(v); }
    static Json write(const ContentRef& r) { return write_content_ref(r); }
};
template <> struct Codec<ImageSource> {
    static ReadResult<ImageSource> read(const Json& v) { return read_image_source(v); }
    static Json write(const ImageSource& s) { return write_image_source(s); }
};
template <> struct Codec<ImageRef> {
    static ReadResult<ImageRef> read(const Json& v) { return read_image_ref(v); }
    static Json write(const ImageRef& i) { return write_image_ref(i); }
};
template <> struct Codec<DeleteSessionRequest> {
    static ReadResult<DeleteSessionRequest> read(const Json& v) { return read_delete_session_request(v); }
    static Json write(const DeleteSessionRequest& r) {
        Json o = Json::object();
        o["providerId"] = r.provider_id;
        o["sessionId"] = r.session_id;
        o["sourcePath"] = r.source_path;
        return o;
    }
};
template <> struct Codec<SessionMessage> {
    static Json write(const SessionMessage& m) { return write_session_message(m); }
};
template <> struct Codec<SessionListEntry> {
    static Json write(const SessionListEntry& e) { return write_session_list_entry(e); }
};
template <> struct Codec<TurnSummary> {
    static Json write(const TurnSummary& t) { return write_turn_summary(t); }
};
template <> struct Codec<SessionDeleteResult> {
    static Json write(const SessionDeleteResult& r) { return write_session_delete_result(r); }
};

} // namespace quvix::core::codec
