#pragma once
// Record builders the client session readers share: the content references of stored JSON
// parts and the list of a client that keeps sessions in a database and in files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/session.h"

namespace quvix::clients::shared {

// A message's plain text from its blocks, as the message constructors make it; the Codex
// reader calls it again once it has filled a message's blocks in place.
inline std::string message_plain_text(const std::vector<SessionBlock>& blocks) { return session_blocks_text(blocks); }

// Where one stored JSON part lives: a part file, or a database row.
struct PartFileSource {
    std::string rel_path;
};
struct PartRowSource {
    std::string id;
    std::string pointer_prefix; // placed verbatim before every pointer
    std::string_view table;     // a fixed table name
};
using PartContentSource = std::variant<PartFileSource, PartRowSource>;

// A file reference (relPath, pointer), or a sqlite one on column "data" with the prefixed pointer.
ContentRef make_part_content_ref(const PartContentSource& source, std::string_view pointer);

// Bound to one session file's relative path: a JSON pointer to its file reference.
using FileContentRefFn = std::function<ContentRef(std::string pointer)>;
FileContentRefFn file_content_ref_for(std::string rel_path);

// A tool call whose identity, kind and title are known and whose input is still to be cut
// into a preview. `input` is borrowed: the text must outlive the pending call. Callers fill
// the optional fields afterwards where they know them.
struct PendingToolCall {
    std::string id;
    std::string raw_name;
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> server;
    std::optional<ToolCallDiff> diff;
    std::optional<ContentRef> input_full;
    std::string_view input;
    bool by_user = false;
    ToolKind kind = ToolKind::Other;
};

// Takes the id and the title over, copies the name, borrows the input; nothing is derived
// from the input yet.
PendingToolCall new_pending_tool_call(std::string id, std::string_view raw_name, ToolKind kind, std::string title,
                                      std::string_view input);
// Its tool-call block: the input cut to 400 characters with no line limit, its whole length
// in characters, and `input_full` kept only when something was cut.
ToolCallBlock build_tool_call_from_pending(PendingToolCall pending);

// ---- a session too large to show whole ---------------------------------------------------------

// A session is shown up to about this much of its messages' text (the page's answer and the
// content kept for it are a small multiple of it); a reader stops there and ends the session
// with the notice below. Several sessions opened at once then stay within the process's memory.
inline constexpr std::uint64_t kMaxShownSessionTextBytes = 16U << 20;
// And whatever the reader, no session content past this much message JSON is kept.
inline constexpr std::uint64_t kMaxShownSessionJsonBytes = 24U << 20;

// The text of the notice's event: "session-left-out:" and the bytes that were not shown, which
// the page turns into a sentence in its language.
inline constexpr std::string_view kSessionLeftOutPrefix = "session-left-out:";
// A "system" message of one "info" event saying that `bytes_left_out` bytes were left out.
SessionMessage session_left_out_notice(std::uint64_t bytes_left_out);
// The bytes of text a block holds: what showing it costs, give or take its keys.
std::size_t session_block_text_bytes(const SessionBlock& block);

// A client that keeps sessions both in its database and as files: the database's entries,
// then each file session whose id the database does not hold.
std::vector<SessionListEntry> merge_database_and_file_sessions(std::vector<SessionListEntry> rows,
                                                               std::vector<SessionListEntry> files);

} // namespace quvix::clients::shared
