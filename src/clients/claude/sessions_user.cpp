// User lines of a Claude Code session: the user's words, the results of the model's tool
// calls (paired with the calls, which they complete), images, and the texts the client adds
// on the user's side (interruptions, slash commands, shell commands, reminders).

#include <algorithm>
#include <limits>

#include "clients/claude/sessions_reader.h"
#include "clients/claude/sessions_texts.h"
#include "clients/shared/session_blocks.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude {

namespace fs = std::filesystem;

namespace {

bool cu_starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Describes an image by where its data lies in the log, without copying the data. Only base64
// sources are taken; one without a media type is given the general binary type.
std::optional<ImageRef> claude_inline_image_ref(const Json* source, std::string pointer,
                                                shared::LinePosition position) {
    if (!source || !source->is_object()) return std::nullopt;
    const std::string* type = cl_string(*source, "type");
    const std::string* data = cl_string(*source, "data");
    if (!type || *type != "base64" || !data) return std::nullopt;
    ImageRef image;
    image.source = InlineImageSource{shared::jsonl_content_ref(position, pointer)};
    const std::string* media = cl_string(*source, "media_type");
    image.media_type = media ? *media : "application/octet-stream";
    // Base64 holds 3 bytes in 4 characters, so 1000 characters give 750. Padding is not taken off,
    // which makes this an estimate: 4 characters with two padding signs count 3 for a single byte.
    std::uint64_t size = static_cast<std::uint64_t>(data->size() / 4) * 3;
    image.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
    return image;
}

// The "+" and "-" lines of a structured patch, counted when the line was read.
std::pair<std::uint32_t, std::uint32_t> cu_patch_counts(const Json* patch) {
    if (!patch || !patch->is_object()) return {0, 0};
    auto count = [&](std::string_view key) -> std::uint32_t {
        const Json* n = cl_member(*patch, key);
        // A count that is missing or not an unsigned number is 0; one too large for 32 bits is
        // held at the maximum.
        if (!n || !n->is_number_unsigned()) return 0;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(n->get<std::uint64_t>(), UINT32_MAX));
    };
    return {count("added"), count("removed")};
}

// The components of a path as a path's components are compared: no empty ones (a trailing
// separator), and "." only where it leads a relative path.
std::vector<fs::path> cu_components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const fs::path& part : path) {
        // So "a/./b/" gives a and b, and "./a" keeps its leading dot.
        if (part.empty() || (part == "." && !out.empty())) continue;
        out.push_back(part);
    }
    return out;
}

