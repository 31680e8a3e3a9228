/*
 * Writes session messages, list entries and turn summaries as JSON, gives enum values their text
 * names and derives a message's plain text from its blocks. SizeCounter walks the same message
 * structures a second time and adds up the length of their compact JSON without building it. The
 * writers and the counter share the enum names and cost_json but no list of keys. A key, a
 * condition or a value type changed in one therefore has to be changed in the other, or
 * session_message_json_size returns a wrong length.
 */
#include "records/session.h"

#include <array>
#include <cmath>

#include "core/text/unicode.h"

namespace quvix {

namespace {

// Merges several lambdas into one object with an overload for each block type, which std::visit
// then calls with the alternative the block holds.
template <class... Ts> struct session_overloaded : Ts... { using Ts::operator()...; };

} // namespace

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default, which lets a compiler warn when a new enumerator lacks its case.
std::string_view tool_kind_name(ToolKind kind) {
    switch (kind) {
    case ToolKind::Shell:
        return "shell";
    case ToolKind::Read:
        return "read";
    case ToolKind::Search:
        return "search";
    case ToolKind::Edit:
        return "edit";
    case ToolKind::Write:
        return "write";
    case ToolKind::Web:
        return "web";
    case ToolKind::Mcp:
        return "mcp";
    case ToolKind::Agent:
        return "agent";
    case ToolKind::Ask:
        return "ask";
    case ToolKind::Todo:
        return "todo";
    case ToolKind::Other:
        return "other";
    }
    // Reached only by a value that matches no case, such as one made by a cast; without it the
    // function would run off its end.
    return "other";
}

std::string_view tool_status_name(ToolStatus status) {
    switch (status) {
    case ToolStatus::Success:
        return "success";
    case ToolStatus::Error:
        return "error";
    case ToolStatus::Interrupted:
        return "interrupted";
    case ToolStatus::Pending:
        return "pending";
    case ToolStatus::Unknown:
        return "unknown";
    }
    return "unknown";
}

std::string_view session_event_kind_name(SessionEventKind kind) {
    switch (kind) {
    case SessionEventKind::Aborted:
        return "aborted";
    case SessionEventKind::Compaction:
        return "compaction";
    case SessionEventKind::ModelChange:
        return "model_change";
    case SessionEventKind::ThinkingLevel:
        return "thinking_level";
    case SessionEventKind::Hook:
        return "hook";
    case SessionEventKind::PrLink:
        return "pr_link";
    case SessionEventKind::SlashCommand:
        return "slash_command";
    case SessionEventKind::Info:
        return "info";
    case SessionEventKind::Error:
        return "error";
    case SessionEventKind::SubAgent:
        return "sub_agent";
    case SessionEventKind::Other:
        return "other";
    }
    return "other";
}

// Any phase but Start is named "finish".
std::string_view step_phase_name(StepPhase phase) { return phase == StepPhase::Start ? "start" : "finish"; }

std::string_view diff_file_op_name(DiffFileOp op) {
    switch (op) {
    case DiffFileOp::Add:
        return "add";
    case DiffFileOp::Update:
        return "update";
    case DiffFileOp::Delete:
        return "delete";
    case DiffFileOp::Rename:
        return "rename";
    }
    // A value that matches no case is named "update", as this enum has no neutral member to fall
    // back on.
    return "update";
}

// Flattens blocks to plain text in their order, with an empty line between pieces. Thinking and
// step blocks add nothing, and a shortened text or result adds just what the block itself holds,
// since the `full` reference is not followed.
std::string session_blocks_text(const std::vector<SessionBlock>& blocks) {
    std::string out;
    bool first = true;
    const auto add = [&](std::string_view piece) {
        // Blank pieces are dropped before the separator is added, so "a", " " and "b" give "a",
        // one empty line and "b", not a double gap.
        if (core::text::is_blank(piece)) return;
        if (!first) out += "\n\n";
        out += piece;
        first = false;
    };
    for (const auto& block : blocks) {
        std::visit(session_overloaded{
                       [&](const TextBlock& b) { add(b.text); },
                       [&](const ToolCallBlock& b) {
                           // A call named "read" with the title "x.txt" becomes "[Tool: read]
                           // x.txt"; without a title the bracket stands alone. The tool's input is
                           // not part of the text.
                           std::string piece = "[Tool: " + b.raw_name + "]";
                           if (!b.title.empty()) piece += " " + b.title;
                           add(piece);
                       },
                       [&](const ToolResultBlock& b) { add(b.preview); },
                       [&](const ImageBlock& b) {
                           add("[Image: " + b.image.media_type + " " + std::to_string(b.image.size) + "]");
                       },
                       [&](const EventBlock& b) {
                           if (b.text) add(*b.text);
                       },
                       [](const ThinkingBlock&) {},
                       [](const StepBlock&) {},
                   },
                   block);
    }
    return out;
}

SessionMessage new_session_message(std::string role, std::optional<std::int64_t> ts, std::vector<SessionBlock> blocks) {
    SessionMessage m;
    m.role = std::move(role);
    m.ts = ts;
    // Has to come before the next line, which moves the blocks away; in the other order the text
    // would be taken from a moved-from vector.
    m.content = session_blocks_text(blocks);
    m.blocks = std::move(blocks);
    return m;
}

} // namespace quvix

