#include "clients/codex/sessions/command_texts.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "clients/codex/sessions/text_util.h"
#include "clients/shared/session_blocks.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/file_stamp.h"

namespace quvix::clients::codex::sessions {

namespace {

bool cx_starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Leading white space in the Unicode sense, as the rollout's texts may begin with any.
std::string_view cx_ltrim(std::string_view text) {
    std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return trimmed;
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::optional<std::int32_t> cx_parse_i32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<double> cx_parse_double(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // strtod accepts hex, "inf" and leading blanks; a duration is a plain decimal.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
    std::string owned(text);
    char* end = nullptr;
    double value = std::strtod(owned.c_str(), &end);
    if (end != owned.c_str() + owned.size()) return std::nullopt;
    return value;
}

// The three script patterns, compiled on first use and shared by every thread (a compiled
// pcre2 pattern is read-only; each match gets its own match data).
const pcre2_code* cx_pattern(int which) {
    static const std::array<pcre2_code*, 3> codes = [] {
        const char* sources[3] = {
            R"re(exec_command\(\s*\{\s*"?cmd"?\s*:\s*("(?:[^"\\]|\\.)*"))re",
            R"re("?workdir"?\s*:\s*("(?:[^"\\]|\\.)*"))re",
            R"re(tools\.(mcp__[A-Za-z0-9_\-]+)\s*\()re",
        };
        std::array<pcre2_code*, 3> out{};
        for (int i = 0; i < 3; ++i) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            // Code points, not bytes, with "\\s" any Unicode white space; a script that is not
            // UTF-8 is still searched, its broken sequences matching nothing.
            out[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(sources[i]), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        }
        return out;
    }();
    return codes[static_cast<std::size_t>(which)];
}

// Group 1 of every match (or of the first one only).
std::vector<std::string> cx_group_matches(int which, std::string_view text, bool all) {
    std::vector<std::string> found;
    const pcre2_code* code = cx_pattern(which);
    if (!code) return found;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!data) return found;
    PCRE2_SIZE start = 0;
    while (start <= text.size()) {
        int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, data, nullptr);
        if (rc < 2) break;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        found.emplace_back(text.substr(ov[2], ov[3] - ov[2]));
        if (!all) break;
        start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
    }
    pcre2_match_data_free(data);
    return found;
}

} // namespace

bool is_posix_shell_name(std::string_view program) {
    std::size_t slash = program.rfind('/');
    std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    return name == "sh" || name == "bash" || name == "zsh" || name == "fish" || name == "dash";
}

std::string unwrap_shell_command(const Json& command) {
    if (command.is_string()) {
        const std::string& whole = command.get_ref<const std::string&>();
        std::string_view rest = cx_ltrim(whole);
        std::size_t first = rest.find(' ');
        if (first != std::string_view::npos) {
            std::string_view program = rest.substr(0, first);
            std::string_view after = rest.substr(first + 1);
            std::size_t second = after.find(' ');
            if (second != std::string_view::npos) {
                std::string_view flag = after.substr(0, second);
                std::string_view script = after.substr(second + 1);
                if (is_posix_shell_name(program) && (flag == "-c" || flag == "-lc")) {
                    script = core::text::trim_white_space(script);
                    if (script.size() >= 2 && script.front() == '\'' && script.back() == '\'')
                        script = script.substr(1, script.size() - 2);
                    else if (script.size() >= 2 && script.front() == '"' && script.back() == '"')
                        script = script.substr(1, script.size() - 2);
                    return std::string(script);
                }
            }
        }
        return whole;
    }
    if (command.is_array()) {
        std::vector<std::string_view> parts;
        for (const Json& item : command)
            if (item.is_string()) parts.emplace_back(item.get_ref<const std::string&>());
        if (parts.size() == 3 && is_posix_shell_name(parts[0]) &&
            (parts[1] == "-c" || parts[1] == "-lc" || parts[1] == "-l -c"))
            return std::string(parts[2]);
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) joined += ' ';
            joined += parts[i];
        }
        return joined;
    }
    return {};
}

