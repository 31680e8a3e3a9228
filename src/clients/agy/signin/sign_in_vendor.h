#pragma once
// Antigravity's Google accounts as the accounts page drives them. Signing in and choosing the
// client's current account need the client's own sign-in to be readable (macOS); elsewhere
// the start, the poll and the choice answer the platform refusal, and the stored accounts
// are listed with none current.

#include "clients/sign_in_vendor.h"

namespace quvix::clients::agy::signin {

const clients::SignInVendor& agy_sign_in_vendor();

} // namespace quvix::clients::agy::signin
