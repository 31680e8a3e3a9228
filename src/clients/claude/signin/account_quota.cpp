/*
 * Answers how much of its quota a Claude account has used, once for the page and once for callers
 * that bring their own sources. The page path finds where the account's sign-in lives, reads plan
 * and credentials from the same text, asks for the usage with the token, and falls back to usage
 * cached by Claude Code when the sign-in reads as expired or awaiting refresh. Its result goes
 * into the shared usage cache before it is returned. The second path has the same fallback but
 * works only through the two callbacks in ClaudeAccountQuotaSources and does not touch the usage
 * cache itself.
 */
#include "clients/claude/signin/account_quota.h"

#include <chrono>

#include "app/app_state.h"
#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/account_usage.h"
#include "clients/claude/accounts/cc_locks.h"
#include "clients/claude/accounts/signin_files.h"
#include "clients/claude/cached_usage.h"
#include "clients/claude/oauth_credentials.h"
#include "clients/claude/signin/account_store.h"
#include "clients/claude/signin/snapshot_state.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "records/quota_answer.h"

namespace quvix::clients::claude::signin {
namespace fs = std::filesystem;
namespace cca = clients::claude::accounts;
using cca::ClaudeConfigLocation;
namespace {

// A place to read the sign-in from, plus which kind of place it is. The flag later decides how
// cached usage is obtained: from the home's global state for the default location, or by a probe
// in the account's own folder.
struct ClaudeQuotaSource {
    ClaudeConfigLocation location;
    bool is_default = false;
};

// The default location when Claude Code is signed in there as this account, else the
// account's own folder; none for an account that is not stored.
std::optional<ClaudeQuotaSource> claude_quota_source(const fs::path& data_dir, const std::string& key) {
    const auto home = config::resolve_home_dir();
    const ClaudeConfigLocation default_location{home / ".claude", home / ".claude.json", true};
    // Two checks must both name this account: the identity recorded in the default location, then
    // the owner worked out from the sign-in actually stored there. The first spares reading the
    // sign-in for other accounts. If a step fails or names another account, the search goes on to
    // the account's own folder instead of reporting an error.
    if (const auto identity = cca::read_claude_oauth_account(default_location); identity && identity->key == key) {
        static const cca::ClaudeFileSigninStore store;
        auto signin = store.read(default_location);
        if (signin) {
            auto owner = cca::identify_claude_snapshot_owner(*signin, cca::read_claude_global_state(default_location));
            if (owner && *owner && (*owner)->key == key) return ClaudeQuotaSource{default_location, true};
        }
    }
    if (auto dir = cca::resolve_claude_account_config_dir(data_dir, key))
        return ClaudeQuotaSource{ClaudeConfigLocation::in_dir(*dir), false};
    return std::nullopt;
}

ClaudePlanInfo claude_plan_of(const Json& signin) {
    const ClaudeSubscriptionInfo info = read_claude_subscription_info(signin);
    return ClaudePlanInfo{info.subscription_type, info.rate_limit_tier};
}

// A probe that ran in the account's own folder may have had Claude Code renew the sign-in
// there; without recording the new expiry the account keeps reading as expired. The default
// sign-in's expiry is recorded by the account switch, which owns that location.
void record_claude_account_expiry_after_probe(const fs::path& data_dir, const std::string& key,
                                              const fs::path& managed_dir) {
    const auto home = config::resolve_home_dir();
    const ClaudeConfigLocation default_location{home / ".claude", home / ".claude.json", true};
    // While the default location names this account, its expiry is left alone here, so the two
    // writers do not compete over one record.
    if (const auto identity = cca::read_claude_oauth_account(default_location); identity && identity->key == key)
        return;
    static const cca::ClaudeFileSigninStore store;
    auto signin = store.read(ClaudeConfigLocation::in_dir(managed_dir));
    // Two separate cases end here: the read failed, or it worked and found no sign-in. Neither
    // gives an expiry to record, so the stored one stays as it is.
    if (!signin || !*signin) return;
    (void)update_claude_login_expiry(data_dir, key, **signin);
}

// The account's own sign-in asked for its usage. A token read as expired is still tried, and
// then whatever the usage request answers is the answer.
std::expected<SubscriptionQuota, std::string> claude_account_credential_quota(const ClaudeCredentials& credentials) {
    switch (credentials.status) {
    case CredentialStatus::NotFound:
        return new_subscription_quota_not_found("claude");
    case CredentialStatus::ParseError:
        return new_subscription_quota_error("claude", CredentialStatus::ParseError,
                                            credentials.message.value_or("Failed to parse credentials"));
    case CredentialStatus::Valid:
    case CredentialStatus::Expired:
    case CredentialStatus::RefreshPending:
        break;
    }
    // A token is tried whatever the status among the three that reach this line; the status
    // matters only when there is no token to send.
    if (credentials.token) return fetch_claude_oauth_usage(*credentials.token);
    // Valid credentials without a token are reported as Expired, because the caller turns to
    // cached usage only for Expired and RefreshPending. Left as Valid, such an account would get a
    // plain error and its cached usage would never be looked up.
    const CredentialStatus status =
        credentials.status == CredentialStatus::Valid ? CredentialStatus::Expired : credentials.status;
    return new_subscription_quota_error("claude", status, credentials.message.value_or("OAuth token has expired"));
}

} // namespace

std::expected<Json, std::string> get_claude_account_quota(const app::AppState& state, std::string_view account_id) {
    // The trimmed key is used for the lookup, the profile update and the cache entry alike, so "
    // abc " and "abc" share one entry.
    const std::string key(core::text::trim_white_space(account_id));
    // A not-found answer replaces what the cache held too: the tray must not go on showing the
    // quota of an account removed or signed out since.
    const auto not_found = [&] {
        const SubscriptionQuota quota = new_subscription_quota_not_found("claude");
        if (state.usage_cache) state.usage_cache->store_claude_account_quota(key, quota);
        return quvix::to_json(quota);
    };
    const fs::path data_dir = config::resolve_app_config_dir();
    const auto source = claude_quota_source(data_dir, key);
    if (!source) return not_found();

    // A file that cannot be read is an error and leaves the cached quota untouched, while an
    // absent or blank file means signed out and replaces it through not_found.
    const auto text =
        config::read_file_if_exists_bounded(source->location.credentials_path(), cca::kMaxClaudeSigninBytes);
    if (!text) return std::unexpected(text.error().display());
    if (!*text || core::text::is_blank(**text)) return not_found();
    const auto parsed = parse_json(**text);
    if (!parsed || !parsed->is_object())
        return std::unexpected(cca::claude_snapshot_error("claude.snapshot.unreadable").display());
    const ClaudePlanInfo plan = claude_plan_of(*parsed);
    // The stored profile is updated only when the sign-in names a subscription type, so a sign-in
    // without one does not overwrite a plan learned earlier.
    if (plan.subscription_type) update_claude_account_profile(data_dir, key, plan);

    ClaudeAccountQuotaSources sources;
    // Credentials are parsed from the text already read, not from a second read, so plan and token
    // belong to the same sign-in even if the file changes meanwhile.
    const std::string credentials_text = **text;
    sources.credentials =
        [credentials_text](std::string_view) -> std::expected<std::optional<ClaudeCredentials>, std::string> {
        // The time is whole seconds since the epoch, rounded down and never negative: 1000.9
        // seconds becomes 1000, and a clock set before 1970 gives 0.
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch();
        return parse_claude_credentials(credentials_text, std::max<std::int64_t>(now.count(), 0));
    };
    if (!source->is_default) {
        sources.cached_usage = [data_dir](std::string_view account) -> std::optional<ClaudeUsageSnapshot> {
            const std::string account_key(account);
            auto probe = cca::probe_and_read_claude_account_usage(data_dir, account_key);
            // The expiry is recorded before the usage is checked, since the probe may have renewed
            // the sign-in even when it brought back no usage.
            if (probe.probed_dir) record_claude_account_expiry_after_probe(data_dir, account_key, *probe.probed_dir);
            if (!probe.usage) return std::nullopt;
            return ClaudeUsageSnapshot{std::move(probe.usage->utilization), probe.usage->fetched_at_ms};
        };
    } else {
        // Claude Code keeps the usage of its default sign-in in the home's global state.
        sources.cached_usage = [](std::string_view) -> std::optional<ClaudeUsageSnapshot> {
            auto cached = read_cached_claude_usage();
            if (!cached) return std::nullopt;
            return ClaudeUsageSnapshot{std::move(cached->utilization), cached->fetched_at_ms};
        };
    }
    auto credentials = sources.credentials(key);
    if (!credentials) return std::unexpected(credentials.error());
    auto quota = *credentials
                     ? claude_account_credential_quota(**credentials)
                     : std::expected<SubscriptionQuota, std::string>(new_subscription_quota_not_found("claude"));
    // An error returns before the cache is written, so the last stored quota of this account stays
    // in place.
    if (!quota) return std::unexpected(quota.error());
    // Calling cached_usage can start a probe, so it happens only in these two failed states; a
    // successful answer or another kind of failure never pays for it.
    if (!quota->success && (quota->credentialStatus == CredentialStatus::Expired ||
                            quota->credentialStatus == CredentialStatus::RefreshPending))
        quota = apply_cached_claude_usage(std::move(*quota), sources.cached_usage(key), now_unix_millis());
    // Stored after the fallback, so the tray and the page get the same figures.
    if (state.usage_cache) state.usage_cache->store_claude_account_quota(key, *quota);
    std::optional<quvix::ClaudeAccountPlan> known_plan;
    if (plan.subscription_type) known_plan = quvix::ClaudeAccountPlan{plan.subscription_type, plan.rate_limit_tier};
    return claude_account_quota_json(*quota, known_plan);
}

// The callbacks capture nothing and resolve the data directory on each call, so the returned
// object holds no references and can be kept for as long as needed.
ClaudeAccountQuotaSources saved_claude_account_quota_sources() {
    ClaudeAccountQuotaSources sources;
    sources.credentials = [](std::string_view key) -> std::expected<std::optional<ClaudeCredentials>, std::string> {
        auto text = cca::read_claude_account_credentials_text(config::resolve_app_config_dir(), key);
        if (!text) return std::unexpected(text.error().display());
        if (!*text) return std::optional<ClaudeCredentials>();
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch();
        return parse_claude_credentials(**text, std::max<std::int64_t>(now.count(), 0));
    };
    sources.cached_usage = [](std::string_view key) -> std::optional<ClaudeUsageSnapshot> {
        auto probe = cca::probe_and_read_claude_account_usage(config::resolve_app_config_dir(), key);
        if (!probe.usage) return std::nullopt;
        return ClaudeUsageSnapshot{std::move(probe.usage->utilization), probe.usage->fetched_at_ms};
    };
    return sources;
}

std::expected<SubscriptionQuota, std::string> query_claude_account_quota(const ClaudeAccountQuotaSources& sources,
                                                                         std::string_view key) {
    // Only the view is narrowed; it still points into the caller's text, which has to outlive this
    // call.
    key = core::text::trim_white_space(key);
    auto credentials = sources.credentials(key);
    if (!credentials) return std::unexpected(credentials.error());
    if (!*credentials) return new_subscription_quota_not_found("claude");
    auto answer = query_claude_subscription_quota(**credentials);
    // Returned unchanged are a request that failed outright, a success and, just below, a failure
    // unrelated to expiry. Only an expired or refresh-pending sign-in goes on to the cached usage.
    if (!answer || answer->success) return answer;
    if (answer->credentialStatus != CredentialStatus::Expired &&
        answer->credentialStatus != CredentialStatus::RefreshPending)
        return answer;
    // cached_usage may be left unset, which counts as having no cached usage. The credentials
    // callback has no such check and must be set.
    auto cached = sources.cached_usage ? sources.cached_usage(key) : std::nullopt;
    return apply_cached_claude_usage(std::move(*answer), cached, now_unix_millis());
}

} // namespace quvix::clients::claude::signin
