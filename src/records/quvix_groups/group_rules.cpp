#include "records/quvix_groups/group_rules.h"

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::records::quvix_groups {

namespace {

std::string folded_family_text(std::string_view text) {
    return core::text::ascii_lower(core::text::trim_white_space(text));
}

bool starts_with_one_of(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (auto p : prefixes)
        if (text.starts_with(p)) return true;
    return false;
}

} // namespace

std::optional<std::string> classify_quvix_group_label(std::string_view text) {
    const std::string l = folded_family_text(text);
    if (starts_with_one_of(l, {"cn models", "国模", "国产", "deepseek", "doubao", "glm", "kimi", "minimax", "qwen"}))
        return "cn_models";
    if (l.starts_with("claude")) return "anthropic";
    if (l.starts_with("codex")) return "openai";
    if (l.starts_with("gemini")) return "gemini";
    if (l.starts_with("grok")) return "grok";
    return std::nullopt;
}

std::optional<std::string> classify_quvix_models_platform(const std::vector<std::string>& models) {
    bool claude = false, openai = false, cn = false, gemini = false, grok = false, any = false;
    for (const auto& m : models) {
        const std::string n = folded_family_text(m);
        if (n.empty()) continue;
        any = true;
        claude |= n.starts_with("claude-");
        openai |= starts_with_one_of(n, {"gpt-", "o1", "o3", "o4", "codex-"});
        cn |= starts_with_one_of(n, {"deepseek-", "kimi-", "qwen", "minimax-", "doubao-", "glm-"});
        gemini |= n.starts_with("gemini-");
        grok |= n.starts_with("grok-");
    }
    if (!any) return std::nullopt;
    const int count = int(claude) + int(openai || cn) + int(gemini) + int(grok);
    if (claude && gemini && count == 2) return "antigravity";
    if (count >= 2) return "mixed";
    if (claude) return "anthropic";
    if (openai) return "openai";
    if (cn) return "cn_models";
    if (gemini) return "gemini";
    if (grok) return "grok";
    return std::nullopt;
}

bool is_quvix_client_platform(std::string_view platform) {
    for (std::string_view known : {"anthropic", "openai", "gemini", "grok", "cn_models", "antigravity"})
        if (platform == known) return true;
    return false;
}

} // namespace quvix::records::quvix_groups
