#include "clients/claude/signin/official_signin.h"

#include <spdlog/spdlog.h>

#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/shared_layer.h"
#include "core/log/logging.h"
#include "settings/accessors.h"

namespace quvix::clients::claude::signin {
namespace fs = std::filesystem;
namespace cca = clients::claude::accounts;
using clients::claude::ClaudeOfficialContext;

ClaudeSnapshotContext claude_snapshot_context_for(const ClaudeOfficialContext& official) {
    ClaudeSnapshotContext ctx = claude_snapshot_context(official.data_dir);
    // The switch is offered only while Claude Code's folder is the default one in the home.
    ctx.default_location =
        ClaudeConfigLocation{official.home_dir / ".claude", official.home_dir / ".claude.json", true};
    return ctx;
}

clients::claude::ClaudeAccountSignin claude_account_signin_service() {
    clients::claude::ClaudeAccountSignin s;
    s.switching_available = [] { return !settings::get_claude_config_dir_override().has_value(); };
    s.resolve_config_dir = [](const fs::path& data_dir, const std::string& key) {
        return cca::resolve_claude_account_config_dir(data_dir, key);
    };
    s.sync_shared_layer = [](const fs::path& config_dir) { cca::sync_claude_account_shared_layer(config_dir); };
    s.switch_snapshot = [](const ClaudeOfficialContext& official, const std::string& key,
                           const fs::path& dir) -> Result<clients::claude::ClaudeSnapshotSwitched> {
        auto outcome = TRY(switch_claude_account_snapshot(claude_snapshot_context_for(official), key, dir, false));
        clients::claude::ClaudeSnapshotSwitched switched;
        if (!outcome) {
            switched.already_current = true;
            return switched;
        }
        switched.previous_account = outcome->parked_key;
        switched.previous_dir = outcome->parked_dir;
        return switched;
    };
    s.finish_switch = [](const ClaudeOfficialContext& official) {
        return recover_claude_account_switch_at_startup(claude_snapshot_context_for(official));
    };
    // No previous sign-in to put back: the target's sign-in goes back to its folder and the
    // default location is signed out again, as it was.
    s.restore_parked = [](const ClaudeOfficialContext& official, const std::string& key) -> Result<void> {
        auto dir = cca::resolve_claude_account_config_dir(official.data_dir, key);
        if (!dir) return AppError::message("账号目录不存在，无法把登录移回: " + key);
        return move_claude_login_back_to_account(claude_snapshot_context_for(official), key, *dir);
    };
    s.switch_if_current = [](const ClaudeOfficialContext& official, const std::string& key) -> Result<bool> {
        auto dir = cca::resolve_claude_account_config_dir(official.data_dir, key);
        if (!dir) return false;
        return switch_claude_account_snapshot_if_current(claude_snapshot_context_for(official), key, *dir);
    };
    s.default_login_is = [](const ClaudeOfficialContext& official, const std::string& key) {
        const auto identity = cca::read_claude_oauth_account(claude_snapshot_context_for(official).default_location);
        return identity && identity->key == key;
    };
    s.read_journal = [](const fs::path& data_dir) -> std::optional<clients::claude::ClaudeSwitchJournal> {
        const auto state = read_claude_account_snapshot(data_dir);
        if (!state.journal) return std::nullopt;
        clients::claude::ClaudeSwitchJournal journal;
        journal.target_account = state.journal->target;
        journal.target_dir = state.journal->target_dir;
        journal.previous_account = state.journal->before_owner;
        if (journal.previous_account)
            journal.previous_dir = cca::resolve_claude_account_config_dir(data_dir, *journal.previous_account);
        journal.unfinished = state.journal->step != ClaudeSwitchStep::Done;
        return journal;
    };
    s.clear_journal = [](const fs::path& data_dir) {
        if (auto cleared = drop_done_claude_switch_journal(data_dir); !cleared)
            core::log::log_target("quvix_lib::services::claude_account::snapshot::state")
                ->warn("[ClaudeAccount] 清除切换日志失败: {}", cleared.error().display());
    };
    return s;
}

void install_claude_account_signin() { clients::claude::set_claude_account_signin(claude_account_signin_service()); }

} // namespace quvix::clients::claude::signin
