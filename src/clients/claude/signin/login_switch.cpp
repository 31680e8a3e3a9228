#include "clients/claude/signin/login_switch.h"

#include "clients/claude/accounts/cc_locks.h"
#include "clients/claude/accounts/signin_files.h"
#include "clients/claude/paths.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "records/usage_result.h"
#include "settings/accessors.h"

namespace quvix::clients::claude::signin {
namespace cca = clients::claude::accounts;
namespace {

std::optional<std::string> trimmed_plan_field(const Json& oauth, std::string_view key) {
    auto it = oauth.find(key);
    if (it == oauth.end() || !it->is_string()) return std::nullopt;
    std::string text(core::text::trim_white_space(it->get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    return text;
}

// Whether the default sign-in can be switched, why not, and who is signed in now.
struct ClaudeLoginSwitchState {
    bool active = false;
    std::optional<std::string> blocked;
    std::optional<std::string> live;
};

const core::codec::RecordCodec<ClaudeLoginSwitchState>& claude_login_switch_codec() {
    static const core::codec::RecordCodec<ClaudeLoginSwitchState> codec = [] {
        using R = ClaudeLoginSwitchState;
        core::codec::RecordCodec<R> c("ClaudeLoginSwitch");
        c.required("active", &R::active).optional("blocked", &R::blocked).optional("live", &R::live);
        return c;
    }();
    return codec;
}

} // namespace

Json read_default_claude_plan_info() {
    const auto path = clients::claude::resolve_claude_config_dir() / ".credentials.json";
    auto text = config::read_file_if_exists_bounded(path, cca::kMaxClaudeSigninBytes);
    if (!text || !*text) return nullptr;
    auto parsed = parse_json(**text);
    if (!parsed || !parsed->is_object()) return nullptr;
    auto oauth = parsed->find("claudeAiOauth");
    if (oauth == parsed->end() || !oauth->is_object()) return nullptr;
    const auto plan = trimmed_plan_field(*oauth, "subscriptionType");
    if (!plan) return nullptr;
    return quvix::to_json(ClaudeAccountPlan{*plan, trimmed_plan_field(*oauth, "rateLimitTier")});
}

std::optional<std::string> claude_login_switch_block_reason(const std::optional<std::filesystem::path>& override_dir) {
    if (!override_dir) return std::nullopt;
    if (config::is_wsl_share_path(*override_dir)) return std::string("wsl");
    return std::string("overrideDir");
}

Json read_claude_login_switch_state() {
    const auto blocked = claude_login_switch_block_reason(settings::get_claude_config_dir_override());
    // The default location whatever the setting says: `.claude` and `.claude.json` in the home.
    const auto home = config::resolve_home_dir();
    const cca::ClaudeConfigLocation location{home / ".claude", home / ".claude.json", true};
    const auto identity = cca::read_claude_oauth_account(location);
    return claude_login_switch_codec().write(ClaudeLoginSwitchState{
        !blocked.has_value(), blocked, identity ? std::optional<std::string>(identity->key) : std::nullopt});
}

} // namespace quvix::clients::claude::signin