// `path` below `dir`, compared by components: the rest with "/" separators.
std::optional<std::string> cu_relative_below(const fs::path& path, const fs::path& dir) {
    const std::vector<fs::path> parts = cu_components(path);
    const std::vector<fs::path> root = cu_components(dir);
    // Whole components are compared, so "/s/abc2/x" is not below "/s/abc" although its text starts
    // the same.
    if (parts.size() < root.size() || !std::equal(root.begin(), root.end(), parts.begin())) return std::nullopt;
    std::string rest;
    for (auto p = parts.begin() + static_cast<std::ptrdiff_t>(root.size()); p != parts.end(); ++p) {
        // A reference must stay inside the side directory: ".." would lead the page out of it.
        if (*p == "..") return std::nullopt;
        if (!rest.empty()) rest += '/';
        rest += core::text::path_to_utf8(*p);
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // The directory itself is not below itself: with no components left there is no file to name.
    if (rest.empty()) return std::nullopt;
    return rest;
}

// Fills in what only the result can tell about an earlier call, in the block that the call left in
// state.messages. The indexes and the kind of the block are checked first, and a call that no
// longer matches is left alone.
void cu_complete_call(ClaudeReaderState& state, const ClaudePendingCall& call, ToolStatus status,
                      const Json* kept_result) {
    if (call.message_index >= state.messages.size()) return;
    auto& blocks = state.messages[call.message_index].blocks;
    if (call.block_index >= blocks.size()) return;
    auto* block = std::get_if<ToolCallBlock>(&blocks[call.block_index]);
    if (!block) return;
    const std::string& name = block->raw_name;
    if (name == "Edit" || name == "Write" || name == "MultiEdit") {
        if (status != ToolStatus::Success) {
            // An edit that did not succeed shows no diff, so the one the call brought is dropped.
            // This comes before the test for a kept result because it has to happen without one
            // too.
            block->diff.reset();
            return;
        }
        if (!kept_result) return;
        const std::string* type = cl_string(*kept_result, "type");
        bool create = type && *type == "create";
        bool update = type && *type == "update";
        auto [added, removed] = cu_patch_counts(cl_member(*kept_result, "structuredPatch"));
        // Added in 64 bits, because two large 32-bit counts could wrap round to 0 and look like no
        // change.
        bool counts = added + static_cast<std::uint64_t>(removed) != 0;
        // With neither counts nor a known type the result says nothing new, and the diff stays as
        // the call made it.
        if (!counts && !create && !update) return;
        // A call without a diff gets one with a single nameless file; the steps below put in the
        // operation, path and counts that the result gives.
        if (!block->diff) block->diff = ToolCallDiff{{DiffFile{"", DiffFileOp::Update, 0, 0}}, 0, 0, std::nullopt};
        if (block->diff->files.empty()) return;
        DiffFile& file = block->diff->files.front();
        if (create)
            file.op = DiffFileOp::Add;
        else if (update)
            file.op = DiffFileOp::Update;
        if (const std::string* path = cl_string(*kept_result, "filePath"); path && !path->empty()) file.path = *path;
        if (counts) {
            file.added = added;
            file.removed = removed;
            block->diff->added = added;
            block->diff->removed = removed;
        } else {
            // Without counts in the result the file keeps the numbers it has, and the totals are
            // set to match them.
            block->diff->added = file.added;
            block->diff->removed = file.removed;
        }
    } else if ((name == "Task" || name == "Agent") && !block->detail && kept_result) {
        const std::string* model = cl_string(*kept_result, "resolvedModel");
        // Reached only for a sub-agent call without a detail, so a detail that is already there is
        // not overwritten by the model's name.
        if (model && !model->empty()) block->detail = *model;
    }
}

// Builds the block for one tool result and, at its end, completes the call it answers. The status
// has to be settled before the exit code and before cu_complete_call, since both depend on it.
ToolResultBlock cu_tool_result(ClaudeReaderState& state, const Json& item, std::size_t index, const Json* kept_result,
                               std::optional<std::int64_t> ts, shared::LinePosition position) {
    ToolResultBlock block;
    const std::string* call_id = cl_string(item, "tool_use_id");
    block.call_id = call_id ? *call_id : std::string();
    std::string base = "/message/content/" + std::to_string(index) + "/content";
    std::string output;
    std::optional<std::string> pointer;
    const Json* content = cl_member(item, "content");
    if (content && content->is_string()) {
        output = content->get<std::string>();
        pointer = base;
    } else if (content && content->is_array()) {
        // The index is kept with each text because skipped items count in the file's array: the
        // only text may well be element 2.
        std::vector<std::pair<std::size_t, const std::string*>> texts;
        for (std::size_t j = 0; j < content->size(); ++j) {
            const Json& element = (*content)[j];
            const std::string* type = cl_string(element, "type");
            if (!type) continue;
            if (*type == "image") {
                if (auto image = claude_inline_image_ref(cl_member(element, "source"),
                                                         base + "/" + std::to_string(j) + "/source/data", position))
                    block.images.push_back(std::move(*image));
            } else if (*type == "text") {
                if (const std::string* t = cl_string(element, "text")) texts.emplace_back(j, t);
            }
        }
        if (texts.size() == 1) {
            output = *texts[0].second;
            // A single text can be named exactly, for instance
            // "/message/content/0/content/2/text". Several joined texts lie nowhere in the file as
            // one string, so the reference for them is the whole content array.
            pointer = base + "/" + std::to_string(texts[0].first) + "/text";
        } else if (texts.size() > 1) {
            for (std::size_t k = 0; k < texts.size(); ++k) {
                if (k) output += '\n';
                output += *texts[k].second;
            }
            pointer = base;
        }
    }
    // Done before the cut, so that the preview, the lengths and the truncated flag all speak of
    // the text without reminders.
    if (output.find("<system-reminder>") != std::string::npos) output = strip_system_reminders(output);
    shared::TruncatedText cut =
        shared::truncate_lines_and_chars(output, shared::kOutputPreviewLines, shared::kOutputPreviewChars);
    block.preview = std::move(cut.preview);
    block.total_len = cut.total_chars;
    block.line_count = cut.total_lines;
    block.truncated = cut.truncated;
    // An interruption wins over the error flag when a result carries both.
    if (kept_result && cl_is_true(*kept_result, "interrupted"))
        block.status = ToolStatus::Interrupted;
    else if (cl_is_true(item, "is_error"))
        block.status = ToolStatus::Error;
    else
        block.status = ToolStatus::Success;

    // The entry is only looked up and marked, never erased here, so the pointer taken from it
    // holds to the end of the method.
    auto pending = state.pending_calls.find(block.call_id);
    ClaudePendingCall* call = pending == state.pending_calls.end() ? nullptr : &pending->second;
    bool bash = call && call->tool_name == "Bash";
    // Read from the whole output, not from the shortened preview.
    block.exit_code = parse_claude_exit_code(output);
    // A Bash call that succeeded and names no code is taken to have ended with 0. A result with a
    // background task id is the exception: it gets no code.
    if (!block.exit_code && bash && block.status == ToolStatus::Success &&
        (!kept_result || !cl_member(*kept_result, "backgroundTaskId")))
        block.exit_code = 0;
    // Taken in unsigned arithmetic: two stamps far apart differ by more than a signed value
    // holds, and the difference of ordered stamps always fits the unsigned one.
    if (bash && ts && call->ts && *ts >= *call->ts)
        block.duration_ms = static_cast<std::uint64_t>(*ts) - static_cast<std::uint64_t>(*call->ts);
    if (kept_result)
        if (const std::string* saved = cl_string(*kept_result, "persistedOutputPath"); saved && !saved->empty())
            block.saved_path = *saved;
    // Only a cut output needs a way to its full text. A saved file inside the side directory comes
    // first; if there is none, or it lies elsewhere, the reference goes to the text in the log
    // itself.
    if (block.truncated) {
        std::optional<std::string> rel =
            block.saved_path ? cu_relative_below(core::text::path_from_text(*block.saved_path), state.sidecar_dir)
                             : std::nullopt;
        if (rel)
            block.full = SidecarContentRef{std::move(*rel)};
        else if (pointer)
            block.full = shared::jsonl_content_ref(position, *pointer);
    }
    if (call) {
        cu_complete_call(state, *call, block.status, kept_result);
        // Set after the completion: from now on this call no longer keeps its message from
        // counting as settled.
        call->answered = true;
    }
    return block;
}

// An empty piece has nothing to open in full: it keeps no reference.
TextBlock cu_text_block_with_ref(const TextPiece& piece) {
    // Without a reference the text is kept whole, because a cut could not be undone by opening the
    // source.
    if (!piece.ref || piece.text.empty()) return TextBlock{piece.text, std::nullopt};
    shared::TruncatedText cut =
        shared::truncate_lines_and_chars(piece.text, shared::kOutputPreviewLines, shared::kOutputPreviewChars);
    return TextBlock{std::move(cut.preview), piece.ref};
}

} // namespace