namespace quvix::core::codec {

namespace {

// Serves both the block writer and the counter. A new alternative in a visited variant stops the
// visit from compiling until it gets a lambda of its own, which keeps it from being skipped
// silently.
template <class... Ts> struct write_overloaded : Ts... { using Ts::operator()...; };

// Appends in order: the objects written here are small, and each key is set once.
class SessionObject {
  public:
    // Bypasses the lookup of existing keys, so setting a key twice would store two members instead
    // of replacing the first.
    SessionObject& set(const char* key, Json value) {
        m_slots().emplace_back(key, std::move(value));
        return *this;
    }
    // An absent value leaves the key out rather than writing null, so a reader has to treat a
    // missing key as "none".
    template <class T> SessionObject& set_opt(const char* key, const std::optional<T>& value) {
        if (value) set(key, Json(*value));
        return *this;
    }
    SessionObject& set_opt_ref(const char* key, const std::optional<ContentRef>& ref) {
        if (ref) set(key, write_content_ref(*ref));
        return *this;
    }
    // False is expressed by leaving the key out. Flags that have to appear in both states go
    // through set instead, as "truncated" does.
    SessionObject& set_if_true(const char* key, bool value) {
        if (value) set(key, Json(true));
        return *this;
    }
    // Ends the use of this builder: m_slots needs m_object to be an object still, which it no
    // longer has to be once it has been moved from.
    Json take() { return std::move(m_object); }

