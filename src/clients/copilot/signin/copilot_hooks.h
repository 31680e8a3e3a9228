#pragma once
// Where the rest of the application reaches the Copilot sign-in without holding its managed
// state: the provider usage query and the stream check's Copilot API base read the manager
// through these readers, which the Copilot module registers at start beside the state.

#include <memory>

#include "clients/copilot/signin/copilot_state.h"
#include "clients/shared/signin/signed_in_accounts.h"

namespace quvix::clients::copilot::signin {

// The readers over the manager and the lock of a state that holds its manager.
shared::signin::CopilotAccountReaders copilot_account_readers(std::shared_ptr<CopilotAuthState> state);

} // namespace quvix::clients::copilot::signin
