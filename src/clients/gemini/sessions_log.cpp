/*
 * Rebuilds a session document from a chat file's text and interprets parts of that document.
 * parse_gemini_session_log takes a whole JSON object as it is, and otherwise replays the lines in
 * order into a message table and a `meta` object that are joined at the end. Order matters there,
 * because a later line can overwrite, rewind or replace what earlier ones left. The remaining
 * functions keep no state: they pick files by name, format thoughts and tell visible prompts from
 * hidden ones.
 */
#include "clients/gemini/sessions_log.h"

#include <system_error>
#include <unordered_map>
#include <vector>

#include "clients/shared/session_blocks.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::clients::gemini {

namespace fs = std::filesystem;

bool is_gemini_session_file(const fs::path& path) {
    const fs::path ext = path.extension();
    // An extension that is no valid text names no session of ours.
    const std::string ext_text = core::text::path_to_utf8(ext);
    if (!core::text::is_valid_utf8(ext_text)) return false;
    if (ext_text == ".jsonl") return true;
    if (ext_text != ".json") return false;
    // For "session-1.json" this looks for "session-1.jsonl"; when that exists, only the ".jsonl"
    // file is listed, so one chat does not show twice.
    fs::path twin = path;
    twin.replace_extension(".jsonl");
    std::error_code ec;
    // Any entry counts, a dangling link included: the client owns that name.
    return !fs::exists(platform::entry_status(twin, ec));
}

namespace {

// The message list a line log rebuilds, with each record's place by id.
struct GeminiLogMessages {
    shared::MessageTable table;

    void upsert(Json value) { shared::upsert_message_by_id(table, std::move(value)); }
    void rewind_to(const std::string& id) { table.rewind_to(id); }
    // Sends each message through upsert rather than storing the array directly, so later lines can
    // still find the new records by id. The elements are moved out of `messages`.
    void replace_all(Json& messages) {
        table.clear();
        for (Json& m : messages) upsert(std::move(m));
    }
};

bool gses_string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string();
}

} // namespace

std::optional<Json> parse_gemini_session_log(std::string_view text, const GeminiLogProgress& progress) {
    {
        // Parsing without exceptions gives a discarded value on failure. A log of two or more
        // object lines fails here because text follows the first object, while a log of one object
        // line is taken as the whole document. The block frees the failed value before the replay
        // starts.
        Json whole = Json::parse(text, nullptr, false);
        if (!whole.is_discarded() && whole.is_object()) {
            if (!whole.contains("messages")) whole["messages"] = Json::array();
            return whole;
        }
    }
    GeminiLogMessages messages;
    Json meta = Json::object();
    // Tells a log that has only header lines, which is a document with no messages, from text
    // without any object line.
    bool any_object = false;
    std::size_t start = 0;
    // For "a\nb" `start` goes 0, 2, 4 and the loop ends. Text ending in a line feed makes one more
    // pass with an empty line, which fails to parse and is skipped.
    while (start <= text.size()) {
        // The records as the lines before this one left them.
        if (progress && start > 0 && !progress(messages.table.messages(), start)) return std::nullopt;
        const std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Json entry = Json::parse(line, nullptr, false);
        // A line that is no JSON object, such as a last line only half written, is passed over and
        // the rest still counts.
        if (entry.is_discarded() || !entry.is_object()) continue;
        any_object = true;
        // The tests below run in a set order and the first match takes the line. An entry with a
        // string `id` is thus a message even when it also has a `sessionId`.
        if (auto rewind = entry.find("$rewindTo"); rewind != entry.end() && rewind->is_string()) {
            messages.rewind_to(rewind->get<std::string>());
            continue;
        }
        if (gses_string_member(entry, "id")) {
            messages.upsert(std::move(entry));
            continue;
        }
        if (auto set = entry.find("$set"); set != entry.end() && set->is_object()) {
            Json changes = std::move(*set);
            // The list is taken out before the other changes are copied, so `meta` never holds one
            // of its own. An array replaces all messages so far; any other value is dropped.
            if (auto list = changes.find("messages"); list != changes.end()) {
                Json value = std::move(*list);
                changes.erase("messages");
                if (value.is_array()) messages.replace_all(value);
            }
            // Each key is replaced whole, not merged: {"a":{"x":1}} changed by {"a":{"y":2}}
            // becomes {"a":{"y":2}}.
            for (auto& [key, value] : changes.items()) meta[key] = std::move(value);
            continue;
        }
        if (gses_string_member(entry, "sessionId")) {
            entry.erase("$set");
            if (auto list = entry.find("messages"); list != entry.end()) {
                Json value = std::move(*list);
                entry.erase("messages");
                // Unlike in `$set`, messages in a header line are added to those already held.
                if (value.is_array())
                    for (Json& m : value) messages.upsert(std::move(m));
            }
            for (auto& [key, value] : entry.items()) meta[key] = std::move(value);
        }
    }
    if (!any_object) return std::nullopt;
    Json list = Json::array();
    for (Json& m : messages.table.take()) list.push_back(std::move(m));
    meta["messages"] = std::move(list);
    return meta;
}

