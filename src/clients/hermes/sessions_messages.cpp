/*
 * Loads stored Hermes conversations as SessionMessage lists, either from the SQLite state database
 * or from a log with one JSON object per line. Database rows come by direct read or, for a WSL
 * share path, through a query run inside the distribution; both routes yield HermesMessageRow
 * values that are collapsed and then turned into blocks. The direct read collapses while it steps,
 * so it can hand messages to the early feed before the list is complete. The log reader builds its
 * blocks itself but shares the tool call decoding. Both loaders assign turn labels last, over the
 * finished list.
 */
#include "clients/hermes/sessions.h"
#include "clients/hermes/sessions_rows.h"
#include "clients/shared/early_feed.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"
#include "database/sqlite.h"

namespace quvix::clients::hermes {

namespace fs = std::filesystem;

namespace {

// The pointer is a JSON pointer inside the cell, so it has to match the shape of the stored value;
// the plain text columns pass none.
ContentRef new_hermes_message_cell_ref(std::int64_t row_id, std::string_view column, std::string_view pointer) {
    return SqliteContentRef{"messages", std::to_string(row_id), std::string(column), std::string(pointer)};
}

// The result points into `object` and is valid only as long as that value lives unchanged. A key
// that is present with a JSON null still gives a non-null pointer, so callers check the type
// themselves.
const Json* hm_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Leading white space stays, since it may be indentation. The end is found from where the trimmed
// view starts in `text` plus its length: for "  ab " that is 2 + 2, so the first four bytes are
// kept. The empty case returns first, because the pointer subtraction needs a view that lies
// inside `text`.
std::string hm_trim_end(std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return {};
    return std::string(text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size()));
}

struct HermesCall {
    std::string id, name;
    Json args;
    std::string pointer; // inside the tool_calls value
};

// Each array element yields one call, even a malformed one, so a call's index in the result equals
// its index in the stored array.
std::vector<HermesCall> hm_tool_calls(const Json& calls) {
    std::vector<HermesCall> out;
    if (!calls.is_array()) return out;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Json& item = calls[i];
        HermesCall call;
        const Json* function = hm_member(item, "function");
        const Json* fname = function ? hm_member(*function, "name") : nullptr;
        // A nested name settles the choice: if it is there but is not a string, the call becomes
        // "unknown" and the outer "name" is not tried.
        if (fname)
            call.name = fname->is_string() ? fname->get<std::string>() : "unknown";
        else if (const Json* name = hm_member(item, "name"); name && name->is_string())
            call.name = name->get<std::string>();
        else
            call.name = "unknown";
        if (const Json* id = hm_member(item, "id"); id && id->is_string()) call.id = id->get<std::string>();
        // Nested arguments win over outer ones by presence alone, even when they are null.
        const Json* fargs = function ? hm_member(*function, "arguments") : nullptr;
        const Json* args = fargs ? fargs : hm_member(item, "arguments");
        call.args = shared::parse_json_string_value(args ? *args : Json());
        // Has to name the same place the arguments were taken from. The second call gives
        // "/1/function/arguments" in the nested shape and "/1/arguments" in the flat one.
        call.pointer = "/" + std::to_string(i) + (fargs ? "/function/arguments" : "/arguments");
        out.push_back(std::move(call));
    }
    return out;
}

// Used for the early feed and for the final list, so a row reads the same in both. A row that
// yields no block gives no message.
std::optional<SessionMessage> hm_row_message(const HermesMessageRow& row) {
    const std::string text = hermes_content_text(row.content.value_or(""));
    std::vector<SessionBlock> blocks;
    if (row.role == "assistant") {
        // Blocks are added in reading order: reasoning, then text, then tool calls.
        if (row.reasoning && !core::text::is_blank(*row.reasoning)) {
            ThinkingBlock thinking =
                shared::build_thinking_block(hm_trim_end(*row.reasoning), std::nullopt, std::nullopt,
                                             new_hermes_message_cell_ref(row.id, "reasoning", ""));
            thinking.redacted = false;
            blocks.emplace_back(std::move(thinking));
        }
        if (!core::text::is_blank(text)) blocks.emplace_back(new_text_content_block(text));
        // Nesting is checked on the raw text before a value is built from it. The parse reports
        // bad JSON as a discarded value instead of throwing, so a bad cell costs the row its calls
        // but not its reasoning or text.
        if (row.tool_calls && shared::json_nesting_within(*row.tool_calls)) {
            Json calls = Json::parse(*row.tool_calls, nullptr, false);
            if (!calls.is_discarded())
                for (HermesCall& call : hm_tool_calls(calls))
                    blocks.emplace_back(shared::build_tool_call_block(
                        shared::ToolNameFlavor::Generic, std::move(call.id), call.name, call.args,
                        new_hermes_message_cell_ref(row.id, "tool_calls", call.pointer)));
        }
    } else if (row.role == "tool") {
        std::optional<ContentRef> full;
        // A value stored as JSON has no plain text to point at: its preview is all there is.
        if (!hermes_content_is_json(row.content.value_or("")))
            full = new_hermes_message_cell_ref(row.id, "content", "");
        // Added even when the text is blank, so a tool row is never dropped and its call id still
        // reaches the list.
        blocks.emplace_back(
            shared::build_tool_result_block(row.tool_call_id.value_or(""), ToolStatus::Unknown, text, std::move(full)));
    } else if (!core::text::is_blank(text)) {
        blocks.emplace_back(new_text_content_block(text));
    }
    if (blocks.empty()) return std::nullopt;
    SessionMessage message = new_session_message(row.role, hermes_row_millis(row.timestamp), std::move(blocks));
    message.id = std::to_string(row.id);
    return message;
}

