/*
 * Turns the JSON of one finished agent item into a typed record, and those records into the calls
 * and results that end up as session blocks. convert_completed_item picks a builder by the item's
 * type; the builders read fields through json_member and json_string_member, so a field that is
 * missing or of the wrong type becomes a default instead of an error. Long texts are cut to
 * previews, and the uncut text is reachable through a JSON Pointer into the same line, which is
 * why the line position travels with the item. Those pointers start with /payload/item, so the
 * item passed in must sit at that place in its line. read_codex_line_with works one level up,
 * checking the line's envelope while a callback reads the payload.
 */
#include "clients/codex/sessions/rollout_items.h"

#include <limits>

#include "clients/codex/sessions/command_texts.h"
#include "clients/codex/sessions/rollout_texts.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_builders.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex::sessions {

namespace {

bool rollout_item_starts(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view rollout_item_strip_file_url(std::string_view path) {
    return rollout_item_starts(path, "file://") ? path.substr(7) : path;
}

// Converts an object of secs and nanos to whole milliseconds, rounding down: 2 and 345678901 give
// 2000 + 345 = 2345. Without a duration object there is no value, but an object lacking a field
// counts that field as 0, so an empty object gives 0 ms.
std::optional<std::uint64_t> rollout_item_duration(const Json& item) {
    const Json* duration = json_member(item, "duration");
    if (!duration || !duration->is_object()) return std::nullopt;
    auto read = [&](std::string_view key) -> std::uint64_t {
        const Json* v = json_member(*duration, key);
        if (!v || !v->is_number()) return 0;
        // Unsigned values are taken first because the integer test below accepts them too, and a
        // value above the signed range would look negative there and become 0.
        if (v->is_number_unsigned()) return v->get<std::uint64_t>();
        if (v->is_number_integer()) return v->get<std::int64_t>() < 0 ? 0 : v->get<std::uint64_t>();
        double d = v->get<double>();
        return d <= 0 ? 0 : static_cast<std::uint64_t>(d);
    };
    std::uint64_t secs = read("secs");
    std::uint64_t nanos = read("nanos");
    // Past the counter's range the duration stays at its end instead of wrapping to a short one.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (secs > kMax / 1000) return kMax;
    const std::uint64_t whole = secs * 1000;
    const std::uint64_t part = nanos / 1000000;
    // Compared by subtraction so that the check itself can't wrap. With secs at 18446744073709551,
    // the largest value let through above, 615 ms of room remain and a larger part gives the
    // maximum.
    return part > kMax - whole ? kMax : whole + part;
}

// "~" and "/" of a key escaped for a JSON Pointer.
std::string rollout_item_pointer_token(std::string_view key) {
    std::string out;
    // One pass over the key, so the "~" of an inserted escape is not escaped again: "a/b~c"
    // becomes "a~1b~0c".
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Estimates the decoded size from the text length alone, three bytes for four characters. Padding
// is not subtracted, so 8 characters ending in "==" give 6 although they decode to 4. Sizes past
// 32 bits stay at the maximum.
std::uint32_t rollout_item_base64_size(std::size_t length) {
    std::uint64_t size = static_cast<std::uint64_t>(length / 4) * 3;
    return size > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(size);
}

CommandItem rollout_item_command(const Json& item, shared::LinePosition position, std::string id) {
    CommandItem out;
    out.id = std::move(id);
    const Json* command = json_member(item, "command");
    out.command = command ? unwrap_shell_command(*command) : std::string();

    std::optional<ToolKind> parsed_kind;
    const Json* parsed = json_member(item, "parsed_cmd");
    if (parsed && parsed->is_array() && !parsed->empty()) {
        // Reads alone give Read; reads mixed with list or search entries, or those alone, give
        // Search. One entry of another type, or one that is no object, clears all_known, and the
        // kind is then worked out from the command text.
        bool all_known = true;
        bool all_read = true;
        for (const Json& entry : *parsed) {
            std::string type = entry.is_object() ? json_string_member(entry, "type").value_or("") : "";
            if (type == "read") continue;
            all_read = false;
            if (type != "list" && type != "search" && type != "list_files") all_known = false;
        }
        if (all_known) parsed_kind = all_read ? ToolKind::Read : ToolKind::Search;
    }
    out.kind = parsed_kind ? *parsed_kind : shared::classify_shell_command(out.command);

    const Json* code = json_member(item, "exit_code");
    if (code && code->is_number_integer()) {
        // The range is tested in the number's own signedness, since a large unsigned value could
        // turn negative when read as signed. A code outside 32 bits, such as 4294967295, is
        // dropped, and the status then rests on the status field alone.
        bool fits =
            code->is_number_unsigned()
                ? code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                : (code->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                   code->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
        if (fits) out.exit_code = static_cast<std::int32_t>(code->get<std::int64_t>());
    }

    out.status = map_codex_item_status(json_string_member(item, "status"));
    // A non-zero exit code overrides a reported success or pending state, but an interruption is
    // kept. A zero code is weaker: it turns Unknown into Success and leaves a reported failure as
    // Error.
    if (out.exit_code && *out.exit_code != 0) {
        if (out.status != ToolStatus::Interrupted) out.status = ToolStatus::Error;
    } else if (out.exit_code && out.status == ToolStatus::Unknown) {
        out.status = ToolStatus::Success;
    }

    std::string aggregated = json_string_member(item, "aggregated_output").value_or("");
    out.output = shared::truncate_lines_and_chars(aggregated, shared::kOutputPreviewLines, shared::kOutputPreviewChars);
    if (out.output.truncated) out.output_full = shared::jsonl_content_ref(position, "/payload/item/aggregated_output");
    // The view points into aggregated, so the excerpt is copied out while that string is alive.
    // The cut is a byte count that utf8_prefix_bytes computes for 200 characters, because a plain
    // cut at 200 bytes could split a multi-byte character.
    std::string_view trimmed = core::text::trim_white_space(aggregated);
    out.output_excerpt = std::string(trimmed.substr(0, shared::utf8_prefix_bytes(trimmed, 200)));

    if (auto cwd = json_string_member(item, "cwd")) out.cwd = std::string(rollout_item_strip_file_url(*cwd));
    out.duration_ms = rollout_item_duration(item);
    auto source = json_string_member(item, "source");
    out.by_user = source && source->find("user") != std::string::npos;
    return out;
}

// Builds one DiffFile per key of the changes object, the key being the path. No changes object, or
// an empty one, gives no item.
std::optional<FileChangeItem> rollout_item_file_change(const Json& item, shared::LinePosition position,
                                                       std::string id) {
    const Json* changes = json_member(item, "changes");
    if (!changes || !changes->is_object()) return std::nullopt;
    FileChangeItem out;
    out.id = std::move(id);
    std::optional<std::string> diff_pointer;
    for (auto it = changes->begin(); it != changes->end(); ++it) {
        // Starts as an update with zero counts, which is what a change that is no object keeps;
        // the file is still listed.
        DiffFile file{it.key(), DiffFileOp::Update, 0, 0};
        const Json& change = it.value();
        if (change.is_object()) {
            // An add or delete type wins over move_path, so Rename is chosen just for other types
            // with a non-empty target. The path stays the key, not the target.
            std::string type = json_string_member(change, "type").value_or("");
            auto move_path = json_string_member(change, "move_path");
            if (type == "add")
                file.op = DiffFileOp::Add;
            else if (type == "delete")
                file.op = DiffFileOp::Delete;
            else if (move_path && !move_path->empty())
                file.op = DiffFileOp::Rename;
            // A unified diff supplies both counts. Without one, the whole content counts on one
            // side: 10 lines are 10 removed for a delete and 10 added otherwise.
            if (auto diff = json_string_member(change, "unified_diff")) {
                shared::LineCounts counts = shared::count_diff_lines(*diff);
                file.added = counts.added;
                file.removed = counts.removed;
                diff_pointer = "/payload/item/changes/" + rollout_item_pointer_token(it.key()) + "/unified_diff";
            } else if (auto content = json_string_member(change, "content")) {
                std::uint32_t lines = shared::count_text_lines(*content);
                (file.op == DiffFileOp::Delete ? file.removed : file.added) = lines;
            }
        }
        out.files.push_back(std::move(file));
    }
    if (out.files.empty()) return std::nullopt;
    for (const DiffFile& f : out.files) {
        // Summed in 64 bits and then capped, so the 32-bit total can't wrap to a small number.
        out.added = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{out.added} + f.added, UINT32_MAX));
        out.removed =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{out.removed} + f.removed, UINT32_MAX));
    }
    // One reference can address just one diff. With several files it would show a part as if it
    // were the whole, so none is set.
    if (out.files.size() == 1 && diff_pointer) out.diff_full = shared::jsonl_content_ref(position, *diff_pointer);
    out.status = map_codex_item_status(json_string_member(item, "status"));
    if (out.status == ToolStatus::Unknown) out.status = ToolStatus::Success;
    return out;
}

