/*
 * Sorts group names and model names into families, and picks the wire format that a model or a
 * whole group is reached with. The classifiers match prefixes of trimmed, lower-cased text; the
 * format rules look for a family name anywhere in the lower-cased model name.
 */
#include "records/quvix_groups/group_rules.h"

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::records::quvix_groups {

namespace {

std::string folded_family_text(std::string_view text) {
    return core::text::ascii_lower(core::text::trim_white_space(text));
}

// The comparison is exact, so against folded text the prefixes have to be in lower case.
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
        // Blank names neither raise a flag nor count as a model.
        if (n.empty()) continue;
        any = true;
        // The hyphen is part of the prefix: a bare "claude" raises no flag here, though it is
        // enough for a group label.
        claude |= n.starts_with("claude-");
        openai |= starts_with_one_of(n, {"gpt-", "o1", "o3", "o4", "codex-"});
        cn |= starts_with_one_of(n, {"deepseek-", "kimi-", "qwen", "minimax-", "doubao-", "glm-"});
        gemini |= n.starts_with("gemini-");
        grok |= n.starts_with("grok-");
    }
    if (!any) return std::nullopt;
    // OpenAI and the cn models count as one family, so "gpt-a" with "qwen-b" gives 1 and ends as
    // "openai", whose test comes before that of cn.
    const int count = int(claude) + int(openai || cn) + int(gemini) + int(grok);
    // Has to precede the "mixed" test, which would also accept a count of 2. Adding "grok-c" to a
    // Claude and Gemini pair makes 3, hence "mixed".
    if (claude && gemini && count == 2) return "antigravity";
    if (count >= 2) return "mixed";
    if (claude) return "anthropic";
    if (openai) return "openai";
    if (cn) return "cn_models";
    if (gemini) return "gemini";
    if (grok) return "grok";
    return std::nullopt;
}

// The match is exact and case-sensitive. "mixed", which the model list rule can return, is not
// among the names and gives false.
bool is_quvix_client_platform(std::string_view platform) {
    for (std::string_view known : {"anthropic", "openai", "gemini", "grok", "cn_models", "antigravity"})
        if (platform == known) return true;
    return false;
}

} // namespace quvix::records::quvix_groups

namespace quvix::records::quvix_groups {

bool model_matches_any_prefix(std::string_view model, std::span<const std::string_view> prefixes) {
    const std::string folded = folded_family_text(model);
    for (std::string_view p : prefixes)
        if (folded.starts_with(p)) return true;
    return false;
}

bool is_quvix_anthropic_group(std::string_view platform, const std::vector<std::string>& models) {
    if (platform == "anthropic") return true;
    for (const auto& m : models)
        if (core::text::ascii_lower(m).find("claude") == std::string::npos) return false;
    return true;
}

std::string quvix_group_model_api_format(std::string_view platform, const std::vector<std::string>& models,
                                         std::string_view model) {
    const std::string lower = core::text::ascii_lower(model);
    // The group decides before the model's own name: in an "anthropic" group even a "gemini" model
    // gets the Anthropic format. An empty model list takes this branch too, whatever the platform.
    if (is_quvix_anthropic_group(platform, models) || lower.find("claude") != std::string::npos)
        return kAnthropicMessagesFormat;
    if (platform == "gemini" || lower.find("gemini") != std::string::npos) return kGoogleGenerativeFormat;
    return kOpenAiResponsesFormat;
}

std::optional<std::string> dsh_api_format_for_group(std::string_view platform, const std::vector<std::string>& models) {
    // front() below needs at least one model.
    if (models.empty()) return std::nullopt;
    if (platform != "mixed" && platform != "openai" && platform != "anthropic" && platform != "cn_models")
        return std::nullopt;
    // Unlike the group clients' rule, only the platform "anthropic" speaks for every model here.
    const auto format_of = [&](const std::string& m) -> std::string {
        const std::string lower = core::text::ascii_lower(m);
        if (platform == "anthropic" || lower.find("claude") != std::string::npos) return kAnthropicMessagesFormat;
        if (lower.find("gemini") != std::string::npos) return kGoogleGenerativeFormat;
        return kOpenAiResponsesFormat;
    };
    const std::string first = format_of(models.front());
    // Testing the first model is enough, since the loop below turns down a list in which a later
    // one differs from it.
    if (first == kGoogleGenerativeFormat) return std::nullopt;
    for (const auto& m : models)
        if (format_of(m) != first) return std::nullopt;
    return first;
}

} // namespace quvix::records::quvix_groups
