/*
 * Lists Kimi sessions from their folders and turns one session's wire log into messages. Listing
 * reads the state document of each folder and checks that the main agent's log exists, without
 * opening that log. Loading reads the log's lines, keeps those on the current branch, and builds
 * messages from them in two passes: the first feeds a usage parser and settles the record format,
 * the second makes the blocks. While the log is still being read, the same builder can run on the
 * lines so far to offer early messages, but the returned list is built anew from the complete log.
 */
#include "clients/kimi/sessions.h"

#include <system_error>

#include "clients/kimi/paths.h"
#include "clients/kimi/sessions_wire.h"
#include "clients/kimi/wire_parser.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::clients::kimi {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kKimiStateBytes = 16U << 20;
constexpr std::size_t kKimiSummaryChars = 200;

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// chained without type checks. The pointer reaches into `object` and is valid only while that
// value lives unchanged.
const Json* kses_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* kses_string(const Json* v) {
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Walks object keys only: there are no array indexes and no escapes. For "/meta/origin/kind" it
// drops the slash, looks up "meta", goes on with "/origin/kind", and ends once `rest` is empty. A
// missing step makes `cur` null, which stops the loop and is returned.
const Json* kses_at(const Json& object, const char* pointer) {
    const Json* cur = &object;
    std::string_view rest(pointer);
    while (!rest.empty() && cur) {
        rest.remove_prefix(1);
        const std::size_t slash = rest.find('/');
        cur = kses_member(*cur, rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    return cur;
}

// Takes whole, non-negative numbers only: 5 gives 5, while -1, 3.0 and "5" give nothing, so a
// malformed count stays absent instead of becoming zero.
std::optional<std::uint64_t> kses_unsigned(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

// Parsed under the process's memory budget (a state past it is passed over as an unreadable
// one is); `share` pays for the value while the caller keeps it.
std::optional<Json> kses_read_state(const fs::path& session_dir, shared::SessionMemoryShare& share) {
    // The second place is tried when the first cannot be read, is nested too deeply or does not
    // parse. Any JSON that parses ends the search, even one that is not an object.
    for (const fs::path& candidate : {session_dir / "state.json", session_dir / "session-meta" / "state.json"}) {
        auto read = shared::read_session_text_within_budget(candidate, kKimiStateBytes);
        if (!read || !shared::json_nesting_within(read->text)) continue;
        // With exceptions switched off, a syntax error yields a discarded value, which the next
        // line tests.
        Json value = Json::parse(read->text, nullptr, false);
        if (value.is_discarded()) continue;
        // Handed over only with a value that is returned; the share of a rejected candidate ends
        // with its loop turn.
        share = std::move(read->share);
        return value;
    }
    return std::nullopt;
}

std::string kses_first_chars(const std::string& text, std::size_t n) {
    return text.substr(0, shared::utf8_prefix_bytes(text, n));
}

// Builds a PowerShell line. Within single quotes a quote is written twice, so a home of `D:\it's`
// becomes 'D:\it''s'. The id is appended unquoted, so callers must have checked it with
// is_valid_kimi_session_id first.
std::string kses_resume_command(const fs::path& home, const std::string& id) {
    std::string quoted;
    for (char c : core::text::path_to_text(home)) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return "$env:KIMI_CODE_HOME = '" + quoted + "'; kimi --session " + id;
}

// A system role is enough by itself. Otherwise the origin kind in the surrounding meta is used,
// and the message's own origin is looked at only when that one is missing or not a string.
bool kses_is_injected(const std::string& role, const Json& meta_source, const Json& message) {
    if (role == "system") return true;
    const std::string* kind = kses_string(kses_at(meta_source, "/meta/origin/kind"));
    if (!kind) kind = kses_string(kses_at(message, "/origin/kind"));
    return kind &&
           (*kind == "injection" || *kind == "retry" || *kind == "system_trigger" || *kind == "compaction_summary");
}

} // namespace

std::vector<SessionListEntry> scan_kimi_sessions_in(const fs::path& home) {
    std::vector<SessionListEntry> out;
    const fs::path root = home / "sessions";
    std::error_code ec;
    fs::directory_iterator workspaces(root, ec);
    // A home without a readable sessions folder gives an empty list, not an error.
    if (ec) return out;
    for (fs::directory_iterator end; workspaces != end; workspaces.increment(ec)) {
        if (ec) break;
        std::error_code inner;
        fs::directory_iterator sessions(workspaces->path(), inner);
        // Also passes over plain files lying beside the group folders, as they cannot be opened as
        // directories.
        if (inner) continue;
        for (; sessions != end; sessions.increment(inner)) {
            if (inner) break;
            const fs::path dir = sessions->path();
            // Declared before `state`, so it is destroyed after it and the budget stays charged
            // for as long as the value exists.
            shared::SessionMemoryShare state_share;
            auto state = kses_read_state(dir, state_share);
            if (!state) continue;
            if (state->is_object()) {
                const Json* archived = kses_member(*state, "archived");
                if (archived && archived->is_boolean() && archived->get<bool>()) continue;
            }
            if (const std::string* kind = kses_string(kses_at(*state, "/custom/session_kind"));
                kind && *kind == "child")
                continue;
            // A session whose main agent has no log is left out, even if other agents of it have
            // one.
            const fs::path wire = dir / "agents" / "main" / "wire.jsonl";
            std::error_code kind_ec;
            if (!fs::is_regular_file(wire, kind_ec)) continue;
            SessionListEntry entry;
            entry.provider_id = "kimi";
            entry.session_id = core::text::path_to_text(dir.filename());
            if (const std::string* title = kses_string(kses_member(*state, "title"))) entry.title = *title;
            if (const std::string* prompt = kses_string(kses_member(*state, "lastPrompt")))
                entry.summary = kses_first_chars(*prompt, kKimiSummaryChars);
            // The first key present decides, whatever its type; the later ones are fallbacks for
            // an absent key.
            const Json* cwd = kses_member(*state, "cwd");
            if (!cwd) cwd = kses_member(*state, "workDir");
            if (!cwd) cwd = kses_at(*state, "/custom/cwd");
            if (const std::string* dir_text = kses_string(cwd)) entry.project_dir = *dir_text;
            if (const Json* created = kses_member(*state, "createdAt"))
                entry.created_at = shared::json_timestamp_to_millis(*created);
            if (const Json* updated = kses_member(*state, "updatedAt"))
                entry.last_active_at = shared::json_timestamp_to_millis(*updated);
            // delete_kimi_session relies on this shape: below the sessions folder it expects
            // exactly group, session, "agents", "main" and "wire.jsonl", with the session folder
            // named like the id.
            entry.source_path = core::text::path_to_text(wire);
            if (is_valid_kimi_session_id(entry.session_id))
                entry.resume_command = kses_resume_command(home, entry.session_id);
            out.push_back(std::move(entry));
        }
    }
    return out;
}

std::vector<SessionListEntry> scan_kimi_sessions() { return scan_kimi_sessions_in(kimi::get_kimi_code_home_dir()); }

namespace {

// The messages of the selected lines, before their turns are numbered.
std::vector<SessionMessage> kses_messages(const std::vector<KimiWireLine>* lines,
                                          const std::vector<std::size_t>* selected) {
    KimiWireParser usage = kimi_wire_parser_new(std::nullopt);
    bool new_format = false;
    // This pass must finish before any message is built: a message's timing can come from lines
    // after it, and a single new-style record among the selected lines makes the second pass
    // ignore every context.append_message line.
    for (std::size_t i : *selected) {
        const Json& value = (*lines)[i].value;
        kimi_wire_feed(usage, value);
        const std::string* type = kses_string(kses_member(value, "type"));
        if (type && (*type == "agent.message.appended" || *type == "human.agent.message.appended")) new_format = true;
    }
    std::vector<SessionMessage> messages;
    for (std::size_t i : *selected) {
        const KimiWireLine& line = (*lines)[i];
        const shared::LinePosition at{line.offset, line.len};
        const std::string* type = kses_string(kses_member(line.value, "type"));
        if (!type) continue;
        const Json* message = nullptr;
        const Json* meta_source = nullptr;
        // Must name the path at which `message` was found, since the content references join it to
        // the line's position, as in "/message/message/content/2/think".
        std::string prefix;
        if (!new_format && *type == "context.append_message") {
            message = kses_member(line.value, "message");
            meta_source = &line.value;
            prefix = "/message";
        } else if (new_format && (*type == "agent.message.appended" || *type == "human.agent.message.appended")) {
            meta_source = kses_member(line.value, "message");
            message = kses_at(line.value, "/message/message");
            prefix = "/message/message";
        }
        if (!message || !message->is_object()) continue;
        const std::string* role_value = kses_string(kses_member(*message, "role"));
        if (!role_value) continue;
        const std::string role = *role_value;
        if (role != "user" && role != "assistant" && role != "system" && role != "tool") continue;
        std::vector<SessionBlock> blocks;
        if (role == "tool") {
            const std::string* call_id = kses_string(kses_member(*message, "toolCallId"));
            const Json* content = kses_member(*message, "content");
            // A tool message always gets its one block, with empty text or id where the log has
            // none, so it is never dropped for lack of content.
            blocks.emplace_back(
                shared::build_tool_result_block(call_id ? *call_id : std::string(), ToolStatus::Success,
                                                content ? shared::json_content_text(*content) : std::string(),
                                                shared::jsonl_content_ref(at, prefix + "/content")));
        } else {
            if (const Json* content = kses_member(*message, "content"); content && content->is_array()) {
                // `c` counts skipped items too, so it stays the item's true index in the array
                // that the reference points into.
                for (std::size_t c = 0; c < content->size(); ++c) {
                    const Json& item = (*content)[c];
                    const std::string* item_type = kses_string(kses_member(item, "type"));
                    if (!item_type) continue;
                    if (*item_type == "think") {
                        const std::string* think = kses_string(kses_member(item, "think"));
                        blocks.emplace_back(shared::build_thinking_block(
                            think ? *think : std::string(), std::nullopt, std::nullopt,
                            shared::jsonl_content_ref(at, prefix + "/content/" + std::to_string(c) + "/think")));
                    } else if (*item_type == "text") {
                        if (const std::string* text = kses_string(kses_member(item, "text")))
                            blocks.emplace_back(new_text_content_block(*text));
                    }
                }
            }
            if (const Json* calls = kses_member(*message, "toolCalls"); calls && calls->is_array()) {
                for (std::size_t j = 0; j < calls->size(); ++j) {
                    const Json& call = (*calls)[j];
                    const std::string* id = kses_string(kses_member(call, "id"));
                    const std::string* name = kses_string(kses_member(call, "name"));
                    const Json* raw = kses_member(call, "arguments");
                    blocks.emplace_back(shared::build_tool_call_block(
                        shared::ToolNameFlavor::Generic, id ? *id : std::string(), name ? *name : std::string(),
                        shared::parse_json_string_value(raw ? *raw : Json()),
                        shared::jsonl_content_ref(at, prefix + "/toolCalls/" + std::to_string(j) + "/arguments")));
                }
            }
            // Reached by the other roles only: a message with no usable text, thinking or tool
            // call is left out.
            if (blocks.empty()) continue;
        }
        const Json* time = kses_member(line.value, "time");
        SessionMessage out =
            new_session_message(role, time ? shared::json_timestamp_to_millis(*time) : std::nullopt, std::move(blocks));
        // `meta_source` cannot be null here, because `message` was found beneath it in both
        // formats.
        out.injected = kses_is_injected(role, *meta_source, *message);
        const Json* meta = kses_member(*meta_source, "meta");
        if (meta && meta->is_object() && kses_member(*meta, "usage")) {
            const Json& u = *kses_member(*meta, "usage");
            MessageMeta m;
            m.model = kimi_message_model(usage, *meta);
            m.input_tokens = kses_unsigned(kses_member(u, "inputOther"));
            m.output_tokens = kses_unsigned(kses_member(u, "output"));
            m.cache_read_tokens = kses_unsigned(kses_member(u, "inputCacheRead"));
            m.cache_write_tokens = kses_unsigned(kses_member(u, "inputCacheCreation"));
            // A latency of zero or less leaves the duration unset, which also keeps negative
            // values away from the unsigned cast.
            if (auto timing = kimi_message_timing(usage, *meta); timing && timing->latency > 0)
                m.duration_ms = static_cast<std::uint64_t>(timing->latency);
            out.meta = std::move(m);
        }
        messages.push_back(std::move(out));
    }
    return messages;
}

} // namespace

SessionResult<std::vector<SessionMessage>> load_kimi_session_messages(const fs::path& wire_path, EarlyMessages* early) {
    // Counts the messages already handed to `early`. It and the labeller live across callbacks, so
    // each batch continues where the last ended: with 4 messages built, 0 to 2 go out; with 6
    // later, 3 and 4 follow.
    std::size_t offered = 0;
    EarlyOfferPace pace;
    shared::UserTurnLabeller labeller;
    KimiWireProgress progress;
    if (early)
        progress = [&](const std::vector<KimiWireLine>& so_far, double read_fraction) {
            // Once `early` wants no more it is set to null, and later calls return here at once
            // while the log is read to its end.
            if (early == nullptr || !pace.due()) return true;
            if (!early->wants_more()) {
                early = nullptr;
                return true;
            }
            std::vector<SessionMessage> out;
            // A branch that cannot be resolved yet just gives an empty batch; the same failure
            // after the full read fails the load.
            if (auto selected = select_kimi_branch_lines(so_far)) {
                // The last message may still take its step's timing from the lines after it.
                std::vector<SessionMessage> all = kses_messages(&so_far, &*selected);
                for (; offered + 1 < all.size(); ++offered) {
                    labeller.label(all[offered]);
                    out.push_back(std::move(all[offered]));
                }
            }
            pace.offered(out.size());
            // A false result stops the reading, and the load then returns the reader's error
            // instead of messages.
            return early->offer(std::move(out), read_fraction);
        };
    // The lines keep their share of the budget until the messages are made from them.
    auto lines = read_kimi_wire_lines(wire_path, progress);
    if (!lines) return std::unexpected(lines.error());
    auto selected = select_kimi_branch_lines(lines->lines);
    if (!selected) return std::unexpected(selected.error());
    std::vector<SessionMessage> messages = kses_messages(&lines->lines, &*selected);
    shared::assign_user_turn_labels(messages);
    return messages;
}

} // namespace quvix::clients::kimi
