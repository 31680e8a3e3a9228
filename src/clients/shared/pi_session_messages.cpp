/*
 * Turns log entries into session messages held in a collector, one entry per call and in file
 * order. An entry's type chooses its builder, a message entry branches again on its role, and both
 * routes end in the one append at the bottom of push_pi_entry. Assistant messages record the index
 * they are about to get, so that a tool result read later can find its edit or write call and
 * change the diff of a message already stored. While such a result is awaited, the early offer
 * holds back that message and those after it. Finishing moves the messages out, so it comes last.
 */
#include "clients/shared/pi_session_messages.h"

#include <limits>

#include "clients/shared/session_blocks.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"

namespace quvix::clients::shared::pi_family {

namespace {

// Gives null both for a missing member and for a value that is not an object, so callers need not
// check the kind first. A member holding JSON null still gives a pointer. The pointer leads into
// the object and is good only while that object lives unchanged.
const Json* pm_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The member's text, or none when it is missing or not a string.
std::optional<std::string> pm_text(const Json& object, std::string_view key) {
    const Json* value = pm_member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool pm_text_is(const Json& object, std::string_view key, std::string_view expected) {
    const Json* value = pm_member(object, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

std::optional<std::int32_t> pm_int32(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // Unsigned values get their own branch because reading one above the signed 64-bit range as
    // signed would wrap: 18446744073709551615 would come out as -1 and pass the range check below.
    // Here it gives none, as 2147483648 does.
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    const auto v = value->get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// Any integer that is not below zero: the parser keeps "-0" as a signed zero.
std::optional<std::uint64_t> pm_unsigned(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    const auto v = value->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// "Command exited with code N" on the last non-blank line of a result.
std::optional<std::int32_t> pm_exit_code_from_text(std::string_view text) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) lf = text.size();
        const auto line = core::text::trim_white_space(text.substr(start, lf - start));
        if (!line.empty()) last = line;
        start = lf + 1;
    }
    constexpr std::string_view kPrefix = "Command exited with code ";
    if (!last.starts_with(kPrefix)) return std::nullopt;
    auto rest = core::text::trim_white_space(last.substr(kPrefix.size()));
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    // Leading zeros are digits like any other; only the value has to fit.
    std::int64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // The bound stops the sum long before 64 bits overflow, however many digits follow. It
        // lies above the 32-bit range because the sign is applied later: 2147483648 has to get
        // through here for "-2147483648" to be accepted below, where the same digits without a
        // sign fail.
        if (value > std::int64_t{1} << 32) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::vector<SessionBlock> pm_user_blocks(const Json* content, const LinePosition& position) {
    std::vector<SessionBlock> blocks;
    if (content == nullptr) return blocks;
    if (content->is_string()) {
        if (!core::text::is_blank(content->get_ref<const std::string&>()))
            blocks.push_back(new_text_content_block(content->get<std::string>()));
        return blocks;
    }
    if (!content->is_array()) return blocks;
    // The reference of an image needs its place in the file's array, not among the kept blocks:
    // with a blank text at 0 and an image at 1, the image becomes the first block but still points
    // to "/message/content/1/data".
    for (std::size_t i = 0; i < content->size(); ++i) {
        const Json& item = (*content)[i];
        if (pm_text_is(item, "type", "image")) {
            if (auto image = pi_image_block(item, position, i)) blocks.push_back(ImageBlock{std::move(*image)});
        } else if (pm_text_is(item, "type", "text")) {
            auto text = pm_text(item, "text");
            if (text && !core::text::is_blank(*text)) blocks.push_back(new_text_content_block(std::move(*text)));
        }
    }
    return blocks;
}

// Title, detail, preview and diff all derive from the same parsed arguments, while the reference
// for the full input names the raw member in the file. An absent name becomes "unknown" and an
// absent id an empty text, which pm_assistant does not register, so no result can change such a
// call.
ToolCallBlock pm_tool_call(const Json& item, const LinePosition& position, const std::string& prefix) {
    const Json* raw_args = pm_member(item, "arguments");
    const Json arguments = parse_json_string_value(raw_args != nullptr ? *raw_args : Json());
    const std::string name = pm_text(item, "name").value_or("unknown");
    const auto classification = classify_tool_call(ToolNameFlavor::Pi, name, std::nullopt);
    auto header = summarize_tool_arguments(classification.kind, name, classification.server, arguments);
    auto preview = json_value_preview(arguments);
    ToolCallBlock block;
    block.id = pm_text(item, "id").value_or("");
    block.raw_name = name;
    block.kind = classification.kind;
    block.title = std::move(header.title);
    block.detail = std::move(header.detail);
    block.server = classification.server;
    block.input_preview = std::move(preview.preview);
    block.input_total_len = preview.total_chars;
    if (preview.truncated) block.input_full = jsonl_content_ref(position, prefix + "/arguments");
    block.diff = extract_edit_diff_block(classification.kind, arguments);
    return block;
}

// Content is taken as one text or as an array of items, and items of other types are skipped.
// Calls keep their right positions despite the gaps because each is noted with its index in
// blocks, not in the content array.
std::optional<SessionMessage> pm_assistant(PiMessageCollector& collector, const Json& message,
                                           const LinePosition& position, std::optional<std::int64_t> ts) {
    std::vector<SessionBlock> blocks;
    std::vector<std::pair<std::string, std::size_t>> calls;
    const Json* content = pm_member(message, "content");
    if (content != nullptr && content->is_string()) {
        if (!core::text::is_blank(content->get_ref<const std::string&>()))
            blocks.push_back(new_text_content_block(content->get<std::string>()));
    } else if (content != nullptr && content->is_array()) {
        for (std::size_t i = 0; i < content->size(); ++i) {
            const Json& item = (*content)[i];
            const std::string prefix = "/message/content/" + std::to_string(i);
            if (pm_text_is(item, "type", "text")) {
                auto text = pm_text(item, "text");
                if (text && !core::text::is_blank(*text)) blocks.push_back(new_text_content_block(std::move(*text)));
            } else if (pm_text_is(item, "type", "thinking")) {
                const std::string thinking = pm_text(item, "thinking").value_or("");
                auto cut = truncate_lines_and_chars(thinking, kNoLineLimit, 400);
                ThinkingBlock block;
                block.text = std::move(cut.preview);
                // Thinking with blank or missing text still gets a block, marked redacted, whereas
                // a blank text item is left out.
                block.redacted = core::text::is_blank(thinking);
                if (cut.truncated) block.full = jsonl_content_ref(position, prefix + "/thinking");
                blocks.push_back(std::move(block));
            } else if (pm_text_is(item, "type", "toolCall")) {
                auto block = pm_tool_call(item, position, prefix);
                calls.emplace_back(block.id, blocks.size());
                blocks.push_back(std::move(block));
            }
        }
    }
    // The event goes after the content. It also keeps a reply without content from vanishing: an
    // error reply with an empty array has this one block and so passes the empty check in
    // push_pi_entry. Other stop reasons add no event and are kept only in the metadata.
    const auto stop = pm_text(message, "stopReason");
    if (stop == "aborted") {
        blocks.push_back(EventBlock{SessionEventKind::Aborted, std::nullopt, std::nullopt, std::nullopt});
    } else if (stop == "length") {
        blocks.push_back(EventBlock{SessionEventKind::Other, std::string("truncated"), std::nullopt, std::nullopt});
    } else if (stop == "error") {
        auto error = pm_text(message, "errorMessage");
        if (error && error->empty()) error.reset();
        blocks.push_back(EventBlock{SessionEventKind::Error, std::move(error), std::nullopt, std::nullopt});
    }
    // The collector's current size is the index this message gets once push_pi_entry appends it,
    // so nothing may be appended in between. With 7 messages stored and the call as third block,
    // the position is {7, 2}. A repeated id sends later results to the newest call; an empty id is
    // skipped, as it would tie unrelated calls together.
    for (const auto& [id, index] : calls) {
        if (id.empty()) continue;
        collector.tool_calls[id] = {collector.messages.size(), index};
        // Only edit and write calls are held open, since pm_attach_result_diff changes no other
        // kind.
        const auto* call = std::get_if<ToolCallBlock>(&blocks[index]);
        if (call != nullptr && (call->kind == ToolKind::Edit || call->kind == ToolKind::Write))
            collector.open_edits[id] = collector.messages.size();
    }

    SessionMessage out = new_session_message("assistant", ts, std::move(blocks));
    MessageMeta meta;
    if (auto model = pm_text(message, "model"); model && !model->empty()) meta.model = std::move(model);
    if (const Json* usage = pm_member(message, "usage"); usage != nullptr && usage->is_object()) {
        meta.input_tokens = pm_unsigned(pm_member(*usage, "input"));
        meta.output_tokens = pm_unsigned(pm_member(*usage, "output"));
        meta.cache_read_tokens = pm_unsigned(pm_member(*usage, "cacheRead"));
        meta.cache_write_tokens = pm_unsigned(pm_member(*usage, "cacheWrite"));
        if (const Json* cost = pm_member(*usage, "cost"); cost != nullptr) {
            const Json* total = pm_member(*cost, "total");
            if (total != nullptr && total->is_number() && total->get<double>() > 0)
                meta.cost_usd = total->get<double>();
        }
    }
    meta.stop_reason = stop;
    // Metadata in which nothing was set is left off the message.
    if (meta != MessageMeta{}) out.meta = std::move(meta);
    return out;
}

// Replaces the diff of an edit or write call with the one its result carries.
void pm_attach_result_diff(PiMessageCollector& collector, const std::string& call_id, const std::string& diff,
                           const LinePosition& position) {
    // An unknown id, an index past the end or a call of another kind ends the function without a
    // change.
    auto found = collector.tool_calls.find(call_id);
    if (found == collector.tool_calls.end()) return;
    const auto [message_index, block_index] = found->second;
    if (message_index >= collector.messages.size()) return;
    auto& blocks = collector.messages[message_index].blocks;
    if (block_index >= blocks.size()) return;
    auto* call = std::get_if<ToolCallBlock>(&blocks[block_index]);
    if (call == nullptr || (call->kind != ToolKind::Edit && call->kind != ToolKind::Write)) return;
    // The path and operation come from the diff made from the arguments when it lists a file, and
    // then from its first file only. Otherwise the title stands in for the path and the change
    // counts as an update.
    std::string path = call->title;
    DiffFileOp op = DiffFileOp::Update;
    if (call->diff && !call->diff->files.empty()) {
        path = call->diff->files.front().path;
        op = call->diff->files.front().op;
    }
    // The counts come from the result's diff, but its text is not passed on to the block: the
    // reference points to it on the result's line, not on the call's.
    const auto [added, removed] = count_diff_lines(diff);
    ToolCallDiff replaced = new_edit_preview_block(path, op, added, removed);
    replaced.full = jsonl_content_ref(position, "/message/details/diff");
    call->diff = std::move(replaced);
}

std::optional<SessionMessage> pm_tool_result(PiMessageCollector& collector, const Json& message,
                                             const LinePosition& position, std::optional<std::int64_t> ts) {
    ToolResultBlock block;
    block.call_id = pm_text(message, "toolCallId").value_or("");
    // Only a boolean true marks an error; a missing or differently typed value counts as success.
    const Json* is_error = pm_member(message, "isError");
    block.status = is_error != nullptr && is_error->is_boolean() && is_error->get<bool>() ? ToolStatus::Error
                                                                                          : ToolStatus::Success;
    std::vector<std::pair<std::string, std::optional<std::size_t>>> parts;
    const Json* content = pm_member(message, "content");
    if (content != nullptr && content->is_string()) {
        parts.emplace_back(content->get<std::string>(), std::nullopt);
    } else if (content != nullptr && content->is_array()) {
        for (std::size_t i = 0; i < content->size(); ++i) {
            const Json& item = (*content)[i];
            if (pm_text_is(item, "type", "text")) {
                parts.emplace_back(pm_text(item, "text").value_or(""), i);
            } else if (pm_text_is(item, "type", "image")) {
                if (auto image = pi_image_block(item, position, i)) block.images.push_back(std::move(*image));
            }
        }
    }
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += '\n';
        text += parts[i].first;
    }
    auto cut = truncate_lines_and_chars(text, 12, 1200);
    block.preview = std::move(cut.preview);
    block.total_len = cut.total_chars;
    block.line_count = cut.total_lines;
    block.truncated = cut.truncated;
    // The reference must lead to the text that was cut. One text item alone is addressed exactly,
    // for example "/message/content/1/text" when an image comes first. Several items were joined
    // with line feeds and have no single text in the file, so the whole content is named, as it is
    // for a plain string.
    std::optional<std::string> pointer;
    if (parts.size() == 1 && parts.front().second)
        pointer = "/message/content/" + std::to_string(*parts.front().second) + "/text";
    else if (!parts.empty())
        pointer = "/message/content";
    if (cut.truncated && pointer) block.full = jsonl_content_ref(position, *pointer);

    // The result has come, so the call stops holding back early offers even when no diff follows.
    // An id that is not open changes nothing here.
    collector.open_edits.erase(block.call_id);
    const Json* details = pm_member(message, "details");
    const bool has_details = details != nullptr && details->is_object();
    if (has_details) block.exit_code = pm_int32(pm_member(*details, "exitCode"));
    // The structured code wins over the text. The search uses the joined text and not the preview,
    // because the exit line comes last and a cut to 12 lines could lose it.
    if (!block.exit_code) block.exit_code = pm_exit_code_from_text(text);
    if (has_details) {
        block.duration_ms = pm_unsigned(pm_member(*details, "durationMs"));
        block.saved_path = pm_text(*details, "fullOutputPath");
        if (auto diff = pm_text(*details, "diff")) pm_attach_result_diff(collector, block.call_id, *diff, position);
    }
    std::vector<SessionBlock> blocks;
    blocks.push_back(std::move(block));
    return new_session_message("tool", ts, std::move(blocks));
}

// Makes one message with both the call and its result, so nothing is registered in the collector.
// Both blocks share the entry's id, or an empty one when the entry has none.
std::optional<SessionMessage> pm_bash_execution(const Json& message, const LinePosition& position,
                                                const std::optional<std::string>& id, std::optional<std::int64_t> ts) {
    const std::string command = pm_text(message, "command").value_or("");
    ToolCallBlock call;
    call.id = id.value_or("");
    call.raw_name = "bashExecution";
    call.kind = ToolKind::Shell;
    call.by_user = true;
    call.title = first_line_summary(command);
    auto preview = json_value_preview(Json(command));
    call.input_preview = std::move(preview.preview);
    call.input_total_len = preview.total_chars;
    if (preview.truncated) call.input_full = jsonl_content_ref(position, "/message/command");

    ToolResultBlock result;
    result.call_id = call.id;
    auto cut = truncate_lines_and_chars(pm_text(message, "output").value_or(""), 12, 1200);
    result.preview = std::move(cut.preview);
    result.total_len = cut.total_chars;
    result.line_count = cut.total_lines;
    result.truncated = cut.truncated;
    if (cut.truncated) result.full = jsonl_content_ref(position, "/message/output");
    result.exit_code = pm_int32(pm_member(message, "exitCode"));
    const Json* cancelled = pm_member(message, "cancelled");
    // Cancellation is tested first, so a cancelled command with exit code 130 is Interrupted and
    // not Error. An absent exit code counts as success.
    if (cancelled != nullptr && cancelled->is_boolean() && cancelled->get<bool>())
        result.status = ToolStatus::Interrupted;
    else if (result.exit_code && *result.exit_code != 0)
        result.status = ToolStatus::Error;
    else
        result.status = ToolStatus::Success;
    result.saved_path = pm_text(message, "fullOutputPath");

    std::vector<SessionBlock> blocks;
    blocks.push_back(std::move(call));
    blocks.push_back(std::move(result));
    return new_session_message("user", ts, std::move(blocks));
}

} // namespace

PiMessageCollector new_pi_message_collector() { return {}; }

// Without text in "data" there is no image. The index must be the item's place in the message
// content, because the reference is built from it.
std::optional<ImageRef> pi_image_block(const Json& item, const LinePosition& position, std::size_t index) {
    const Json* data = pm_member(item, "data");
    if (data == nullptr || !data->is_string()) return std::nullopt;
    const Json* media = pm_member(item, "mimeType");
    if (media == nullptr) media = pm_member(item, "mediaType");
    ImageRef image;
    image.media_type = media != nullptr && media->is_string() ? media->get<std::string>() : std::string("image/png");
    image.source =
        InlineImageSource{jsonl_content_ref(position, "/message/content/" + std::to_string(index) + "/data")};
    // Base64 packs three bytes into four characters, so 1000 characters give 750. Padding is not
    // subtracted, which makes this an estimate that can be up to two bytes high. The clamp on the
    // next line keeps a huge size from wrapping in the 32-bit field.
    const std::uint64_t size = data->get_ref<const std::string&>().size() / 4 * 3;
    image.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
    return image;
}

std::optional<SessionMessage> new_system_event_message(SessionEventKind kind, const std::string& text,
                                                       std::optional<std::int64_t> ts) {
    // Blank text gives no message, which lets callers pass an empty text for a missing value.
    if (core::text::is_blank(text)) return std::nullopt;
    std::vector<SessionBlock> blocks;
    blocks.push_back(EventBlock{kind, text, std::nullopt, std::nullopt});
    return new_session_message("system", ts, std::move(blocks));
}

std::optional<SessionMessage> pi_summary_message(const Json& holder, std::optional<std::int64_t> ts,
                                                 const LinePosition& position, const std::string& pointer) {
    const auto summary = pm_text(holder, "summary");
    if (!summary) return std::nullopt;
    const auto trimmed = core::text::trim_white_space(*summary);
    if (trimmed.empty()) return std::nullopt;
    auto cut = truncate_lines_and_chars(trimmed, kNoLineLimit, 400);
    EventBlock event{SessionEventKind::Compaction, std::move(cut.preview), std::nullopt, std::nullopt};
    // The caller supplies the pointer because a summary sits at "/summary" in an entry of its own
    // and at "/message/summary" inside a message.
    if (cut.truncated) event.full = jsonl_content_ref(position, pointer);
    std::vector<SessionBlock> blocks;
    blocks.push_back(std::move(event));
    return new_session_message("system", ts, std::move(blocks));
}

// An unknown or missing role gives no message. The assistant and toolResult builders work on the
// collector, and the positions recorded there hold only if the caller appends the returned message
// before it parses the next entry.
std::optional<SessionMessage> parse_pi_message(PiMessageCollector& collector, const Json& message,
                                               const LinePosition& position, const std::optional<std::string>& id,
                                               std::optional<std::int64_t> ts) {
    const auto role = pm_text(message, "role");
    if (!role) return std::nullopt;
    if (*role == "user")
        return new_session_message("user", ts, pm_user_blocks(pm_member(message, "content"), position));
    if (*role == "assistant") return pm_assistant(collector, message, position, ts);
    if (*role == "toolResult") return pm_tool_result(collector, message, position, ts);
    if (*role == "bashExecution") return pm_bash_execution(message, position, id, ts);
    if (*role == "compactionSummary" || *role == "branchSummary")
        return pi_summary_message(message, ts, position, "/message/summary");
    return std::nullopt;
}

void push_pi_entry(PiMessageCollector& collector, const Json& entry, const LinePosition& position,
                   const std::optional<std::string>& id) {
    const Json* stamp = pm_member(entry, "timestamp");
    std::optional<std::int64_t> ts = stamp != nullptr ? json_timestamp_to_millis(*stamp) : std::nullopt;
    const auto type = pm_text(entry, "type");
    if (!type) return;
    std::optional<SessionMessage> produced;
    if (*type == "message") {
        const Json* message = pm_member(entry, "message");
        if (message == nullptr) return;
        if (const Json* own = pm_member(*message, "timestamp")) {
            // A message's own time replaces the entry's only when it can be converted, so an
            // unreadable one does not lose the entry's.
            if (auto own_ts = json_timestamp_to_millis(*own)) ts = own_ts;
        }
        produced = parse_pi_message(collector, *message, position, id, ts);
    } else if (*type == "compaction" || *type == "branch_summary") {
        produced = pi_summary_message(entry, ts, position, "/summary");
    } else if (*type == "model_change") {
        const auto model = pm_text(entry, "modelId").value_or("");
        const auto provider = pm_text(entry, "provider").value_or("");
        // Provider "a" and model "b" give "a/b", and a model alone gives "b". A provider alone
        // gives an empty text and hence no message.
        const std::string text = !provider.empty() && !model.empty() ? provider + "/" + model : model;
        produced = new_system_event_message(SessionEventKind::ModelChange, text, ts);
    } else if (*type == "thinking_level_change") {
        produced =
            new_system_event_message(SessionEventKind::ThinkingLevel, pm_text(entry, "thinkingLevel").value_or(""), ts);
    } else if (*type == "custom_message") {
        const Json* display = pm_member(entry, "display");
        // Only an explicit false hides the entry; a missing or non-boolean value lets it through.
        if (display != nullptr && display->is_boolean() && !display->get<bool>()) return;
        const Json* content = pm_member(entry, "content");
        std::string text = content != nullptr ? json_content_text(*content) : std::string();
        if (!core::text::is_blank(text)) {
            std::vector<SessionBlock> blocks;
            blocks.push_back(new_text_content_block(std::move(text)));
            produced = new_session_message("system", ts, std::move(blocks));
        }
    }
    // Dropping a message here does not upset the recorded call positions, because an assistant
    // message with a call has at least that block and is kept.
    if (!produced || produced->blocks.empty()) return;
    produced->id = id;
    collector.messages.push_back(std::move(*produced));
}

// Returns true to keep reading, also when nothing was offered or the taker wants no more. In that
// last case the taker is cleared and later calls return at once.
bool offer_settled_pi_messages(const PiMessageCollector& collector, PiEarlyOffer& early, double read_fraction) {
    if (early.taker == nullptr || !early.pace.due()) return true;
    if (!early.taker->wants_more()) {
        early.taker = nullptr;
        return true;
    }
    // Messages count as settled up to the earliest one with an open edit or write call. With 10
    // messages and such a call at index 6, the offer ends with index 5; once the result comes, 6
    // and those after it can follow. Other unanswered calls hold nothing back, because their
    // results leave the call block as it is.
    std::size_t settled = collector.messages.size();
    for (const auto& open : collector.open_edits) settled = std::min(settled, open.second);
    std::vector<SessionMessage> out;
    for (; early.offered < settled; ++early.offered) {
        // A copy is offered because the collector still needs its own message for later results
        // and for finish_pi_messages. The labeller lives in the offer's state, so the numbering
        // goes on from one offer to the next.
        out.push_back(collector.messages[early.offered]);
        early.labeller.label(out.back());
    }
    early.pace.offered(out.size());
    return early.taker->offer(std::move(out), read_fraction);
}

std::vector<SessionMessage> finish_pi_messages(PiMessageCollector& collector) {
    assign_user_turn_labels(collector.messages);
    // The call positions index the list that is moved out below, so they are cleared with it.
    collector.tool_calls.clear();
    return std::move(collector.messages);
}

} // namespace quvix::clients::shared::pi_family
