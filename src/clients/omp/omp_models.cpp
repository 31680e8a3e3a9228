#include "clients/omp/omp_models.h"

#include <mutex>
#include <system_error>
#include <vector>

#include "clients/omp/omp_entries.h"
#include "clients/omp/omp_files.h"
#include "clients/omp/paths.h"
#include "clients/shared/guarded_rewrite.h"
#include "core/text/unicode.h"
#include "format/yaml_document.h"

namespace quvix::clients::omp {

namespace fs = std::filesystem;

namespace {

AppError omp_models_lock_poisoned() { return AppError::lock("poisoned lock: another task failed inside"); }

AppError omp_manual_edit() { return AppError::config("omp.errors.manualEdit"); }

// Decodes one UTF-8 sequence at `i` (the text is valid UTF-8: it came through the reader).
char32_t omp_models_decode(std::string_view text, std::size_t i, std::size_t& length) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80 || i + 1 >= text.size()) {
        length = 1;
        return byte;
    }
    std::size_t n = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    if (i + n > text.size()) n = text.size() - i;
    char32_t cp = byte & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    length = n;
    return cp;
}

bool omp_models_is_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view omp_models_without_break(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool omp_models_is_blank_or_comment(std::string_view line) {
    std::string_view trimmed = core::text::trim_white_space(line);
    return trimmed.empty() || trimmed.front() == '#';
}

std::size_t omp_models_indent(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// Equality of JSON values with object members compared as sets, at every depth.
bool omp_models_same_value(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !omp_models_same_value(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!omp_models_same_value(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

struct OmpModelsEntryLine {
    std::string key; // empty: a `{}` placeholder
    std::size_t line = 0;
};

} // namespace

Result<Json> extract_omp_providers(const Json& root) {
    auto it = root.find("providers");
    // `providers:` with nothing after it at the end of a document reads as an empty scalar.
    if (it == root.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))
        return Json::object();
    if (!it->is_object()) return AppError::config("omp.errors.invalidYaml");
    return *it;
}

Result<Json> read_omp_live_providers() {
    std::lock_guard lock(detail::omp_models_lock().mutex);
    if (detail::omp_models_lock().poisoned) return omp_models_lock_poisoned();
    return shared::run_guarded_rewrite(
        []() -> Result<Json> {
            auto path = TRY(omp::get_omp_models_file_path());
            auto [bytes, text] = TRY(read_omp_yaml_text(path));
            Json root = TRY(parse_omp_yaml_root(text));
            return extract_omp_providers(root);
        },
        [] { detail::omp_models_lock().poisoned = true; });
}

Result<std::string> parse_yaml_line_key(std::string_view line) {
    char quote = 0;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            if (quote == '"' && c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ':') {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return omp_manual_edit();
    std::string key_text(line.substr(0, colon));
    auto mapping = format::yaml::read_yaml_value(key_text + ": null");
    if (!mapping || !mapping->is_object() || mapping->empty()) return omp_manual_edit();
    // The reader turns every scalar key into text; read the key as a value of its own to
    // see whether it was text to begin with (2024 or true are not).
    auto alone = format::yaml::read_yaml_value("- " + key_text + "\n");
    if (!alone || !alone->is_array() || alone->size() != 1 || !(*alone)[0].is_string()) return omp_manual_edit();
    return mapping->begin().key();
}

bool line_has_yaml_references(std::string_view line) {
    bool node_start = true;
    bool previous_space = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = 1;
        char32_t cp = omp_models_decode(line, i, length);
        std::size_t next = i + length;
        if (quote == '"') {
            if (cp == '\\')
                next = std::min(line.size(), next + 1);
            else if (cp == '"')
                quote = 0;
            i = next;
            continue;
        }
        if (quote == '\'') {
            if (cp == '\'') {
                if (next < line.size() && line[next] == '\'')
                    ++next;
                else
                    quote = 0;
            }
            i = next;
            continue;
        }
        if (omp_models_is_space(cp)) {
            previous_space = true;
            i = next;
            continue;
        }
        if (cp == '#' && (i == 0 || previous_space)) return false;
        if (node_start && (cp == '!' || cp == '&' || cp == '*')) return true;
        if (cp == ':' && i >= 2 && line[i - 1] == '<' && line[i - 2] == '<') return true;
        if (node_start && (cp == '"' || cp == '\'')) {
            quote = static_cast<char>(cp);
            node_start = false;
        } else if (cp == ':' || cp == ',' || cp == '[' || cp == '{') {
            node_start = true;
        } else if (cp == '-' || cp == '?') {
            std::size_t after_length = 1;
            node_start = next >= line.size() || omp_models_is_space(omp_models_decode(line, next, after_length));
        } else {
            node_start = false;
        }
        previous_space = false;
        i = next;
    }
    return false;
}

Result<std::string> render_omp_provider_block(std::string_view id, const std::optional<Json>& entry,
                                              std::size_t indent) {
    if (!entry) return std::string();
    auto rendered = format::yaml::render_yaml_section(id, *entry);
    if (!rendered) return AppError::config("omp.errors.invalidProvider");
    std::string out;
    std::string_view rest = *rendered;
    const std::string pad(indent, ' ');
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out += pad;
        out += line;
        out += '\n';
    }
    return out;
}

Result<void> verify_omp_models_text(std::string_view text, const Json& expected) {
    Json root = TRY(parse_omp_yaml_root(text));
    Json providers = TRY(extract_omp_providers(root));
    if (!omp_models_same_value(providers, expected)) return omp_manual_edit();
    return ok();
}

namespace {

// The providers the edited file must hold: the file's own with the entry set or removed.
Result<Json> omp_models_expected_providers(std::string_view text, std::string_view id,
                                           const std::optional<Json>& entry) {
    if (text.find('\t') != std::string_view::npos) return omp_manual_edit();
    Json root = TRY(parse_omp_yaml_root(text));
    Json expected = TRY(extract_omp_providers(root));
    const std::string key(id);
    if (entry) {
        TRY_VOID(validate_omp_provider_entry(id, *entry));
        expected[key] = *entry;
    } else {
        expected.erase(key);
    }
    return expected;
}

// The lines of the text, each with its line break, and where each starts.
struct OmpModelsLines {
    std::vector<std::string_view> lines;
    std::vector<std::size_t> offsets;
    std::size_t text_size = 0;

    std::size_t offset_of(std::size_t line) const { return line < offsets.size() ? offsets[line] : text_size; }
};

OmpModelsLines omp_models_split_lines(std::string_view text) {
    OmpModelsLines out;
    out.text_size = text.size();
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        out.lines.push_back(text.substr(start, end - start));
        out.offsets.push_back(start);
        start = end;
    }
    return out;
}

bool omp_models_is_top_level(std::string_view line) {
    std::string_view bare = omp_models_without_break(line);
    return !bare.empty() && bare.front() != ' ' && !omp_models_is_blank_or_comment(bare);
}

// The line of the top-level `providers` key, if any; every top-level key must read plainly.
Result<std::optional<std::size_t>> omp_models_find_providers_line(const OmpModelsLines& lines) {
    std::optional<std::size_t> providers_line;
    for (std::size_t i = 0; i < lines.lines.size(); ++i) {
        if (!omp_models_is_top_level(lines.lines[i])) continue;
        std::string_view bare = omp_models_without_break(lines.lines[i]);
        std::string_view trimmed = core::text::trim_white_space(bare);
        if (trimmed == "---") continue;
        if (trimmed == "...") return omp_manual_edit();
        if (TRY(parse_yaml_line_key(bare)) == "providers") providers_line = i;
    }
    return providers_line;
}

// A file without `providers` gets the section at its end; removing from it changes nothing.
Result<std::string> omp_models_append_section(std::string_view text, std::string_view id,
                                              const std::optional<Json>& entry, const Json& expected) {
    if (!entry) return std::string(text);
    std::string result = std::string(text);
    if (!result.empty() && !result.ends_with('\n')) result += '\n';
    result += "providers:\n";
    result += TRY(render_omp_provider_block(id, entry, 2));
    TRY_VOID(verify_omp_models_text(result, expected));
    return result;
}

// The `providers:` line: its key ends at `colon`; a value on the line may only be a null.
struct OmpProvidersHeader {
    std::string_view bare;
    std::size_t colon = 0;
    bool null_value = false;
};

Result<OmpProvidersHeader> omp_models_read_header(std::string_view line) {
    OmpProvidersHeader header;
    header.bare = omp_models_without_break(line);
    header.colon = header.bare.find(':');
    if (header.colon == std::string_view::npos) return omp_manual_edit();
    std::string_view inline_value = header.bare.substr(header.colon + 1);
    inline_value = core::text::trim_white_space(inline_value.substr(0, inline_value.find('#')));
    if (!inline_value.empty() && inline_value != "~" && inline_value != "null") return omp_manual_edit();
    header.null_value = inline_value == "~" || inline_value == "null";
    return header;
}

// The entries of the providers block, at the indentation of its first content line.
struct OmpProvidersBlock {
    std::size_t end = 0; // the line after the block
    std::optional<std::size_t> entry_indent;
    std::vector<OmpModelsEntryLine> entries;
    std::optional<std::size_t> last_content;
};

Result<OmpProvidersBlock> omp_models_scan_block(const OmpModelsLines& lines, std::size_t providers_line) {
    OmpProvidersBlock block;
    block.end = providers_line + 1;
    while (block.end < lines.lines.size() && !omp_models_is_top_level(lines.lines[block.end])) ++block.end;
    for (std::size_t i = providers_line + 1; i < block.end; ++i) {
        std::string_view bare = omp_models_without_break(lines.lines[i]);
        if (omp_models_is_blank_or_comment(bare)) continue;
        if (line_has_yaml_references(bare)) return omp_manual_edit();
        block.last_content = i;
        std::size_t indent = omp_models_indent(bare);
        if (!block.entry_indent) block.entry_indent = indent;
        if (indent < *block.entry_indent) return omp_manual_edit();
        if (indent > *block.entry_indent) continue;
        if (core::text::trim_white_space(bare) == "{}") {
            block.entries.push_back({std::string(), i});
            continue;
        }
        std::string entry_key = TRY(parse_yaml_line_key(bare.substr(indent)));
        if (entry_key == "<<") return omp_manual_edit();
        block.entries.push_back({std::move(entry_key), i});
    }
    return block;
}

// The byte range the entry (or the `{}` placeholder) takes; an empty range after the last
// entry's lines where there is none.
std::pair<std::size_t, std::size_t> omp_models_entry_range(const OmpModelsLines& lines, const OmpProvidersBlock& block,
                                                           std::string_view key, std::size_t providers_line) {
    const auto& entries = block.entries;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (!entries[k].key.empty() && entries[k].key != key) continue;
        std::size_t first = entries[k].line;
        std::size_t stop = k + 1 < entries.size() ? entries[k + 1].line : block.end;
        // Blank and comment lines closing the range belong to what follows; they stay.
        while (stop > first + 1 && omp_models_is_blank_or_comment(omp_models_without_break(lines.lines[stop - 1])))
            --stop;
        return {lines.offset_of(first), lines.offset_of(stop)};
    }
    std::size_t at = lines.offset_of(block.last_content ? *block.last_content + 1 : providers_line + 1);
    return {at, at};
}

// `providers: ~` (or null) becomes a plain `providers:` line, its comment kept, with the
// entry under it.
Result<std::string> omp_models_fill_null_section(std::string_view text, const OmpModelsLines& lines,
                                                 std::size_t providers_line, const OmpProvidersHeader& header,
                                                 std::pair<std::size_t, std::size_t> range, std::string_view id,
                                                 const std::optional<Json>& entry, std::size_t indent) {
    std::string replacement = TRY(render_omp_provider_block(id, entry, indent));
    std::string_view whole_header = lines.lines[providers_line];
    std::string new_header = std::string(header.bare.substr(0, header.colon)) + ":";
    if (std::size_t hash = whole_header.find('#'); hash != std::string_view::npos) {
        new_header += " ";
        new_header += whole_header.substr(hash);
        if (!new_header.ends_with('\n')) new_header += '\n';
    } else {
        new_header += "\n";
    }
    const std::size_t after_header = lines.offset_of(providers_line + 1);
    std::string result = std::string(text.substr(0, lines.offset_of(providers_line)));
    result += new_header;
    result += text.substr(after_header, range.first - after_header);
    result += replacement;
    result += text.substr(range.second);
    return result;
}

// The entry's lines replaced; an emptied block keeps a `{}` so that it stays a mapping.
Result<std::string> omp_models_replace_range(std::string_view text, std::pair<std::size_t, std::size_t> range,
                                             std::string_view id, const std::optional<Json>& entry,
                                             const Json& expected, std::size_t indent) {
    std::string replacement;
    if (expected.empty())
        replacement = std::string(indent, ' ') + "{}\n";
    else
        replacement = TRY(render_omp_provider_block(id, entry, indent));
    const auto [range_start, range_end] = range;
    if (range_start == range_end && range_start > 0 && text[range_start - 1] != '\n')
        replacement.insert(replacement.begin(), '\n');
    std::string result = std::string(text.substr(0, range_start));
    result += replacement;
    result += text.substr(range_end);
    return result;
}

} // namespace