  private:
    // Reaches the container beneath the object type, whose emplace_back appends without comparing
    // keys.
    Json::object_t::Container& m_slots() {
        return static_cast<Json::object_t::Container&>(*m_object.get_ptr<Json::object_t*>());
    }
    Json m_object = Json::object();
};

// A float the page reads as a number, or null when it is not finite.
Json cost_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json write_diff(const ToolCallDiff& diff) {
    Json files = Json::array();
    for (const auto& f : diff.files) {
        SessionObject o;
        o.set("path", f.path)
            .set("op", std::string(diff_file_op_name(f.op)))
            .set("added", f.added)
            .set("removed", f.removed);
        files.push_back(o.take());
    }
    SessionObject o;
    // The totals are the diff's own fields and are not summed from the files, so the two agree
    // only if whoever filled the diff saw to it.
    o.set("files", std::move(files))
        .set("added", diff.added)
        .set("removed", diff.removed)
        .set_opt_ref("full", diff.full);
    return o.take();
}

} // namespace

// Every alternative starts with its own "type", the key that tells the kinds of block apart.
// SizeCounter::block has to name the same keys under the same conditions; their order does not
// affect the length.
Json write_session_block(const SessionBlock& block) {
    SessionObject o;
    std::visit(
        write_overloaded{
            [&](const TextBlock& b) { o.set("type", "text").set("text", b.text).set_opt_ref("full", b.full); },
            [&](const ThinkingBlock& b) {
                o.set("type", "thinking")
                    .set("text", b.text)
                    .set_opt("summary", b.summary)
                    .set_if_true("redacted", b.redacted)
                    .set_opt("durationMs", b.duration_ms)
                    .set_opt_ref("full", b.full);
            },
            [&](const ToolCallBlock& b) {
                o.set("type", "tool_call")
                    .set("id", b.id)
                    .set("rawName", b.raw_name)
                    .set("kind", std::string(tool_kind_name(b.kind)))
                    .set("title", b.title)
                    .set_opt("detail", b.detail)
                    .set_opt("server", b.server)
                    .set("inputPreview", b.input_preview)
                    .set("inputTotalLen", b.input_total_len)
                    .set_opt_ref("inputFull", b.input_full);
                // Written apart from the chain because the diff has to pass through write_diff
                // first, which set_opt cannot do. The chain then resumes with "byUser".
                if (b.diff) o.set("diff", write_diff(*b.diff));
                o.set_if_true("byUser", b.by_user);
            },
            [&](const ToolResultBlock& b) {
                o.set("type", "tool_result")
                    .set("callId", b.call_id)
                    .set("status", std::string(tool_status_name(b.status)))
                    .set("preview", b.preview)
                    .set("totalLen", b.total_len)
                    .set("lineCount", b.line_count)
                    .set("truncated", b.truncated)
                    .set_opt_ref("full", b.full)
                    .set_opt("exitCode", b.exit_code)
                    .set_opt("durationMs", b.duration_ms);
                // A result without images has no "images" key at all, not an empty array. The
                // counter tests the same condition.
                if (!b.images.empty()) {
                    Json images = Json::array();
                    for (const auto& image : b.images) images.push_back(write_image_ref(image));
                    o.set("images", std::move(images));
                }
                o.set_opt("savedPath", b.saved_path);
            },
            [&](const ImageBlock& b) { o.set("type", "image").set("image", write_image_ref(b.image)); },
            [&](const EventBlock& b) {
                o.set("type", "event")
                    .set("kind", std::string(session_event_kind_name(b.kind)))
                    .set_opt("text", b.text)
                    .set_opt("url", b.url)
                    .set_opt_ref("full", b.full);
            },
            [&](const StepBlock& b) {
                o.set("type", "step").set("phase", std::string(step_phase_name(b.phase))).set_opt("tokens", b.tokens);
                // Three outcomes: no cost leaves the key out, a finite cost is written as a
                // number, and a cost that is NaN or infinite is written as null, because JSON has
                // no text for those.
                if (b.cost_usd) o.set("costUsd", cost_json(*b.cost_usd));
                o.set_opt("reason", b.reason);
            },
        },
        block);
    return o.take();
}

// A count that is present but 0 is still written; only a missing one is left out. Zero tokens and
// an unknown number of tokens thus stay distinct.
Json write_message_meta(const MessageMeta& meta) {
    SessionObject o;
    o.set_opt("model", meta.model)
        .set_opt("inputTokens", meta.input_tokens)
        .set_opt("outputTokens", meta.output_tokens)
        .set_opt("cacheReadTokens", meta.cache_read_tokens)
        .set_opt("cacheWriteTokens", meta.cache_write_tokens)
        .set_opt("reasoningTokens", meta.reasoning_tokens);
    if (meta.cost_usd) o.set("costUsd", cost_json(*meta.cost_usd));
    o.set_opt("durationMs", meta.duration_ms).set_opt("stopReason", meta.stop_reason);
    return o.take();
}

Json write_session_message(const SessionMessage& message) {
    SessionObject o;
    o.set("role", message.role);
    // Content and blocks exclude each other in the output. new_session_message derives the content
    // from the blocks, so writing both would send much of the text twice. An empty message still
    // gets its "content" key, with an empty string.
    if (message.blocks.empty()) o.set("content", message.content);
    o.set_opt("ts", message.ts).set_opt("id", message.id).set_opt("turnId", message.turn_id);
    o.set_if_true("injected", message.injected);
    if (!message.blocks.empty()) {
        Json blocks = Json::array();
        for (const auto& block : message.blocks) blocks.push_back(write_session_block(block));
        o.set("blocks", std::move(blocks));
    }
    // A meta that is present but has no field set is written as an empty object, which the counter
    // measures as 2 bytes.
    if (message.meta) o.set("meta", write_message_meta(*message.meta));
    return o.take();
}

Json write_session_list_entry(const SessionListEntry& entry) {
    SessionObject o;
    o.set("providerId", entry.provider_id)
        .set("sessionId", entry.session_id)
        .set_opt("title", entry.title)
        .set_opt("summary", entry.summary)
        .set_opt("projectDir", entry.project_dir)
        .set_opt("createdAt", entry.created_at)
        .set_opt("lastActiveAt", entry.last_active_at)
        .set_opt("sourcePath", entry.source_path)
        .set_opt("resumeCommand", entry.resume_command);
    return o.take();
}

// Only the time can be missing. Counts of 0 and flags that are false are written out, unlike the
// "injected" flag of a message.
Json write_turn_summary(const TurnSummary& turn) {
    SessionObject o;
    o.set("turnId", turn.turn_id)
        .set("firstMessageIndex", turn.first_message_index)
        .set("lastMessageIndex", turn.last_message_index)
        .set("questionPreview", turn.question_preview)
        .set_opt("ts", turn.ts)
        .set("stepCount", turn.step_count)
        .set("errorCount", turn.error_count)
        .set("hasFinalReply", turn.has_final_reply)
        .set("aborted", turn.aborted);
    return o.take();
}

namespace {

// Counts the bytes the compact writer gives, key by key, without building anything. A string
// that is not valid UTF-8 (the writer replaces its bad bytes) makes the caller fall back to
// writing the message and measuring it.
class SizeCounter {
  public:
    // Turns false at the first badly encoded string and stays so. The walk still runs to its end,
    // but `bytes` must not be used then.
    bool valid = true;
    std::uint64_t bytes = 0;

