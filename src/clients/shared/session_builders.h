#pragma once
// Record builders the client session readers share: a message's plain text, a tool call whose
// input preview is still to be made, and the content references of stored JSON parts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/session.h"

namespace quvix::clients::shared {

// A tool call whose identity, kind and title are known and whose input is not yet previewed.
struct PendingToolCall {
    std::string id;
    std::string raw_name;
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> server;
    std::optional<ToolCallDiff> diff;
    std::optional<ContentRef> input_full;
    std::string_view input; // borrowed: must outlive the pending call
    bool by_user = false;
    ToolKind kind = ToolKind::Other;
};

PendingToolCall new_pending_tool_call(std::string id, std::string_view raw_name, ToolKind kind, std::string title,
                                      std::string_view input);
// The call as a block: its input cut to 400 characters, `input_full` kept only when cut.
ToolCallBlock build_tool_call_from_pending(PendingToolCall pending);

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

// A client that keeps sessions both in its database and as files: the database's entries,
// then each file session whose id the database does not hold.
std::vector<SessionListEntry> merge_database_and_file_sessions(std::vector<SessionListEntry> rows,
                                                               std::vector<SessionListEntry> files);

} // namespace quvix::clients::shared