// The visible rows of the session, collapsed; each new kept row's message goes to `feed` as it comes.
SessionResult<std::vector<HermesMessageRow>> hm_direct_rows(const fs::path& db_path, const std::string& session_id,
                                                            shared::EarlyMessageFeed& feed) {
    auto conn = database::Connection::open(db_path, database::OpenMode::ReadOnly);
    if (!conn) return std::unexpected("Failed to open Hermes database: " + conn.error().message);
    bool ignored = false;
    // A failed listing is not reported here. With no columns known, the query selects NULL for the
    // optional ones and adds no visibility filter.
    const auto columns = list_table_columns(*conn, "messages", ignored);
    auto stmt = conn->prepare(hermes_messages_sql(columns));
    if (!stmt) return std::unexpected("Failed to prepare messages query: " + stmt.error().message);
    if (auto bound = stmt->bind(1, session_id); !bound)
        return std::unexpected("Failed to query messages: " + bound.error().message);
    HermesRowCollapser rows;
    // Only a failure on the very first step fails the load. A later one ends the loop and keeps
    // what was read: if the third step fails, the first two rows are still returned.
    for (bool first = true;; first = false) {
        // Asked before each step, so a stop request takes effect between rows. The progress is 0.0
        // because the number of rows is not known.
        if (!feed.record_read(0.0)) return std::unexpected(std::string(kEarlyMessagesStopped));
        auto row = stmt->step();
        if (!row) {
            if (first) return std::unexpected("Failed to query messages: " + row.error().message);
            break;
        }
        if (!*row) break;
        // The order of the conditions matters: the row has to be added even when nobody listens,
        // and `kept().back()` is this row only because add() returned true. A row that cannot be
        // decoded is skipped.
        if (auto decoded = decode_hermes_message_row(*stmt); decoded && rows.add(std::move(*decoded)) && feed.active())
            if (auto message = hm_row_message(rows.kept().back())) feed.settle(*message);
    }
    return rows.take();
}

} // namespace

SessionResult<std::vector<SessionMessage>> load_hermes_session_messages(std::string_view source,
                                                                        const WslRunner& runner, EarlyMessages* early) {
    auto parsed = parse_hermes_sqlite_source(source);
    if (!parsed) return std::unexpected("Invalid SQLite source reference: " + std::string(source));
    std::vector<HermesMessageRow> rows;
    bool collapsed = false;
    if (is_wsl_unc_path(parsed->first)) {
        auto reply = run_hermes_wsl_query(parsed->first,
                                          Json{{"operation", "messages"}, {"session_id", parsed->second}}, runner);
        if (!reply) return std::unexpected(reply.error());
        if (!reply->is_array()) return std::unexpected(std::string("Invalid Hermes message response"));
        for (const Json& item : *reply)
            if (auto row = decode_hermes_message_json_row(item)) rows.push_back(std::move(*row));
    } else {
        // Only this route feeds early messages; the WSL reply arrives as one complete value.
        shared::EarlyMessageFeed feed(early);
        auto direct = hm_direct_rows(core::text::path_from_text(parsed->first), parsed->second, feed);
        if (!direct) return std::unexpected(direct.error());
        rows = std::move(*direct);
        collapsed = true;
    }
    // Rows from the WSL reply still hold duplicates and model-only rows, while the direct read has
    // already collapsed its own.
    if (!collapsed) rows = collapse_hermes_rows(std::move(rows));
    std::vector<SessionMessage> messages;
    for (const HermesMessageRow& row : rows)
        if (auto message = hm_row_message(row)) messages.push_back(std::move(*message));
    shared::assign_user_turn_labels(messages);
    return messages;
}