    // Takes the punctuation that belongs to no key or value: 2 for a pair of braces or brackets,
    // plus the commas between array elements.
    void raw(std::size_t n) { bytes += n; }
    // Adds a string with its quotes and escapes. The three characters a"b take 2 + 3 + 1 = 6
    // bytes, and a single byte 0x01 takes 2 + 1 + 5 = 8.
    void string(std::string_view s) {
        // Extra bytes of each byte's escape: 1 for the short escapes, 5 for "\u00XX".
        static constexpr auto extra = [] {
            std::array<std::uint8_t, 256> t{};
            for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 5;
            // Runs after the loop on purpose: it lowers the five control characters that have a
            // short escape from 5 to 1. Quote and backslash start from 0.
            for (unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) t[c] = 1;
            return t;
        }();
        std::uint64_t added = 0;
        unsigned char high = 0;
        for (unsigned char c : s) {
            added += extra[c];
            high |= c;
        }
        // The bytes were joined with OR in the loop, so the top bit is set only if some byte is
        // not ASCII. Pure ASCII strings skip the second pass over their text.
        if ((high & 0x80) != 0 && !text::is_valid_utf8(s)) valid = false;
        bytes += 2 + s.size() + added;
    }
    // `"key":` plus the comma before every member but the first.
    void key(std::string_view k, bool& first) {
        // `first` belongs to one object and is owned by the caller, so each nested object needs a
        // flag of its own. The key "id" costs 5 bytes as the first member and 6 later, with the
        // comma.
        bytes += first ? 0 : 1;
        first = false;
        string(k);
        bytes += 1;
    }
    // Counts decimal digits by repeated division: 42 gives 2. Starting from 1 covers 0, for which
    // the loop never runs.
    void unsigned_number(std::uint64_t n) {
        std::size_t digits = 1;
        while (n >= 10) {
            n /= 10;
            ++digits;
        }
        bytes += digits;
    }
    void signed_number(std::int64_t n) {
        if (n < 0) {
            bytes += 1;
            // Adding 1 before negating keeps the smallest 64-bit value in range, as its plain
            // negation would overflow. For -5 this computes 4, then 5, and the total is 2 bytes
            // with the sign.
            unsigned_number(static_cast<std::uint64_t>(-(n + 1)) + 1);
        } else {
            unsigned_number(static_cast<std::uint64_t>(n));
        }
    }
    // The number of digits a float is printed with is hard to foresee, so the writer itself
    // produces the text to be measured. A value that is not finite is measured as null, 4 bytes.
    void float_number(double d) { bytes += to_json_compact(cost_json(d)).size(); }
    // The lengths of "true" and "false".
    void boolean(bool b) { bytes += b ? 4 : 5; }

