#pragma once
// The usage script being edited, run once against a stored provider from the editor's test
// button: nothing is stored and no event is sent.

#include <cstdint>
#include <optional>
#include <string>

#include "database/database.h"
#include "services/provider/usage/script_runner.h"
#include "services/provider/usage/usage_query.h"

namespace quvix::services::provider::usage {

struct UsageScriptTest {
    std::string provider_id;
    std::string app;
    std::string script_code;
    std::optional<std::uint64_t> timeout;
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;
    std::optional<std::string> access_token;
    std::optional<std::string> user_id;
    std::optional<std::string> template_type;
};

// Runs the script with the provider's credentials (the test's own key and URL first).
Result<UsageQueryResult> test_usage_script(database::DatabaseHandle& db, const UsageScriptTest& a);

} // namespace quvix::services::provider::usage
