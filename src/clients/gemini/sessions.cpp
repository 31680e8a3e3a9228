/*
 * Reads chat files into list entries and message lists, and deletes a session once its id matches.
 * Listing, loading and deleting all pass through gses_read_text and parse_gemini_session_log,
 * which leave one JSON document; listing takes its header fields and first visible prompt, while
 * loading turns each record into a message through gses_record_message. Content references are
 * JSON pointers into that document, so a record's index in `messages` must be carried unchanged
 * from the document down to each block. Early offers during a load are only a preview: the
 * returned list is built afresh from the finished document.
 */
#include "clients/gemini/sessions.h"

#include <system_error>

#include "clients/gemini/paths.h"
#include "clients/gemini/sessions_log.h"
#include "clients/shared/delete_target.h"
#include "clients/shared/early_feed.h"
#include "clients/shared/json_array_scan.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_builders.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::clients::gemini {

namespace fs = std::filesystem;

namespace {

// A chat file is read whole; one beyond this is no chat the client wrote.
constexpr std::uint64_t kGeminiMaxSessionBytes = 256ULL << 20;
constexpr std::size_t kGeminiTitleChars = 160;

// A chat file's text with the share of the pass's memory its text and parsed document need.
struct GeminiSessionText {
    // The share must live as long as the text and the document parsed from it. Callers keep the
    // whole struct in a local declared before the document, so the document is destroyed first.
    std::string text;
    shared::SessionMemoryShare share;
};

constexpr std::string_view kGeminiPastBudget = "session past the parse budget";

// Read whole and parsed whole under the process's memory budget: a chat that cannot fit in it
// is passed over by its size, unread, and a document past the value budget is never parsed.
std::expected<GeminiSessionText, std::string> gses_read_text(const fs::path& path) {
    auto read = shared::read_session_text_within_budget(path, kGeminiMaxSessionBytes);
    if (!read) {
        using Kind = shared::BudgetedSessionReadError::Kind;
        // Only a plain read failure passes on its own text. Bad UTF-8 gets a fixed message, and
        // whatever kind is left is reported as past the budget.
        if (read.error().kind == Kind::read) return std::unexpected(std::move(read.error().text));
        if (read.error().kind == Kind::not_utf8)
            return std::unexpected(std::string("stream did not contain valid UTF-8"));
        return std::unexpected(std::string(kGeminiPastBudget));
    }
    return GeminiSessionText{std::move(read->text), std::move(read->share)};
}

std::optional<std::int64_t> gses_time(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return shared::json_timestamp_to_millis(*it);
}

// The pointer refers into `object` and is good only while that value lives unchanged. Null means
// no such key or no object at all; a key holding JSON null still gives a pointer, so callers that
// care must test is_null themselves.
const Json* gses_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing key and a value of another type look the same to the caller. An empty string is still
// found, so emptiness has to be tested apart.
const std::string* gses_string(const Json& object, const char* key) {
    const Json* v = gses_member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The last three components of the file's path: "<project>/chats/<file>".
std::string gses_rel_path(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) parts.push_back(core::text::path_to_text(part));
    std::string out;
    // "/home/u/.gemini/tmp/p/chats/s.json" splits into eight parts, the root included, so `from`
    // is 5 and the result is "p/chats/s.json". A path of three parts or fewer is used whole.
    const std::size_t from = parts.size() > 3 ? parts.size() - 3 : 0;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

// Cuts white space at the end only. The trimmed view gives the end position: for "  a b " it
// starts at offset 2 with length 3, so the first 5 bytes, "  a b", are kept. Blank text returns
// before the pointer subtraction, which needs a view into `text`.
std::string gses_trim_end(std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return {};
    return std::string(text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size()));
}

// Matching is exact and case-sensitive. A missing status, one that is no string and one not listed
// here all become Unknown, so a new status is never shown as a success or a failure.
ToolStatus gses_tool_status(const Json& call) {
    const std::string* status = gses_string(call, "status");
    if (!status) return ToolStatus::Unknown;
    if (*status == "error") return ToolStatus::Error;
    if (*status == "success" || *status == "completed") return ToolStatus::Success;
    if (*status == "canceled" || *status == "cancelled") return ToolStatus::Interrupted;
    if (*status == "executing" || *status == "scheduled" || *status == "validating" || *status == "awaiting_approval")
        return ToolStatus::Pending;
    return ToolStatus::Unknown;
}

// `pointer` is set only when `text` is a string taken unchanged from the document. Text made by
// dumping JSON has no single string to point at, so it goes without one.
struct GeminiOutput {
    std::string text;
    std::optional<std::string> pointer;
};

// Picks one source in a fixed order: a non-empty `resultDisplay` string, then a `resultDisplay`
// object, then `result`. `c` is the JSON pointer of the call, such as "/messages/4/toolCalls/0",
// and is the prefix of each pointer returned.
GeminiOutput gses_tool_output(const Json& call, const std::string& c) {
    const Json* display = gses_member(call, "resultDisplay");
    if (display && display->is_string() && !display->get_ref<const std::string&>().empty())
        return {display->get<std::string>(), c + "/resultDisplay"};
    // An object display ends the search here, with its diff or else its compact JSON. An empty
    // display string does not: it falls through to `result`.
    if (display && display->is_object()) {
        if (const std::string* diff = gses_string(*display, "fileDiff")) return {*diff, c + "/resultDisplay/fileDiff"};
        return {to_json_compact(*display), std::nullopt};
    }
    const Json* result = gses_member(call, "result");
    if (result && result->is_array()) {
        // The first part with a string wins, and within a part "output" is tried before "error".
        // The index stays in the pointer, so a hit in the second part gives
        // ".../result/1/functionResponse/response/output".
        for (std::size_t i = 0; i < result->size(); ++i) {
            const Json& part = (*result)[i];
            const Json* response = part.is_object() ? gses_member(part, "functionResponse") : nullptr;
            response = response && response->is_object() ? gses_member(*response, "response") : nullptr;
            if (!response || !response->is_object()) continue;
            for (const char* key : {"output", "error"})
                if (const std::string* text = gses_string(*response, key))
                    return {*text, c + "/result/" + std::to_string(i) + "/functionResponse/response/" + key};
        }
    }
    if (!result || result->is_null()) return {};
    if (result->is_string()) return {result->get<std::string>(), c + "/result"};
    // Reached by an array in which no part held response text, and by objects, numbers and
    // booleans.
    return {to_json_compact(*result), std::nullopt};
}

// Appends two blocks, the call and then its result, joined by the same call id. The caller must
// have checked that `name` is a string, since it is dereferenced here without a test. `index` is
// the place in the `toolCalls` array, not among the calls shown.
void gses_add_tool_call(const Json& call, std::size_t index, const std::string& m, const shared::FileContentRefFn& ref,
                        std::vector<SessionBlock>& blocks) {
    const std::string name = *gses_string(call, "name");
    const std::string c = m + "/toolCalls/" + std::to_string(index);
    const std::string* id = gses_string(call, "id");
    // A call without an id gets one from its name and place, so a nameless third call of
    // "read_file" becomes "read_file-2". The index keeps two such calls of one tool in the same
    // message apart.
    std::string call_id = id ? *id : name + "-" + std::to_string(index);
    const Json* args_value = gses_member(call, "args");
    const Json args = args_value ? *args_value : Json();
    ToolCallBlock block =
        shared::build_tool_call_block(shared::ToolNameFlavor::Gemini, call_id, name, args, ref(c + "/args"));
    if (const Json* display = gses_member(call, "resultDisplay"); display && display->is_object()) {
        if (const std::string* diff = gses_string(*display, "fileDiff")) {
            const shared::LineCounts counts = shared::count_diff_lines(*diff);
            std::string path = block.title;
            // The first key present decides, even when its value is no string; the title then
            // stays as the path. "fileName" is looked at only when "filePath" is absent.
            for (const char* key : {"filePath", "fileName"}) {
                if (const Json* v = gses_member(*display, key)) {
                    if (v->is_string()) path = v->get<std::string>();
                    break;
                }
            }
            // The operation is taken from the diff the builder made out of the arguments, so it
            // must be read before that diff is replaced below. Without one the edit counts as an
            // update.
            const DiffFileOp op =
                block.diff && !block.diff->files.empty() ? block.diff->files.front().op : DiffFileOp::Update;
            // The diff the tool reported takes the place of the one built from the arguments, so
            // the line counts come from the reported text.
            ToolCallDiff fresh = shared::new_edit_preview_block(std::move(path), op, counts.added, counts.removed);
            fresh.full = ref(c + "/resultDisplay/fileDiff");
            block.diff = std::move(fresh);
        }
    }
    blocks.emplace_back(std::move(block));
    GeminiOutput output = gses_tool_output(call, c);
    std::optional<ContentRef> full;
    if (output.pointer) full = ref(*output.pointer);
    // Last use of `call_id`, which is why it can be moved here; the call block above needed it
    // first.
    blocks.emplace_back(
        shared::build_tool_result_block(std::move(call_id), gses_tool_status(call), output.text, std::move(full)));
}

// None means the count is absent or unusable, which is kept apart from a real 0. Negative numbers,
// fractions and strings all give none. Both integer forms are tested because the JSON type stores
// signed and unsigned integers separately.
std::optional<std::uint64_t> gses_count(const Json* tokens, const char* key) {
    if (!tokens || !tokens->is_object()) return std::nullopt;
    const Json* v = gses_member(*tokens, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

// Blocks come in a fixed order: thoughts, reply text, then each tool call followed by its result.
// `index` must be the record's place in the document's `messages`, since the references of all
// these blocks are built on it.
std::optional<SessionMessage> gses_assistant_message(const Json& record, std::size_t index,
                                                     std::optional<std::int64_t> ts,
                                                     const shared::FileContentRefFn& ref) {
    const std::string m = "/messages/" + std::to_string(index);
    std::vector<SessionBlock> blocks;
    if (const Json* thoughts = gses_member(record, "thoughts")) {
        if (auto pair = gemini_thoughts_text(*thoughts)) {
            std::optional<std::string> summary;
            if (!pair->first.empty()) summary = pair->first;
            // The joined subjects become the summary and the formatted body the text. The
            // reference ends in "/thoughts", the suffix gemini_reference_text looks for, so the
            // full text can be formatted by the same function as this one.
            blocks.emplace_back(shared::build_thinking_block(gses_trim_end(pair->second), std::move(summary),
                                                             std::nullopt, ref(m + "/thoughts")));
        }
    }
    std::string text = shared::gemini_parts_text(gses_member(record, "content"));
    // A reply that only calls tools often has blank content, and it gets no empty text block.
    if (!core::text::is_blank(text)) blocks.emplace_back(new_text_content_block(std::move(text)));
    if (const Json* calls = gses_member(record, "toolCalls"); calls && calls->is_array()) {
        for (std::size_t i = 0; i < calls->size(); ++i) {
            const Json& call = (*calls)[i];
            // A skipped call still uses up its index, so the pointers of the calls after it stay
            // right.
            if (!call.is_object() || !gses_string(call, "name")) continue;
            gses_add_tool_call(call, i, m, ref, blocks);
        }
    }
    // A reply with nothing to show gives no message, even when it carries token counts.
    if (blocks.empty()) return std::nullopt;
    SessionMessage message = new_session_message("assistant", ts, std::move(blocks));
    MessageMeta meta;
    if (const std::string* model = gses_string(record, "model"); model && !model->empty()) meta.model = *model;
    const Json* tokens = gses_member(record, "tokens");
    meta.input_tokens = gses_count(tokens, "input");
    meta.output_tokens = gses_count(tokens, "output");
    meta.cache_read_tokens = gses_count(tokens, "cached");
    meta.reasoning_tokens = gses_count(tokens, "thoughts");
    // Tests whether each value is present, not whether it is above zero: a reply with 0 input
    // tokens still gets its meta. An empty model name was already treated as absent.
    if (meta.model || meta.input_tokens || meta.output_tokens || meta.cache_read_tokens || meta.reasoning_tokens)
        message.meta = std::move(meta);
    return message;
}

} // namespace

// None when the file cannot be read, holds no session document or has no string `sessionId`. Only
// the read goes through `errors_seen`; a file that reads well but is no session is passed over
// without setting it.
std::optional<SessionListEntry> read_gemini_session_entry(const fs::path& path, bool& errors_seen) {
    const auto read = shared::note_session_read_error(gses_read_text(path), errors_seen);
    if (!read) return std::nullopt;
    auto doc = parse_gemini_session_log(read->text);
    if (!doc) return std::nullopt;
    const std::string* id = gses_string(*doc, "sessionId");
    if (!id) return std::nullopt;
    SessionListEntry entry;
    entry.provider_id = "gemini";
    entry.session_id = *id;
    entry.created_at = gses_time(*doc, "startTime");
    entry.last_active_at = gses_time(*doc, "lastUpdated");
    // A session with no usable `lastUpdated` takes its start time instead; both stay empty when
    // neither can be read.
    if (!entry.last_active_at) entry.last_active_at = entry.created_at;
    // The title is the first user text that is not hidden. With the prompts "/help",
    // "<session_context>..." and "Fix the build", the title is "Fix the build". A chat without
    // such a prompt is still listed, with no title.
    if (const Json* messages = gses_member(*doc, "messages"); messages && messages->is_array()) {
        for (const Json& message : *messages) {
            if (!message.is_object()) continue;
            const std::string* type = gses_string(message, "type");
            if (!type || *type != "user") continue;
            const std::string prompt = shared::gemini_parts_text(gses_member(message, "content"));
            if (is_hidden_user_prompt(prompt)) continue;
            entry.title = shared::truncate_chars_with_ellipsis(prompt, kGeminiTitleChars);
            entry.summary = entry.title;
            break;
        }
    }
    entry.source_path = core::text::path_to_text(path);
    entry.resume_command = "gemini --resume " + *id;
    return entry;
}

// Entries come out in directory order, project by project, with no sorting here. A project or file
// that fails is skipped and the scan goes on.
std::vector<SessionListEntry> scan_gemini_sessions_in(const fs::path& gemini_dir, bool& errors_seen) {
    std::vector<SessionListEntry> out;
    for (const shared::SessionDirEntry& project : shared::list_dir_entries_or_empty(gemini_dir / "tmp", errors_seen)) {
        if (!shared::is_dir_noting_errors(project.path, errors_seen)) continue;
        const fs::path chats = project.path / "chats";
        if (!shared::is_dir_noting_errors(chats, errors_seen)) continue;
        const auto files = shared::list_dir_entries_or_empty(chats, errors_seen);
        std::optional<std::string> project_dir;
        // Read once per project and copied to each of its entries. When the file is missing,
        // unreadable or not UTF-8, the sessions are still listed, with no project directory.
        if (auto root = platform::read_regular_file(project.path / ".project_root", 1U << 20);
            root && core::text::is_valid_utf8(*root))
            project_dir = std::move(*root);
        for (const shared::SessionDirEntry& file : files) {
            if (!is_gemini_session_file(file.path)) continue;
            if (auto entry = read_gemini_session_entry(file.path, errors_seen)) {
                entry->project_dir = project_dir;
                out.push_back(std::move(*entry));
            }
        }
    }
    return out;
}

std::vector<SessionListEntry> scan_gemini_sessions(bool& errors_seen) {
    return scan_gemini_sessions_in(gemini::get_gemini_config_dir(), errors_seen);
}

namespace {

// The message of one record at `index` of the document's list; none for a record that shows
// nothing.
std::optional<SessionMessage> gses_record_message(const Json& record, std::size_t index,
                                                  const shared::FileContentRefFn& ref) {
    if (!record.is_object()) return std::nullopt;
    const std::string* type = gses_string(record, "type");
    if (!type) return std::nullopt;
    const std::optional<std::int64_t> ts = gses_time(record, "timestamp");
    std::optional<SessionMessage> message;
    // These three types carry plain text only, and blank text shows nothing. Any type not handled
    // here or below leaves `message` empty and so gives none.
    if (*type == "user" || *type == "info" || *type == "error") {
        std::string content = shared::gemini_parts_text(gses_member(record, "content"));
        if (core::text::is_blank(content)) return std::nullopt;
        if (*type == "user") {
            // Must be worked out before `content` is moved into the block on the next line.
            const bool injected = is_injected_context_text(content);
            message = new_session_message("user", ts, {new_text_content_block(std::move(content))});
            message->injected = injected;
        } else {
            EventBlock event;
            event.kind = *type == "info" ? SessionEventKind::Info : SessionEventKind::Error;
            event.text = std::move(content);
            message = new_session_message("system", ts, {std::move(event)});
            // Info events are marked as injected like client context, while error events are not.
            message->injected = *type == "info";
        }
    } else if (*type == "gemini") {
        message = gses_assistant_message(record, index, ts, ref);
    }
    if (!message || message->blocks.empty()) return std::nullopt;
    // A whole JSON document may hold records without an id, so a message can go without one.
    if (const std::string* id = gses_string(record, "id")) message->id = *id;
    return message;
}

} // namespace

// Runs in two stages: an optional preview through `early`, then the full parse that makes the
// result. A `.json` file is previewed by scanning its text before the parse, any other file from
// inside the parse. If the receiver stops an offer, the load ends with kEarlyMessagesStopped and
// no list.
SessionResult<std::vector<SessionMessage>> load_gemini_session_messages(const fs::path& path, EarlyMessages* early) {
    auto read = gses_read_text(path);
    if (!read) return std::unexpected("Failed to read session: " + read.error());
    const std::string* text = &read->text;
    const shared::FileContentRefFn ref = shared::file_content_ref_for(gses_rel_path(path));
    // A chat kept as one document is parsed whole below; its first messages are offered from a
    // look at the start of its list, element by element. The client rewrites such a file whole,
    // so nothing later in it changes them; a document the whole parse reads otherwise (a list
    // given twice, text that is no JSON further on) is corrected from the whole result.
    if (early && path.extension() == ".json") {
        shared::EarlyMessageFeed feed(early);
        bool halted = false;
        (void)shared::for_each_json_array_element(*text, "messages", [&](std::string_view element, std::size_t index) {
            // An inactive feed ends the preview only. `halted` stays false, so the load goes on to
            // the full parse.
            if (!feed.active()) return false;
            const Json record = Json::parse(element, nullptr, false);
            // A broken element also just ends the preview; the full parse decides whether the file
            // is bad.
            if (record.is_discarded()) return false;
            // `index` counts elements of the document's list, so the references offered early
            // equal those of the final pass.
            if (auto message = gses_record_message(record, index, ref)) feed.settle(*message);
            // The share of the file read so far: an element ending at byte 300 of 1200 gives 0.25.
            const double read =
                static_cast<double>(element.data() + element.size() - text->data()) / static_cast<double>(text->size());
            halted = !feed.record_read(read);
            return !halted;
        });
        if (halted) return std::unexpected(std::string(kEarlyMessagesStopped));
        // Clearing `early` keeps the line-log callback below from being set, which would offer the
        // same chat a second time.
        early = nullptr;
    }
    // A line log is offered while it is read: every record but the last, which the client
    // rewrites in place while its turn runs. A later rewrite of an earlier one, or a rewind,
    // is corrected from the whole result.
    std::size_t offered = 0;
    EarlyOfferPace pace;
    // A stopped parse and an unreadable document both come back as none; this flag tells them
    // apart.
    bool stopped = false;
    // Kept across offers, so that labels continue from one batch to the next. The final list is
    // labelled anew.
    shared::UserTurnLabeller labeller;
    GeminiLogProgress progress;
    if (early)
        progress = [&](const std::vector<Json>& records, std::size_t read_bytes) {
            if (early == nullptr || !pace.due()) return true;
            // A receiver that wants no more is dropped, but true is returned so that the parse
            // still finishes.
            if (!early->wants_more()) {
                early = nullptr;
                return true;
            }
            std::vector<SessionMessage> out;
            // With five records, indexes 0 to 3 are offered and 4 is held back. After a rewind
            // `offered` does not go back: if 4 were offered and two records remain, nothing more
            // is offered until the list reaches six.
            for (; offered + 1 < records.size(); ++offered) {
                if (auto message = gses_record_message(records[offered], offered, ref)) {
                    labeller.label(*message);
                    out.push_back(std::move(*message));
                }
            }
            pace.offered(out.size());
            const double read = static_cast<double>(read_bytes) / static_cast<double>(text->size());
            stopped = !early->offer(std::move(out), read);
            return !stopped;
        };
    auto doc = parse_gemini_session_log(*text, progress);
    // Has to come before the test of `doc`, or a requested stop would be reported as a parse
    // failure.
    if (stopped) return std::unexpected(std::string(kEarlyMessagesStopped));
    if (!doc) return std::unexpected(std::string("Failed to parse session JSON"));
    const Json* records = gses_member(*doc, "messages");
    // The parser adds `messages` only when the key is missing, so a whole document whose
    // `messages` is, say, an object ends here.
    if (!records || !records->is_array()) return std::unexpected(std::string("No messages array found"));
    std::vector<SessionMessage> messages;
    // The index is the document's, not the result's. When record 1 of three shows nothing, two
    // messages come back and the second still refers to "/messages/2".
    for (std::size_t index = 0; index < records->size(); ++index)
        if (auto message = gses_record_message((*records)[index], index, ref)) messages.push_back(std::move(*message));
    shared::assign_user_turn_labels(messages);
    return messages;
}

// Reads the file again and compares its id with the expected one before anything is removed, so a
// path that now holds another session is refused.
SessionResult<bool> delete_gemini_session(const fs::path& path, std::string_view expected_id) {
    bool ignored = false;
    auto entry = read_gemini_session_entry(path, ignored);
    if (!entry) return std::unexpected("Failed to parse Gemini session metadata: " + core::text::path_to_text(path));
    if (entry->session_id != expected_id)
        return std::unexpected("Gemini session ID mismatch: expected " + std::string(expected_id) + ", found " +
                               entry->session_id);
    if (auto checked = shared::check_delete_target(path.parent_path(), path); !checked)
        return std::unexpected(checked.error());
    std::error_code ec;
    // The legacy copy goes first. If the ".jsonl" file went first and the next step failed,
    // is_gemini_session_file would accept the left-over ".json" and the deleted session would be
    // listed again.
    if (path.extension() == ".jsonl") {
        fs::path legacy = path;
        legacy.replace_extension(".json");
        if (auto checked = shared::check_delete_target(path.parent_path(), legacy); !checked)
            return std::unexpected(checked.error());
        // The copy goes with the session only when it is that session's: a ".json" file of the
        // same stem that reads as another session, or as none, is left where it is.
        bool unread = false;
        // `ec` may be left set by this test when there is no such file. That does no harm, as each
        // remove below sets it anew.
        const auto legacy_entry = fs::is_regular_file(legacy, ec) ? read_gemini_session_entry(legacy, unread)
                                                                  : std::optional<SessionListEntry>();
        if (legacy_entry && legacy_entry->session_id == expected_id) {
            fs::remove(legacy, ec);
            if (ec)
                return std::unexpected("Failed to delete legacy Gemini session file " +
                                       core::text::path_to_text(legacy) + ": " + IoError::from_error_code(ec).text());
        }
    }
    fs::remove(path, ec);
    if (ec)
        return std::unexpected("Failed to delete Gemini session file " + core::text::path_to_text(path) + ": " +
                               IoError::from_error_code(ec).text());
    // Also the answer when the file vanished before the remove, since the standard call reports a
    // missing file without an error.
    return true;
}

} // namespace quvix::clients::gemini
