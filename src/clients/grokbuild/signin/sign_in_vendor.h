#pragma once
// xAI as the accounts page drives it: the device sign-in paced here, several accounts with
// one default; a started sign-in cannot be cancelled from the page (a sign-out ends it).

#include "clients/sign_in_vendor.h"

namespace quvix::clients::grokbuild::signin {

const clients::SignInVendor& xai_sign_in_vendor();

} // namespace quvix::clients::grokbuild::signin
