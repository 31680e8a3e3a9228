/*
 * Converts one message, given as an info object and a list of JSON parts, into a SessionMessage
 * made of typed blocks. The builder walks the parts in order and chooses a converter by each
 * part's type; the converters append to one shared vector, so blocks follow the order of the
 * parts. Fields are read through small helpers that answer null or nullopt for a missing or
 * wrongly typed value, so odd data costs a field or a block and not the message. Blocks can point
 * back to stored content through a ContentRef, made from the part's source and a JSON pointer. An
 * error in the info object comes after all the parts, and usage metadata is attached for the
 * assistant role alone.
 */
#include "clients/opencode/sessions_parts.h"

#include <limits>

#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::clients::opencode {

namespace {

// The pointer refers into object and lives no longer than it. A key that holds JSON null still
// gives a pointer, so a test for presence is not a test for a usable value.
const Json* ocp_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* ocp_string(const Json& object, std::string_view key) {
    const Json* v = ocp_member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Follows a path such as "/cache/read" through nested objects: "cache" first, then "read". The
// path must be empty or start with a slash, because the first character of each step is dropped
// unseen. Array indexes and escaped characters are not handled.
const Json* ocp_at(const Json& object, const char* pointer) {
    const Json* cur = &object;
    std::string_view rest(pointer);
    while (!rest.empty()) {
        rest.remove_prefix(1);
        const std::size_t slash = rest.find('/');
        const std::string_view key = rest.substr(0, slash);
        cur = ocp_member(*cur, key);
        if (!cur) return nullptr;
        // The slash stays at the front of the remainder, since the next round removes one
        // character.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    return cur;
}

// Takes only numbers stored as unsigned: 5 passes, while -1 and 5.0 give nullopt.
std::optional<std::uint64_t> ocp_unsigned(const Json* v) {
    if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> ocp_integer(const Json* v) {
    if (!v) return std::nullopt;
    // Has to come before the general integer test, which is true for unsigned numbers as well.
    // Values above the signed maximum are refused here, where a plain conversion would turn them
    // negative.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

// Stops at the largest 32-bit value instead of wrapping: 5,000,000,000 becomes 4,294,967,295.
std::uint32_t ocp_cap32(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

// Keeps leading white space and drops only the trailing part. The trimmed view must lie inside
// text, as its offset is computed from the two pointers: two spaces, "ab" and a newline give
// offset 2 plus length 2, so the first four characters stay.
std::string ocp_trim_end(std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return {};
    return std::string(text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size()));
}

ContentRef ocp_ref(const OpenCodePart& part, std::string_view pointer) {
    return shared::make_part_content_ref(part.source, pointer);
}

// The fallback covers a missing or non-string value; an empty string is returned as it is.
std::string ocp_text_or(const Json& data, const char* key, const char* fallback) {
    const Json* v = ocp_member(data, key);
    return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// Adds exactly two blocks, a call and its result, tied together by the same call id. Without a
// usable state the result has status Unknown and empty text.
void ocp_tool_part(const OpenCodePart& part, std::vector<SessionBlock>& blocks) {
    const Json& data = part.data;
    // Presence picks the key, not its type: a "tool" that is not a string gives "unknown" without
    // a look at "name". The call id follows the same rule with "callID" and "id".
    const std::string name =
        ocp_member(data, "tool") ? ocp_text_or(data, "tool", "unknown") : ocp_text_or(data, "name", "unknown");
    std::string call_id = ocp_member(data, "callID") ? ocp_text_or(data, "callID", "") : ocp_text_or(data, "id", "");
    const Json* state = ocp_member(data, "state");
    // Treating a state of the wrong type as absent lets the code below test the pointer alone.
    if (state && !state->is_object()) state = nullptr;
    const Json* metadata = state ? ocp_member(*state, "metadata") : nullptr;
    std::optional<std::string> state_title;
    if (state)
        if (const std::string* t = ocp_string(*state, "title"); t && !core::text::is_blank(*t)) state_title = *t;
    const Json* input_value =
        state && ocp_member(*state, "input") ? ocp_member(*state, "input") : ocp_member(data, "input");
    const Json input = input_value ? *input_value : Json();

    ToolCallBlock call = shared::build_tool_call_block(shared::ToolNameFlavor::OpenCode, call_id, name, input,
                                                       ocp_ref(part, "/state/input"));
    // For edits and writes the state's title replaces the one just built; for other kinds it only
    // fills an empty one.
    if ((call.kind == ToolKind::Edit || call.kind == ToolKind::Write) && state_title)
        call.title = shared::first_line_summary(*state_title);
    else if (call.title.empty() && state_title)
        call.title = shared::first_line_summary(*state_title);
    if (metadata) {
        static constexpr std::string_view kOpPathKeys[] = {"filePath", "file_path", "path"};
        // Falls back to the call's title, so this has to run after the title is settled above.
        std::string path = shared::first_nonblank_string_arg(input, kOpPathKeys).value_or(call.title);
        DiffFileOp op = DiffFileOp::Update;
        if (call.kind == ToolKind::Write) {
            // A write counts as an update only if the metadata says true for "exists"; a missing
            // or non-boolean value makes it an added file.
            const Json* exists = ocp_member(*metadata, "exists");
            op = exists && exists->is_boolean() && exists->get<bool>() ? DiffFileOp::Update : DiffFileOp::Add;
        }
        std::optional<shared::LineCounts> counts;
        const auto additions = ocp_unsigned(ocp_at(*metadata, "/filediff/additions"));
        const auto deletions = ocp_unsigned(ocp_at(*metadata, "/filediff/deletions"));
        const std::string* diff_text = ocp_string(*metadata, "diff");
        // The stored counts are used only as a pair. With additions alone, the lines of the diff
        // text are counted instead; with no diff text either, the diff that came with the call is
        // kept and just its operation is set.
        if (additions && deletions)
            counts = shared::LineCounts{ocp_cap32(*additions), ocp_cap32(*deletions)};
        else if (diff_text)
            counts = shared::count_diff_lines(*diff_text);
        if (counts) {
            ToolCallDiff diff = shared::new_edit_preview_block(std::move(path), op, counts->added, counts->removed);
            // The reference to the full diff is set only when that text exists, even if the counts
            // came from elsewhere.
            if (diff_text) diff.full = ocp_ref(part, "/state/metadata/diff");
            call.diff = std::move(diff);
        } else if (call.diff) {
            for (DiffFile& file : call.diff->files) file.op = op;
        }
    }
    blocks.emplace_back(std::move(call));

    ToolStatus status = ToolStatus::Unknown;
    std::string error_text;
    bool from_error = false;
    if (state) {
        // Read before the status, because the "error" case below looks into this text.
        if (const std::string* e = ocp_string(*state, "error")) error_text = *e;
        if (const std::string* s = ocp_string(*state, "status")) {
            if (*s == "completed") {
                status = ToolStatus::Success;
            } else if (*s == "running" || *s == "pending") {
                status = ToolStatus::Pending;
            } else if (*s == "error") {
                from_error = true;
                // The case is ignored, so an error text of "Aborted by user" gives Interrupted. An
                // error without text gives Error.
                status = core::text::ascii_lower(error_text).find("abort") != std::string::npos
                             ? ToolStatus::Interrupted
                             : ToolStatus::Error;
            }
        }
    }
    std::string result;
    const char* pointer = "/state/output";
    if (state) {
        const std::string* output = ocp_string(*state, "output");
        // Output wins unless the call failed with a message of its own. A failure with output "x"
        // and error "boom" shows "boom", while an interrupted call keeps its partial output. The
        // pointer is switched along with the text so that the reference names the field shown.
        if (output && (!from_error || error_text.empty() || status == ToolStatus::Interrupted)) {
            result = *output;
        } else if (!error_text.empty()) {
            result = error_text;
            pointer = "/state/error";
        }
    }
    ToolResultBlock done = shared::build_tool_result_block(std::move(call_id), status, result, ocp_ref(part, pointer));
    // An exit value outside the signed 32-bit range is left out, since narrowing it would show a
    // different code.
    if (metadata && metadata->is_object())
        if (auto exit = ocp_integer(ocp_member(*metadata, "exit")); exit &&
                                                                    *exit >= std::numeric_limits<std::int32_t>::min() &&
                                                                    *exit <= std::numeric_limits<std::int32_t>::max())
            done.exit_code = static_cast<std::int32_t>(*exit);
    if (state)
        if (auto duration = opencode_part_duration_ms(*state)) done.duration_ms = static_cast<std::uint64_t>(*duration);
    blocks.emplace_back(std::move(done));
}

// Gives an image block for an image with a file or data URL, otherwise an event labelled with the
// file name or the URL, and nothing when both are missing.
void ocp_file_part(const OpenCodePart& part, std::vector<SessionBlock>& blocks) {
    const std::string* mime = ocp_string(part.data, "mime");
    const std::string* url = ocp_string(part.data, "url");
    std::optional<std::string> filename;
    if (const std::string* f = ocp_string(part.data, "filename"); f && !f->empty()) filename = *f;
    const bool image = mime && mime->starts_with("image/");
    if (image && url && url->starts_with("file://")) {
        ImageRef ref{LocalFileImageSource{url->substr(7)}, *mime, 0, filename};
        blocks.emplace_back(ImageBlock{std::move(ref)});
        return;
    }
    if (image && url && url->starts_with("data:")) {
        std::uint32_t size = 0;
        // Estimates the decoded size from base64, where four characters carry three bytes: 400
        // characters after the comma give 300. Padding is not subtracted, so the figure can be
        // slightly high. Without a comma the size stays 0.
        if (const std::size_t comma = url->find(','); comma != std::string::npos)
            size = ocp_cap32(static_cast<std::uint64_t>((url->size() - comma - 1) / 4) * 3);
        ImageRef ref{InlineImageSource{ocp_ref(part, "/url")}, *mime, size, filename};
        blocks.emplace_back(ImageBlock{std::move(ref)});
        return;
    }
    EventBlock event;
    event.kind = SessionEventKind::Other;
    if (filename)
        event.text = *filename;
    else if (url && !url->empty())
        event.text = *url;
    else
        return;
    blocks.emplace_back(std::move(event));
}

// A patch part has no call of its own, so a matching pair of call and successful result is made
// from its file list.
void ocp_patch_part(const OpenCodePart& part, std::vector<SessionBlock>& blocks) {
    std::vector<std::string> files;
    const Json* list = ocp_member(part.data, "files");
    if (list && list->is_array())
        for (const Json& f : *list)
            if (f.is_string()) files.push_back(f.get<std::string>());
    // Past this line list is known to be a non-null array, which the dereference further down
    // relies on.
    if (files.empty()) return;
    // The id is preferred, then the hash. Parts with neither share the plain id "patch".
    std::string call_id = "patch";
    if (ocp_member(part.data, "id"))
        call_id = ocp_text_or(part.data, "id", "patch");
    else if (ocp_member(part.data, "hash"))
        call_id = ocp_text_or(part.data, "hash", "patch");
    ToolCallBlock call =
        shared::build_tool_call_block(shared::ToolNameFlavor::OpenCode, call_id, "patch", *list, std::nullopt);
    call.title = shared::first_line_summary(files.front());
    // The title already names the first file, so a count is added only from two files on: three
    // files give "3 个文件".
    call.detail = files.size() == 1 ? std::nullopt : std::optional(std::to_string(files.size()) + " 个文件");
    ToolCallDiff diff;
    // The part is read for names only, so each file gets zero added and removed lines.
    for (const std::string& f : files) diff.files.push_back(DiffFile{f, DiffFileOp::Update, 0, 0});
    call.diff = std::move(diff);
    blocks.emplace_back(std::move(call));
    std::string joined;
    for (std::size_t i = 0; i < files.size(); ++i) joined += (i ? "\n" : "") + files[i];
    blocks.emplace_back(shared::build_tool_result_block(std::move(call_id), ToolStatus::Success, joined, std::nullopt));
}

void ocp_step_finish(const Json& data, std::vector<SessionBlock>& blocks) {
    StepBlock step;
    step.phase = StepPhase::Finish;
    if (const Json* tokens = ocp_member(data, "tokens")) {
        // A stored total is taken as it is, even 0. Otherwise the separate counts are added,
        // missing ones as 0: input 100, output 20 and cache read 30 give 150. A sum of 0 leaves
        // the field unset.
        if (auto total = ocp_unsigned(ocp_member(*tokens, "total"))) {
            step.tokens = *total;
        } else {
            // Counts near the top of the range stop at its largest value: a wrapped sum could read
            // as no tokens at all.
            std::uint64_t sum = 0;
            // Once at the maximum the sum stays there: adding anything more overflows again and is
            // set back.
            for (const char* p : {"/input", "/output", "/reasoning", "/cache/read", "/cache/write"})
                if (__builtin_add_overflow(sum, ocp_unsigned(ocp_at(*tokens, p)).value_or(0), &sum))
                    sum = std::numeric_limits<std::uint64_t>::max();
            if (sum != 0) step.tokens = sum;
        }
    }
    // A cost of 0 is kept here, unlike in the message metadata, which takes only positive costs.
    if (const Json* cost = ocp_member(data, "cost"); cost && cost->is_number()) step.cost_usd = cost->get<double>();
    if (const std::string* reason = ocp_string(data, "reason")) step.reason = *reason;
    blocks.emplace_back(std::move(step));
}

} // namespace

// Reads time.start and time.end below the given object, which is the part itself for reasoning and
// the state for tools. Start 1000 and end 1450 give 450; equal times give 0, and an end before the
// start gives nullopt.
std::optional<std::int64_t> opencode_part_duration_ms(const Json& value) {
    const auto start = ocp_integer(ocp_at(value, "/time/start"));
    const auto end = ocp_integer(ocp_at(value, "/time/end"));
    if (!start || !end) return std::nullopt;
    // Both fit 64 bits; a difference that does not is no duration either.
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(*end, *start, &diff) || diff < 0) return std::nullopt;
    return diff;
}

SessionMessage build_opencode_message(std::string_view role, std::string message_id, bool has_timestamp,
                                      std::int64_t timestamp, const Json& info,
                                      const std::vector<OpenCodePart>& parts) {
    std::vector<SessionBlock> blocks;
    for (const OpenCodePart& part : parts) {
        const std::string* type = ocp_string(part.data, "type");
        // Parts without a type, like those of a type not listed below, are passed over and leave
        // no block.
        if (!type) continue;
        if (*type == "text") {
            // Only a JSON true hides the text; a number or the string "true" does not.
            const Json* synthetic = ocp_member(part.data, "synthetic");
            const Json* ignored = ocp_member(part.data, "ignored");
            if ((synthetic && synthetic->is_boolean() && synthetic->get<bool>()) ||
                (ignored && ignored->is_boolean() && ignored->get<bool>()))
                continue;
            const std::string* text = ocp_string(part.data, "text");
            if (!text || core::text::is_blank(*text)) continue;
            blocks.emplace_back(new_text_content_block(*text));
        } else if (*type == "reasoning") {
            // A block is added even when the text is missing or blank, and that alone is enough
            // for opencode_message_kept to keep the message.
            const std::string text = ocp_text_or(part.data, "text", "");
            std::optional<std::uint64_t> duration;
            // A duration of 0 is dropped for reasoning, while tool results keep it.
            if (auto d = opencode_part_duration_ms(part.data); d && *d > 0) duration = static_cast<std::uint64_t>(*d);
            blocks.emplace_back(
                shared::build_thinking_block(ocp_trim_end(text), std::nullopt, duration, ocp_ref(part, "/text")));
        } else if (*type == "tool") {
            ocp_tool_part(part, blocks);
        } else if (*type == "file") {
            ocp_file_part(part, blocks);
        } else if (*type == "patch") {
            ocp_patch_part(part, blocks);
        } else if (*type == "agent") {
            if (const std::string* name = ocp_string(part.data, "name"))
                blocks.emplace_back(EventBlock{SessionEventKind::Other, "@" + *name, std::nullopt, std::nullopt});
        } else if (*type == "step-start") {
            blocks.emplace_back(StepBlock{StepPhase::Start, std::nullopt, std::nullopt, std::nullopt});
        } else if (*type == "step-finish") {
            ocp_step_finish(part.data, blocks);
        }
    }
    // Applies to every role. An abort gets its own event kind without text; other errors show
    // data.message, then the error's name, or no text if both are missing or empty.
    if (const Json* error = ocp_member(info, "error")) {
        const std::string* name = ocp_string(*error, "name");
        if (name && *name == "MessageAbortedError") {
            blocks.emplace_back(EventBlock{SessionEventKind::Aborted, std::nullopt, std::nullopt, std::nullopt});
        } else {
            EventBlock event{SessionEventKind::Error, std::nullopt, std::nullopt, std::nullopt};
            const Json* message = ocp_at(*error, "/data/message");
            if (message && message->is_string() && !message->get_ref<const std::string&>().empty())
                event.text = message->get<std::string>();
            else if (name && !name->empty())
                event.text = *name;
            blocks.emplace_back(std::move(event));
        }
    }
    SessionMessage message = new_session_message(
        std::string(role), has_timestamp ? std::optional(timestamp) : std::nullopt, std::move(blocks));
    message.id = std::move(message_id);
    // Other roles return with id, time and blocks but without metadata.
    if (role != "assistant" || !info.is_object()) return message;
    MessageMeta meta;
    const std::string* provider = ocp_string(info, "providerID");
    const std::string* model = ocp_string(info, "modelID");
    // Provider "p" and model "m" give "p/m". A provider without a model sets nothing.
    if (model && !model->empty()) meta.model = provider && !provider->empty() ? *provider + "/" + *model : *model;
    if (const Json* tokens = ocp_member(info, "tokens")) {
        // Zero is treated as not reported, so a message whose counts are all 0 does not gain
        // metadata from them.
        const auto count = [&](const char* p) -> std::optional<std::uint64_t> {
            auto v = ocp_unsigned(ocp_at(*tokens, p));
            return v && *v != 0 ? v : std::nullopt;
        };
        meta.input_tokens = count("/input");
        meta.output_tokens = count("/output");
        meta.cache_read_tokens = count("/cache/read");
        meta.cache_write_tokens = count("/cache/write");
        meta.reasoning_tokens = count("/reasoning");
    }
    if (const Json* cost = ocp_member(info, "cost"); cost && cost->is_number() && cost->get<double>() > 0)
        meta.cost_usd = cost->get<double>();
    const Json* created = ocp_at(info, "/time/created");
    const Json* completed = ocp_at(info, "/time/completed");
    // Both times are needed. A completion before the creation leaves the duration unset, which
    // also keeps the unsigned subtraction from wrapping to a huge value.
    if (created && completed) {
        const auto c = shared::json_timestamp_to_millis(*created);
        const auto d = shared::json_timestamp_to_millis(*completed);
        // Far-apart instants (a creation read as the earliest instant) differ by more than a
        // signed 64-bit value holds; the unsigned difference is still exact.
        if (c && d && *d >= *c) meta.duration_ms = static_cast<std::uint64_t>(*d) - static_cast<std::uint64_t>(*c);
    }
    if (const std::string* finish = ocp_string(info, "finish")) meta.stop_reason = *finish;
    // Metadata still equal to a fresh value carries nothing, so the message is left without any.
    if (meta != MessageMeta{}) message.meta = std::move(meta);
    return message;
}

// The builder returns empty messages as well; this test tells the caller which ones have a block
// or some non-blank content.
bool opencode_message_kept(const SessionMessage& message) {
    return !message.blocks.empty() || !core::text::is_blank(message.content);
}

} // namespace quvix::clients::opencode