McpCallItem rollout_item_mcp(const Json& item, shared::LinePosition position, std::string id) {
    McpCallItem out;
    out.id = std::move(id);
    out.server = json_string_member(item, "server").value_or("mcp");
    out.tool = json_string_member(item, "tool").value_or("");
    const Json* args = json_member(item, "arguments");
    if (args) {
        out.detail = shared::first_text_item_summary(*args);
        out.input = to_json_compact(*args);
    }
    ToolStatus status = map_codex_item_status(json_string_member(item, "status"));
    const Json* result = json_member(item, "result");
    // Set before the result is looked at, so a call without usable content still carries a preview
    // built from empty text.
    out.output = shared::truncate_lines_and_chars("", shared::kOutputPreviewLines, shared::kOutputPreviewChars);
    // Without a result object the reported status stands, even Unknown. With one, Unknown becomes
    // Success, and an isError of true gives Error whatever the status says.
    if (!result || !result->is_object()) {
        out.status = status;
    } else {
        const Json* is_error = json_member(*result, "isError");
        if (is_error && is_error->is_boolean() && is_error->get<bool>())
            out.status = ToolStatus::Error;
        else
            out.status = status == ToolStatus::Unknown ? ToolStatus::Success : status;
        const Json* content = json_member(*result, "content");
        if (content && (content->is_string() || content->is_array())) {
            out.output = shared::truncate_lines_and_chars(join_item_texts(*content, "\n"), shared::kOutputPreviewLines,
                                                          shared::kOutputPreviewChars);
            if (out.output.truncated)
                out.output_full =
                    shared::jsonl_content_ref(position, content_item_pointer(*content, "/payload/item/result/content"));
            if (content->is_array()) {
                // The index counts all elements, not just images, because it goes into the
                // pointer: an image after two texts is content/2/data. The image data itself is
                // not stored, only its estimated size and that reference.
                for (std::size_t i = 0; i < content->size(); ++i) {
                    const Json& element = (*content)[i];
                    if (!element.is_object() || json_string_member(element, "type") != "image") continue;
                    auto data = json_string_member(element, "data");
                    if (!data) continue;
                    ImageRef image;
                    image.media_type = json_string_member(element, "mimeType").value_or("image/png");
                    image.size = rollout_item_base64_size(data->size());
                    image.source = InlineImageSource{shared::jsonl_content_ref(
                        position, "/payload/item/result/content/" + std::to_string(i) + "/data")};
                    out.images.push_back(std::move(image));
                }
            }
        }
    }
    out.duration_ms = rollout_item_duration(item);
    return out;
}

} // namespace