std::uint64_t seconds_to_millis(double seconds) {
    if (std::isnan(seconds)) return 0;
    double millis = std::round(seconds * 1000.0);
    if (millis <= 0) return 0;
    if (millis >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(millis);
}

ExecOutput parse_exec_output(std::string_view text) {
    // Outputs can be megabytes long: the text is copied once, for the result that is given.
    auto defaults = [&] {
        ExecOutput whole;
        whole.output = std::string(text);
        return whole;
    };
    ExecOutput found;
    std::size_t pos = 0;
    int header_lines = 0;
    while (true) {
        std::size_t nl = text.find('\n', pos);
        bool last = nl == std::string_view::npos;
        std::string_view line = text.substr(pos, last ? std::string_view::npos : nl - pos);
        // Every carriage return at a header line's end goes, however many a writer doubled.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t next = last ? text.size() : nl + 1;
        if (line == "Output:") {
            found.output = std::string(text.substr(next));
            return found;
        }
        if (line.size() < 7) return defaults();
        if (cx_starts(line, "Script ")) {
            std::string_view rest = line.substr(7);
            if (rest.find("fail") != std::string_view::npos || rest.find("error") != std::string_view::npos)
                found.script_failed = true;
        } else if (cx_starts(line, "Wall time")) {
            // Codex has written the label with and without its colon.
            std::string_view rest = line.substr(9);
            while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
            rest = core::text::trim_white_space(rest);
            constexpr std::string_view kSeconds = "seconds";
            if (rest.size() < kSeconds.size() || rest.substr(rest.size() - kSeconds.size()) != kSeconds)
                return defaults();
            std::string_view number = core::text::trim_white_space(rest.substr(0, rest.size() - kSeconds.size()));
            if (auto seconds = cx_parse_double(number)) found.duration_ms = seconds_to_millis(*seconds);
        } else if (cx_starts(line, "Process exited with code ") || cx_starts(line, "Exit code: ")) {
            std::size_t skip = cx_starts(line, "Exit code: ") ? 11 : 25;
            found.exit_code = cx_parse_i32(core::text::trim_white_space(line.substr(skip)));
        } else if (cx_starts(line, "Chunk ID:") || cx_starts(line, "Original token count:") ||
                   cx_starts(line, "Process running with session ID")) {
            // Bookkeeping of the exec tool; nothing to show.
        } else {
            return defaults();
        }
        ++header_lines;
        if (next >= text.size() || header_lines >= 8) return defaults();
        pos = next;
    }
}

namespace {

struct LegacyMeta {
    std::optional<std::int32_t> exit_code;
    std::optional<double> duration_seconds;
};

struct LegacyForm {
    std::string output;
    std::optional<LegacyMeta> metadata;
};

// Unlike the payloads around it, the metadata's array form needs both places.
const core::codec::RecordCodec<LegacyMeta>& legacy_meta_codec() {
    static const core::codec::RecordCodec<LegacyMeta> c = [] {
        core::codec::RecordCodec<LegacyMeta> r("LegacyMeta");
        r.optional("exit_code", &LegacyMeta::exit_code).optional("duration_seconds", &LegacyMeta::duration_seconds);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<LegacyForm>& legacy_codec() {
    static const core::codec::RecordCodec<LegacyForm> c = [] {
        core::codec::RecordCodec<LegacyForm> r("Legacy");
        r.required("output", &LegacyForm::output)
            .custom(
                "metadata", core::codec::Presence::Optional,
                [](LegacyForm& form, const Json& v) -> std::optional<core::codec::ReadError> {
                    auto meta = legacy_meta_codec().read(v);
                    if (!meta) return std::move(meta).error();
                    form.metadata = *meta;
                    return std::nullopt;
                },
                nullptr, [](LegacyForm& form) { form.metadata.reset(); });
        return r;
    }();
    return c;
}

} // namespace

std::optional<LegacyOutput> parse_legacy_output(std::string_view text) {
    if (!cx_starts(cx_ltrim(text), "{\"output\"")) return std::nullopt;
    auto form = core::codec::read_record_from_text(text, legacy_codec());
    if (!form) return std::nullopt;
    LegacyOutput legacy;
    legacy.output = std::move(form->output);
    if (form->metadata) {
        legacy.exit_code = form->metadata->exit_code;
        if (form->metadata->duration_seconds) legacy.duration_ms = seconds_to_millis(*form->metadata->duration_seconds);
    }
    return legacy;
}

bool is_patch_rejection(std::string_view output) {
    std::string_view rest = cx_ltrim(output);
    return cx_starts(rest, "apply_patch verification failed") || cx_starts(rest, "patch rejected");
}

std::string decode_json_string_literal(std::string_view literal) {
    auto parsed = parse_json(literal);
    if (parsed && parsed->is_string()) return parsed->get<std::string>();
    // A script's string may escape an apostrophe, which JSON does not know.
    std::string relaxed;
    relaxed.reserve(literal.size());
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 1 < literal.size() && literal[i + 1] == '\'') {
            relaxed += '\'';
            ++i;
        } else {
            relaxed += literal[i];
        }
    }
    parsed = parse_json(relaxed);
    if (parsed && parsed->is_string()) return parsed->get<std::string>();
    std::string_view bare = literal;
    while (!bare.empty() && bare.front() == '"') bare.remove_prefix(1);
    while (!bare.empty() && bare.back() == '"') bare.remove_suffix(1);
    return std::string(bare);
}

CodeModeScript parse_code_mode_script(std::string_view script) {
    CodeModeScript out;
    for (const std::string& literal : cx_group_matches(0, script, true))
        out.commands.push_back(decode_json_string_literal(literal));
    auto workdir = cx_group_matches(1, script, false);
    if (!workdir.empty()) out.workdir = decode_json_string_literal(workdir.front());
    auto mcp = cx_group_matches(2, script, false);
    if (!mcp.empty()) out.mcp = shared::split_mcp_tool_name(mcp.front());
    return out;
}

std::pair<ToolKind, std::string> summarize_code_mode_script(const CodeModeScript& script, std::string_view raw) {
    if (script.commands.size() == 1)
        return {shared::classify_shell_command(script.commands[0]), shared::first_line_summary(script.commands[0])};
    if (script.commands.size() > 1) {
        std::string title = shared::first_line_summary(script.commands[0]);
        constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
        if (title.size() < kEllipsis.size() || title.substr(title.size() - kEllipsis.size()) != kEllipsis)
            title += kEllipsis;
        return {shared::classify_shell_command(script.commands[0]), std::move(title)};
    }
    if (script.mcp) return {ToolKind::Mcp, shared::summarize_labeled_text(script.mcp->first, script.mcp->second)};
    return {ToolKind::Shell, shared::first_line_summary(raw)};
}

std::vector<DiffFile> parse_apply_patch(std::string_view patch) {
    std::vector<DiffFile> files;
    auto marker_path = [](std::string_view line, std::string_view marker) -> std::optional<std::string> {
        if (!cx_starts(line, marker)) return std::nullopt;
        std::string_view path = core::text::trim_white_space(line.substr(marker.size()));
        if (path.empty()) return std::nullopt;
        return std::string(path);
    };
    std::size_t pos = 0;
    while (pos < patch.size()) {
        std::size_t nl = patch.find('\n', pos);
        std::string_view line = patch.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? patch.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto path = marker_path(line, "*** Add File:")) {
            files.push_back({std::move(*path), DiffFileOp::Add, 0, 0});
        } else if (auto path = marker_path(line, "*** Update File:")) {
            files.push_back({std::move(*path), DiffFileOp::Update, 0, 0});
        } else if (auto path = marker_path(line, "*** Delete File:")) {
            files.push_back({std::move(*path), DiffFileOp::Delete, 0, 0});
        } else if (auto path = marker_path(line, "*** Move to:")) {
            if (!files.empty()) {
                files.back().op = DiffFileOp::Rename;
                files.back().path = std::move(*path);
            }
        } else if (cx_starts(line, "*** End Patch")) {
            break;
        } else if (cx_starts(line, "***")) {
            continue;
        } else if (!files.empty() && !line.empty()) {
            DiffFile& last = files.back();
            if (line[0] == '+' && last.added < UINT32_MAX)
                ++last.added;
            else if (line[0] == '-' && last.op != DiffFileOp::Add && last.removed < UINT32_MAX)
                ++last.removed;
        }
    }
    return files;
}

