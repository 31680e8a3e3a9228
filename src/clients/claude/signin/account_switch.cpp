#include "clients/claude/signin/account_switch.h"

#include <spdlog/spdlog.h>

#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/account_store.h"
#include "clients/claude/accounts/shared_layer.h"
#include "clients/claude/signin/account_store.h"
#include "config/atomic_write.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude::signin {
namespace fs = std::filesystem;
namespace cca = clients::claude::accounts;
namespace {

std::shared_ptr<spdlog::logger> switch_log() {
    return core::log::log_target("quvix_lib::services::claude_account::snapshot::switch");
}
std::shared_ptr<spdlog::logger> recover_log() {
    return core::log::log_target("quvix_lib::services::claude_account::snapshot::recover");
}

AppError snapshot_error(std::string_view key) { return cca::claude_snapshot_error(key); }

std::optional<std::string> signin_fingerprint_of(const std::optional<Json>& signin) {
    if (!signin) return std::nullopt;
    return cca::claude_signin_fingerprint(*signin);
}

void reach(const ClaudeSnapshotContext& ctx, ClaudeSwitchPoint point) {
    if (ctx.after_point) ctx.after_point(point);
}

// The journal that was in place before the switch began, put back when the switch gives up
// before writing anything to the default location.
void restore_journal(const ClaudeSnapshotContext& ctx, const std::optional<Journal>& previous) {
    if (auto restored = set_claude_switch_journal(ctx.data_dir, previous); !restored)
        switch_log()->warn("[ClaudeAccount] 恢复切换记录失败: {}", restored.error().display());
}

// Writes a sign-in object and reads it back: the copy elsewhere may only go once this one is
// known to be on disk as written.
Result<bool> write_and_verify(const ClaudeSigninStore& store, const ClaudeConfigLocation& location, const Json& value) {
    TRY_VOID(store.write(location, value));
    auto back = TRY(store.read(location));
    return back && cca::build_json_value_fingerprint(*back) == cca::build_json_value_fingerprint(value);
}

// Strips the sign-in and checks that none of it is left.
Result<void> strip_and_verify(const ClaudeSigninStore& store, const ClaudeConfigLocation& location,
                              const Json& stored) {
    TRY_VOID(cca::strip_claude_signin(store, location, stored));
    auto back = TRY(store.read(location));
    if (back && !cca::claude_signin_keys_only(*back).empty()) return snapshot_error("claude.snapshot.verify_failed");
    return ok();
}

std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::mutex& claude_switch_mutex() {
    static std::mutex lock;
    return lock;
}

ClaudeSnapshotContext claude_snapshot_context(const fs::path& data_dir) {
    static const cca::ClaudeFileSigninStore file_store;
    ClaudeSnapshotContext ctx;
    ctx.default_location = ClaudeConfigLocation::default_location();
    ctx.data_dir = data_dir;
    ctx.store = &file_store;
    ctx.resolve_account_dir = [data_dir](const std::string& key) {
        return cca::resolve_claude_account_config_dir(data_dir, key);
    };
    ctx.adopt_default_login = adopt_default_claude_login_callback(data_dir);
    ctx.now_ms = system_now_ms;
    ctx.monotonic_now = [] { return std::chrono::steady_clock::now(); };
    return ctx;
}

Result<fs::path> adopt_default_claude_login(const fs::path& data_dir, const ClaudeOAuthAccount& identity,
                                            const std::optional<Json>& oauth_account) {
    const std::string local_id = cca::new_claude_account_local_id();
    const fs::path config_dir = cca::claude_account_config_dir(data_dir, local_id);
    TRY_VOID(cca::check_claude_account_dir(data_dir, config_dir));
    TRY_VOID(cca::create_dir_all_checked(config_dir));
    Json state = Json::object();
    state["oauthAccount"] = oauth_account ? *oauth_account : Json(nullptr);
    state["hasCompletedOnboarding"] = true;
    TRY_VOID(config::write_file_durably(config_dir / ".claude.json", to_json_pretty(state)));
    cca::sync_claude_account_shared_layer(config_dir);
    TRY_VOID(change_claude_accounts(data_dir, [&](StoreFile& store) -> Result<bool> {
        AccountData account;
        account.local_id = local_id;
        account.email = identity.email;
        account.org_name = identity.org_name;
        account.added_at =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        store.accounts[identity.key] = std::move(account);
        return true;
    }));
    core::log::log_target("quvix_lib::services::claude_account")->info("[ClaudeAccount] 已把默认登录收录为账号");
    return config_dir;
}

std::function<Result<fs::path>(const ClaudeOAuthAccount&, const std::optional<Json>&)>
adopt_default_claude_login_callback(fs::path data_dir) {
    return [data_dir = std::move(data_dir)](const ClaudeOAuthAccount& identity, const std::optional<Json>& oauth) {
        return adopt_default_claude_login(data_dir, identity, oauth);
    };
}

Result<void> park_claude_default_login(const ClaudeSigninStore& store, const Json& default_signin,
                                       const std::optional<Json>& default_global_state, const std::string& owner_key,
                                       const ClaudeConfigLocation& owner_location) {
    auto owner_locks = TRY(cca::acquire_claude_oauth_locks(owner_location));
    const auto owner_identity = cca::read_claude_oauth_account(owner_location);
    if (!owner_identity || owner_identity->key != owner_key) {
        if (default_global_state && default_global_state->is_object()) {
            if (auto it = default_global_state->find("oauthAccount"); it != default_global_state->end())
                TRY_VOID(cca::write_claude_json_identity(owner_location.global_state_path(), *it));
        }
    }
    auto write_lock = TRY(cca::acquire_claude_storage_write_lock(owner_location));
    const auto owner_signin = TRY(store.read(owner_location));
    if (owner_signin && cca::claude_oauth_has_refresh_token(*owner_signin) &&
        cca::claude_signin_fingerprint(*owner_signin) != cca::claude_signin_fingerprint(default_signin)) {
        const fs::path slot = cca::prev_sibling_path(owner_location.config_dir);
        TRY_VOID(cca::create_dir_all_checked(slot));
        if (!TRY(write_and_verify(store, ClaudeConfigLocation::in_dir(slot),
                                  cca::claude_signin_keys_only(*owner_signin))))
            return snapshot_error("claude.snapshot.backup_failed");
        switch_log()->warn("[ClaudeAccount] 账号槽位里原有另一份登录，已留作备份");
    }
    if (!TRY(
            write_and_verify(store, owner_location, cca::extract_claude_identity_fields(owner_signin, default_signin))))
        return snapshot_error("claude.snapshot.park_failed");
    return ok();
}

Result<void> finish_claude_account_switch(const ClaudeSnapshotContext& ctx, const Journal& journal,
                                          const Json& target_global_state) {
    if (target_global_state.is_object()) {
        if (auto it = target_global_state.find("oauthAccount"); it != target_global_state.end() && it->is_object()) {
            Json account = *it;
            account["profileFetchedAt"] = ctx.now_ms();
            TRY_VOID(cca::write_claude_json_identity(ctx.default_location.global_state_path(), account));
        }
    }
    const auto slot = ClaudeConfigLocation::in_dir(cca::prev_sibling_path(journal.target_dir));
    if (const auto backup = TRY(ctx.store->read(slot));
        backup && cca::claude_signin_fingerprint(*backup) == journal.target_account)
        TRY_VOID(ctx.store->remove(slot));
    {
        const auto target = ClaudeConfigLocation::in_dir(journal.target_dir);
        auto write_lock = TRY(cca::acquire_claude_storage_write_lock(target));
        if (const auto stored = TRY(ctx.store->read(target));
            stored && cca::claude_signin_fingerprint(*stored) == journal.target_account)
            TRY_VOID(strip_and_verify(*ctx.store, target, *stored));
    }
    TRY_VOID(finish_claude_switch_journal(ctx.data_dir, journal));
    return ok();
}

Result<void> recover_claude_account_switch(const ClaudeSnapshotContext& ctx) {
    const auto state = read_claude_account_snapshot(ctx.data_dir);
    if (!state.journal || state.journal->step == ClaudeSwitchStep::Done) return ok();
    const Journal& journal = *state.journal;
    auto locks = TRY(cca::acquire_claude_oauth_locks(ctx.default_location));
    const auto current = TRY(ctx.store->read(ctx.default_location));
    const auto fingerprint = signin_fingerprint_of(current);

    bool holds_target = fingerprint && *fingerprint == journal.target_account;
    if (!holds_target && journal.step == ClaudeSwitchStep::Committed && journal.target_org && current &&
        cca::claude_organization_uuid(*current) == journal.target_org) {
        const auto identity = cca::read_claude_oauth_account(ctx.default_location);
        const std::optional<std::string> key = identity ? std::optional(identity->key) : std::nullopt;
        holds_target = (key && *key == journal.target) || key == journal.before_owner;
    }

    if (holds_target) {
        std::vector<fs::path> candidates{journal.target_dir};
        if (ctx.resolve_account_dir)
            if (auto resolved = ctx.resolve_account_dir(journal.target)) candidates.push_back(*resolved);
        for (const auto& dir : candidates) {
            const auto profile = cca::read_claude_global_state(ClaudeConfigLocation::in_dir(dir));
            if (!profile) continue;
            const auto identity = cca::read_claude_oauth_account_identity(*profile);
            if (!identity || identity->key != journal.target) continue;
            recover_log()->info("[ClaudeAccount] 补完上次没做完的切换");
            Journal settled = journal;
            settled.target_dir = dir;
            return finish_claude_account_switch(ctx, settled, *profile);
        }
        recover_log()->warn("[ClaudeAccount] 上次切换没做完，读不到目标账号的资料，暂不补完");
        return ok();
    }
    if (fingerprint != journal.before_account)
        recover_log()->warn("[ClaudeAccount] 上次切换没做完，默认登录之后又变了，按现状处理");
    TRY_VOID(clear_claude_switch_journal(ctx.data_dir));
    return ok();
}

Result<void> recover_claude_account_switch_at_startup(const ClaudeSnapshotContext& ctx) {
    std::lock_guard lock(claude_switch_mutex());
    return recover_claude_account_switch(ctx);
}

Result<std::optional<ClaudeSwitchOutcome>> switch_claude_account_snapshot(const ClaudeSnapshotContext& ctx,
                                                                          const std::string& target_key,
                                                                          const fs::path& target_dir,
                                                                          bool owner_guard) {
    using Outcome = std::optional<ClaudeSwitchOutcome>;
    std::lock_guard switch_lock(claude_switch_mutex());
    TRY_VOID(recover_claude_account_switch(ctx));
    const auto started = ctx.monotonic_now();
    const ClaudeConfigLocation target = ClaudeConfigLocation::in_dir(target_dir);
    auto default_locks = TRY(cca::acquire_claude_oauth_locks(ctx.default_location));
    auto target_locks = TRY(cca::acquire_claude_oauth_locks(target));

    const auto default_signin = TRY(ctx.store->read(ctx.default_location));
    const auto default_state = cca::read_claude_global_state(ctx.default_location);
    const auto owner = TRY(cca::identify_claude_snapshot_owner(default_signin, default_state));
    const bool owner_is_target = owner && owner->key == target_key;
    if (!owner_guard && owner_is_target) return Outcome{};
    if (owner_guard && !owner_is_target) return Outcome{};

    const std::int64_t now = ctx.now_ms();
    auto target_signin = TRY(cca::read_usable_claude_credentials(*ctx.store, target, now));
    if (!target_signin)
        target_signin = TRY(cca::read_usable_claude_credentials(
            *ctx.store, ClaudeConfigLocation::in_dir(cca::prev_sibling_path(target_dir)), now));
    if (!target_signin) return snapshot_error("claude.snapshot.target_signed_out");
    const auto target_profile = cca::read_claude_global_state(target);
    if (!target_profile) return snapshot_error("claude.snapshot.target_profile_missing");
    auto target_owner = cca::identify_claude_snapshot_owner(target_signin, target_profile);
    if (!target_owner || !*target_owner || (*target_owner)->key != target_key)
        return snapshot_error("claude.snapshot.target_mismatch");

    Journal journal;
    journal.target = target_key;
    journal.target_dir = target_dir;
    journal.target_org = cca::claude_organization_uuid(*target_signin);
    journal.target_account = cca::claude_signin_fingerprint(*target_signin);
    journal.before_account = signin_fingerprint_of(default_signin);
    if (owner) journal.before_owner = owner->key;
    journal.step = ClaudeSwitchStep::Parked;

    ClaudeSwitchOutcome outcome;
    if (default_signin && owner && owner->key != target_key) {
        std::optional<fs::path> owner_dir =
            ctx.resolve_account_dir ? ctx.resolve_account_dir(owner->key) : std::nullopt;
        if (!owner_dir) {
            std::optional<Json> oauth;
            if (default_state && default_state->is_object())
                if (auto it = default_state->find("oauthAccount"); it != default_state->end()) oauth = *it;
            owner_dir = TRY(ctx.adopt_default_login(*owner, oauth));
        }
        TRY_VOID(park_claude_default_login(*ctx.store, *default_signin, default_state, owner->key,
                                           ClaudeConfigLocation::in_dir(*owner_dir)));
        TRY_VOID(update_claude_login_expiry(ctx.data_dir, owner->key, *default_signin));
        outcome.parked_key = owner->key;
        outcome.parked_dir = *owner_dir;
    }
    reach(ctx, ClaudeSwitchPoint::Parked);

    const auto began = TRY(begin_claude_switch_journal(ctx.data_dir, journal));
    const std::optional<Journal> previous = began.replaced_done;
    reach(ctx, ClaudeSwitchPoint::JournalBegun);

    if (ctx.monotonic_now() - started > std::chrono::seconds(30)) {
        restore_journal(ctx, previous);
        return snapshot_error("claude.snapshot.too_slow");
    }
    const Json to_write = cca::extract_claude_identity_fields(default_signin, *target_signin);
    {
        auto write_lock = cca::acquire_claude_storage_write_lock(ctx.default_location);
        if (!write_lock) {
            restore_journal(ctx, previous);
            return std::unexpected(std::move(write_lock).error());
        }
        auto again = ctx.store->read(ctx.default_location);
        if (!again) {
            restore_journal(ctx, previous);
            return std::unexpected(std::move(again).error());
        }
        if (cca::value_fingerprint(*again) != cca::value_fingerprint(default_signin)) {
            restore_journal(ctx, previous);
            return snapshot_error("claude.snapshot.changed");
        }
        reach(ctx, ClaudeSwitchPoint::Reread);
        TRY_VOID(ctx.store->write(ctx.default_location, to_write));
        reach(ctx, ClaudeSwitchPoint::Written);
        const auto back = TRY(ctx.store->read(ctx.default_location));
        if (cca::value_fingerprint(back) != cca::value_fingerprint(to_write))
            return snapshot_error("claude.snapshot.verify_failed");
        reach(ctx, ClaudeSwitchPoint::ReadBack);
    }
    TRY_VOID(mark_claude_switch_committed(ctx.data_dir));
    reach(ctx, ClaudeSwitchPoint::Committed);
    if (auto finished = finish_claude_account_switch(ctx, journal, *target_profile); !finished)
        switch_log()->warn("[ClaudeAccount] 登录已切换，收尾没做完，稍后补完: {}", finished.error().display());
    reach(ctx, ClaudeSwitchPoint::Finished);
    switch_log()->info("[ClaudeAccount] 已切换 Claude Code 的登录");
    return Outcome{std::move(outcome)};
}

Result<bool> switch_claude_account_snapshot_if_current(const ClaudeSnapshotContext& ctx, const std::string& target_key,
                                                       const fs::path& target_dir) {
    auto outcome = TRY(switch_claude_account_snapshot(ctx, target_key, target_dir, true));
    return outcome.has_value();
}

Result<void> move_claude_login_back_to_account(const ClaudeSnapshotContext& ctx, const std::string& key,
                                               const fs::path& account_dir) {
    std::lock_guard switch_lock(claude_switch_mutex());
    TRY_VOID(recover_claude_account_switch(ctx));
    auto default_locks = TRY(cca::acquire_claude_oauth_locks(ctx.default_location));
    const auto signin = TRY(ctx.store->read(ctx.default_location));
    if (!signin || !cca::claude_oauth_has_refresh_token(*signin)) return ok();
    const auto identity = cca::read_claude_oauth_account(ctx.default_location);
    if (!identity || identity->key != key) return ok();
    const auto default_state = cca::read_claude_global_state(ctx.default_location);
    TRY_VOID(
        park_claude_default_login(*ctx.store, *signin, default_state, key, ClaudeConfigLocation::in_dir(account_dir)));
    {
        auto write_lock = TRY(cca::acquire_claude_storage_write_lock(ctx.default_location));
        const auto again = TRY(ctx.store->read(ctx.default_location));
        if (cca::value_fingerprint(again) != cca::value_fingerprint(signin))
            return snapshot_error("claude.snapshot.changed");
        TRY_VOID(strip_and_verify(*ctx.store, ctx.default_location, *again));
    }
    TRY_VOID(cca::write_claude_json_identity(ctx.default_location.global_state_path(), std::nullopt));
    TRY_VOID(update_claude_login_expiry(ctx.data_dir, key, *signin));
    switch_log()->info("[ClaudeAccount] 已把登录移回账号目录，默认登录恢复为空");
    return ok();
}

} // namespace quvix::clients::claude::signin
