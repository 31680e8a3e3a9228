/*
 * Turns tool names, JSON arguments, outputs and messages of recorded sessions into blocks with
 * bounded previews. A tool call is classified by its name first; the kind then decides which
 * arguments supply the title, the detail and the diff. Long text goes through one cutter, and tool
 * inputs, outputs, reasoning and events keep a reference to their full text only when that cut
 * left something out. The builders hold no state, while the turn labeller must see messages in
 * order and the message table keeps an id index in step with its list.
 */
#include "clients/shared/session_blocks.h"

#include <algorithm>
#include <limits>

#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::clients::shared {

namespace {

constexpr std::uint64_t kU32Max = 0xFFFFFFFFULL;

// Counts are made in 64 bits and stored in 32. Clamping keeps a huge count huge: 5000000000
// becomes 4294967295, where a plain cast would wrap to 705032704.
std::uint32_t session_block_saturate(std::uint64_t n) { return static_cast<std::uint32_t>(std::min(n, kU32Max)); }

bool session_block_starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The length of the white-space character at the start of `text` (Unicode White_Space), or 0.
std::size_t session_block_white_space_at(std::string_view text) {
    if (text.empty()) return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // No other ASCII byte is white space here, so the costlier test below runs only for multi-byte
    // characters.
    if (c < 0x80) return 0;
    const std::size_t len = utf8_prefix_bytes(text, 1);
    // A trimmed copy that lost the character tells that it is white space.
    return core::text::trim_white_space(text.substr(0, len)).empty() ? len : 0;
}

std::string_view session_block_trim_end(std::string_view text) {
    // The trim works on both ends, so the end is recomputed from the offset of the trimmed view,
    // which must point into the same buffer. For " ab " the offset is 1 and the length 2, so the
    // first three bytes stay and the leading blank is kept.
    const auto trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return {};
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Removes the whole run of trailing breaks, empty lines included: "a\r\n\n" becomes "a".
std::string_view session_block_strip_line_breaks(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

const Json* session_block_arg(const Json& args, std::string_view key) {
    // Callers may pass any JSON, for instance an element of a list that turns out to be a number;
    // it simply has no arguments.
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

bool session_block_in(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Lines as total_lines counts them: split at "\n", no line after a final "\n".
std::vector<std::string_view> session_block_lines(std::string_view text) {
    // "a\n\nb\n" gives "a", "" and "b", and empty text gives no lines. A carriage return stays at
    // the end of its line, and the views are valid only as long as the text they point into.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            out.push_back(text);
            break;
        }
        out.push_back(text.substr(0, lf));
        text.remove_prefix(lf + 1);
    }
    return out;
}

// Names are matched exactly and case-sensitively for every flavor but Generic. The caller has
// already taken out names of the "mcp__" form, so the server rules here cover just the flavors'
// own spellings.
ToolClassification session_block_table_kind(ToolNameFlavor flavor, std::string_view n) {
    using K = ToolKind;
    const auto kind = [](K k) { return ToolClassification{k, std::nullopt}; };
    switch (flavor) {
    case ToolNameFlavor::Claude:
        if (n == "Bash") return kind(K::Shell);
        if (n == "Read") return kind(K::Read);
        if (session_block_in(n, {"Grep", "Glob", "ToolSearch", "ListAgents"})) return kind(K::Search);
        if (session_block_in(n, {"Edit", "MultiEdit", "NotebookEdit"})) return kind(K::Edit);
        if (n == "Write") return kind(K::Write);
        if (session_block_in(n, {"WebFetch", "WebSearch"})) return kind(K::Web);
        if (session_block_in(n, {"Task", "Agent", "TaskStop", "SendMessage"})) return kind(K::Agent);
        if (n == "AskUserQuestion") return kind(K::Ask);
        if (n == "TodoWrite") return kind(K::Todo);
        return kind(K::Other);
    case ToolNameFlavor::Codex:
        if (session_block_in(n, {"exec", "shell", "local_shell", "write_stdin", "exec_command", "CommandExecution"}))
            return kind(K::Shell);
        if (n == "read_file") return kind(K::Read);
        if (session_block_in(n, {"FileChange", "apply_patch"})) return kind(K::Edit);
        if (n == "write_file") return kind(K::Write);
        if (session_block_in(n, {"open_page", "WebSearch", "web_search", "web_search_call"})) return kind(K::Web);
        if (n.size() >= 4 && session_block_starts_with(n, "web.")) return kind(K::Web);
        if (n == "McpToolCall") return kind(K::Mcp);
        if (session_block_in(n, {"spawn_agent", "send_message", "agent_message", "create_thread", "SubAgentActivity"}))
            return kind(K::Agent);
        if (n == "request_user_input_async") return kind(K::Ask);
        if (n == "update_plan") return kind(K::Todo);
        return kind(K::Other);
    case ToolNameFlavor::Gemini:
        if (n == "run_shell_command") return kind(K::Shell);
        if (session_block_in(n, {"read_file", "read_many_files"})) return kind(K::Read);
        if (session_block_in(n, {"glob", "grep_search", "list_directory", "search_file_content"}))
            return kind(K::Search);
        if (session_block_in(n, {"edit", "replace"})) return kind(K::Edit);
        if (n == "write_file") return kind(K::Write);
        if (session_block_in(n, {"web_fetch", "google_web_search"})) return kind(K::Web);
        if (n == "ask_user") return kind(K::Ask);
        if (n == "write_todos") return kind(K::Todo);
        // Tested after the built-in names; what stands before the first slash is the server, so
        // "docs/find" belongs to "docs".
        if (const auto slash = n.find('/'); slash != std::string_view::npos)
            return ToolClassification{K::Mcp, std::string(n.substr(0, slash))};
        return kind(K::Other);
    case ToolNameFlavor::OpenCode:
        if (n == "bash") return kind(K::Shell);
        if (n == "read") return kind(K::Read);
        // Built-in names that contain an underscore have to be listed before the server rule at
        // the end of this case, otherwise "ast_grep_search" would be taken for a tool of a server
        // called "ast".
        if (session_block_in(n, {"grep", "glob", "list", "codesearch", "ast_grep_search"})) return kind(K::Search);
        if (session_block_in(n, {"edit", "patch"})) return kind(K::Edit);
        if (n == "write") return kind(K::Write);
        if (session_block_in(n, {"webfetch", "websearch"})) return kind(K::Web);
        if (session_block_in(n, {"task", "background_output", "background_cancel"})) return kind(K::Agent);
        if (n == "question") return kind(K::Ask);
        if (session_block_in(n, {"todoread", "todowrite"})) return kind(K::Todo);
        if (n == "invalid") return kind(K::Other);
        // Any name not matched above that has an underscore is split at the first one:
        // "docs_find_page" belongs to the server "docs".
        if (const auto us = n.find('_'); us != std::string_view::npos)
            return ToolClassification{K::Mcp, std::string(n.substr(0, us))};
        return kind(K::Other);
    case ToolNameFlavor::Pi:
        if (session_block_in(n, {"bash", "bashExecution"})) return kind(K::Shell);
        if (n == "read") return kind(K::Read);
        if (session_block_in(n, {"grep", "find", "ls"})) return kind(K::Search);
        if (n == "edit") return kind(K::Edit);
        if (n == "write") return kind(K::Write);
        if (n == "fetch") return kind(K::Web);
        return kind(K::Other);
    case ToolNameFlavor::Generic: {
        // Substrings of the lowercased name decide, so the order of the tests is part of the rule:
        // "web_search" is Web and not Search, and "read_terminal" is Shell because that test comes
        // before the one for "read".
        const std::string lower = core::text::ascii_lower(n);
        const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
        if (session_block_starts_with(lower, "web")) return kind(K::Web);
        if (has("shell") || has("bash") || has("exec") || has("terminal")) return kind(K::Shell);
        if (session_block_starts_with(lower, "read")) return kind(K::Read);
        if (has("grep") || has("glob") || has("search")) return kind(K::Search);
        if (has("edit") || has("patch")) return kind(K::Edit);
        if (session_block_starts_with(lower, "write")) return kind(K::Write);
        return kind(K::Other);
    }
    }
    // Reached only with a flavor value outside the listed cases, since each case returns.
    return kind(K::Other);
}

std::vector<std::string> session_block_string_elements(const Json& args, std::string_view key) {
    std::vector<std::string> out;
    // A missing key, a value that is not an array and an empty array all give an empty list;
    // elements that are not strings are dropped and the others keep their order.
    const Json* list = session_block_arg(args, key);
    if (list == nullptr || !list->is_array()) return out;
    for (const auto& e : *list)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::optional<std::string> session_block_summary_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return first_line_summary(*text);
}

} // namespace

// ---- previews -----------------------------------------------------------------------------

TruncatedText truncate_lines_and_chars(std::string_view text, std::uint32_t max_lines, std::uint32_t max_chars) {
    TruncatedText out;
    // Both totals describe the whole text and are taken before any cutting, so a reader of the
    // preview can tell how much there is.
    out.total_chars = session_block_saturate(utf8_char_count(text));
    out.total_lines = count_text_lines(text);
    // Stays 0 when no lines are allowed, which gives an empty preview; with fewer line breaks than
    // the limit the cut is the end of the text.
    std::size_t cut = 0;
    if (max_lines != 0) {
        cut = text.size();
        std::size_t seen = 0;
        for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
            // The cut falls on the break that ends the last allowed line: "a\nb\nc" with two lines
            // cuts at byte 3 and keeps "a\nb".
            if (++seen == max_lines) {
                cut = i;
                break;
            }
        }
    }
    // The character limit is measured inside the part the line limit kept, so the tighter of the
    // two wins. It counts characters and returns bytes, which keeps a multi-byte character whole.
    const std::size_t char_cut = utf8_prefix_bytes(text.substr(0, cut), max_chars);
    if (char_cut < cut) cut = char_cut;
    out.preview = std::string(session_block_strip_line_breaks(text.substr(0, cut)));
    // A remainder of nothing but line breaks does not count as lost: "a\nb\n" cut to two lines
    // leaves "\n" over and is not marked truncated.
    out.truncated = !session_block_strip_line_breaks(text.substr(cut)).empty();
    return out;
}

TruncatedText json_value_preview(const Json& value) {
    // Null previews as empty text instead of the word "null", and a string as its own characters
    // without quotes or escapes; other values are shown as compact JSON.
    if (value.is_null()) return truncate_lines_and_chars("", kNoLineLimit, kInputPreviewChars);
    if (value.is_string())
        return truncate_lines_and_chars(value.get_ref<const std::string&>(), kNoLineLimit, kInputPreviewChars);
    return truncate_lines_and_chars(to_json_compact(value), kNoLineLimit, kInputPreviewChars);
}

std::string first_line_summary(std::string_view raw) {
    // Trimmed first, so leading empty lines do not become the summary: "\n  run a \r\nnext" gives
    // "run a" with an ellipsis.
    const std::string_view text = core::text::trim_white_space(raw);
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = session_block_trim_end(line);
    bool continued = false;
    if (lf != std::string_view::npos) {
        for (auto rest : session_block_lines(text.substr(lf + 1)))
            if (!core::text::is_blank(rest)) {
                continued = true;
                break;
            }
    }
    const std::size_t keep = utf8_prefix_bytes(line, kSummaryChars);
    std::string out(line.substr(0, keep));
    // One ellipsis covers both reasons for a cut, a further line or a line that is too long. It
    // comes on top of the limit, so the result can be one character longer than kSummaryChars.
    if (continued || keep < line.size()) out += "\u2026";
    return out;
}

std::string summarize_labeled_text(std::string_view first, std::string_view second) {
    // The limit applies to the joined text, so a long first part can push the second out, and a
    // line break in the first part drops the second altogether.
    std::string joined(first);
    joined += '.';
    joined += second;
    return first_line_summary(joined);
}

std::string dotted_summary(std::string_view first, std::string_view second) {
    // Only the first part is shortened here; the second is appended whole, even after an ellipsis.
    // "a\nb" with "c" gives "a….c", where summarize_labeled_text gives "a…".
    std::string out = first_line_summary(first);
    out += '.';
    out += second;
    return out;
}

std::string join_and_summarize(const std::vector<std::string>& texts) {
    // "a" and "b" become "a, b", and no texts give an empty summary. A line break inside an
    // element ends the summary there, because the joined text is cut to its first line.
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += texts[i];
    }
    return first_line_summary(joined);
}

