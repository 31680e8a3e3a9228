/*
 * Answers usage queries whose quota belongs to a signed-in account, through a replaceable set of
 * callbacks kept in one process-wide slot. A query copies the set under a short mutex; the Copilot
 * and xAI ways then pick the account bound to the provider or else the default one, and call the
 * vendor under the shared lock of that sign-in area. Copies share the lock objects through their
 * shared_ptr, so queries using the same set meet on the same locks. What comes back is converted
 * to a usage result at the end.
 */
#include "services/provider/usage/quota_sources.h"

#include <mutex>

#include "clients/predicates.h"
#include "clients/registry.h"
#include "core/text/unicode.h"
#include "services/provider/usage/usage_query.h"

namespace quvix::services::provider::usage {

namespace {

AccountQuotaServices quota_sources_stand_ins() {
    AccountQuotaServices s;
    s.copilot_default_account = [] { return default_copilot_account_id(); };
    s.copilot_usage = [](std::string_view account) { return fetch_copilot_usage(account); };
    s.xai_default_account = [] { return default_xai_account_id(); };
    s.xai_access_token = [](std::string_view account) { return get_valid_xai_access_token(account); };
    // The credits of an xAI account are asked of the client whose vendor reads them.
    s.grok_credits = [](std::string_view token, std::string_view tool,
                        std::string_view hint) -> std::expected<SubscriptionQuota, std::string> {
        // The first client that reads "xai_oauth" accounts answers. With none, the quota reads as
        // not found instead of failing the query.
        for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::sign_in_quota))
            if (module->sign_in_quota()->account_quota_auth_provider() == "xai_oauth")
                return module->sign_in_quota()->read_account_quota(token, tool, hint);
        return new_subscription_quota_not_found(std::string(tool));
    };
    s.subscription_quota = [](std::string_view tool) { return fetch_subscription_quota(tool); };
    // Antigravity reads its own sign-in until its account manager is up (subscription_quota.cpp).
    return s;
}

// Guards the slot below, whose reference may be used only while this mutex is held.
std::mutex& quota_sources_mutex() {
    static std::mutex m;
    return m;
}

// Created once, so that the stand-ins' locks are the same for every query.
std::optional<AccountQuotaServices>& quota_sources_slot() {
    static std::optional<AccountQuotaServices> slot = quota_sources_stand_ins();
    return slot;
}

// A provider without metadata counts as having no bound account, which sends the caller on to the
// default one.
std::optional<std::string> quota_sources_bound_account(const Provider* provider, std::string_view auth_provider) {
    if (!provider || !provider->meta) return std::nullopt;
    return ::quvix::clients::resolve_bound_account_id(*provider->meta, auth_provider);
}

} // namespace

AccountQuotaServices account_quota_services() {
    std::lock_guard lock(quota_sources_mutex());
    // Returned by value, so the mutex is free again before any network request and a later
    // replacement cannot pull the callbacks from under a running query.
    return *quota_sources_slot();
}

void set_account_quota_services(std::optional<AccountQuotaServices> services) {
    std::lock_guard lock(quota_sources_mutex());
    quota_sources_slot() = services ? std::move(services) : quota_sources_stand_ins();
}

std::expected<UsageQueryResult, std::string> query_copilot_quota(const Provider* provider) {
    // Declared before the lock taken below: locals are destroyed in reverse order, so the copy
    // keeps the mutex alive until it has been unlocked.
    const AccountQuotaServices services = account_quota_services();
    std::optional<std::string> account = quota_sources_bound_account(provider, "github_copilot");
    // Taken before the default account is looked up, so that no account operation can come between
    // choosing the account and using it.
    std::shared_lock signed_in(*services.copilot_lock); // until the vendor has answered
    if (!account) account = services.copilot_default_account();
    if (!account) return std::unexpected(std::string("Failed to fetch Copilot usage: GitHub 令牌无效或已过期"));
    auto usage = services.copilot_usage(*account);
    if (!usage) return std::unexpected("Failed to fetch Copilot usage: " + usage.error());
    return copilot_usage_to_result(*usage);
}

std::expected<UsageQueryResult, std::string> query_official_subscription_quota(AppType app, const Provider* provider,
                                                                               const UsageScript* script) {
    // A switched-off query asks nothing and takes no lock; it fails, so that the caller neither
    // announces it nor replaces the provider's last cached answer with it.
    if (!script || !script->enabled) return std::unexpected(std::string("Usage query is disabled"));
    const AccountQuotaServices services = account_quota_services();
    // A missing provider also goes this way, so `provider` is not null after this block.
    if (!provider || !::quvix::clients::is_xai_oauth_provider(*provider)) {
        auto quota = services.subscription_quota(app_type_as_str(app));
        if (!quota) return std::unexpected("Failed to query subscription quota: " + quota.error());
        return subscription_quota_to_usage_result(*quota);
    }
    std::optional<std::string> account;
    if (auto bound = quota_sources_bound_account(provider, "xai_oauth")) {
        // A bound id of nothing but blanks counts as unbound and leads to the default account.
        std::string trimmed(core::text::trim_white_space(*bound));
        if (!trimmed.empty()) account = std::move(trimmed);
    }
    std::shared_lock signed_in(*services.xai_lock); // until the answer is built
    if (!account) account = services.xai_default_account();
    SubscriptionQuota quota;
    // A missing account or token still gives a result, with the credential trouble inside the
    // quota. Only a failed credits request leaves as an error, with its text unchanged.
    if (!account) {
        quota = new_subscription_quota_not_found("xai_oauth");
    } else if (auto token = services.xai_access_token(*account); !token) {
        quota = new_subscription_quota_error("xai_oauth", CredentialStatus::Expired,
                                             "xAI OAuth token unavailable: " + token.error());
    } else {
        auto credits = services.grok_credits(*token, "xai_oauth", "Please re-login via quvix.");
        if (!credits) return std::unexpected(credits.error());
        quota = std::move(*credits);
    }
    return subscription_quota_to_usage_result(quota);
}

} // namespace quvix::services::provider::usage
