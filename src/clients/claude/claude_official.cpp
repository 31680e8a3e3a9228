#include "clients/claude/claude_official.h"

#include <algorithm>
#include <mutex>

#include "app/app_state.h"
#include "clients/claude/accounts/shared_layer.h"
#include "clients/claude/claude_apply.h"
#include "clients/predicates.h"
#include "clients/shared/current_provider.h"
#include "clients/switch_result.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/current_provider.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "platform/platform_error.h"
#include "settings/accessors.h"

namespace quvix::clients::claude {

namespace {

std::shared_ptr<spdlog::logger> claude_official_log() { return core::log::live_logger(kClaudeOfficialLogTarget); }

bool claude_official_is_local_id(std::string_view id) {
    if (id.size() != 32) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The stand-in for the Claude account store this build does not have yet. It knows where a
// stored account's folder would be, so a card bound to an account that is not on this computer
// still writes its settings; moving a sign-in it cannot do.
ClaudeAccountSignin claude_official_stand_in() {
    ClaudeAccountSignin s;
    // A moved Claude directory (local folder or WSL share) has no default sign-in to swap.
    s.switching_available = [] { return !settings::get_claude_config_dir_override().has_value(); };
    s.resolve_config_dir = [](const std::filesystem::path& data_dir,
                              const std::string& id) -> std::optional<std::filesystem::path> {
        if (!claude_official_is_local_id(id)) return std::nullopt;
        std::error_code ec;
        auto dir = data_dir / "claude-accounts" / core::text::path_from_text(id) / "config";
        if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
        return dir;
    };
    s.sync_shared_layer = [](const std::filesystem::path& config_dir) {
        ::quvix::clients::claude::accounts::sync_claude_account_shared_layer(config_dir);
    };
    const auto unsupported = [] { return platform::not_supported("Claude account sign-in switch"); };
    s.switch_snapshot = [unsupported](const ClaudeOfficialContext&, const std::string&,
                                      const std::filesystem::path&) -> Result<ClaudeSnapshotSwitched> {
        return unsupported();
    };
    s.finish_switch = [unsupported](const ClaudeOfficialContext&) -> Result<void> { return unsupported(); };
    s.restore_parked = [unsupported](const ClaudeOfficialContext&, const std::string&) -> Result<void> {
        return unsupported();
    };
    s.switch_if_current = [unsupported](const ClaudeOfficialContext&, const std::string&) -> Result<bool> {
        return unsupported();
    };
    s.default_login_is = [](const ClaudeOfficialContext&, const std::string&) { return false; };
    s.read_journal = [](const std::filesystem::path&) -> std::optional<ClaudeSwitchJournal> { return std::nullopt; };
    s.clear_journal = [](const std::filesystem::path&) {};
    return s;
}

std::mutex& claude_official_signin_mutex() {
    static std::mutex m;
    return m;
}

std::optional<ClaudeAccountSignin>& claude_official_signin_slot() {
    static std::optional<ClaudeAccountSignin> slot;
    return slot;
}

// Puts the sign-in from before a switch back: the previous stored account's snapshot, or the
// parked sign-in that belonged to no stored account.
Result<void> claude_official_put_back(const ClaudeAccountSignin& signin, const ClaudeOfficialContext& ctx,
                                      const std::string& target, const std::optional<std::string>& previous,
                                      const std::optional<std::filesystem::path>& previous_dir) {
    if (!previous) return signin.restore_parked(ctx, target);
    if (!previous_dir) return {};
    TRY(signin.switch_snapshot(ctx, *previous, *previous_dir));
    return {};
}

} // namespace

ClaudeAccountSignin claude_account_signin() {
    std::lock_guard lock(claude_official_signin_mutex());
    if (auto& slot = claude_official_signin_slot()) return *slot;
    return claude_official_stand_in();
}

void set_claude_account_signin(std::optional<ClaudeAccountSignin> signin) {
    std::lock_guard lock(claude_official_signin_mutex());
    claude_official_signin_slot() = std::move(signin);
}

ClaudeOfficialContext claude_official_context() {
    return {config::resolve_app_config_dir(), config::resolve_home_dir(), live::quvix_data_dir()};
}

Result<std::optional<ClaudeOfficialSwitch>> switch_claude_official_login(const ClaudeOfficialContext& ctx,
                                                                         const Provider& provider) {
    const ClaudeAccountSignin signin = claude_account_signin();
    if (!signin.switching_available()) return std::nullopt;
    auto account = claude::claude_official_bound_account(provider);
    if (!account) return std::nullopt;
    auto dir = signin.resolve_config_dir(ctx.data_dir, *account);
    if (!dir) {
        claude_official_log()->warn("[ClaudeAccount] 卡片绑定的账号不在这台电脑上，不切换登录");
        return std::nullopt;
    }
    signin.sync_shared_layer(*dir);
    auto switched = TRY(signin.switch_snapshot(ctx, *account, *dir));
    if (switched.already_current) return std::nullopt;
    return ClaudeOfficialSwitch{*account, *dir, switched.previous_account, switched.previous_dir};
}

bool commit_claude_official_switch(const ClaudeOfficialContext& ctx, const ClaudeOfficialSwitch& swap) {
    // A published operation is finished forwards by the live engine, so the card does become
    // current: its sign-in stays. A journal that cannot be read counts as nothing pending.
    auto published = live::pending_operation_published(ctx.engine_dir, "claude");
    if (published && published->value_or(false)) {
        claude_official_log()->info("[ClaudeAccount] 配置写入会前滚补完，登录保持切换后的账号");
        return true;
    }
    const ClaudeAccountSignin signin = claude_account_signin();
    auto put_back = claude_official_put_back(signin, ctx, swap.account_id, swap.previous, swap.previous_dir);
    if (!put_back) {
        claude_official_log()->warn("[ClaudeAccount] 切换失败后换回原来的登录也失败，启动时再试: {}",
                                    put_back.error().display());
        return false;
    }
    return true;
}

void settle_claude_official_login(const ClaudeOfficialContext& ctx, const std::optional<ClaudeOfficialSwitch>& swap,
                                  bool written) {
    const ClaudeAccountSignin signin = claude_account_signin();
    if (written || !swap) {
        signin.clear_journal(ctx.data_dir);
        return;
    }
    // Left in place when the previous sign-in could not be put back: start-up tries again.
    if (commit_claude_official_switch(ctx, *swap)) signin.clear_journal(ctx.data_dir);
}

claude::ClaudeLoginSwap claude_official_login_swap(ClaudeOfficialContext ctx) {
    claude::ClaudeLoginSwap swap;
    swap.before = [ctx](const Provider& provider) { return switch_claude_official_login(ctx, provider); };
    swap.after = [ctx](const std::optional<ClaudeOfficialSwitch>& switched, bool written) {
        settle_claude_official_login(ctx, switched, written);
    };
    return swap;
}

void recover_claude_official_switch(database::DatabaseHandle& db, const ClaudeOfficialContext& ctx) {
    const ClaudeAccountSignin signin = claude_account_signin();
    auto journal = signin.read_journal(ctx.data_dir);
    if (!journal) return;
    if (journal->unfinished) {
        if (auto finished = signin.finish_switch(ctx); !finished) {
            claude_official_log()->warn("[ClaudeAccount] 补完上次的登录切换失败: {}", finished.error().display());
            return;
        }
        journal = signin.read_journal(ctx.data_dir);
        if (!journal || journal->unfinished) return;
    }

    // The card that is current now. When it cannot be read the outcome of the last switch is
    // unknown: nothing is changed and the journal stays for the next start.
    auto current_id = settings::get_current_provider_for_app(database::current_provider_queries(db), AppType::Claude);
    auto providers = database::dao::query_providers_of_app(db, "claude");
    if (!current_id || !providers) {
        claude_official_log()->warn("[ClaudeAccount] 读不到当前的 Claude 供应商，登录切换留到下次启动再收尾: {}",
                                    (!current_id ? current_id.error() : providers.error()).display());
        return;
    }
    std::optional<std::string> bound;
    if (*current_id) {
        for (const auto& [id, provider] : *providers)
            if (id == **current_id) bound = claude::claude_official_bound_account(provider);
    }
    if (bound == journal->target_account) { // the card was updated: the switch is complete
        signin.clear_journal(ctx.data_dir);
        return;
    }
    if (!signin.default_login_is(ctx, journal->target_account)) { // signed in elsewhere since
        signin.clear_journal(ctx.data_dir);
        return;
    }
    claude_official_log()->info("[ClaudeAccount] 上次切换没来得及更新卡片，把登录换回原来的号");
    std::optional<std::filesystem::path> previous_dir;
    if (journal->previous_account) previous_dir = signin.resolve_config_dir(ctx.data_dir, *journal->previous_account);
    auto put_back =
        claude_official_put_back(signin, ctx, journal->target_account, journal->previous_account, previous_dir);
    if (!put_back) {
        claude_official_log()->warn("[ClaudeAccount] 切换失败后换回原来的登录也失败，启动时再试: {}",
                                    put_back.error().display());
        return;
    }
    signin.clear_journal(ctx.data_dir);
}

void recover_claude_official_switch(database::DatabaseHandle& db) {
    recover_claude_official_switch(db, claude_official_context());
}

void adopt_claude_relogin(const ClaudeOfficialContext& ctx, const std::string& account_id) {
    const ClaudeAccountSignin signin = claude_account_signin();
    if (!signin.switching_available()) return;
    auto taken = signin.switch_if_current(ctx, account_id);
    if (!taken) {
        claude_official_log()->warn("[ClaudeAccount] 重新登录后换上新登录失败: {}", taken.error().display());
        return;
    }
    if (*taken) {
        signin.clear_journal(ctx.data_dir);
        claude_official_log()->info("[ClaudeAccount] 重新登录的账号正在使用，已换上新登录");
    }
}

std::optional<std::string> sync_claude_official_account(const app::AppState& state) {
    return sync_claude_official_account(state, AppType::Claude);
}

std::optional<std::string> sync_claude_official_account(const app::AppState& state, AppType app) {
    if (!state.db) return app::database_not_open().display();
    {
        // Only the check runs under the client's lock; the write below takes the live
        // engine's target lock itself.
        auto settled = shared::settle_client_config_for_app(state, app);
        if (!settled) return settled.error().display();
    }
    auto current_id = settings::get_current_provider_for_app(database::current_provider_queries(*state.db), app);
    if (!current_id) return current_id.error().display();
    if (!*current_id) return std::nullopt;
    auto providers = database::dao::query_providers_of_app(*state.db, app_type_as_str(app));
    if (!providers) return providers.error().display();
    for (const auto& [id, provider] : *providers) {
        if (id != **current_id || !::quvix::clients::provider_is_official(provider)) continue;
        auto applied = claude::apply_claude_provider(state, provider, provider, std::nullopt);
        if (!applied) return applied.error().display();
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace quvix::clients::claude
