#pragma once
// What the universal provider service needs from neighbouring areas: the live rewrite of
// an app's current provider, the MCP synchronisation of an app, and the identity of the
// built-in managed key provider. Each is one function here so the service reads as its
// rules do; where the area behind it is not built yet, the function answers a clear error
// rather than pretending to have done the work.

#include <string>

#include "app_type.h"
#include "result.h"
#include "store/app_state.h"

namespace quvix::services::provider {

// Rewrites the live files of a switch app (claude, claude-desktop, codex, gemini,
// grokbuild, agy) from its current provider; true when there was one to write.
Result<bool> reapply_current_switch_provider_live(const store::AppState& state, AppType app);
// Writes every managed provider of an additive app into its client file.
Result<void> reapply_additive_provider_live(const store::AppState& state, AppType app);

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
