#pragma once
// GitHub Copilot as the accounts page drives it: GitHub's device flow on the public domain
// or an Enterprise host (`githubDomain`), several accounts with one default; a started
// sign-in cannot be cancelled, the page just stops polling.

#include "clients/sign_in_vendor.h"

namespace quvix::clients::copilot::signin {

const clients::SignInVendor& copilot_sign_in_vendor();

} // namespace quvix::clients::copilot::signin