Result<std::string> edit_omp_models_text(std::string_view text, std::string_view id, const std::optional<Json>& entry) {
    const Json expected = TRY(omp_models_expected_providers(text, id, entry));
    const OmpModelsLines lines = omp_models_split_lines(text);
    const std::optional<std::size_t> providers_line = TRY(omp_models_find_providers_line(lines));
    if (!providers_line) return omp_models_append_section(text, id, entry, expected);

    const OmpProvidersHeader header = TRY(omp_models_read_header(lines.lines[*providers_line]));
    const OmpProvidersBlock block = TRY(omp_models_scan_block(lines, *providers_line));
    const auto range = omp_models_entry_range(lines, block, id, *providers_line);
    const std::size_t indent = block.entry_indent.value_or(2);
    std::string result =
        header.null_value
            ? TRY(omp_models_fill_null_section(text, lines, *providers_line, header, range, id, entry, indent))
            : TRY(omp_models_replace_range(text, range, id, entry, expected, indent));
    TRY_VOID(verify_omp_models_text(result, expected));
    return result;
}

namespace {
Result<void> edit_omp_models_file_locked(std::string_view id, const std::optional<Json>& entry, OmpEditMode mode,
                                         const OmpFallbackStep& fallback, const OmpFollowingStep& following);
} // namespace

