#include "clients/dsh/dsh_patch.h"

#include <vector>

#include "clients/dsh/dsh_profiles.h"

namespace quvix::clients::dsh {

namespace {

constexpr std::string_view kDshEmptyDocument = "[]\n";

struct DshPatchLine {
    std::size_t start;
    std::string_view text; // with its line end
};

std::vector<DshPatchLine> dsh_patch_lines(std::string_view text) {
    std::vector<DshPatchLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t stop = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back({start, text.substr(start, stop - start)});
        start = stop;
    }
    return lines;
}

std::string_view dsh_patch_without_line_end(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::string_view dsh_patch_rtrim(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool dsh_patch_is_entry_start(std::string_view line) { return line.starts_with("- ") || dsh_patch_rtrim(line) == "-"; }

bool dsh_patch_is_blank_or_comment(std::string_view line) {
    std::size_t first = line.find_first_not_of(" \t\r\n");
    return first == std::string_view::npos || line[first] == '#';
}

AppError dsh_patch_block_style_error() {
    return AppError::config("Use block-style YAML for the DeepSeek Harness profile");
}

// Indices of the entries whose `id` is the string `id`.
std::vector<std::size_t> dsh_patch_entries_with_id(const std::vector<YamlValue>& entries, std::string_view id) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const YamlValue* value = entries[i].find("id");
        if (value && value->string_value() == std::string(id)) found.push_back(i);
    }
    return found;
}

} // namespace

Result<std::string> replace_dsh_profile_entry_text(std::string_view text, std::size_t entry_count, bool replace,
                                                   std::size_t index, const std::optional<YamlValue>& entry) {
    std::string replacement;
    if (entry) {
        auto snippet = render_dsh_yaml_entry(*entry);
        if (!snippet) return snippet.error();
        replacement = std::move(*snippet);
    } else if (entry_count == 0 || (entry_count == 1 && replace)) {
        replacement = kDshEmptyDocument;
    }

    std::string out;
    if (entry_count > 0) {
        const auto lines = dsh_patch_lines(text);
        std::vector<std::size_t> starts; // indices into `lines`
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (dsh_patch_is_entry_start(lines[i].text)) starts.push_back(i);
        if (starts.size() != entry_count) return dsh_patch_block_style_error();
        if (replace) {
            if (index >= entry_count) return dsh_patch_block_style_error();
            const std::size_t first_line = starts[index];
            const std::size_t end_line = index + 1 < starts.size() ? starts[index + 1] : lines.size();
            if (entry) {
                for (std::size_t i = first_line; i < end_line; ++i) {
                    if (yaml_line_uses_tags_anchors_or_aliases(dsh_patch_without_line_end(lines[i].text)))
                        return AppError::config("This DeepSeek Harness profile entry uses YAML tags (such as !!js), "
                                                "anchors or aliases; edit it in varivi.patch.yml directly");
                }
            }
            const std::size_t span_start = lines[first_line].start;
            const std::size_t span_end = end_line < lines.size() ? lines[end_line].start : text.size();
            out.assign(text.substr(0, span_start));
            out += replacement;
            out.append(text.substr(span_end));
        } else {
            out.assign(text);
            if (!replacement.empty()) {
                if (!out.empty() && out.back() != '\n') out += '\n';
                out += replacement;
            }
        }
    } else {
        // No entries: keep the comments and blank lines, drop `[]`, `~` or `null`.
        for (const auto& line : dsh_patch_lines(text))
            if (dsh_patch_is_blank_or_comment(line.text)) out.append(line.text);
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += replacement;
    }

    if (!parse_dsh_profile_entries(out))
        return AppError::config("This change would leave a YAML alias without its anchor; edit varivi.patch.yml "
                                "directly");
    return out;
}

Result<std::string> set_dsh_plugin_entry(std::string_view text, std::string_view plugin_id,
                                         const std::optional<YamlValue>& entry) {
    const auto entries = TRY(parse_dsh_profile_entries(text));
    const auto found = dsh_patch_entries_with_id(entries, plugin_id);
    if (found.size() > 1)
        return AppError::config("Duplicate DeepSeek Harness plugin id '" + std::string(plugin_id) + "'");
    if (found.size() == 1) return replace_dsh_profile_entry_text(text, entries.size(), true, found.front(), entry);
    return replace_dsh_profile_entry_text(text, entries.size(), false, 0, entry);
}

Result<YamlValue> get_dsh_llm_pi_ai_entry(std::string_view text) {
    const auto entries = TRY(parse_dsh_profile_entries(text));
    const auto found = dsh_patch_entries_with_id(entries, kDshLlmPluginId);
    if (found.size() > 1) return AppError::config("Duplicate llm-pi-ai overrides");
    YamlValue entry;
    if (found.size() == 1) {
        entry = entries[found.front()];
    } else {
        entry = YamlValue::mapping();
        entry.set("id", YamlValue::string(std::string(kDshLlmPluginId)));
        YamlValue config = YamlValue::mapping();
        config.set("providers", YamlValue::mapping());
        entry.set("config", std::move(config));
    }
    if (!entry.untagged().is_mapping()) return AppError::config("Invalid DeepSeek Harness llm-pi-ai configuration");
    if (!entry.find("config")) entry.set("config", YamlValue::mapping());
    YamlValue* config = entry.find("config");
    if (!config->untagged().is_mapping()) return AppError::config("Invalid DeepSeek Harness llm-pi-ai configuration");
    if (!config->find("providers")) config->set("providers", YamlValue::mapping());
    if (!config->find("providers")->untagged().is_mapping())
        return AppError::config("Invalid DeepSeek Harness providers mapping");
    return entry;
}

} // namespace quvix::clients::dsh