SessionResult<std::vector<SessionMessage>> read_hermes_session_file_messages(const fs::path& path,
                                                                             EarlyMessages* early) {
    // Hermes never compresses its logs: the bytes are read as they lie, whatever the name.
    auto reader = shared::new_buffered_line_reader(path);
    if (!reader) {
        // The cause in the system's own words, without the error kind and path around it.
        const auto* io = std::get_if<IoError>(&reader.error().cause());
        return std::unexpected("Failed to open session file: " +
                               (io != nullptr ? io->text() : shared::session_error_text(reader.error())));
    }
    std::vector<SessionMessage> messages;
    shared::EarlyMessageFeed feed(early);
    // Serves only the progress fraction. Zero means the size is unknown and also guards the
    // division below.
    double file_bytes = 0;
    if (feed.active()) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        file_bytes = ec ? 0.0 : static_cast<double>(size);
    }
    while (true) {
        // With 512 of 2048 bytes read this reports 0.25.
        if (!feed.record_read(file_bytes > 0 ? static_cast<double>(reader->offset()) / file_bytes : 0.0))
            return std::unexpected(std::string(kEarlyMessagesStopped));
        auto next = shared::read_line_bytes(*reader);
        if (!next) return std::unexpected("Failed to read session file: " + next.error().text());
        if (!*next) break;
        const shared::LinePosition at = (*next)->position;
        const std::string_view bytes = shared::trim_session_line((*next)->bytes);
        // Lines that are blank, too deeply nested, not JSON or not an object are skipped one by
        // one, so a damaged line does not lose the rest of the log.
        if (bytes.empty() || !shared::json_nesting_within(bytes)) continue;
        Json line = Json::parse(bytes, nullptr, false);
        if (line.is_discarded() || !line.is_object()) continue;
        // `message` and `prefix` move together: content references start at the root of the line,
        // so a wrapped message needs "/message" in front, as in
        // "/message/tool_calls/0/function/arguments".
        const Json* message = &line;
        const Json* ts = nullptr;
        std::string prefix;
        if (const Json* type = hm_member(line, "type"); type && type->is_string() && *type == "message") {
            message = hm_member(line, "message");
            if (!message) continue;
            // The wrapper's own time comes first; the inner "ts" is read only when the wrapper has
            // no "timestamp" key at all.
            ts = hm_member(line, "timestamp");
            if (!ts) ts = hm_member(*message, "ts");
            prefix = "/message";
        } else {
            ts = hm_member(line, "timestamp");
            if (!ts) ts = hm_member(line, "ts");
        }
        const Json* role = hm_member(*message, "role");
        if (!role || !role->is_string()) continue;
        const std::string role_text = role->get<std::string>();
        const Json* content = hm_member(*message, "content");
        const std::string text = content ? shared::json_content_text(*content) : std::string();
        std::vector<SessionBlock> blocks;
        if (role_text == "assistant") {
            if (!core::text::is_blank(text)) blocks.emplace_back(new_text_content_block(text));
            if (const Json* calls = hm_member(*message, "tool_calls"); calls && calls->is_array())
                for (HermesCall& call : hm_tool_calls(*calls))
                    blocks.emplace_back(shared::build_tool_call_block(
                        shared::ToolNameFlavor::Generic, std::move(call.id), call.name, call.args,
                        shared::jsonl_content_ref(at, prefix + "/tool_calls" + call.pointer)));
        } else if (role_text == "tool") {
            const Json* call_id = hm_member(*message, "tool_call_id");
            std::optional<ContentRef> full;
            // Only a string can be shown in full from its place in the line; for other content the
            // extracted text is all the block gets.
            if (content && content->is_string()) full = shared::jsonl_content_ref(at, prefix + "/content");
            blocks.emplace_back(shared::build_tool_result_block(
                call_id && call_id->is_string() ? call_id->get<std::string>() : std::string(), ToolStatus::Unknown,
                text, std::move(full)));
        } else if (!core::text::is_blank(text)) {
            blocks.emplace_back(new_text_content_block(text));
        }
        SessionMessage out = new_session_message(role_text, ts ? shared::json_timestamp_to_millis(*ts) : std::nullopt,
                                                 std::move(blocks));
        // Tool lines always pass this test, since they carry a result block even without text.
        if (out.blocks.empty() && core::text::is_blank(out.content)) continue;
        // Has to come before the move below, which empties `out`.
        feed.settle(out);
        messages.push_back(std::move(out));
    }
    shared::assign_user_turn_labels(messages);
    return messages;
}

} // namespace quvix::clients::hermes