// Returns a pointer into the object, valid while the object lives unchanged. A key holding JSON
// null gives a non-null pointer, so callers still check the type.
const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_string_member(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

namespace {
// The line's envelope; the payload is handed to the caller's reader as it is met.
struct CodexLineForm {
    std::optional<std::string> timestamp;
    bool payload = false;
};
} // namespace

// The outer optional is empty when the line is refused. Once it is set, the inner one holds what
// parsing the time stamp gave, which may be no time, and the line still counts.
std::optional<std::optional<std::int64_t>> read_codex_line_with(std::string_view line,
                                                                const CodexPayloadReader& read_payload) {
    auto share = shared::admit_session_value(line);
    if (!share) return std::nullopt;
    core::codec::RecordCodec<CodexLineForm> codec("Line");
    codec.optional_defaulted("timestamp", &CodexLineForm::timestamp)
        .custom(
            "payload", core::codec::Presence::Required,
            [&](CodexLineForm& form, const Json& v) -> std::optional<core::codec::ReadError> {
                // The reader runs while the record is still being read, so whatever it stored
                // counts only if the whole call returns a value; parse_codex_line discards its
                // payload otherwise.
                if (auto error = read_payload(v)) return error;
                form.payload = true;
                return std::nullopt;
            },
            nullptr);
    auto form = core::codec::read_record_from_text(line, codec);
    if (!form) return std::nullopt;
    return parse_rfc3339_millis(form->timestamp ? std::optional<std::string_view>(*form->timestamp) : std::nullopt);
}

// Matches exact, lower-case words. Anything else is Unknown, which the item builders treat as a
// gap that an exit code or a present result may fill.
ToolStatus map_codex_item_status(std::string_view s) {
    if (s == "success" || s == "completed" || s == "succeeded") return ToolStatus::Success;
    if (s == "error" || s == "failed" || s == "declined" || s == "rejected") return ToolStatus::Error;
    if (s == "aborted" || s == "canceled" || s == "cancelled" || s == "interrupted") return ToolStatus::Interrupted;
    if (s == "pending" || s == "running" || s == "in_progress") return ToolStatus::Pending;
    return ToolStatus::Unknown;
}

ToolStatus map_codex_item_status(const std::optional<std::string>& status) {
    return status ? map_codex_item_status(std::string_view(*status)) : ToolStatus::Unknown;
}

// The id is moved inside branches that return, so no later branch sees an emptied one.
std::optional<CompletedItem> convert_completed_item(const Json& item, shared::LinePosition position) {
    if (!item.is_object()) return std::nullopt;
    std::string type = json_string_member(item, "type").value_or("");
    std::string id = json_string_member(item, "id").value_or("");
    if (type == "CommandExecution") return rollout_item_command(item, position, std::move(id));
    if (type == "FileChange") {
        auto change = rollout_item_file_change(item, position, std::move(id));
        if (!change) return std::nullopt;
        return std::move(*change);
    }
    if (type == "McpToolCall") return rollout_item_mcp(item, position, std::move(id));
    if (type == "ImageView") {
        auto path = json_string_member(item, "path");
        if (!path) return std::nullopt;
        return ImageViewItem{std::move(id), std::string(rollout_item_strip_file_url(*path))};
    }
    if (type == "WebSearch") return web_search_record(item, std::move(id));
    if (type == "Extension") {
        auto kind = json_string_member(item, "kind");
        // Extension items of other kinds fall through to the empty result below.
        if (kind && rollout_item_starts(*kind, "web.")) return web_search_record(item, std::move(id));
    }
    return std::nullopt;
}

// The explicit return type matters: with a deduced one the lambda would return a copy and the
// reference would dangle. The reference lives as long as the item, and a new variant alternative
// needs an id member to compile.
const std::string& completed_item_id(const CompletedItem& item) {
    return std::visit([](const auto& v) -> const std::string& { return v.id; }, item);
}

WebSearchItem web_search_record(const Json& item, std::string id) {
    WebSearchItem out;
    out.id = std::move(id);
    const Json* action = json_member(item, "action");
    if (action) {
        out.title = summarize_web_search_action(*action);
        out.action_json = to_json_compact(*action);
    }
    // Covers both a missing action and one whose summary is empty.
    if (out.title.empty()) {
        if (auto query = json_string_member(item, "query")) out.title = shared::first_line_summary(*query);
    }
    return out;
}

// The count includes the file already named: three files starting with a.cpp give "a.cpp 等 3 个文件".
std::string summarize_changed_files(const std::vector<DiffFile>& files) {
    if (files.empty()) return {};
    if (files.size() == 1) return shared::first_line_summary(files[0].path);
    // The count follows the path's summary, so a long first path never cuts it off.
    return shared::first_line_summary(files[0].path) + " 等 " + std::to_string(files.size()) + " 个文件";
}

PendingToolResult new_pending_tool_result(std::string call_id, ToolStatus status) {
    PendingToolResult out;
    out.call_id = std::move(call_id);
    out.status = status;
    out.output = shared::truncate_lines_and_chars("", shared::kOutputPreviewLines, shared::kOutputPreviewChars);
    return out;
}

ToolCallBlock codex_tool_call_block(std::string id, std::string_view raw_name, ToolKind kind, std::string title,
                                    std::string_view input, std::optional<ContentRef> input_full) {
    shared::PendingToolCall call =
        shared::new_pending_tool_call(std::move(id), raw_name, kind, std::move(title), input);
    // Set before the build step, which consumes the pending call.
    call.input_full = std::move(input_full);
    return shared::build_tool_call_from_pending(std::move(call));
}

// Carries what was asked: the title is the first line of the command, the input is all of it, and
// the working directory is the detail. Status, exit code and output go into the result made by the
// next function.
shared::PendingToolCall pending_call_from_command_item(const CommandItem& item) {
    shared::PendingToolCall call = shared::new_pending_tool_call(
        item.id, "CommandExecution", item.kind, shared::first_line_summary(item.command), item.command);
    call.detail = item.cwd;
    call.by_user = item.by_user;
    return call;
}

// The call id is passed separately, so the result can be attached to a call whose id differs from
// the item's own.
PendingToolResult pending_result_from_command_item(const CommandItem& item, std::string call_id) {
    PendingToolResult out;
    out.call_id = std::move(call_id);
    out.status = item.status;
    out.output = item.output;
    out.output_full = item.output_full;
    out.exit_code = item.exit_code;
    out.duration_ms = item.duration_ms;
    return out;
}

// Last step for a pending result. It takes the result by value and moves its texts and images out,
// so a caller that is done with it can move it in.
ToolResultBlock finish_pending_tool_result(PendingToolResult result) {
    ToolResultBlock block;
    block.call_id = std::move(result.call_id);
    block.status = result.status;
    block.preview = std::move(result.output.preview);
    block.total_len = result.output.total_chars;
    block.line_count = result.output.total_lines;
    block.truncated = result.output.truncated;
    // A preview that was not cut already holds the whole text, so a reference set earlier is
    // dropped.
    if (block.truncated) block.full = std::move(result.output_full);
    block.exit_code = result.exit_code;
    block.duration_ms = result.duration_ms;
    block.images = std::move(result.images);
    return block;
}

} // namespace quvix::clients::codex::sessions