std::string summarize_web_search_action(const Json& action) {
    if (!action.is_object()) return {};
    auto nonblank = [&](std::string_view key) -> std::optional<std::string> {
        auto it = action.find(key);
        if (it == action.end() || !it->is_string() || core::text::is_blank(it->get_ref<const std::string&>()))
            return std::nullopt;
        return it->get<std::string>();
    };
    auto queries = action.find("queries");
    if (queries != action.end() && queries->is_array()) {
        std::vector<std::string> texts;
        for (const Json& q : *queries)
            if (q.is_string()) texts.push_back(q.get<std::string>());
        if (!texts.empty()) return shared::join_and_summarize(texts);
    }
    if (auto query = nonblank("query")) return shared::first_line_summary(*query);
    auto url = nonblank("url");
    if (auto pattern = nonblank("pattern"); pattern && url) return shared::first_line_summary(*pattern + " in " + *url);
    if (url) return shared::first_line_summary(*url);
    return {};
}

ImageRef image_ref_for_local_file(std::string_view path) {
    ImageRef image;
    image.source = LocalFileImageSource{std::string(path)};
    // The length the metadata gives, for whatever the path names (a folder has one too);
    // the library's file_size refuses anything but a regular file.
    auto stamp = platform::file_stamp(core::text::path_from_text(std::string(path)));
    image.size = stamp ? static_cast<std::uint32_t>(std::min<std::uint64_t>(stamp->size, UINT32_MAX)) : 0;
    std::size_t dot = path.rfind('.');
    std::string ext = core::text::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg")
        image.media_type = "image/jpeg";
    else if (ext == "webp")
        image.media_type = "image/webp";
    else if (ext == "gif")
        image.media_type = "image/gif";
    else if (ext == "bmp")
        image.media_type = "image/bmp";
    else if (ext == "svg")
        image.media_type = "image/svg+xml";
    else
        image.media_type = "image/png";
    return image;
}

