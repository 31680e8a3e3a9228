#pragma once
// Where the rest of the application reaches the Copilot and xAI sign-ins without holding
// their managed states: the provider usage and quota queries, and the stream check's
// Copilot API base. Start-up installs the states once they exist.

#include <memory>
#include <string>

#include "core/codec/json.h"
#include "services/signin/copilot_xai.h"

namespace quvix::services::signin::copilot {

// Points the quota sources (services/provider/usage) and the stream check at the managers.
// Either state may be null: its sign-in then keeps the stand-ins' answers.
void install_signin_hooks(std::shared_ptr<CopilotAuthState> copilot, std::shared_ptr<XaiOAuthState> xai);

// The Copilot API base for a provider's stream check: the account the provider binds, else
// the default account, else the public Copilot API base.
std::string copilot_api_base_for_stream_check(const Json& provider_meta);

} // namespace quvix::services::signin::copilot
