#pragma once
// The client apps the application manages: their identifiers, the forgiving parser that
// command arguments go through, the strict JSON form of records, the per-client enable
// flags of MCP servers and installed skills.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix {

// Declaration order is fixed: it is the order of every list of allowed names.
enum class AppType : std::uint8_t {
    Claude,
    ClaudeDesktop,
    Codex,
    Gemini,
    Grokbuild,
    Opencode,
    Openclaw,
    Hermes,
    Pi,
    Mcode,
    Kimi,
    Dsh,
    Agy,
    Omp,
    Copilot,
};

inline constexpr std::size_t kAppTypeCount = 15;

// Every value in declaration order.
const std::vector<AppType>& all_app_types();

// The apps whose live files hold several providers at once (opencode, openclaw, hermes, pi,
// mcode, kimi, dsh, omp, copilot); the others hold one current provider.
bool is_additive_app(AppType app);

// The canonical key ("claude", "claude-desktop" ...), as used in JSON, messages and keys.
std::string_view app_type_as_str(AppType app);

// The tool id of the client's command-line tool, also its executable's base name ("grok" for
// Grok Build); empty for a client without one (Claude Desktop).
std::string_view app_tool_id(AppType app);

// Whether `tool_id` is one client's tool id (matched exactly; never the empty text).
bool is_app_tool_id(std::string_view tool_id);

// Trims Unicode white space, lower-cases (full Unicode mapping) and matches the alias set.
// Fails with the localized `unsupported_app` error naming the trimmed, lower-cased text.
Result<AppType> parse_app_type(std::string_view text);

// ---- per-client enable flags --------------------------------------------------------

// One flag per client except Claude Desktop and OpenClaw. Members are in their written
// order.
struct McpApps {
    bool mcode = false;
    bool kimi = false;
    bool dsh = false;
    bool agy = false;
    bool copilot = false;
    bool claude = false;
    bool codex = false;
    bool gemini = false;
    bool grokbuild = false;
    bool opencode = false;
    bool hermes = false;
    bool pi = false;
    bool omp = false;
    bool operator==(const McpApps&) const = default;
};

// Same flags as McpApps, for an installed skill.
struct SkillApps {
    bool mcode = false;
    bool kimi = false;
    bool dsh = false;
    bool agy = false;
    bool copilot = false;
    bool claude = false;
    bool codex = false;
    bool gemini = false;
    bool grokbuild = false;
    bool opencode = false;
    bool hermes = false;
    bool pi = false;
    bool omp = false;
    bool operator==(const SkillApps&) const = default;
};

namespace detail {
// The flag of each client; none for Claude Desktop and OpenClaw.
template <class Flags> constexpr bool Flags::*app_flag(AppType app) {
    switch (app) {
    case AppType::Claude:
        return &Flags::claude;
    case AppType::Codex:
        return &Flags::codex;
    case AppType::Gemini:
        return &Flags::gemini;
    case AppType::Grokbuild:
        return &Flags::grokbuild;
    case AppType::Opencode:
        return &Flags::opencode;
    case AppType::Hermes:
        return &Flags::hermes;
    case AppType::Pi:
        return &Flags::pi;
    case AppType::Mcode:
        return &Flags::mcode;
    case AppType::Kimi:
        return &Flags::kimi;
    case AppType::Dsh:
        return &Flags::dsh;
    case AppType::Agy:
        return &Flags::agy;
    case AppType::Omp:
        return &Flags::omp;
    case AppType::Copilot:
        return &Flags::copilot;
    case AppType::ClaudeDesktop:
    case AppType::Openclaw:
        return nullptr;
    }
    return nullptr;
}
} // namespace detail

template <class Flags>
concept AppFlagRecord = std::is_same_v<Flags, McpApps> || std::is_same_v<Flags, SkillApps>;

// False for Claude Desktop and OpenClaw, which have no flag.
template <AppFlagRecord Flags> bool mcp_apps_is_enabled(const Flags& flags, AppType app) {
    auto member = detail::app_flag<Flags>(app);
    return member != nullptr && flags.*member;
}

// Ignored for Claude Desktop and OpenClaw.
template <AppFlagRecord Flags> void mcp_apps_set_enabled(Flags& flags, AppType app, bool enabled) {
    if (auto member = detail::app_flag<Flags>(app)) flags.*member = enabled;
}

// The order in which enabled clients are listed (not the declaration order).
inline constexpr AppType kFlagListOrder[] = {
    AppType::Claude, AppType::Codex,   AppType::Gemini, AppType::Grokbuild, AppType::Opencode,
    AppType::Agy,    AppType::Copilot, AppType::Dsh,    AppType::Kimi,      AppType::Mcode,
    AppType::Hermes, AppType::Pi,      AppType::Omp,
};

template <AppFlagRecord Flags> std::vector<AppType> mcp_apps_enabled_list(const Flags& flags) {
    std::vector<AppType> out;
    for (AppType app : kFlagListOrder)
        if (mcp_apps_is_enabled(flags, app)) out.push_back(app);
    return out;
}

} // namespace quvix

namespace quvix::core::codec {

// Strict JSON form: the canonical key; reading also accepts "claudeDesktop" and
// "claude_desktop", and the one-key object form {"codex": null}.
const EnumCodec<AppType>& app_type_codec();

template <> struct Codec<AppType> {
    static ReadResult<AppType> read(const Json& v) { return app_type_codec().read(v); }
    static Json write(AppType a) { return app_type_codec().write(a); }
};

// The flag records: every key a boolean, an absent key false, unknown keys skipped.
// Read and written out of line so the record machinery is instantiated once.
ReadResult<McpApps> read_mcp_apps(const Json& v);
Json write_mcp_apps(const McpApps& a);
ReadResult<SkillApps> read_skill_apps(const Json& v);
Json write_skill_apps(const SkillApps& a);

template <> struct Codec<McpApps> {
    static ReadResult<McpApps> read(const Json& v) { return read_mcp_apps(v); }
    static Json write(const McpApps& a) { return write_mcp_apps(a); }
};
template <> struct Codec<SkillApps> {
    static ReadResult<SkillApps> read(const Json& v) { return read_skill_apps(v); }
    static Json write(const SkillApps& a) { return write_skill_apps(a); }
};

} // namespace quvix::core::codec
