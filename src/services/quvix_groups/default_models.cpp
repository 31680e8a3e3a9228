#include "services/quvix_groups/default_models.h"

#include <charconv>

#include "core/text/ascii.h"
#include "records/quvix_groups/group_rules.h"

namespace quvix::services::quvix_groups {

namespace {

using records::quvix_groups::model_matches_any_prefix;

constexpr std::string_view kAnthropicPrefixes[] = {"claude-"};
constexpr std::string_view kOpenAiPrefixes[] = {"gpt-", "o1", "o3", "o4", "codex-"};
constexpr std::string_view kCnModelPrefixes[] = {"deepseek-", "kimi-", "qwen", "minimax-", "doubao-", "glm-"};
constexpr std::string_view kGeminiPrefixes[] = {"gemini-"};
constexpr std::string_view kGrokPrefixes[] = {"grok-"};

bool contains_folded(std::string_view haystack, std::string_view needle) {
    return core::text::ascii_lower(haystack).find(core::text::ascii_lower(needle)) != std::string::npos;
}

// The greatest model by the version order; the later one wins on equal rank.
std::optional<std::string> greatest_model(const std::vector<std::string>& models, auto&& keep) {
    std::optional<std::string> best;
    for (const auto& m : models)
        if (keep(m) && (!best || compare_model_versions(m, *best) >= 0)) best = m;
    return best;
}

ClaudeModelConfig anthropic_default_models(const std::vector<std::string>& models) {
    const std::string main = pick_default_model(models, {"sonnet", "claude"}, "claude-sonnet-5");
    ClaudeModelConfig c;
    c.model = main;
    c.haikuModel = pick_best_model_by_needles(models, {"haiku"}).value_or(main);
    c.sonnetModel = main;
    c.opusModel = pick_best_model_by_needles(models, {"opus"}).value_or(main);
    return c;
}

void openai_default_models(const std::vector<std::string>& models, bool claude, bool codex,
                           UniversalProviderModels& out) {
    std::optional<std::string> main;
    for (std::string_view preferred : {"gpt-6-astra", "gpt-5.6-sol"}) {
        for (const auto& m : models)
            if (core::text::ascii_lower(m) == preferred) {
                main = m;
                break;
            }
        if (main) break;
    }
    if (!main) main = pick_default_model(models, {"gpt"}, "gpt-6-astra");
    const std::string small = pick_best_model_by_needles(models, {"gpt-5.4-mini", "mini"}).value_or(*main);
    if (claude) out.claude = ClaudeModelConfig{main, small, main, main};
    if (codex) out.codex = CodexModelConfig{main, std::nullopt};
}

void cn_models_default_models(const std::vector<std::string>& models, bool claude, bool codex,
                              UniversalProviderModels& out) {
    const std::string main =
        pick_default_model(models, {"kimi-k2.7-code", "kimi-k3", "deepseek-v4-pro", "qwen3.8-max"}, "kimi-k2.7-code");
    const std::string fast =
        pick_default_model(models, {"qwen3.6-flash", "deepseek-v4-flash", "doubao-seed-2-1-turbo"}, main);
    const std::string strong =
        pick_default_model(models, {"deepseek-v4-pro-0813", "qwen3.8-max", "deepseek-v4-pro"}, main);
    if (claude) out.claude = ClaudeModelConfig{main, fast, main, strong};
    if (codex) out.codex = CodexModelConfig{main, std::nullopt};
}

GeminiModelConfig gemini_default_model(const std::vector<std::string>& models) {
    std::vector<std::string> candidates;
    for (const auto& m : models)
        if (!contains_folded(m, "image") && !contains_folded(m, "dall-e")) candidates.push_back(m);
    if (candidates.empty()) candidates = models;
    return GeminiModelConfig{pick_default_model(candidates, {"gemini"}, "gemini-3-flash")};
}

GrokBuildModelConfig grok_default_model(const std::vector<std::string>& models) {
    return GrokBuildModelConfig{pick_default_model(models, {"grok"}, "grok-4.5")};
}

} // namespace

std::optional<QuvixGroup> filter_quvix_group_by_prefixes(const QuvixGroup& group, std::string_view platform,
                                                         std::span<const std::string_view> prefixes) {
    QuvixGroup out = group;
    out.platform = std::string(platform);
    out.supported_models.clear();
    for (const auto& m : group.supported_models)
        if (model_matches_any_prefix(m, prefixes)) out.supported_models.push_back(m);
    if (out.supported_models.empty()) return std::nullopt;
    return out;
}

std::vector<std::uint64_t> extract_version_numbers(std::string_view model) {
    std::vector<std::uint64_t> out;
    std::size_t i = 0;
    while (i < model.size()) {
        if (model[i] < '0' || model[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < model.size() && model[end] >= '0' && model[end] <= '9') ++end;
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(model.data() + i, model.data() + end, value);
        (void)ptr;
        if (ec == std::errc()) out.push_back(value);
        i = end;
    }
    return out;
}

int compare_model_versions(std::string_view a, std::string_view b) {
    const auto ka = extract_version_numbers(a), kb = extract_version_numbers(b);
    for (std::size_t i = 0; i < ka.size() && i < kb.size(); ++i)
        if (ka[i] != kb[i]) return ka[i] < kb[i] ? -1 : 1;
    if (ka.size() != kb.size()) return ka.size() < kb.size() ? -1 : 1;
    const int c = core::text::ascii_lower(a).compare(core::text::ascii_lower(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<std::string> pick_best_model_by_needles(const std::vector<std::string>& models,
                                                      std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles)
        if (auto best = greatest_model(models, [&](const std::string& m) { return contains_folded(m, needle); }))
            return best;
    return std::nullopt;
}

std::string pick_default_model(const std::vector<std::string>& models, std::initializer_list<std::string_view> needles,
                               std::string_view fallback) {
    if (auto best = pick_best_model_by_needles(models, needles)) return *best;
    if (auto best = greatest_model(models, [](const std::string&) { return true; })) return *best;
    return std::string(fallback);
}

UniversalProviderModels default_models_for_quvix_group(const QuvixGroup& group,
                                                       const UniversalProviderApps& requested) {
    UniversalProviderModels out;
    const auto& models = group.supported_models;
    const std::string& platform = group.platform;
    if (platform == "grok") {
        out.grokbuild = grok_default_model(models);
    } else if (platform == "openai") {
        openai_default_models(models, requested.claude, requested.codex, out);
    } else if (platform == "gemini") {
        out.gemini = gemini_default_model(models);
    } else if (platform == "anthropic") {
        out.claude = anthropic_default_models(models);
    } else if (platform == "cn_models") {
        cn_models_default_models(models, requested.claude, requested.codex, out);
    } else if (platform == "antigravity") {
        if (requested.claude) out.claude = anthropic_default_models(models);
        if (requested.gemini) out.gemini = gemini_default_model(models);
    } else if (platform == "mixed") {
        const auto anthropic = filter_quvix_group_by_prefixes(group, "anthropic", kAnthropicPrefixes);
        const auto openai = filter_quvix_group_by_prefixes(group, "openai", kOpenAiPrefixes);
        const auto cn = filter_quvix_group_by_prefixes(group, "cn_models", kCnModelPrefixes);
        const auto gemini = filter_quvix_group_by_prefixes(group, "gemini", kGeminiPrefixes);
        const auto grok = filter_quvix_group_by_prefixes(group, "grok", kGrokPrefixes);
        if (requested.claude) {
            UniversalProviderModels part;
            if (anthropic)
                part.claude = anthropic_default_models(anthropic->supported_models);
            else if (openai)
                openai_default_models(openai->supported_models, true, false, part);
            else if (cn)
                cn_models_default_models(cn->supported_models, true, false, part);
            out.claude = part.claude;
        }
        if (requested.codex) {
            UniversalProviderModels part;
            if (openai)
                openai_default_models(openai->supported_models, false, true, part);
            else if (cn)
                cn_models_default_models(cn->supported_models, false, true, part);
            out.codex = part.codex;
        }
        if (requested.gemini && gemini) out.gemini = gemini_default_model(gemini->supported_models);
        if (requested.grokbuild && grok) out.grokbuild = grok_default_model(grok->supported_models);
    }
    return out;
}

} // namespace quvix::services::quvix_groups