std::optional<std::pair<std::string, std::string>> gemini_thoughts_text(const Json& thoughts) {
    if (!thoughts.is_array()) return std::nullopt;
    std::string title;
    std::string body;
    bool kept = false;
    for (const Json& thought : thoughts) {
        // One element that is no object rejects the whole list, including the thoughts already
        // read.
        if (!thought.is_object()) return std::nullopt;
        const auto field = [&](const char* key) -> std::string {
            auto it = thought.find(key);
            if (it == thought.end() || !it->is_string()) return {};
            return std::string(core::text::trim_white_space(it->get_ref<const std::string&>()));
        };
        const std::string subject = field("subject");
        const std::string description = field("description");
        // Skipped before any separator is written, so an empty thought leaves no gap in the title
        // or body.
        if (subject.empty() && description.empty()) continue;
        if (!subject.empty()) {
            if (!title.empty()) title += " \u00b7 ";
            title += subject;
        }
        if (kept) body += "\n\n";
        kept = true;
        if (!subject.empty()) {
            body += "**" + subject + "**";
            if (!description.empty()) body += "\n\n" + description;
        } else {
            body += description;
        }
    }
    if (!kept) return std::nullopt;
    // The title is empty when the thoughts have descriptions only; the body then still has text.
    return std::pair{std::move(title), std::move(body)};
}

std::optional<std::string> gemini_reference_text(const Json& document, std::string_view pointer) {
    if (!pointer.ends_with("/thoughts")) return std::nullopt;
    try {
        const Json::json_pointer at{std::string(pointer)};
        // A missing path is answered here without an exception. The suffix alone is not enough:
        // "/messages/4/tokens/thoughts" points at a count, which gemini_thoughts_text turns down
        // because it is no array.
        if (!document.contains(at)) return std::nullopt;
        if (auto thoughts = gemini_thoughts_text(document.at(at))) return std::move(thoughts->second);
    } catch (...) {
        // A malformed pointer has no formatted text; the generic reading reports it.
    }
    return std::nullopt;
}

bool is_injected_context_text(std::string_view text) {
    std::size_t i = 0;
    // "Leading white space": the Unicode set, the same as the trim below.
    const std::string_view rest = core::text::trim_white_space(text);
    // Only the leading part of the trim is used. The tag must open the text, so "See
    // <hook_context>" is not injected context.
    i = static_cast<std::size_t>(rest.data() - text.data());
    const std::string_view tail = text.substr(i);
    return tail.starts_with("<session_context>") || tail.starts_with("<hook_context>");
}

bool is_hidden_user_prompt(std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    // Must precede front(), which is undefined on an empty view. As the trimmed text is tested, "
    // /help" is hidden too.
    if (trimmed.empty()) return true;
    if (trimmed.front() == '/' || trimmed.front() == '?') return true;
    return is_injected_context_text(text);
}

} // namespace quvix::clients::gemini