    // A member written only when present.
    void opt_string(std::string_view k, const std::optional<std::string>& v, bool& first) {
        // Returning before key leaves `first` as it was, so the next member that is present still
        // counts as the first and gets no comma.
        if (!v) return;
        key(k, first);
        string(*v);
    }
    void opt_unsigned(std::string_view k, const std::optional<std::uint64_t>& v, bool& first) {
        if (!v) return;
        key(k, first);
        unsigned_number(*v);
    }
    void opt_float(std::string_view k, const std::optional<double>& v, bool& first) {
        if (!v) return;
        key(k, first);
        float_number(*v);
    }
    void opt_ref(std::string_view k, const std::optional<ContentRef>& ref, bool& first) {
        if (!ref) return;
        key(k, first);
        content_ref(*ref);
    }

    // Stands in for write_content_ref: the count is right only while these keys and values match
    // what that function writes.
    void content_ref(const ContentRef& ref) {
        bool first = true;
        raw(2);
        std::visit(write_overloaded{
                       [&](const JsonlContentRef& r) {
                           key("kind", first), string("jsonl");
                           key("offset", first), unsigned_number(r.offset);
                           key("len", first), unsigned_number(r.len);
                           key("pointer", first), string(r.pointer);
                       },
                       [&](const SqliteContentRef& r) {
                           key("kind", first), string("sqlite");
                           key("table", first), string(r.table);
                           key("id", first), string(r.id);
                           key("column", first), string(r.column);
                           key("pointer", first), string(r.pointer);
                       },
                       [&](const FileContentRef& r) {
                           key("kind", first), string("file");
                           key("relPath", first), string(r.rel_path);
                           key("pointer", first), string(r.pointer);
                       },
                       [&](const SidecarContentRef& r) {
                           key("kind", first), string("sidecar");
                           key("relPath", first), string(r.rel_path);
                       },
                   },
                   ref);
    }

    // Mirrors write_image_ref in the same way. The source is an object inside the image object,
    // hence two pairs of braces.
    void image(const ImageRef& image) {
        bool first = true;
        raw(2);
        key("source", first);
        raw(2);
        // The nested source starts its own comma count; reusing `first`, already false by now,
        // would add a comma before "kind".
        bool inner = true;
        std::visit(write_overloaded{
                       [&](const LocalFileImageSource& s) {
                           key("kind", inner), string("local_file");
                           key("path", inner), string(s.path);
                       },
                       [&](const InlineImageSource& s) {
                           key("kind", inner), string("inline");
                           key("content", inner), content_ref(s.content);
                       },
                   },
                   image.source);
        key("mediaType", first), string(image.media_type);
        key("size", first), unsigned_number(image.size);
        opt_string("alt", image.alt, first);
    }

    void diff(const ToolCallDiff& d) {
        bool first = true;
        raw(2);
        key("files", first);
        // Brackets plus a comma between neighbours: three files give 2 + 2 = 4. The test for an
        // empty list keeps size() - 1 from wrapping around to a huge number.
        raw(2 + (d.files.empty() ? 0 : d.files.size() - 1));
        for (const auto& f : d.files) {
            bool in = true;
            raw(2);
            key("path", in), string(f.path);
            key("op", in), string(diff_file_op_name(f.op));
            key("added", in), unsigned_number(f.added);
            key("removed", in), unsigned_number(f.removed);
        }
        key("added", first), unsigned_number(d.added);
        key("removed", first), unsigned_number(d.removed);
        opt_ref("full", d.full, first);
    }

