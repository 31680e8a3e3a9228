#include "records/app_type.h"

#include <array>

#include <fmt/format.h>

#include "core/text/unicode.h"

namespace quvix {

namespace {

struct AppName {
    AppType app;
    std::string_view key;
};

constexpr std::array<AppName, kAppTypeCount> kKeys{{
    {AppType::Claude, "claude"},
    {AppType::ClaudeDesktop, "claude-desktop"},
    {AppType::Codex, "codex"},
    {AppType::Gemini, "gemini"},
    {AppType::Grokbuild, "grokbuild"},
    {AppType::Opencode, "opencode"},
    {AppType::Openclaw, "openclaw"},
    {AppType::Hermes, "hermes"},
    {AppType::Pi, "pi"},
    {AppType::Mcode, "mcode"},
    {AppType::Kimi, "kimi"},
    {AppType::Dsh, "dsh"},
    {AppType::Agy, "agy"},
    {AppType::Omp, "omp"},
    {AppType::Copilot, "copilot"},
}};

// The whole alias set of the forgiving parser. No alias holds a space, and an underscore
// form exists only where listed.
constexpr std::array<AppName, 30> kAliases{{
    {AppType::Claude, "claude"},
    {AppType::ClaudeDesktop, "claude-desktop"},
    {AppType::ClaudeDesktop, "claude_desktop"},
    {AppType::ClaudeDesktop, "claudedesktop"},
    {AppType::Codex, "codex"},
    {AppType::Gemini, "gemini"},
    {AppType::Grokbuild, "grokbuild"},
    {AppType::Grokbuild, "grok"},
    {AppType::Grokbuild, "grok-build"},
    {AppType::Grokbuild, "grok_build"},
    {AppType::Opencode, "opencode"},
    {AppType::Openclaw, "openclaw"},
    {AppType::Hermes, "hermes"},
    {AppType::Pi, "pi"},
    {AppType::Mcode, "mcode"},
    {AppType::Kimi, "kimi"},
    {AppType::Kimi, "kimi-code"},
    {AppType::Dsh, "dsh"},
    {AppType::Dsh, "deepseek-harness"},
    {AppType::Agy, "agy"},
    {AppType::Agy, "antigravity"},
    {AppType::Agy, "antigravity-cli"},
    {AppType::Omp, "omp"},
    {AppType::Omp, "oh-my-pi"},
    {AppType::Omp, "oh_my_pi"},
    {AppType::Omp, "ohmypi"},
    {AppType::Copilot, "copilot"},
    {AppType::Copilot, "copilot-cli"},
    {AppType::Copilot, "github-copilot"},
    {AppType::Copilot, "github-copilot-cli"},
}};

} // namespace

bool is_additive_app(AppType app) {
    switch (app) {
    case AppType::Opencode:
    case AppType::Openclaw:
    case AppType::Hermes:
    case AppType::Pi:
    case AppType::Mcode:
    case AppType::Kimi:
    case AppType::Dsh:
    case AppType::Omp:
    case AppType::Copilot:
        return true;
    default:
        return false;
    }
}

const std::vector<AppType>& all_app_types() {
    static const std::vector<AppType> all = [] {
        std::vector<AppType> v;
        for (const auto& k : kKeys) v.push_back(k.app);
        return v;
    }();
    return all;
}

std::string_view app_type_as_str(AppType app) {
    auto i = static_cast<std::size_t>(app);
    return i < kKeys.size() ? kKeys[i].key : std::string_view{};
}

Result<AppType> parse_app_type(std::string_view text) {
    std::string normalized = text::to_lower(text::trim_white_space(text));
    for (const auto& alias : kAliases)
        if (alias.key == normalized) return alias.app;
    return app_error_localized(
        "unsupported_app",
        fmt::format("不支持的应用标识: '{}'。可选值: claude, claude-desktop, codex, gemini, grokbuild, opencode, "
                    "openclaw, hermes, pi, mcode, kimi, dsh, agy, omp, copilot。",
                    normalized),
        fmt::format("Unsupported app id: '{}'. Allowed: claude, claude-desktop, codex, gemini, grokbuild, opencode, "
                    "openclaw, hermes, pi, mcode, kimi, dsh, agy, omp, copilot.",
                    normalized));
}

// ---- tool-action locks ----------------------------------------------------------------

ToolActionRegistry::ToolActionRegistry() {
    for (std::string_view name : {"claude", "codex", "gemini", "grok", "opencode", "openclaw", "hermes", "pi", "mcode",
                                  "kimi", "dsh", "agy", "omp", "copilot"})
        m_targets.push_back(Target{name, std::make_unique<std::mutex>()});
}

const ToolActionRegistry& ToolActionRegistry::instance() {
    // Built by the first caller (function-local statics are initialised once, even when
    // several threads arrive together) and never changed afterwards.
    static const ToolActionRegistry registry;
    return registry;
}

std::mutex* ToolActionRegistry::target_lock(std::string_view name) const {
    for (const auto& t : m_targets)
        if (t.name == name) return t.lock.get();
    return nullptr;
}

std::vector<std::string_view> ToolActionRegistry::target_names() const {
    std::vector<std::string_view> names;
    for (const auto& t : m_targets) names.push_back(t.name);
    return names;
}

} // namespace quvix

namespace quvix::codec {

const EnumCodec<AppType>& app_type_codec() {
    static const EnumCodec<AppType> codec = [] {
        std::vector<EnumName<AppType>> names;
        for (const auto& k : kKeys) {
            EnumName<AppType> n{k.app, k.key, {}};
            if (k.app == AppType::ClaudeDesktop) n.alternatives = {"claudeDesktop", "claude_desktop"};
            names.push_back(std::move(n));
        }
        return EnumCodec<AppType>(std::move(names));
    }();
    return codec;
}

namespace {
template <class Flags> RecordCodec<Flags> flags_codec(std::string name) {
    RecordCodec<Flags> c(std::move(name));
    c.defaulted("mcode", &Flags::mcode, false)
        .defaulted("kimi", &Flags::kimi, false)
        .defaulted("dsh", &Flags::dsh, false)
        .defaulted("agy", &Flags::agy, false)
        .defaulted("copilot", &Flags::copilot, false)
        .defaulted("claude", &Flags::claude, false)
        .defaulted("codex", &Flags::codex, false)
        .defaulted("gemini", &Flags::gemini, false)
        .defaulted("grokbuild", &Flags::grokbuild, false)
        .defaulted("opencode", &Flags::opencode, false)
        .defaulted("hermes", &Flags::hermes, false)
        .defaulted("pi", &Flags::pi, false)
        .defaulted("omp", &Flags::omp, false);
    return c;
}

const RecordCodec<McpApps>& mcp_apps_codec() {
    static const RecordCodec<McpApps> codec = flags_codec<McpApps>("McpApps");
    return codec;
}
const RecordCodec<SkillApps>& skill_apps_codec() {
    static const RecordCodec<SkillApps> codec = flags_codec<SkillApps>("SkillApps");
    return codec;
}
} // namespace

ReadResult<McpApps> read_mcp_apps(const Json& v) { return mcp_apps_codec().read(v); }
Json write_mcp_apps(const McpApps& a) { return mcp_apps_codec().write(a); }
ReadResult<SkillApps> read_skill_apps(const Json& v) { return skill_apps_codec().read(v); }
Json write_skill_apps(const SkillApps& a) { return skill_apps_codec().write(a); }

} // namespace quvix::codec