std::string summarize_search_target(std::string_view pattern, const std::optional<std::string>& location) {
    // "foo" with the location "src" reads "foo in src"; a missing or empty location leaves the
    // pattern alone.
    if (location && !location->empty()) {
        std::string joined(pattern);
        joined += " in ";
        joined += *location;
        return first_line_summary(joined);
    }
    return first_line_summary(pattern);
}

std::optional<std::string> first_text_item_summary(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    // First means first in the object's iteration order, whatever the key. Blank strings are
    // passed over, and nested objects and arrays are not searched.
    for (const auto& [key, item] : value.items()) {
        (void)key;
        if (item.is_string() && !core::text::is_blank(item.get_ref<const std::string&>()))
            return first_line_summary(item.get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::string extract_user_request(std::string_view text) {
    constexpr std::string_view kOpen = "<USER_REQUEST>";
    constexpr std::string_view kClose = "</USER_REQUEST>";
    const auto open = text.find(kOpen);
    if (open != std::string_view::npos) {
        const auto from = open + kOpen.size();
        // Searched from behind the opening tag, so a closing tag that stands earlier in the text
        // is ignored. A missing tag or a blank inside falls through to the whole text, returned
        // untrimmed.
        const auto close = text.find(kClose, from);
        if (close != std::string_view::npos) {
            const auto inner = core::text::trim_white_space(text.substr(from, close - from));
            if (!inner.empty()) return std::string(inner);
        }
    }
    return std::string(text);
}

std::string gemini_parts_text(const Json* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return value->get<std::string>();
    if (!value->is_array()) return {};
    std::string out;
    // A flag rather than a test for empty output, so that an empty first part still gets its
    // separator: the texts "" and "b" give "\nb".
    bool first = true;
    for (const auto& e : *value) {
        if (!e.is_object()) continue;
        const auto it = e.find("text");
        if (it == e.end() || !it->is_string()) continue;
        if (!first) out += '\n';
        out += it->get_ref<const std::string&>();
        first = false;
    }
    return out;
}

// ---- tool arguments -------------------------------------------------------------------------

std::optional<std::string> first_string_arg(const Json& args, AliasList aliases) {
    // The order of the aliases is their priority. A value of another type is passed over in favour
    // of the next alias, but an empty string counts as found.
    for (auto alias : aliases)
        if (const Json* v = session_block_arg(args, alias); v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> first_nonblank_string_arg(const Json& args, AliasList aliases) {
    // The alias is chosen before the blank test, so a blank string under an earlier alias gives
    // none even if a later one holds text.
    auto text = first_string_arg(args, aliases);
    if (!text || core::text::is_blank(*text)) return std::nullopt;
    return text;
}

std::optional<std::uint64_t> first_unsigned_arg(const Json& args, AliasList aliases) {
    for (auto alias : aliases) {
        const Json* v = session_block_arg(args, alias);
        if (v == nullptr) continue;
        // Asked before the signed case because is_number_integer is true for unsigned numbers too,
        // and values above the signed maximum would not survive the signed read.
        if (v->is_number_unsigned()) return v->get<std::uint64_t>();
        if (v->is_number_integer()) {
            if (v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
            // A negative number does not end the search; the next alias gets its turn, as it does
            // after a fraction or unreadable text.
            continue;
        }
        if (!v->is_string()) continue;
        std::string_view digits = core::text::trim_white_space(v->get_ref<const std::string&>());
        // One plus sign is accepted, so " +12 " reads as 12, while "-3", "12.5" and a lone "+" are
        // rejected by the digit test.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint64_t n = 0;
        bool overflow = false;
        for (char c : digits) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. With n at
            // 1844674407370955161 a next digit 5 just reaches the 64-bit maximum and passes, while
            // a 6 is refused and the next alias is tried.
            if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
                break;
            }
            n = n * 10 + d;
        }
        if (!overflow) return n;
    }
    return std::nullopt;
}

Json parse_json_string_value(const Json& value) {
    if (!value.is_string()) return value;
    const auto& text = value.get_ref<const std::string&>();
    const auto start = text.find_first_not_of(" \t\r\n");
    // Only text that opens an object or array is parsed, so the strings "42" and "true" remain
    // strings. Text that fails to parse also comes back as the original value.
    if (start == std::string::npos || (text[start] != '{' && text[start] != '[')) return value;
    auto parsed = parse_json(text);
    if (parsed && (parsed->is_object() || parsed->is_array())) return std::move(*parsed);
    return value;
}

// ---- classification ---------------------------------------------------------------------------

std::optional<std::pair<std::string, std::string>> split_mcp_tool_name(std::string_view name) {
    constexpr std::string_view kPrefix = "mcp__";
    if (!session_block_starts_with(name, kPrefix)) return std::nullopt;
    const std::string_view rest = name.substr(kPrefix.size());
    // The first double underscore behind the prefix separates the two: "mcp__fs__read__all" is the
    // server "fs" with the tool "read__all". Without a separator, or with either part empty, the
    // name is not of this form.
    const auto sep = rest.find("__");
    if (sep == std::string_view::npos) return std::nullopt;
    const auto server = rest.substr(0, sep);
    const auto tool = rest.substr(sep + 2);
    if (server.empty() || tool.empty()) return std::nullopt;
    return std::pair{std::string(server), std::string(tool)};
}

ToolClassification classify_tool_call(ToolNameFlavor flavor, std::string_view name,
                                      std::optional<std::string_view> tool_namespace) {
    // A namespace outranks the name, and the name's own "mcp__" form outranks the flavor's table,
    // so a server's tool is not mistaken for a built-in one.
    if (tool_namespace && session_block_starts_with(*tool_namespace, "mcp__")) {
        // Skips the five characters of "mcp__"; the loop then drops closing underscores, so
        // "mcp__fs__" gives the server "fs".
        std::string_view server = tool_namespace->substr(5);
        while (!server.empty() && server.back() == '_') server.remove_suffix(1);
        return ToolClassification{ToolKind::Mcp, std::string(server)};
    }
    if (auto pair = split_mcp_tool_name(name)) return ToolClassification{ToolKind::Mcp, std::move(pair->first)};
    return session_block_table_kind(flavor, name);
}

ToolKind classify_shell_command(std::string_view command) {
    std::string_view text = core::text::trim_white_space(command);
    std::size_t end = 0;
    // Advances by whole characters, so that white space outside ASCII also ends the word and no
    // character is split.
    while (end < text.size() && session_block_white_space_at(text.substr(end)) == 0)
        end += utf8_prefix_bytes(text.substr(end), 1);
    std::string_view word = text.substr(0, end);
    // The directory is dropped, so "/usr/bin/rg -n x" counts as rg and is a Search. Only the first
    // word matters: "cd src && ls" is judged by cd and stays Shell.
    if (const auto slash = word.rfind('/'); slash != std::string_view::npos) word = word.substr(slash + 1);
    return session_block_in(word, {"rg", "fd", "ls", "grep", "find"}) ? ToolKind::Search : ToolKind::Shell;
}

std::uint64_t last_line_of_range(std::uint64_t start, std::uint64_t count) {
    // The count must be at least 1, because 0 would wrap around; build_tool_call_header rules that
    // out before calling. Start 10 with 5 lines ends at 14, and a sum past the 64-bit range stops
    // at its maximum.
    const std::uint64_t past = count - 1;
    return past > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                    : start + past;
}

ToolHeader build_tool_call_header(std::string_view path, std::optional<std::uint64_t> start_line,
                                  std::optional<std::uint64_t> line_count) {
    ToolHeader header;
    header.title = first_line_summary(path);
    // Start 10 with 5 lines gives ":10-14", start 10 alone ":10", and 5 lines alone ":1-5". A
    // count of 0 gives no detail, even when a start is known.
    if (start_line) {
        if (!line_count)
            header.detail = ":" + std::to_string(*start_line);
        else if (*line_count != 0)
            header.detail =
                ":" + std::to_string(*start_line) + "-" + std::to_string(last_line_of_range(*start_line, *line_count));
    } else if (line_count && *line_count != 0) {
        header.detail = ":1-" + std::to_string(*line_count);
    }
    return header;
}

ToolHeader summarize_tool_arguments(ToolKind kind, std::string_view name, const std::optional<std::string>& server,
                                    const Json& args) {
    using namespace arg_aliases;
    ToolHeader h;
    switch (kind) {
    case ToolKind::Shell:
        h.title = session_block_summary_of(first_nonblank_string_arg(args, kCommand)).value_or("");
        h.detail = session_block_summary_of(first_nonblank_string_arg(args, kDescription));
        break;
    case ToolKind::Read:
        // A single path wins and may carry a line range; the list under "paths" is read only
        // without one and gets no range.
        if (auto path = first_nonblank_string_arg(args, kPath)) {
            h = build_tool_call_header(*path, first_unsigned_arg(args, kStartLine),
                                       first_unsigned_arg(args, kLineCount));
        } else {
            h.title = join_and_summarize(session_block_string_elements(args, "paths"));
        }
        break;
    case ToolKind::Search:
        // Without a pattern the location itself becomes the title, so a plain directory listing
        // still says where it looked.
        if (auto pattern = first_nonblank_string_arg(args, kSearchPattern))
            h.title = summarize_search_target(*pattern, first_nonblank_string_arg(args, kSearchLocation));
        else
            h.title = session_block_summary_of(first_nonblank_string_arg(args, kSearchLocation)).value_or("");
        break;
    case ToolKind::Edit:
    case ToolKind::Write:
        h.title = session_block_summary_of(first_nonblank_string_arg(args, kPath)).value_or("");
        break;
    case ToolKind::Web: {
        auto items = session_block_string_elements(args, "urls");
        auto queries = session_block_string_elements(args, "queries");
        // Addresses come before queries in the joined title, and the single-value aliases are
        // consulted only when both lists are empty.
        items.insert(items.end(), std::make_move_iterator(queries.begin()), std::make_move_iterator(queries.end()));
        if (!items.empty())
            h.title = join_and_summarize(items);
        else if (auto web = first_nonblank_string_arg(args, kWeb))
            h.title = first_line_summary(*web);
        break;
    }
    case ToolKind::Mcp: {
        std::string tool;
        // The tool's own name comes from the "mcp__" form if it has one, else from cutting the
        // server off the front: "docs/find" with the server "docs" leaves "find", and the title
        // becomes "docs.find".
        if (auto pair = split_mcp_tool_name(name)) {
            tool = std::move(pair->second);
        } else if (server && session_block_starts_with(name, *server)) {
            std::string_view rest = name.substr(server->size());
            while (!rest.empty() && (rest.front() == '_' || rest.front() == '/' || rest.front() == '.'))
                rest.remove_prefix(1);
            tool = std::string(rest);
        }
        // Covers a name that does not start with the server as well as one with nothing left
        // behind it, so the title still names a tool.
        if (tool.empty()) tool = std::string(name);
        h.title = summarize_labeled_text(server.value_or(""), tool);
        h.detail = first_text_item_summary(args);
        break;
    }
    case ToolKind::Agent:
        h.title = session_block_summary_of(first_nonblank_string_arg(args, kAgentTitle)).value_or("");
        h.detail = session_block_summary_of(first_nonblank_string_arg(args, kAgentDetail));
        break;
    case ToolKind::Ask: {
        std::optional<std::string> question;
        // Only the first question of the list is used, given either as an object with a "question"
        // text or as a bare string. The single-value aliases step in when that yields no string.
        if (const Json* list = session_block_arg(args, "questions"); list && list->is_array() && !list->empty()) {
            const Json& first = list->front();
            if (first.is_object()) {
                if (auto it = first.find("question"); it != first.end() && it->is_string())
                    question = it->get<std::string>();
            } else if (first.is_string()) {
                question = first.get<std::string>();
            }
        }
        if (!question) question = first_nonblank_string_arg(args, kQuestion);
        h.title = session_block_summary_of(question).value_or("");
        break;
    }
    case ToolKind::Todo:
        if (const Json* todos = session_block_arg(args, "todos"); todos && todos->is_array())
            h.title = std::to_string(todos->size()) + " 项";
        break;
    case ToolKind::Other:
        h.title = first_line_summary(name);
        h.detail = first_text_item_summary(args);
        break;
    }
    return h;
}

// ---- diffs ------------------------------------------------------------------------------------

LineCounts count_diff_lines(std::string_view diff) {
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    for (auto line : session_block_lines(diff)) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // File header lines are skipped before the one-character tests, which would otherwise
        // count each as a change.
        if (line.size() >= 3 && (session_block_starts_with(line, "+++") || session_block_starts_with(line, "---")))
            continue;
        if (session_block_starts_with(line, "+"))
            ++added;
        else if (session_block_starts_with(line, "-"))
            ++removed;
    }
    return LineCounts{session_block_saturate(added), session_block_saturate(removed)};
}

LineCounts count_changed_lines(std::string_view old_text, std::string_view new_text) {
    const auto a = session_block_lines(old_text);
    const auto b = session_block_lines(new_text);
    // Lines equal at the start and at the end are set aside, and all between counts as changed.
    // Old a, b, c against new a, x, y, c gives 2 added and 1 removed; an unchanged line between
    // two changes is counted on both sides.
    std::size_t p = 0;
    while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
    // The suffix may not reach into the prefix already matched. For old "a" and new "a\na" the
    // prefix takes the only old line, so the suffix stays 0 and the result is 1 added; an overlap
    // would make the subtractions below wrap.
    std::size_t s = 0;
    while (s < a.size() - p && s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
    return LineCounts{session_block_saturate(b.size() - p - s), session_block_saturate(a.size() - p - s)};
}

ToolCallDiff new_edit_preview_block(std::string path, DiffFileOp op, std::uint32_t added, std::uint32_t removed) {
    ToolCallDiff diff;
    // The one file's figures are also the totals, so the two agree by construction.
    diff.files.push_back(DiffFile{std::move(path), op, added, removed});
    diff.added = added;
    diff.removed = removed;
    return diff;
}

std::optional<ToolCallDiff> extract_edit_diff_block(ToolKind kind, const Json& args) {
    using namespace arg_aliases;
    auto path = first_nonblank_string_arg(args, kPath);
    // Without a path there is no file to attach the change to, so no diff is made for either kind.
    if (!path) return std::nullopt;
    if (kind == ToolKind::Edit) {
        std::uint64_t added = 0;
        std::uint64_t removed = 0;
        if (const Json* edits = session_block_arg(args, "edits"); edits && edits->is_array()) {
            for (const auto& e : *edits) {
                auto old_text = first_string_arg(e, kOldText);
                auto new_text = first_string_arg(e, kNewText);
                // An incomplete pair in a list is skipped while the others still count, so a list
                // without a complete pair gives a diff of 0 and 0. The form with a single pair
                // below returns none instead.
                if (!old_text || !new_text) continue;
                added += count_text_lines(*new_text);
                removed += count_text_lines(*old_text);
            }
        } else {
            auto old_text = first_string_arg(args, kOldText);
            auto new_text = first_string_arg(args, kNewText);
            if (!old_text || !new_text) return std::nullopt;
            // These are the full line counts of both texts, shared lines included, unlike the
            // figures from count_changed_lines. An empty text is still a present one, so a pure
            // insertion gets its diff.
            added = count_text_lines(*new_text);
            removed = count_text_lines(*old_text);
        }
        return new_edit_preview_block(std::move(*path), DiffFileOp::Update, session_block_saturate(added),
                                      session_block_saturate(removed));
    }
    if (kind == ToolKind::Write) {
        auto content = first_string_arg(args, kContent);
        if (!content) return std::nullopt;
        // The arguments hold just the new content, so the file is reported as added with nothing
        // removed.
        return new_edit_preview_block(std::move(*path), DiffFileOp::Add, count_text_lines(*content), 0);
    }
    return std::nullopt;
}

// ---- blocks -----------------------------------------------------------------------------------

ToolCallBlock build_tool_call_block(ToolNameFlavor flavor, std::string call_id, std::string_view name, const Json& args,
                                    std::optional<ContentRef> input_full) {
    // The kind found here steers both the header and the diff. The server has to remain in the
    // classification until the header is built, and is moved into the block only afterwards.
    auto classification = classify_tool_call(flavor, name);
    auto header = summarize_tool_arguments(classification.kind, name, classification.server, args);
    auto preview = json_value_preview(args);
    ToolCallBlock block;
    block.id = std::move(call_id);
    block.raw_name = std::string(name);
    block.kind = classification.kind;
    block.title = std::move(header.title);
    block.detail = std::move(header.detail);
    block.server = std::move(classification.server);
    block.input_preview = std::move(preview.preview);
    block.input_total_len = preview.total_chars;
    // A preview that shows everything needs no reference, so the one passed in is dropped.
    if (preview.truncated) block.input_full = std::move(input_full);
    // Gives a value for Edit and Write calls with usable arguments and none for the other kinds.
    block.diff = extract_edit_diff_block(block.kind, args);
    return block;
}

ToolResultBlock build_tool_result_block(std::string call_id, ToolStatus status, std::string_view output,
                                        std::optional<ContentRef> full) {
    auto cut = truncate_lines_and_chars(output, kOutputPreviewLines, kOutputPreviewChars);
    ToolResultBlock block;
    block.call_id = std::move(call_id);
    block.status = status;
    block.preview = std::move(cut.preview);
    // Length and line count are those of the full output, not of the preview next to them.
    block.total_len = cut.total_chars;
    block.line_count = cut.total_lines;
    block.truncated = cut.truncated;
    if (cut.truncated) block.full = std::move(full);
    return block;
}

ThinkingBlock build_thinking_block(std::string_view reasoning, std::optional<std::string> summary,
                                   std::optional<std::uint64_t> duration_ms, std::optional<ContentRef> full) {
    auto cut = truncate_lines_and_chars(reasoning, kNoLineLimit, kInputPreviewChars);
    ThinkingBlock block;
    block.text = std::move(cut.preview);
    block.summary = std::move(summary);
    // Judged on the whole reasoning, not on the cut text. Blank reasoning marks the block as
    // redacted even if a summary was given.
    block.redacted = core::text::is_blank(reasoning);
    block.duration_ms = duration_ms;
    if (cut.truncated) block.full = std::move(full);
    return block;
}

TextBlock build_text_block(std::string text, std::optional<ContentRef> full) {
    // Without a reference the text is kept whole at any length, because the block would have no
    // way to point at the rest. With one, text up to kTextBlockWholeChars still stays whole, and
    // longer text is cut to the smaller preview limits.
    if (!full || utf8_char_count(text) <= kTextBlockWholeChars) return TextBlock{std::move(text), std::nullopt};
    auto cut = truncate_lines_and_chars(text, kOutputPreviewLines, kOutputPreviewChars);
    return TextBlock{std::move(cut.preview), std::move(full)};
}

EventBlock build_event_text_block(SessionEventKind kind, std::string_view text, std::optional<ContentRef> full) {
    // Trimmed before the cut, so surrounding white space neither uses up the limit nor marks the
    // block as truncated.
    auto cut = truncate_lines_and_chars(core::text::trim_white_space(text), kNoLineLimit, kInputPreviewChars);
    EventBlock block;
    block.kind = kind;
    block.text = std::move(cut.preview);
    if (cut.truncated) block.full = std::move(full);
    return block;
}

// ---- messages ---------------------------------------------------------------------------------

void UserTurnLabeller::label(SessionMessage& m) {
    bool asks = false;
    // Injected messages carry the user role without opening a turn, so they take the number of the
    // turn they fall in.
    if (m.role == "user" && !m.injected) {
        // The plain content decides only for a message without blocks; once there are blocks, it
        // is not looked at.
        if (m.blocks.empty()) {
            asks = !core::text::is_blank(m.content);
        } else {
            asks = std::any_of(m.blocks.begin(), m.blocks.end(), [](const SessionBlock& b) {
                if (const auto* t = std::get_if<TextBlock>(&b)) return !core::text::is_blank(t->text);
                // A picture alone is a request, and so is a slash command; other events and block
                // types do not open a turn.
                if (std::holds_alternative<ImageBlock>(b)) return true;
                if (const auto* e = std::get_if<EventBlock>(&b)) return e->kind == SessionEventKind::SlashCommand;
                return false;
            });
        }
    }
    // Counted before labelling, so a request opens its own turn: with the counter at 2 it becomes
    // "t3", and the replies after it stay "t3" until the next request.
    if (asks) ++m_counter;
    // A label already present is kept, but such a message has still advanced the counter if it
    // asks something.
    if (!m.turn_id) m.turn_id = "t" + std::to_string(m_counter);
}

void assign_user_turn_labels(std::vector<SessionMessage>& messages) {
    // A new labeller for each call, so the list must be complete and in order; labelling it in
    // pieces would start the numbers again.
    UserTurnLabeller labeller;
    for (auto& m : messages) labeller.label(m);
}

void MessageTable::upsert(Json message) {
    if (!message.is_object()) return;
    const auto id = message.find("id");
    // Messages without a text id cannot be found again and are dropped silently.
    if (id == message.end() || !id->is_string()) return;
    // Copied out before the message is moved, since the key string lives inside it.
    std::string key = id->get<std::string>();
    if (auto it = m_index.find(key); it != m_index.end()) {
        // A repeated id replaces the message where it stands, so an update does not change the
        // order.
        m_messages[it->second] = std::move(message);
        return;
    }
    // The size before the append is the new message's position, so the index entry has to be made
    // first.
    m_index.emplace(std::move(key), m_messages.size());
    m_messages.push_back(std::move(message));
}

void MessageTable::rewind_to(const std::string& id) {
    const auto found = m_index.find(id);
    // The named message goes too: with a, b, c a rewind to b leaves a. An unknown id gives 0 and
    // empties the table.
    const std::size_t cut = found == m_index.end() ? 0 : found->second;
    m_messages.resize(std::min(cut, m_messages.size()));
    // Entries at or past the cut must go with their messages, or a later upsert of such an id
    // would write beyond the end of the list.
    std::erase_if(m_index, [cut](const auto& entry) { return entry.second >= cut; });
}

void MessageTable::clear() {
    // List and index are emptied together, because a leftover entry would send the next upsert to
    // a position that is gone.
    m_messages.clear();
    m_index.clear();
}

} // namespace quvix::clients::shared
