#pragma once
// The subscription quota of a client tool's own sign-in on this computer. The module reads it
// itself: its tool's credentials are read and judged and the vendor is asked, so the quota
// service keeps no list of clients and no vendor code. A module hands this out through
// ClientModule::sign_in_quota(); a client without one has no subscription the application can
// read.

#include <expected>
#include <string>
#include <string_view>

#include "records/quota_answer.h"
#include "records/usage_result.h"

namespace quvix::clients {

class SignInQuota {
  public:
    virtual ~SignInQuota() = default;

    // The quota of the tool's own sign-in. Credential problems are quotas that say what is
    // wrong; only a vendor that cannot be reached or read gives an error text.
    virtual std::expected<SubscriptionQuota, std::string> read_sign_in_quota() const = 0;

    // The auth provider ("xai_oauth") whose accounts, signed in here rather than in the tool,
    // this client's vendor answers a quota for by access token; empty for a client without.
    virtual std::string_view account_quota_auth_provider() const { return {}; }
    // That quota for the account behind `access_token`; `tool` names the quota and
    // `relogin_hint` ends the message of a refused token.
    virtual std::expected<SubscriptionQuota, std::string>
    read_account_quota(std::string_view access_token, std::string_view tool, std::string_view relogin_hint) const {
        (void)access_token;
        (void)relogin_hint;
        return new_subscription_quota_not_found(std::string(tool));
    }
};

// The quota readers of a client as data: the tool's own sign-in, and the auth provider whose
// accounts its vendor answers for by token with their reader (both empty for a client without).
struct SignInQuotaRecord {
    std::expected<SubscriptionQuota, std::string> (*read)() = nullptr;
    std::string_view account_auth_provider = {};
    std::expected<SubscriptionQuota, std::string> (*read_account)(std::string_view access_token, std::string_view tool,
                                                                  std::string_view relogin_hint) = nullptr;
};

// The quota readers a client's record names.
class SignInQuotaRows final : public SignInQuota {
  public:
    explicit SignInQuotaRows(const SignInQuotaRecord& record) : m_record(record) {}
    std::expected<SubscriptionQuota, std::string> read_sign_in_quota() const override { return m_record.read(); }
    std::string_view account_quota_auth_provider() const override { return m_record.account_auth_provider; }
    std::expected<SubscriptionQuota, std::string> read_account_quota(std::string_view access_token,
                                                                     std::string_view tool,
                                                                     std::string_view relogin_hint) const override {
        if (!m_record.read_account) return SignInQuota::read_account_quota(access_token, tool, relogin_hint);
        return m_record.read_account(access_token, tool, relogin_hint);
    }

  private:
    const SignInQuotaRecord& m_record;
};

} // namespace quvix::clients