// Sorts the content of a user line into texts, tool results and images, and leaves it to
// build_claude_user_message to make one message of them. Items without a type or of another type
// are skipped.
void read_claude_user_line(ClaudeReaderState& state, const Json& message, const Json* tool_use_result,
                           const std::string* uuid, std::optional<std::int64_t> ts, shared::LinePosition position) {
    std::vector<TextPiece> pieces;
    // The first list takes tool results, the further one images. The message shows results, then
    // texts, then images, whatever their order in the line.
    std::vector<SessionBlock> first, further;
    const Json* content = cl_member(message, "content");
    if (content && content->is_string()) {
        pieces.push_back({content->get<std::string>(), shared::jsonl_content_ref(position, "/message/content")});
    } else if (content && content->is_array()) {
        std::size_t results = 0;
        for (const Json& item : *content)
            if (const std::string* type = cl_string(item, "type"); type && *type == "tool_result") ++results;
        // The structured result belongs to the line, not to an item. With two or more tool results
        // there is no telling which one it describes, so none of them gets it.
        const Json* kept = results == 1 ? tool_use_result : nullptr;
        for (std::size_t i = 0; i < content->size(); ++i) {
            const Json& item = (*content)[i];
            const std::string* type = cl_string(item, "type");
            if (!type) continue;
            // The index counts all items, the skipped ones too, because the pointer has to match
            // the array as it stands in the file.
            std::string base = "/message/content/" + std::to_string(i);
            if (*type == "text") {
                if (const std::string* text = cl_string(item, "text"))
                    pieces.push_back({*text, shared::jsonl_content_ref(position, base + "/text")});
            } else if (*type == "image") {
                if (auto image = claude_inline_image_ref(cl_member(item, "source"), base + "/source/data", position))
                    further.emplace_back(ImageBlock{std::move(*image)});
            } else if (*type == "tool_result") {
                // More than a conversion: this also completes the pending call in an earlier
                // message.
                first.emplace_back(cu_tool_result(state, item, i, kept, ts, position));
            }
        }
    }
    build_claude_user_message(state, std::move(pieces), std::move(first), std::move(further), uuid, ts);
}

