#pragma once
// The ChatGPT sign-in for Codex as the accounts page drives it: device code or browser, a
// re-authentication may name its stored account, and a browser login can be cancelled.

#include <optional>
#include <string>
#include <string_view>

#include "clients/codex/signin/codex_oauth_store.h"
#include "clients/sign_in_vendor.h"

namespace quvix::clients::codex::signin {

const clients::SignInVendor& codex_sign_in_vendor();

// The `ManagedAuthAccount` of a stored ChatGPT account under `provider`.
Json managed_account_from_summary(std::string_view provider, const CodexAccountSummary& summary,
                                  const std::optional<std::string>& default_account_id);

} // namespace quvix::clients::codex::signin