Result<void> edit_omp_models_file(std::string_view id, const std::optional<Json>& entry, OmpEditMode mode,
                                  const OmpFallbackStep& fallback, const OmpFollowingStep& following) {
    std::lock_guard lock(detail::omp_models_lock().mutex);
    if (detail::omp_models_lock().poisoned) return omp_models_lock_poisoned();
    return shared::run_guarded_rewrite(
        [&] { return edit_omp_models_file_locked(id, entry, mode, fallback, following); },
        [] { detail::omp_models_lock().poisoned = true; });
}

namespace detail {
OmpModelsLock& omp_models_lock() {
    static OmpModelsLock lock;
    return lock;
}
} // namespace detail

namespace {

Result<void> edit_omp_models_file_locked(std::string_view id, const std::optional<Json>& entry, OmpEditMode mode,
                                         const OmpFallbackStep& fallback, const OmpFollowingStep& following) {
    auto path = TRY(omp::get_omp_models_file_path());
    auto [bytes, text] = TRY(read_omp_yaml_text(path));
    auto root = parse_omp_yaml_root(text);
    if (!root) return omp_manual_edit();
    Json providers = TRY(extract_omp_providers(*root));
    auto existing = providers.find(std::string(id));
    const bool present = existing != providers.end();
    if (mode == OmpEditMode::Replace && !present) return fallback ? fallback() : ok();
    if (mode == OmpEditMode::Add && present) return AppError::config("omp.errors.duplicateProvider");
    if (!bytes) {
        std::error_code ec;
        // While Oh My Pi still reads its legacy JSON file, a new YAML file would shadow it.
        if (fs::exists(path.parent_path() / "models.json", ec)) return AppError::config("omp.errors.legacyModelsJson");
    }
    std::string new_text = TRY(edit_omp_models_text(text, id, entry));
    std::optional<Json> previous = present ? std::optional<Json>(*existing) : std::nullopt;
    return commit_omp_file_with_step(path, bytes, new_text,
                                     [&]() -> Result<void> { return following ? following(previous) : ok(); });
}

} // namespace

} // namespace quvix::clients::omp
