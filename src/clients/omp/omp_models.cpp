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

Result<std::string> edit_omp_models_text(std::string_view text, std::string_view id, const std::optional<Json>& entry) {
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

    std::vector<std::string_view> lines;
    std::vector<std::size_t> offsets;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        offsets.push_back(start);
        start = end;
    }
    auto offset_of = [&](std::size_t line) { return line < offsets.size() ? offsets[line] : text.size(); };
    auto is_top_level = [](std::string_view line) {
        std::string_view bare = omp_models_without_break(line);
        return !bare.empty() && bare.front() != ' ' && !omp_models_is_blank_or_comment(bare);
    };

    std::optional<std::size_t> providers_line;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_top_level(lines[i])) continue;
        std::string_view bare = omp_models_without_break(lines[i]);
        std::string_view trimmed = core::text::trim_white_space(bare);
        if (trimmed == "---") continue;
        if (trimmed == "...") return omp_manual_edit();
        if (TRY(parse_yaml_line_key(bare)) == "providers") providers_line = i;
    }

    std::string result;
    if (!providers_line) {
        if (!entry) return std::string(text);
        result = std::string(text);
        if (!result.empty() && !result.ends_with('\n')) result += '\n';
        result += "providers:\n";
        result += TRY(render_omp_provider_block(id, entry, 2));
        TRY_VOID(verify_omp_models_text(result, expected));
        return result;
    }

    const std::string_view header = omp_models_without_break(lines[*providers_line]);
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) return omp_manual_edit();
    std::string_view inline_value = header.substr(colon + 1);
    inline_value = core::text::trim_white_space(inline_value.substr(0, inline_value.find('#')));
    if (!inline_value.empty() && inline_value != "~" && inline_value != "null") return omp_manual_edit();

    std::size_t block_end = *providers_line + 1;
    while (block_end < lines.size() && !is_top_level(lines[block_end])) ++block_end;
    std::optional<std::size_t> entry_indent;
    std::vector<OmpModelsEntryLine> entries;
    std::optional<std::size_t> last_content;
    for (std::size_t i = *providers_line + 1; i < block_end; ++i) {
        std::string_view bare = omp_models_without_break(lines[i]);
        if (omp_models_is_blank_or_comment(bare)) continue;
        if (line_has_yaml_references(bare)) return omp_manual_edit();
        last_content = i;
        std::size_t indent = omp_models_indent(bare);
        if (!entry_indent) entry_indent = indent;
        if (indent < *entry_indent) return omp_manual_edit();
        if (indent > *entry_indent) continue;
        if (core::text::trim_white_space(bare) == "{}") {
            entries.push_back({std::string(), i});
            continue;
        }
        std::string entry_key = TRY(parse_yaml_line_key(bare.substr(indent)));
        if (entry_key == "<<") return omp_manual_edit();
        entries.push_back({std::move(entry_key), i});
    }

    std::size_t range_start = 0;
    std::size_t range_end = 0;
    bool found = false;
    for (std::size_t k = 0; k < entries.size() && !found; ++k) {
        if (!entries[k].key.empty() && entries[k].key != key) continue;
        found = true;
        std::size_t first = entries[k].line;
        std::size_t stop = k + 1 < entries.size() ? entries[k + 1].line : block_end;
        // Blank and comment lines closing the range belong to what follows; they stay.
        while (stop > first + 1 && omp_models_is_blank_or_comment(omp_models_without_break(lines[stop - 1]))) --stop;
        range_start = offset_of(first);
        range_end = offset_of(stop);
    }
    if (!found) {
        range_start = range_end = offset_of(last_content ? *last_content + 1 : *providers_line + 1);
    }
    const std::size_t indent = entry_indent.value_or(2);

    std::string replacement;
    if (inline_value == "~" || inline_value == "null") {
        replacement = TRY(render_omp_provider_block(id, entry, indent));
        std::string_view whole_header = lines[*providers_line];
        std::string new_header = std::string(header.substr(0, colon)) + ":";
        if (std::size_t hash = whole_header.find('#'); hash != std::string_view::npos) {
            new_header += " ";
            new_header += whole_header.substr(hash);
            if (!new_header.ends_with('\n')) new_header += '\n';
        } else {
            new_header += "\n";
        }
        result = std::string(text.substr(0, offset_of(*providers_line)));
        result += new_header;
        result += text.substr(offset_of(*providers_line + 1), range_start - offset_of(*providers_line + 1));
        result += replacement;
        result += text.substr(range_end);
    } else {
        if (expected.empty())
            replacement = std::string(indent, ' ') + "{}\n";
        else
            replacement = TRY(render_omp_provider_block(id, entry, indent));
        if (range_start == range_end && range_start > 0 && text[range_start - 1] != '\n')
            replacement.insert(replacement.begin(), '\n');
        result = std::string(text.substr(0, range_start));
        result += replacement;
        result += text.substr(range_end);
    }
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