namespace {

// The first text of the line that is not blank, trimmed.
std::optional<std::string> cu_first_text(const std::vector<TextPiece>& pieces) {
    for (const TextPiece& p : pieces) {
        std::string_view trimmed = core::text::trim_white_space(p.text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

EventBlock cu_event(SessionEventKind kind, std::string text) {
    EventBlock block;
    block.kind = kind;
    block.text = std::move(text);
    return block;
}

// "name args" of a slash command the client recorded; none without a command name.
std::optional<std::string> cu_slash_command(const std::string& s) {
    auto name = extract_tag_text(s, "command-name");
    std::string_view command = name ? core::text::trim_white_space(*name) : std::string_view();
    // A tag that is present but blank counts like a missing one.
    if (command.empty()) return std::nullopt;
    auto args = extract_tag_text(s, "command-args");
    std::string_view arguments = args ? core::text::trim_white_space(*args) : std::string_view();
    std::string text(command);
    // The name "/add" with the arguments " x " gives "/add x"; blank arguments add no trailing
    // space.
    if (!arguments.empty()) text += " " + std::string(arguments);
    return text;
}

// The user's words without reminders; a line of only client-added text is kept as written
// and marked injected (answered true then).
bool cu_add_text_blocks(const std::string& s, const std::vector<TextPiece>& pieces, bool no_first_blocks,
                        bool no_further_blocks, std::vector<SessionBlock>& added) {
    if (is_claude_injected_text(s)) {
        // Next to tool results, client-added text is left out and the line is not marked injected;
        // only a line without results keeps it.
        if (!no_first_blocks) return false;
        for (const TextPiece& p : pieces) added.emplace_back(cu_text_block_with_ref(p));
        return true;
    }
    for (const TextPiece& p : pieces) {
        std::string stripped = strip_system_reminders(p.text);
        // This text is kept whole, so it needs no reference to the file.
        if (!core::text::is_blank(stripped)) added.emplace_back(TextBlock{std::move(stripped), std::nullopt});
    }
    // Nothing is left after stripping and the line has no results or images either. The pieces are
    // then shown as written, so that the line does not vanish.
    if (added.empty() && no_first_blocks && no_further_blocks) {
        for (const TextPiece& p : pieces) added.emplace_back(cu_text_block_with_ref(p));
        return true;
    }
    return false;
}

// Presents a command the user typed as a Bash tool call, so it can be shown like the model's own.
// The id is built from the line's uuid, and by_user tells the two apart.
ToolCallBlock cu_user_bash_call(const std::string& command, const std::string* uuid) {
    ToolCallBlock call;
    call.id = "user-bash-" + (uuid ? *uuid : std::string());
    call.raw_name = "Bash";
    call.title = shared::first_line_summary(command);
    shared::TruncatedText cut =
        shared::truncate_lines_and_chars(command, shared::kNoLineLimit, shared::kInputPreviewChars);
    call.input_preview = std::move(cut.preview);
    call.input_total_len = cut.total_chars;
    call.by_user = true;
    call.kind = shared::classify_shell_command(command);
    return call;
}

// The output of a shell command the user ran: stdout, then stderr; any stderr leaves the
// outcome unknown.
ToolResultBlock cu_user_bash_result(std::string call_id, std::optional<std::string_view> out,
                                    std::optional<std::string_view> err) {
    auto rtrim = [](std::string_view t) {
        std::string_view trimmed = core::text::trim_white_space(t);
        // Cuts trailing space only and keeps the indentation of the first line: two spaces, "a"
        // and a newline become two spaces and "a". The length is the distance to where the trimmed
        // view starts plus its size.
        return trimmed.empty() ? std::string_view() : t.substr(0, trimmed.data() - t.data() + trimmed.size());
    };
    std::string_view stdout_text = out ? rtrim(*out) : std::string_view();
    std::string_view stderr_text = err ? rtrim(*err) : std::string_view();
    std::string text;
    if (stderr_text.empty())
        text = std::string(stdout_text);
    else if (!stdout_text.empty())
        text = std::string(stdout_text) + "\n" + std::string(stderr_text);
    else
        text = std::string(stderr_text);
    shared::TruncatedText result_cut =
        shared::truncate_lines_and_chars(text, shared::kOutputPreviewLines, shared::kOutputPreviewChars);
    ToolResultBlock result;
    result.call_id = std::move(call_id);
    result.status = stderr_text.empty() ? ToolStatus::Success : ToolStatus::Unknown;
    result.preview = std::move(result_cut.preview);
    result.total_len = result_cut.total_chars;
    result.line_count = result_cut.total_lines;
    result.truncated = result_cut.truncated;
    return result;
}

void cu_add_user_bash(const std::string& s, const std::string* uuid, std::vector<SessionBlock>& added) {
    auto input = extract_tag_text(s, "bash-input");
    std::string command = input ? std::string(*input) : std::string();
    ToolCallBlock call = cu_user_bash_call(command, uuid);
    // Copied before the call is moved away; the result needs the same id to be paired with it.
    std::string call_id = call.id;
    added.emplace_back(std::move(call));
    auto out = extract_tag_text(s, "bash-stdout");
    auto err = extract_tag_text(s, "bash-stderr");
    // Without either output tag there is only the call. An output tag that is present but empty
    // still gives a result, with empty text.
    if (out || err) added.emplace_back(cu_user_bash_result(std::move(call_id), out, err));
}

} // namespace

// Makes at most one message from the parts of a line; cr_system_line uses it for local commands
// too. The first text that is not blank decides what the line is: an interruption, a slash
// command, a shell command or plain words.
void build_claude_user_message(ClaudeReaderState& state, std::vector<TextPiece> pieces,
                               std::vector<SessionBlock> first_blocks, std::vector<SessionBlock> further_blocks,
                               const std::string* uuid, std::optional<std::int64_t> ts) {
    const std::optional<std::string> s = cu_first_text(pieces);
    std::vector<SessionBlock> added;
    bool injected = false;
    bool handled = false;
    if (s && cu_starts(*s, "[Request interrupted by user")) {
        // Once a line is taken as an event its text pieces are not added as well, while its
        // results and images stay.
        added.emplace_back(cu_event(SessionEventKind::Aborted, *s));
        handled = true;
    } else if (s && cu_starts(*s, "<command-")) {
        // A command tag without a name leaves handled false, and the text then goes the way of
        // ordinary words.
        if (auto command = cu_slash_command(*s)) {
            added.emplace_back(cu_event(SessionEventKind::SlashCommand, std::move(*command)));
            handled = true;
        }
    }
    if (!handled && s && !cu_starts(*s, "<bash-input>"))
        injected = cu_add_text_blocks(*s, pieces, first_blocks.empty(), further_blocks.empty(), added);
    else if (!handled && s)
        cu_add_user_bash(*s, uuid, added);

    // Results stand first, then what the text gave, then the images.
    std::vector<SessionBlock> blocks = std::move(first_blocks);
    for (SessionBlock& b : added) blocks.push_back(std::move(b));
    for (SessionBlock& b : further_blocks) blocks.push_back(std::move(b));
    // A line with nothing to show adds no message. The return also protects the steps below:
    // all_of is true for an empty list, and back() has to be the message just pushed.
    if (blocks.empty()) return;
    bool all_results = std::all_of(blocks.begin(), blocks.end(),
                                   [](const SessionBlock& b) { return std::holds_alternative<ToolResultBlock>(b); });
    // The role is "tool" only when every block is a tool result. One text or image makes it
    // "user", and so does a user's shell command, whose call block is not a result.
    push_claude_message(state, all_results ? "tool" : "user", ts,
                        uuid ? std::optional<std::string>(*uuid) : std::nullopt, std::move(blocks));
    // The push leaves the mark at false, so it is set on the new last message right after it.
    state.messages.back().injected = injected;
}

} // namespace quvix::clients::claude
