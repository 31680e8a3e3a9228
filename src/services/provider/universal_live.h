#pragma once
// What the universal provider service needs from a neighbouring area: the identity of the
// built-in managed key provider. Where the area behind it is not built yet, the function
// answers a clear error rather than pretending to have done the work.

#include <string>

#include "app/app_state.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::provider {

struct BuiltinTollgateIdentity {
    std::string name;
    std::string base_url;
    std::string website_url;
};
// The maker service's API base URL that the `quvixEndpoint` setting selects.
std::string current_quvix_api_base_url();
// Name, endpoint and site of the built-in managed key provider.
Result<BuiltinTollgateIdentity> builtin_tollgate_identity();

} // namespace quvix::services::provider
