#pragma once
// Where the provider usage query reaches the xAI sign-in without holding its managed state:
// the Grok Build module registers these readers at start beside the state.

#include <memory>

#include "clients/grokbuild/signin/xai_state.h"
#include "clients/shared/signin/signed_in_accounts.h"

namespace quvix::clients::grokbuild::signin {

// The readers over the manager and the lock of a state that holds its manager.
shared::signin::XaiAccountReaders xai_account_readers(std::shared_ptr<XaiOAuthState> state);

} // namespace quvix::clients::grokbuild::signin