    void block(const SessionBlock& block) {
        bool first = true;
        raw(2);
        std::visit(write_overloaded{
                       [&](const TextBlock& b) {
                           key("type", first), string("text");
                           key("text", first), string(b.text);
                           opt_ref("full", b.full, first);
                       },
                       [&](const ThinkingBlock& b) {
                           key("type", first), string("thinking");
                           key("text", first), string(b.text);
                           opt_string("summary", b.summary, first);
                           // The comma operator puts key and value under the one condition. Split
                           // into two statements without braces, the value would be counted for
                           // every block.
                           if (b.redacted) key("redacted", first), boolean(true);
                           opt_unsigned("durationMs", b.duration_ms, first);
                           opt_ref("full", b.full, first);
                       },
                       [&](const ToolCallBlock& b) {
                           key("type", first), string("tool_call");
                           key("id", first), string(b.id);
                           key("rawName", first), string(b.raw_name);
                           key("kind", first), string(tool_kind_name(b.kind));
                           key("title", first), string(b.title);
                           opt_string("detail", b.detail, first);
                           opt_string("server", b.server, first);
                           key("inputPreview", first), string(b.input_preview);
                           key("inputTotalLen", first), unsigned_number(b.input_total_len);
                           opt_ref("inputFull", b.input_full, first);
                           if (b.diff) key("diff", first), diff(*b.diff);
                           if (b.by_user) key("byUser", first), boolean(true);
                       },
                       [&](const ToolResultBlock& b) {
                           key("type", first), string("tool_result");
                           key("callId", first), string(b.call_id);
                           key("status", first), string(tool_status_name(b.status));
                           key("preview", first), string(b.preview);
                           key("totalLen", first), unsigned_number(b.total_len);
                           key("lineCount", first), unsigned_number(b.line_count);
                           key("truncated", first), boolean(b.truncated);
                           opt_ref("full", b.full, first);
                           // Signed, unlike the other numbers of a block, so that a negative code
                           // has its minus sign counted: -1 takes 2 bytes.
                           if (b.exit_code) key("exitCode", first), signed_number(*b.exit_code);
                           opt_unsigned("durationMs", b.duration_ms, first);
                           if (!b.images.empty()) {
                               key("images", first);
                               // The list is known to hold an image here, so size() - 1 cannot
                               // wrap: one image gives just the 2 brackets.
                               raw(2 + b.images.size() - 1);
                               for (const auto& i : b.images) image(i);
                           }
                           opt_string("savedPath", b.saved_path, first);
                       },
                       [&](const ImageBlock& b) {
                           key("type", first), string("image");
                           key("image", first), image(b.image);
                       },
                       [&](const EventBlock& b) {
                           key("type", first), string("event");
                           key("kind", first), string(session_event_kind_name(b.kind));
                           opt_string("text", b.text, first);
                           opt_string("url", b.url, first);
                           opt_ref("full", b.full, first);
                       },
                       [&](const StepBlock& b) {
                           key("type", first), string("step");
                           key("phase", first), string(step_phase_name(b.phase));
                           opt_unsigned("tokens", b.tokens, first);
                           opt_float("costUsd", b.cost_usd, first);
                           opt_string("reason", b.reason, first);
                       },
                   },
                   block);
    }

    void meta(const MessageMeta& m) {
        bool first = true;
        raw(2);
        opt_string("model", m.model, first);
        opt_unsigned("inputTokens", m.input_tokens, first);
        opt_unsigned("outputTokens", m.output_tokens, first);
        opt_unsigned("cacheReadTokens", m.cache_read_tokens, first);
        opt_unsigned("cacheWriteTokens", m.cache_write_tokens, first);
        opt_unsigned("reasoningTokens", m.reasoning_tokens, first);
        opt_float("costUsd", m.cost_usd, first);
        opt_unsigned("durationMs", m.duration_ms, first);
        opt_string("stopReason", m.stop_reason, first);
    }

    // Counts what write_session_message would give. For the role "user", the content "hi" and
    // nothing else, the braces take 2, "role" with its colon 7, its value 6, the comma with
    // "content" and colon 11, and its value 4: 30 bytes in all.
    void message(const SessionMessage& m) {
        bool first = true;
        raw(2);
        key("role", first), string(m.role);
        if (m.blocks.empty()) key("content", first), string(m.content);
        if (m.ts) key("ts", first), signed_number(*m.ts);
        opt_string("id", m.id, first);
        opt_string("turnId", m.turn_id, first);
        if (m.injected) key("injected", first), boolean(true);
        // The same choice between content and blocks as in the writer; if the two conditions
        // differed, the length would be off by a whole member.
        if (!m.blocks.empty()) {
            key("blocks", first);
            raw(2 + m.blocks.size() - 1);
            for (const auto& b : m.blocks) block(b);
        }
        if (m.meta) key("meta", first), meta(*m.meta);
    }
};

} // namespace

// Returns the byte length of the message's compact JSON. Usually the count alone is enough; a
// message with badly encoded text is walked once and then also built and written, because
// replacing bad bytes changes the length in a way the counter does not follow.
std::uint64_t session_message_json_size(const SessionMessage& message) {
    SizeCounter counter;
    counter.message(message);
    if (counter.valid) return counter.bytes;
    return to_json_compact(write_session_message(message)).size();
}

} // namespace quvix::core::codec