std::optional<ImageRef> image_ref_for_url(std::string_view url, const ContentRef& data_ref) {
    if (cx_starts(url, "data:")) {
        std::string_view rest = url.substr(5);
        std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        std::string_view head = rest.substr(0, comma);
        std::size_t semi = head.find(';');
        std::string_view media = semi == std::string_view::npos ? head : head.substr(0, semi);
        ImageRef image;
        image.media_type = media.empty() ? "image/png" : std::string(media);
        std::uint64_t size = static_cast<std::uint64_t>((rest.size() - comma - 1) / 4) * 3;
        image.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
        image.source = InlineImageSource{data_ref};
        return image;
    }
    if (cx_starts(url, "file://")) return image_ref_for_local_file(url.substr(7));
    if (cx_starts(url, "/")) return image_ref_for_local_file(url);
    return std::nullopt;
}

namespace {

// The places of a content item's keys in its positional form, in its record's order.
std::optional<std::size_t> cx_content_item_place(std::string_view key) {
    constexpr std::array<std::string_view, 5> kPlaces = {"type", "text", "image_url", "data", "mimeType"};
    for (std::size_t i = 0; i < kPlaces.size(); ++i)
        if (kPlaces[i] == key) return i;
    return std::nullopt;
}

} // namespace

std::optional<std::string> content_item_string(const Json& item, std::string_view key) {
    const Json* value = nullptr;
    if (item.is_object()) {
        auto it = item.find(key);
        if (it != item.end()) value = &*it;
    } else if (item.is_array()) {
        // The payload reader accepts an item written by place, so its texts count as well.
        auto place = cx_content_item_place(key);
        if (place && *place < item.size()) value = &item[*place];
    }
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string content_item_step(const Json& item, std::string_view key) {
    if (item.is_array())
        if (auto place = cx_content_item_place(key)) return std::to_string(*place);
    return std::string(key);
}

std::vector<std::pair<std::optional<std::size_t>, std::string>> content_item_texts(const Json& content) {
    std::vector<std::pair<std::optional<std::size_t>, std::string>> out;
    if (content.is_string()) {
        out.emplace_back(std::nullopt, content.get<std::string>());
        return out;
    }
    if (!content.is_array()) return out;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const Json& item = content[i];
        auto text = content_item_string(item, "text");
        if (!text) continue;
        auto type = content_item_string(item, "type");
        if (type && (*type == "image" || *type == "input_image")) continue;
        out.emplace_back(i, std::move(*text));
    }
    return out;
}

std::string join_item_texts(const Json& content, std::string_view separator) {
    std::string joined;
    bool first = true;
    for (auto& [index, text] : content_item_texts(content)) {
        (void)index;
        if (!first) joined += separator;
        joined += text;
        first = false;
    }
    return joined;
}

std::string content_item_pointer(const Json& content, std::string_view base) {
    if (content.is_array()) {
        auto texts = content_item_texts(content);
        if (texts.size() == 1 && texts[0].first)
            return std::string(base) + "/" + std::to_string(*texts[0].first) + "/" +
                   content_item_step(content[*texts[0].first], "text");
    }
    return std::string(base);
}

bool texts_match_normalized(std::string_view a, std::string_view b) {
    std::string left = fold_white_space(a);
    std::string right = fold_white_space(b);
    if (left.empty() || right.empty()) return false;
    if (left.size() <= right.size()) return right.compare(0, left.size(), left) == 0;
    return left.compare(0, right.size(), right) == 0;
}

} // namespace quvix::clients::codex::sessions
