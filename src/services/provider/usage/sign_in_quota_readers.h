#pragma once
// The readers of the subscription quota of a client tool's own sign-in, by the identifier a
// client's module names (clients/sign_in_quota.h). Each reader reads its tool's credentials
// and asks the vendor; the quota service looks the reader up instead of knowing the clients.
// The readers of this build are registered before the first lookup; a sign-in service that
// brings a reader of its own registers it when it is assembled.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/usage_result.h"

namespace quvix::services::provider::usage {

using SignInQuotaRead = std::function<std::expected<SubscriptionQuota, std::string>()>;

// Registers `read` under `reader`, in place of one registered there before.
void register_sign_in_quota_reader(std::string reader, SignInQuotaRead read);
// The reader registered under `reader`; none for a name nothing is registered under.
std::optional<SignInQuotaRead> find_sign_in_quota_reader(std::string_view reader);

// Registers a reader for as long as this object lives and then puts back what was registered
// under its name before (nothing, or the earlier reader): a test gives a planted client a
// reader of its own.
class ScopedSignInQuotaReader {
  public:
    ScopedSignInQuotaReader(std::string reader, SignInQuotaRead read);
    ~ScopedSignInQuotaReader();
    ScopedSignInQuotaReader(const ScopedSignInQuotaReader&) = delete;
    ScopedSignInQuotaReader& operator=(const ScopedSignInQuotaReader&) = delete;

  private:
    std::string m_reader;
    std::optional<SignInQuotaRead> m_previous;
};

} // namespace quvix::services::provider::usage
