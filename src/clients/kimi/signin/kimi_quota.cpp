// The coding-plan quota of a signed-in Kimi account, with its membership level.

#include <future>

#include "clients/kimi/paths.h"
#include "clients/kimi/signin/kimi_internal.h"

namespace quvix::clients::kimi::signin {

namespace ck = clients::kimi;
namespace fs = std::filesystem;
using quvix::CredentialStatus;
using quvix::SubscriptionQuota;

namespace {

SubscriptionQuota kimi_quota_failure(CredentialStatus status, std::optional<std::string> message) {
    SubscriptionQuota quota;
    quota.tool = "kimi_oauth";
    quota.credentialStatus = status;
    quota.credentialMessage = std::move(message);
    quota.success = false;
    quota.queriedAt = quvix::now_unix_millis();
    return quota;
}

} // namespace

std::optional<std::string> lookup_kimi_user_level(const KimiOAuthState& state, const std::string& api_base,
                                                  const std::string& access_token, const std::string& device_id) {
    auto read = send_kimi_request(state, kimi_bearer_get(api_base + "/me", access_token, device_id), "", api_base);
    if (!read || read->status != 200) return std::nullopt;
    return optional_kimi_text_field(read->body, "user_level_name");
}

KimiResult<SubscriptionQuota> kimi_oauth_quota(KimiOAuthState& state, const std::string& account_id) {
    const fs::path home = ck::get_kimi_code_home_dir();
    auto device_id = ck::load_kimi_device_id(home);
    if (!device_id) return std::unexpected(device_id.error());
    const fs::path store_path = kimi_account_store_path(state);
    auto config = ck::read_kimi_code_config(home);
    if (!config) return std::unexpected(config.error());
    auto entry = ck::find_kimi_oauth_provider(*config, account_id);
    if (!entry) return kimi_quota_failure(CredentialStatus::NotFound, std::nullopt);
    auto path = ck::resolve_kimi_credentials_path(home, (*entry)["oauth"]);
    if (!path) return std::unexpected(path.error());
    if (auto checked = ck::check_kimi_credentials_target(home, *path); !checked)
        return std::unexpected(checked.error());
    // One read: Kimi Code may rewrite the file at any moment, this call works on this copy.
    auto read = ck::read_kimi_credentials_file(*path);
    if (read.kind == ck::KimiCredentialRead::Kind::Error) return std::unexpected(read.error);
    if (read.kind == ck::KimiCredentialRead::Kind::Missing)
        return kimi_quota_failure(CredentialStatus::NotFound, std::nullopt);
    if (!entry->contains("base_url") || !(*entry)["base_url"].is_string())
        return std::unexpected(std::string("Kimi account has no base URL"));
    const std::string base = (*entry)["base_url"].get<std::string>();
    if (read.kind == ck::KimiCredentialRead::Kind::NoTokens)
        return kimi_quota_failure(CredentialStatus::Expired, "Sign in again");
    const Json& credentials = read.value;
    const auto now = kimi_unix_now(state);
    if (ck::kimi_token_expiring_soon(credentials, now) && !ck::kimi_access_token_valid(credentials, now))
        return kimi_quota_failure(CredentialStatus::RefreshPending, "Use this account once in Kimi Code, then refresh");
    const std::string token = credentials.contains("access_token") && credentials["access_token"].is_string()
                                  ? credentials["access_token"].get<std::string>()
                                  : std::string();

    const auto fingerprint = ck::kimi_token_fingerprint(credentials);
    if (kimi_identity_out_of_date(load_kimi_account_store(store_path), account_id, fingerprint)) {
        if (auto identity = lookup_kimi_account_identity(state, base, token, *device_id)) {
            identity->token = fingerprint;
            (void)record_kimi_account_identity(store_path, account_id, *identity);
        }
    }

    if (!state.options.coding_plan_usage) return std::unexpected(std::string("Kimi quota is not available"));
    auto level = std::async(std::launch::async, [&] { return lookup_kimi_user_level(state, base, token, *device_id); });
    auto usage = state.options.coding_plan_usage(base, token);
    auto level_name = level.get();
    if (!usage) return std::unexpected(usage.error());
    usage->tool = "kimi_oauth";
    if (usage->success) usage->planName = std::move(level_name);
    return std::move(*usage);
}

} // namespace quvix::clients::kimi::signin
