#include "clients/claude/accounts/signin_files.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "network/hmac.h"
#include "platform/fs.h"

namespace quvix::clients::claude::accounts {
namespace fs = std::filesystem;
namespace {

struct SnapshotErrorText {
    std::string_view key;
    std::string_view zh;
    std::string_view en;
};

constexpr SnapshotErrorText kSnapshotErrors[] = {
    {"claude.snapshot.unreadable", "Claude Code 的登录信息格式无法识别，没有做任何改动",
     "Claude Code's sign-in data has an unrecognized format. Nothing was changed."},
    {"claude.snapshot.owner_unknown",
     "认不出 Claude Code 现在登录的是哪个账号（登录资料不完整或不一致），没有切换。运行一次 claude 让它补全资料后再试",
     "Can't tell which account Claude Code is signed in to right now (its profile is missing or inconsistent), so "
     "nothing was switched. Run claude once so it can fill in the profile, then try again."},
    {"claude.snapshot.target_signed_out", "这个 Claude 账号的登录已失效或已过期，请在授权中心重新登录后再切换",
     "This Claude account is signed out or its sign-in has expired. Sign in again in the Auth Center, then switch."},
    {"claude.snapshot.target_profile_missing", "读不到这个 Claude 账号的资料，请在授权中心重新登录",
     "This Claude account's profile could not be read. Sign in again in the Auth Center."},
    {"claude.snapshot.target_mismatch",
     "这个账号的目录里现在登录的不是它（可能在它的终端里登录了别的账号），没有切换。请在授权中心重新登录这个账号",
     "This account's folder is now signed in to a different account (maybe someone signed in to another account in "
     "its terminal), so nothing was switched. Sign in to this account again in the Auth Center."},
    {"claude.snapshot.backup_failed", "备份账号原有的 Claude 登录失败，没有切换",
     "Backing up the account's existing Claude sign-in failed, so nothing was switched."},
    {"claude.snapshot.park_failed", "保存原来的 Claude 登录失败，没有切换",
     "Saving the previous Claude sign-in failed, so nothing was switched."},
    {"claude.snapshot.too_slow", "等待 Claude Code 的锁或钥匙串太久，切换已取消，请再试一次",
     "Waiting for Claude Code's locks or the keychain took too long, so the switch was canceled. Try again."},
    {"claude.snapshot.changed", "Claude Code 刚刚改动了登录信息，切换已取消，请再试一次",
     "Claude Code just changed its sign-in data, so the switch was canceled. Try again."},
    {"claude.snapshot.verify_failed", "写入 Claude Code 的登录后读回不一致，请重试",
     "The Claude Code sign-in read back differently after writing. Try again."},
    {"claude.snapshot.lock_busy", "Claude Code 正在使用登录信息（刷新或登录中），请稍后再切换",
     "Claude Code is using its sign-in right now (refreshing or signing in). Try switching again in a moment."},
};

// The per-account caches Claude Code keeps in its global state: stale once the identity changes.
constexpr std::string_view kPerAccountCacheKeys[] = {"additionalModelOptionsCache",
                                                     "additionalModelOptionsAnsweredAt",
                                                     "additionalModelCostsCache",
                                                     "modelAccessCache",
                                                     "orgModelDefaultCache",
                                                     "cachedArtifactRoster",
                                                     "artifactRosterDenied",
                                                     "lastSeenOrgDefaultUpdatedAt",
                                                     "clientDataCache",
                                                     "clientDataCacheSlots",
                                                     "autoCompactWindowsCache",
                                                     "cachedUsageUtilization",
                                                     "metricsStatusCache",
                                                     "metricsStatusCacheByPrincipal",
                                                     "githubWebConnectionStatusCache",
                                                     "unusedLimitResetStatusCache",
                                                     "startupPrefetchedAt",
                                                     "cachedExtraUsageDisabledReason",
                                                     "penguinModeOrgEnabled"};

bool is_signin_key(std::string_view key) {
    for (auto k : kClaudeSigninKeys)
        if (k == key) return true;
    return false;
}

bool only_json_blanks(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
    return true;
}

std::optional<std::string> trimmed_string(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string text(core::text::trim_white_space(it->get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    return text;
}

std::int64_t saturating_truncate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

} // namespace

AppError claude_snapshot_error(std::string_view key) {
    for (const auto& e : kSnapshotErrors)
        if (e.key == key) return AppError::localized(e.key, e.zh, e.en);
    return AppError::message(std::string(key));
}

Result<std::optional<Json>> ClaudeFileSigninStore::read(const ClaudeConfigLocation& location) const {
    auto text = TRY(config::read_file_if_exists_bounded(location.credentials_path(), kMaxClaudeSigninBytes));
    if (!text || only_json_blanks(*text)) return std::optional<Json>{};
    auto parsed = parse_json(*text);
    if (!parsed) return claude_snapshot_error("claude.snapshot.unreadable");
    return std::optional<Json>(std::move(*parsed));
}

Result<void> ClaudeFileSigninStore::write(const ClaudeConfigLocation& location, const Json& value) const {
    std::error_code ec;
    fs::create_directories(location.config_dir, ec);
    if (ec) return app_error_io(location.config_dir, IoError::from_error_code(ec));
    return config::write_file_durably(location.credentials_path(), to_json_compact(value),
                                      config::FileAccess::owner_only);
}

Result<void> ClaudeFileSigninStore::remove(const ClaudeConfigLocation& location) const {
    const fs::path path = location.credentials_path();
    std::error_code ec;
    if (platform::entry_status(path, ec).type() == fs::file_type::not_found) return ok();
    if (!fs::remove(path, ec) && ec) return app_error_io(path, IoError::from_error_code(ec));
    // The removal must be as durable as the write it pairs with.
    (void)platform::sync_dir(path.parent_path());
    return ok();
}

bool claude_oauth_has_refresh_token(const Json& signin) {
    if (!signin.is_object()) return false;
    auto oauth = signin.find("claudeAiOauth");
    if (oauth == signin.end() || !oauth->is_object()) return false;
    auto token = oauth->find("refreshToken");
    return token != oauth->end() && token->is_string() && !token->get_ref<const std::string&>().empty();
}

std::optional<std::int64_t> claude_refresh_token_expiry_ms(const Json& signin) {
    if (!signin.is_object()) return std::nullopt;
    auto oauth = signin.find("claudeAiOauth");
    if (oauth == signin.end() || !oauth->is_object()) return std::nullopt;
    auto at = oauth->find("refreshTokenExpiresAt");
    if (at == oauth->end() || !at->is_number()) return std::nullopt;
    std::int64_t value = 0;
    if (at->is_number_integer()) {
        if (at->is_number_unsigned()) {
            const auto u = at->get<std::uint64_t>();
            value = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                        ? std::numeric_limits<std::int64_t>::max()
                        : static_cast<std::int64_t>(u);
        } else {
            value = at->get<std::int64_t>();
        }
    } else {
        value = saturating_truncate(at->get<double>());
    }
    if (value < 100000000000LL) {
        constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
        constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1000;
        if (value > kMax) return std::numeric_limits<std::int64_t>::max();
        if (value < kMin) return std::numeric_limits<std::int64_t>::min();
        return value * 1000;
    }
    return value;
}

bool claude_signin_usable(const Json& signin, std::int64_t now_ms) {
    if (!claude_oauth_has_refresh_token(signin)) return false;
    const auto expiry = claude_refresh_token_expiry_ms(signin);
    return !expiry || *expiry > now_ms;
}

std::optional<std::string> claude_organization_uuid(const Json& signin) {
    if (!signin.is_object()) return std::nullopt;
    auto it = signin.find("organizationUuid");
    if (it == signin.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string build_json_value_fingerprint(const Json& value) { return network::sha256_hex(to_json_compact(value)); }

std::optional<std::string> value_fingerprint(const std::optional<Json>& value) {
    if (!value) return std::nullopt;
    return build_json_value_fingerprint(*value);
}

Json claude_signin_keys_only(const Json& signin) {
    Json out = Json::object();
    if (!signin.is_object()) return out;
    for (auto key : kClaudeSigninKeys)
        if (auto it = signin.find(key); it != signin.end()) out[std::string(key)] = *it;
    return out;
}

std::string claude_signin_fingerprint(const Json& signin) {
    return build_json_value_fingerprint(claude_signin_keys_only(signin));
}

Json extract_claude_identity_fields(const std::optional<Json>& base, const Json& source) {
    Json out = Json::object();
    if (base && base->is_object())
        for (auto it = base->begin(); it != base->end(); ++it)
            if (!is_signin_key(it.key())) out[it.key()] = it.value();
    const Json keys = claude_signin_keys_only(source);
    for (auto it = keys.begin(); it != keys.end(); ++it) out[it.key()] = it.value();
    return out;
}

Result<std::optional<Json>> read_usable_claude_credentials(const ClaudeSigninStore& store,
                                                           const ClaudeConfigLocation& location, std::int64_t now_ms) {
    auto value = TRY(store.read(location));
    if (!value || !claude_signin_usable(*value, now_ms)) return std::optional<Json>{};
    return value;
}

Result<void> strip_claude_signin(const ClaudeSigninStore& store, const ClaudeConfigLocation& location,
                                 const Json& stored) {
    Json rest = Json::object();
    if (stored.is_object())
        for (auto it = stored.begin(); it != stored.end(); ++it)
            if (!is_signin_key(it.key())) rest[it.key()] = it.value();
    if (rest.empty()) return store.remove(location);
    return store.write(location, rest);
}

std::optional<ClaudeOAuthAccount> read_claude_oauth_account_identity(const Json& global_state) {
    if (!global_state.is_object()) return std::nullopt;
    auto account = global_state.find("oauthAccount");
    if (account == global_state.end() || !account->is_object()) return std::nullopt;
    auto uuid = trimmed_string(*account, "accountUuid");
    if (!uuid) return std::nullopt;
    ClaudeOAuthAccount out;
    out.key = *uuid + ":" + trimmed_string(*account, "organizationUuid").value_or("");
    out.email = trimmed_string(*account, "emailAddress");
    out.org_name = trimmed_string(*account, "organizationName");
    return out;
}

std::optional<Json> read_json_value_file(const fs::path& path) {
    auto text = config::read_file_if_exists_bounded(path);
    if (!text || !*text) return std::nullopt;
    auto parsed = parse_json(**text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<Json> read_claude_global_state(const ClaudeConfigLocation& location) {
    return read_json_value_file(location.global_state_path());
}

std::optional<ClaudeOAuthAccount> read_claude_oauth_account(const ClaudeConfigLocation& location) {
    auto state = read_claude_global_state(location);
    if (!state) return std::nullopt;
    return read_claude_oauth_account_identity(*state);
}

std::optional<ClaudeOAuthAccount> read_claude_oauth_account_in_dir(const fs::path& dir) {
    auto state = read_json_value_file(dir / ".claude.json");
    if (!state) return std::nullopt;
    return read_claude_oauth_account_identity(*state);
}

Result<std::optional<ClaudeOAuthAccount>> identify_claude_snapshot_owner(const std::optional<Json>& signin,
                                                                         const std::optional<Json>& global_state) {
    if (!signin || !claude_oauth_has_refresh_token(*signin)) return std::optional<ClaudeOAuthAccount>{};
    std::optional<ClaudeOAuthAccount> identity;
    if (global_state) identity = read_claude_oauth_account_identity(*global_state);
    if (!identity) return claude_snapshot_error("claude.snapshot.owner_unknown");
    // Both organisations as written, compared exactly: a profile naming another organisation
    // than the sign-in is not that sign-in's owner.
    std::optional<std::string> profile_org;
    if (auto account = global_state->find("oauthAccount"); account != global_state->end())
        if (auto org = account->find("organizationUuid"); org != account->end() && org->is_string())
            profile_org = org->get<std::string>();
    const auto signin_org = claude_organization_uuid(*signin);
    if (profile_org && signin_org && *profile_org != *signin_org)
        return claude_snapshot_error("claude.snapshot.owner_unknown");
    return identity;
}

Result<void> write_claude_json_identity(const fs::path& global_state_path, const std::optional<Json>& oauth_account) {
    fs::path lock_path = global_state_path;
    lock_path += ".lock";
    auto guard = TRY(acquire_claude_lock_dir(lock_path, kGlobalStateLockOptions));
    auto text = TRY(config::read_file_if_exists_bounded(global_state_path));
    auto parsed = parse_json(text ? *text : std::string("{}"));
    if (!parsed || !parsed->is_object())
        return AppError::config(core::text::path_to_text(global_state_path) + " 不是 JSON 对象，没有改动");
    Json state = std::move(*parsed);
    if (oauth_account)
        state["oauthAccount"] = *oauth_account;
    else
        state.erase("oauthAccount");
    for (auto key : kPerAccountCacheKeys) state.erase(std::string(key));
    state["hasCompletedOnboarding"] = true;
    return config::write_file_durably(global_state_path, to_json_pretty(state), config::FileAccess::keep);
}

} // namespace quvix::clients::claude::accounts
