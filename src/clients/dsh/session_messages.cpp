#include "clients/dsh/session_messages.h"

#include <limits>
#include <unordered_set>

#include "clients/shared/early_feed.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_json.h"
#include "clients/shared/session_read.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"

namespace quvix::clients::dsh {

namespace {

constexpr std::string_view kDsmInvalid = "Invalid DeepSeek Harness session JSONL";

const Json* dsm_member(const Json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> dsm_text(const Json* object, std::string_view key) {
    const Json* value = dsm_member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::uint64_t> dsm_unsigned(const Json* value) {
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

// "time": integer milliseconds; a fraction, a non-number or a value past 64 signed bits
// gives none.
std::optional<std::int64_t> dsm_time(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return value->get<std::int64_t>();
}

SessionBlock dsm_thinking(const Json& item, const JsonlContentRef& line, const std::string& prefix) {
    const std::string key = dsm_member(&item, "text") != nullptr ? "text" : "thinking";
    const std::string text = dsm_text(&item, key).value_or("");
    auto cut = shared::truncate_lines_and_chars(text, shared::kNoLineLimit, 400);
    ThinkingBlock block;
    block.text = std::move(cut.preview);
    block.redacted = core::text::is_blank(text);
    if (cut.truncated) block.full = JsonlContentRef{line.offset, line.len, prefix + "/" + key};
    return block;
}

SessionBlock dsm_tool_call(const Json& item, const JsonlContentRef& line, const std::string& prefix) {
    const Json* raw = dsm_member(&item, "arguments");
    const Json arguments = shared::parse_json_string_value(raw != nullptr ? *raw : Json());
    ToolCallBlock block;
    block.id = dsm_text(&item, "id").value_or("");
    block.raw_name = dsm_text(&item, "name").value_or("");
    const auto classification =
        shared::classify_tool_call(shared::ToolNameFlavor::Generic, block.raw_name, std::nullopt);
    block.kind = classification.kind;
    block.server = classification.server;
    auto header = shared::summarize_tool_arguments(block.kind, block.raw_name, block.server, arguments);
    block.title = std::move(header.title);
    block.detail = std::move(header.detail);
    auto preview = shared::json_value_preview(arguments);
    block.input_preview = std::move(preview.preview);
    block.input_total_len = preview.total_chars;
    if (preview.truncated) block.input_full = JsonlContentRef{line.offset, line.len, prefix + "/arguments"};
    block.diff = shared::extract_edit_diff_block(block.kind, arguments);
    return block;
}

} // namespace

std::expected<std::vector<SessionMessage>, std::string> parse_dsh_session_messages(std::string_view text,
                                                                                   EarlyMessages* early) {
    std::vector<SessionMessage> messages;
    shared::EarlyMessageFeed feed(early);
    std::unordered_set<std::string> seen_ids;
    std::size_t offset = 0;
    for (std::size_t lf; (lf = text.find('\n', offset)) != std::string_view::npos; offset = lf + 1) {
        if (!feed.record_read(static_cast<double>(offset) / static_cast<double>(text.size())))
            return std::unexpected(std::string(kEarlyMessagesStopped));
        const std::string_view line = text.substr(offset, lf - offset);
        const std::size_t with_end = lf + 1 - offset;
        const JsonlContentRef position{
            offset,
            static_cast<std::uint32_t>(std::min<std::size_t>(with_end, std::numeric_limits<std::uint32_t>::max())), ""};
        auto parsed = shared::parse_session_json(line);
        if (!parsed) return std::unexpected(std::string(kDsmInvalid));
        const Json record = std::move(*parsed);
        if (!record.is_object()) continue;
        if (dsm_text(dsm_member(&record, "surfaceOp"), "op") == "replace") continue;
        const auto type = dsm_text(&record, "type");
        if (!type) continue;
        std::string role;
        std::string base;
        const Json* data = dsm_member(&record, "data");
        const Json* message = nullptr;
        if (*type == "user/message") {
            role = "user";
            base = "/data";
            message = data;
        } else if (*type == "assistant/message") {
            role = "assistant";
            base = "/data/message";
            message = dsm_member(data, "message");
        } else if (*type == "tool/result") {
            role = "tool";
            base = "/data/message";
            message = dsm_member(data, "message");
        } else {
            continue;
        }
        if (auto id = dsm_text(message, "id")) {
            if (!seen_ids.insert(*id).second) continue;
        }
        std::vector<SessionBlock> blocks;
        if (role == "tool") {
            const Json* content = dsm_member(message, "content");
            const std::string output = content != nullptr ? shared::json_content_text(*content) : std::string();
            auto cut = shared::truncate_lines_and_chars(output, 12, 1200);
            ToolResultBlock result;
            result.call_id = dsm_text(message, "toolCallId").value_or("");
            const Json* is_error = dsm_member(message, "isError");
            result.status = is_error != nullptr && is_error->is_boolean() && is_error->get<bool>()
                                ? ToolStatus::Error
                                : ToolStatus::Success;
            result.preview = std::move(cut.preview);
            result.total_len = cut.total_chars;
            result.line_count = cut.total_lines;
            result.truncated = cut.truncated;
            if (cut.truncated) result.full = JsonlContentRef{position.offset, position.len, base + "/content"};
            blocks.push_back(std::move(result));
        } else if (const Json* content = dsm_member(message, "content"); content != nullptr && content->is_array()) {
            for (std::size_t i = 0; i < content->size(); ++i) {
                const Json& item = (*content)[i];
                const auto item_type = dsm_text(&item, "type");
                if (!item_type) continue;
                const std::string prefix = base + "/content/" + std::to_string(i);
                if (*item_type == "text") {
                    if (auto item_text = dsm_text(&item, "text")) blocks.push_back(new_text_content_block(*item_text));
                } else if (*item_type == "thinking" || *item_type == "reasoning") {
                    blocks.push_back(dsm_thinking(item, position, prefix));
                } else if (*item_type == "tool-call") {
                    blocks.push_back(dsm_tool_call(item, position, prefix));
                }
            }
        }
        if (blocks.empty()) continue;
        SessionMessage out = new_session_message(role, dsm_time(dsm_member(&record, "time")), std::move(blocks));
        if (role == "user") {
            auto kind = dsm_text(dsm_member(data, "source"), "kind");
            out.injected = kind && *kind != "user";
        } else if (role == "assistant") {
            MessageMeta meta;
            meta.model = dsm_text(dsm_member(message, "source"), "model");
            const Json* usage = dsm_member(data, "usage");
            meta.input_tokens = dsm_unsigned(dsm_member(usage, "inputTokens"));
            meta.output_tokens = dsm_unsigned(dsm_member(usage, "outputTokens"));
            meta.cache_read_tokens = dsm_unsigned(dsm_member(usage, "cacheReadTokens"));
            meta.cache_write_tokens = dsm_unsigned(dsm_member(usage, "cacheWriteTokens"));
            out.meta = std::move(meta);
        }
        feed.settle(out);
        messages.push_back(std::move(out));
    }
    shared::assign_user_turn_labels(messages);
    return messages;
}

} // namespace quvix::clients::dsh
