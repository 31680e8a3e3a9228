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
    Json out = Json::object();
    out["active"] = !blocked.has_value();
    out["blocked"] = blocked ? Json(*blocked) : Json(nullptr);
    out["live"] = identity ? Json(identity->key) : Json(nullptr);
    return out;
}

} // namespace quvix::clients::claude::signin
