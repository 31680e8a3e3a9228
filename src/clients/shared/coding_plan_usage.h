#pragma once
// The coding-plan usage behind a signed-in account's token. The provider usage service reads
// the vendors' coding plans; a client's sign-in, which lives below it, reaches that reader
// through this state, which set-up registers before the sign-in states.

#include <expected>
#include <functional>
#include <string>

#include "records/usage_result.h"

namespace quvix::clients::shared {

struct AccountCodingPlanUsage {
    // `api_base` + the vendor's usage path with `access_token` as bearer; a refusal or an
    // unreadable reply is a quota with its error, a transport failure the error's text.
    using Query = std::function<std::expected<SubscriptionQuota, std::string>(const std::string& api_base,
                                                                              const std::string& access_token)>;
    Query kimi;
};

} // namespace quvix::clients::shared
