#include "services/provider/usage/script_test.h"

#include <algorithm>

#include "database/dao/providers.h"
#include "records/app_type.h"
#include "services/provider/usage/credentials.h"

namespace quvix::services::provider::usage {

Result<UsageQueryResult> test_usage_script(database::DatabaseHandle& db, const UsageScriptTest& a) {
    const AppType app = TRY(parse_app_type(a.app));
    const database::dao::ProviderList providers = TRY(database::dao::query_providers_of_app(db, app_type_as_str(app)));
    auto it = std::find_if(providers.begin(), providers.end(),
                           [&](const auto& entry) { return entry.first == a.provider_id; });
    if (it == providers.end()) return provider_not_found_error(a.provider_id);
    const UsageCredentials credentials = resolve_usage_script_credentials(app, it->second, a.api_key, a.base_url);
    UsageScriptRequest request;
    request.code = a.script_code;
    request.timeout_secs = a.timeout.value_or(kDefaultUsageScriptTimeoutSecs);
    request.api_key = credentials.api_key;
    request.base_url = credentials.base_url;
    request.access_token = a.access_token;
    request.user_id = a.user_id;
    request.template_type = a.template_type;
    return execute_usage_script(request);
}

} // namespace quvix::services::provider::usage
