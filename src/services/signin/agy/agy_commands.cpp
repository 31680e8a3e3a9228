#include "services/signin/agy/agy_commands.h"

#include "services/provider/usage/agy_probe.h"

namespace quvix::services::signin::agy {

std::expected<quvix::SubscriptionQuota, std::string> query_agy_quota(const AgyAccountState*, const std::string&) {
    // The macOS branch (the client's sign-in read from its credential store, refreshed at
    // Google) is not part of this build; every platform asks the command-line client.
    return provider::usage::query_agy_quota_via_cli();
}

bool agy_account_is_running() { return false; }

} // namespace quvix::services::signin::agy
