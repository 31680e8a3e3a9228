#include "clients/copilot/sessions.h"

#include <algorithm>
#include <system_error>

#include "clients/copilot/copilot_files.h"
#include "clients/copilot/paths.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"
#include "format/yaml_document.h"
#include "platform/file_read.h"

namespace quvix::clients::copilot {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopilotTitleChars = 80;
constexpr std::size_t kCopilotSummaryChars = 200;
constexpr std::uint64_t kCopilotWorkspaceBytes = 1U << 20;

shared::SessionFileCache& copilot_scan_cache() {
    static shared::SessionFileCache cache;
    return cache;
}

const Json* cpses_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* cpses_at(const Json& object, std::initializer_list<std::string_view> keys) {
    const Json* cur = &object;
    for (std::string_view key : keys) {
        cur = cpses_member(*cur, key);
        if (!cur) return nullptr;
    }
    return cur;
}

const std::string* cpses_string(const Json* v) {
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> cpses_unsigned(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

std::optional<Json> cpses_parse(std::string_view line) {
    if (!shared::json_nesting_within(line)) return std::nullopt;
    Json value = Json::parse(line, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string cpses_trim_end(std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return {};
    return std::string(text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size()));
}

struct CopilotWorkspace {
    std::optional<std::string> id, cwd, name, summary;
    std::optional<std::int64_t> created_at, updated_at;
};

CopilotWorkspace cpses_read_workspace(const fs::path& dir) {
    CopilotWorkspace out;
    auto text = platform::read_regular_file(dir / "workspace.yaml", kCopilotWorkspaceBytes);
    if (!text) return out;
    auto value = format::yaml::read_yaml_value(*text);
    if (!value || !value->is_object()) return out;
    const auto field = [&](const char* key) -> std::optional<std::string> {
        const std::string* s = cpses_string(cpses_member(*value, key));
        if (!s || core::text::is_blank(*s)) return std::nullopt;
        return core::text::to_valid_utf8(core::text::trim_white_space(*s));
    };
    out.id = field("id");
    out.cwd = field("cwd");
    out.name = field("name");
    out.summary = field("summary");
    out.created_at = yaml_timestamp_to_millis(*value, "created_at");
    out.updated_at = yaml_timestamp_to_millis(*value, "updated_at");
    return out;
}

bool cpses_resumable_id(std::string_view id) {
    if (id.empty()) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Sub-agents' events carry the id of the tool call that started them.
bool cpses_from_sub_agent(const Json& data) {
    const Json* parent = cpses_member(data, "parentToolCallId");
    return parent && !parent->is_null();
}

ContentRef cpses_ref(const shared::LinePosition& at, std::string_view pointer) {
    return shared::jsonl_content_ref(at, pointer);
}

struct CopilotUsage {
    std::optional<std::uint64_t> input, output, cache_read, cache_write, duration;
    std::optional<std::string> model;
};

CopilotUsage cpses_usage(const Json& data) {
    CopilotUsage u;
    const Json* usage = cpses_member(data, "usage");
    if (!usage) return u;
    const auto input = cpses_unsigned(cpses_member(*usage, "inputTokens"));
    u.cache_read = cpses_unsigned(cpses_member(*usage, "cacheReadTokens"));
    if (input) u.input = u.cache_read ? (*input > *u.cache_read ? *input - *u.cache_read : 0) : *input;
    u.output = cpses_unsigned(cpses_member(*usage, "outputTokens"));
    u.cache_write = cpses_unsigned(cpses_member(*usage, "cacheWriteTokens"));
    u.duration = cpses_unsigned(cpses_member(*usage, "duration"));
    if (const std::string* model = cpses_string(cpses_member(*usage, "model"))) u.model = *model;
    return u;
}

std::optional<SessionMessage> cpses_assistant(const Json& data, std::optional<std::int64_t> ts,
                                              const shared::LinePosition& at, std::optional<CopilotUsage>& pending) {
    std::vector<SessionBlock> blocks;
    if (const std::string* reasoning = cpses_string(cpses_member(data, "reasoningText"));
        reasoning && !core::text::is_blank(*reasoning))
        blocks.emplace_back(shared::build_thinking_block(cpses_trim_end(*reasoning), std::nullopt, std::nullopt,
                                                         cpses_ref(at, "/data/reasoningText")));
    if (const std::string* content = cpses_string(cpses_member(data, "content"));
        content && !core::text::is_blank(*content))
        blocks.emplace_back(new_text_content_block(*content));
    if (const Json* requests = cpses_member(data, "toolRequests"); requests && requests->is_array()) {
        for (std::size_t i = 0; i < requests->size(); ++i) {
            const Json& request = (*requests)[i];
            const std::string* name_value = cpses_string(cpses_member(request, "name"));
            const std::string name = name_value ? *name_value : std::string();
            if (name == "report_intent") continue;
            const Json* raw = cpses_member(request, "arguments");
            const Json args = shared::parse_json_string_value(raw ? *raw : Json());
            const std::string* id = cpses_string(cpses_member(request, "toolCallId"));
            blocks.emplace_back(
                shared::build_tool_call_block(shared::ToolNameFlavor::Generic, id ? *id : std::string(), name, args,
                                              cpses_ref(at, "/data/toolRequests/" + std::to_string(i) + "/arguments")));
        }
    }
    if (blocks.empty()) return std::nullopt;
    SessionMessage message = new_session_message("assistant", ts, std::move(blocks));
    if (const std::string* id = cpses_string(cpses_member(data, "messageId"))) message.id = *id;
    const CopilotUsage usage = pending.value_or(CopilotUsage{});
    pending.reset();
    MessageMeta meta;
    meta.input_tokens = usage.input;
    meta.cache_read_tokens = usage.cache_read;
    meta.cache_write_tokens = usage.cache_write;
    meta.duration_ms = usage.duration;
    meta.output_tokens = usage.output ? usage.output : cpses_unsigned(cpses_member(data, "outputTokens"));
    if (const std::string* model = cpses_string(cpses_member(data, "model")))
        meta.model = *model;
    else
        meta.model = usage.model;
    if (meta.input_tokens || meta.output_tokens || meta.model) message.meta = std::move(meta);
    return message;
}

std::optional<SessionMessage> cpses_tool_result(const Json& data, std::optional<std::int64_t> ts,
                                                const shared::LinePosition& at) {
    const std::string* content = cpses_string(cpses_at(data, {"result", "content"}));
    if (cpses_string(cpses_at(data, {"result", "detailedContent"})) && content && *content == "Intent logged")
        return std::nullopt;
    const std::string* id = cpses_string(cpses_member(data, "toolCallId"));
    const Json* success = cpses_member(data, "success");
    std::string text;
    ToolStatus status = ToolStatus::Success;
    const char* pointer = "/data/result/content";
    if (success && success->is_boolean() && !success->get<bool>()) {
        if (const std::string* error = cpses_string(cpses_at(data, {"error", "message"}))) text = *error;
        status = ToolStatus::Error;
        pointer = "/data/error/message";
    } else if (const Json* value = cpses_at(data, {"result", "content"})) {
        text = shared::json_content_text(*value);
    }
    return new_session_message(
        "tool", ts, {shared::build_tool_result_block(id ? *id : std::string(), status, text, cpses_ref(at, pointer))});
}

} // namespace

std::optional<std::int64_t> yaml_timestamp_to_millis(const Json& mapping, std::string_view key) {
    const std::string* s = cpses_string(cpses_member(mapping, key));
    if (!s || core::text::is_blank(*s)) return std::nullopt;
    return shared::json_timestamp_to_millis(Json(std::string(core::text::trim_white_space(*s))));
}

std::vector<fs::path> copilot_session_roots() { return {copilot::get_copilot_session_state_dir()}; }

std::optional<SessionListEntry> read_copilot_session_entry(const fs::path& events_file) {
    const fs::path dir = events_file.parent_path();
    if (dir.empty()) return std::nullopt;
    const CopilotWorkspace workspace = cpses_read_workspace(dir);
    auto sample = shared::read_head_and_tail_lines(events_file, 64, 8);
    if (!sample) return std::nullopt;
    std::optional<std::string> session_id = workspace.id;
    std::optional<std::string> project_dir = workspace.cwd;
    std::optional<std::int64_t> created = workspace.created_at;
    std::optional<std::string> first_user;
    for (const std::string& line : sample->head) {
        auto event = cpses_parse(line);
        if (!event) continue;
        const std::string* type = cpses_string(cpses_member(*event, "type"));
        if (!type) continue;
        const Json* data = cpses_member(*event, "data");
        if (*type == "session.start") {
            if (!session_id && data)
                if (const std::string* id = cpses_string(cpses_member(*data, "sessionId"))) session_id = *id;
            if (!project_dir && data)
                if (const std::string* cwd = cpses_string(cpses_at(*data, {"context", "cwd"}))) project_dir = *cwd;
            if (!created) {
                const Json* start = data ? cpses_member(*data, "startTime") : nullptr;
                created = shared::json_timestamp_to_millis(start ? *start : Json());
            }
        } else if (*type == "user.message" && !first_user && data) {
            if (cpses_member(*data, "parentToolCallId")) continue;
            if (const std::string* content = cpses_string(cpses_member(*data, "content"));
                content && !core::text::is_blank(*content))
                first_user = std::string(core::text::trim_white_space(*content));
        }
    }
    if (!session_id) {
        if (!dir.has_filename()) return std::nullopt;
        session_id = core::text::path_to_text(dir.filename());
        if (session_id->empty()) return std::nullopt;
    }
    std::optional<std::int64_t> last_event;
    for (auto it = sample->tail.rbegin(); it != sample->tail.rend() && !last_event; ++it) {
        auto event = cpses_parse(*it);
        if (!event) continue;
        if (const Json* ts = cpses_member(*event, "timestamp")) last_event = shared::json_timestamp_to_millis(*ts);
    }
    SessionListEntry entry;
    entry.provider_id = "copilot";
    entry.session_id = *session_id;
    if (workspace.name)
        entry.title = shared::truncate_chars_with_ellipsis(*workspace.name, kCopilotTitleChars);
    else if (first_user)
        entry.title = shared::truncate_chars_with_ellipsis(*first_user, kCopilotTitleChars);
    if (workspace.summary)
        entry.summary = shared::truncate_chars_with_ellipsis(*workspace.summary, kCopilotSummaryChars);
    else if (first_user)
        entry.summary = shared::truncate_chars_with_ellipsis(*first_user, kCopilotSummaryChars);
    entry.project_dir = project_dir;
    entry.created_at = created;
    if (last_event && workspace.updated_at)
        entry.last_active_at = std::max(*last_event, *workspace.updated_at);
    else if (last_event || workspace.updated_at)
        entry.last_active_at = last_event ? last_event : workspace.updated_at;
    else
        entry.last_active_at = created;
    entry.source_path = core::text::path_to_text(events_file);
    if (cpses_resumable_id(*session_id)) entry.resume_command = "copilot --resume=" + *session_id;
    return entry;
}

SharedListEntries scan_copilot_sessions_shared_in(const fs::path& state_dir, bool& errors_seen) {
    std::vector<fs::path> candidates;
    for (const shared::SessionDirEntry& entry : shared::list_dir_entries_or_empty(state_dir, errors_seen)) {
        const fs::path events = entry.path / "events.jsonl";
        std::error_code ec;
        if (fs::is_regular_file(events, ec)) candidates.push_back(events);
    }
    return shared::scan_session_files_cached(copilot_scan_cache(), std::move(candidates), errors_seen,
                                             [](const fs::path& path) -> Result<std::optional<SessionListEntry>> {
                                                 return read_copilot_session_entry(path);
                                             });
}

std::vector<SessionListEntry> scan_copilot_sessions_in(const fs::path& state_dir, bool& errors_seen) {
    return shared::copy_list_entries(scan_copilot_sessions_shared_in(state_dir, errors_seen));
}

std::vector<SessionListEntry> scan_copilot_sessions(bool& errors_seen) {
    return scan_copilot_sessions_in(copilot_session_roots().front(), errors_seen);
}

SharedListEntries scan_copilot_sessions_shared(bool& errors_seen) {
    return scan_copilot_sessions_shared_in(copilot_session_roots().front(), errors_seen);
}

SessionResult<std::vector<SessionMessage>> load_copilot_session_messages(const fs::path& events_file,
                                                                         EarlyMessages* early) {
    // The CLI never compresses its event log: the bytes are read as they lie, whatever the name.
    auto reader = shared::new_buffered_line_reader(events_file);
    if (!reader) {
        // The cause in the system's own words, without the error kind and path around it.
        const auto* io = std::get_if<IoError>(&reader.error().cause());
        return std::unexpected("Failed to open session file: " +
                               (io != nullptr ? io->text() : shared::session_error_text(reader.error())));
    }
    std::vector<SessionMessage> messages;
    std::optional<CopilotUsage> pending;
    std::size_t offered = 0;
    EarlyOfferPace pace;
    shared::UserTurnLabeller labeller;
    std::error_code size_ec;
    const double total_bytes = early ? static_cast<double>(fs::file_size(events_file, size_ec)) : 0.0;
    while (true) {
        auto line = shared::read_line_bytes(*reader);
        if (!line) return std::unexpected("Failed to read session file: " + line.error().text());
        if (!*line) break;
        const shared::LinePosition at = (*line)->position;
        if (early && pace.due()) {
            if (!early->wants_more()) {
                early = nullptr;
            } else {
                std::vector<SessionMessage> out(messages.begin() + static_cast<std::ptrdiff_t>(offered),
                                                messages.end());
                offered = messages.size();
                for (auto& m : out) labeller.label(m);
                pace.offered(out.size());
                const double read = size_ec || total_bytes <= 0 ? 0.0 : static_cast<double>(at.offset) / total_bytes;
                if (!early->offer(std::move(out), read)) return std::unexpected(std::string(kEarlyMessagesStopped));
            }
        }
        auto event = cpses_parse(shared::trim_session_line((*line)->bytes));
        if (!event || !event->is_object()) continue;
        const Json* data_value = cpses_member(*event, "data");
        const Json data = data_value ? *data_value : Json();
        if (cpses_from_sub_agent(data)) continue;
        const Json* ts_value = cpses_member(*event, "timestamp");
        const std::optional<std::int64_t> ts = ts_value ? shared::json_timestamp_to_millis(*ts_value) : std::nullopt;
        const std::string* type = cpses_string(cpses_member(*event, "type"));
        if (!type) continue;
        std::optional<SessionMessage> message;
        if (*type == "user.message") {
            const std::string* content = cpses_string(cpses_member(data, "content"));
            if (!content || core::text::is_blank(*content)) continue;
            message = new_session_message("user", ts, {new_text_content_block(*content)});
            if (const std::string* id = cpses_string(cpses_member(data, "messageId"))) message->id = *id;
        } else if (*type == "assistant.message") {
            message = cpses_assistant(data, ts, at, pending);
        } else if (*type == "tool.execution_complete") {
            message = cpses_tool_result(data, ts, at);
        } else if (*type == "session.compaction_complete") {
            const std::string* summary = cpses_string(cpses_member(data, "summaryContent"));
            if (!summary) continue;
            message = new_session_message("system", ts,
                                          {shared::build_event_text_block(SessionEventKind::Compaction, *summary,
                                                                          cpses_ref(at, "/data/summaryContent"))});
        } else if (*type == "session.usage_record") {
            pending = cpses_usage(data);
        }
        if (message) messages.push_back(std::move(*message));
    }
    shared::assign_user_turn_labels(messages);
    return messages;
}

} // namespace quvix::clients::copilot
