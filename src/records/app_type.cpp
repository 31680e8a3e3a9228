#include "records/app_type.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "core/text/unicode.h"

namespace quvix {

namespace {

struct AppName {
    AppType app;
    std::string_view key;
};

// The one row per client below the client modules: its key, whether its live files hold
// several providers at once, and the name of its tool installer's action lock (none: the
// installer has no action for it). A client added to AppType adds its row here.
struct AppRow {
    AppType app;
    std::string_view key;
    bool additive;
    std::string_view tool;
};

constexpr std::array<AppRow, kAppTypeCount> kApps{{
    {AppType::Claude, "claude", false, "claude"},
    {AppType::ClaudeDesktop, "claude-desktop", false, ""},
    {AppType::Codex, "codex", false, "codex"},
    {AppType::Gemini, "gemini", false, "gemini"},
    {AppType::Grokbuild, "grokbuild", false, "grok"},
    {AppType::Opencode, "opencode", true, "opencode"},
    {AppType::Openclaw, "openclaw", true, "openclaw"},
    {AppType::Hermes, "hermes", true, "hermes"},
    {AppType::Pi, "pi", true, "pi"},
    {AppType::Mcode, "mcode", true, "mcode"},
    {AppType::Kimi, "kimi", true, "kimi"},
    {AppType::Dsh, "dsh", true, "dsh"},
    {AppType::Agy, "agy", false, "agy"},
    {AppType::Omp, "omp", true, "omp"},
    {AppType::Copilot, "copilot", true, "copilot"},
}};

// Indexed by AppType: every row sits at its own app's place.
constexpr bool app_rows_in_order() {
    for (std::size_t i = 0; i < kApps.size(); ++i)
        if (static_cast<std::size_t>(kApps[i].app) != i) return false;
    return true;
}
static_assert(app_rows_in_order());

// "claude, claude-desktop, …": the keys in declaration order, as the parser's error lists them.
std::string app_keys_listed() {
    std::string out;
    for (const auto& row : kApps) {
        if (!out.empty()) out += ", ";
        out += row.key;
    }
    return out;
}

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
    auto i = static_cast<std::size_t>(app);
    return i < kApps.size() && kApps[i].additive;
}

const std::vector<AppType>& all_app_types() {
    static const std::vector<AppType> all = [] {
        std::vector<AppType> v;
        for (const auto& row : kApps) v.push_back(row.app);
        return v;
    }();
    return all;
}

std::string_view app_type_as_str(AppType app) {
    auto i = static_cast<std::size_t>(app);
    return i < kApps.size() ? kApps[i].key : std::string_view{};
}

std::string_view app_tool_id(AppType app) {
    auto i = static_cast<std::size_t>(app);
    return i < kApps.size() ? kApps[i].tool : std::string_view{};
}

bool is_app_tool_id(std::string_view tool_id) {
    return !tool_id.empty() &&
           std::any_of(kApps.begin(), kApps.end(), [tool_id](const AppRow& row) { return row.tool == tool_id; });
}

Result<AppType> parse_app_type(std::string_view text) {
    std::string normalized = core::text::to_lower(core::text::trim_white_space(text));
    for (const auto& alias : kAliases)
        if (alias.key == normalized) return alias.app;
    return app_error_localized("unsupported_app",
                               fmt::format("不支持的应用标识: '{}'。可选值: {}。", normalized, app_keys_listed()),
                               fmt::format("Unsupported app id: '{}'. Allowed: {}.", normalized, app_keys_listed()));
}

} // namespace quvix

namespace quvix::core::codec {

const EnumCodec<AppType>& app_type_codec() {
    static const EnumCodec<AppType> codec = [] {
        std::vector<EnumName<AppType>> names;
        for (const auto& k : kApps) {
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

} // namespace quvix::core::codec
