#pragma once
// The stored Claude accounts as the accounts page drives them: a sign-in through Claude Code's
// own login, in the browser it opens or by a link the user copies.

#include "clients/sign_in_vendor.h"

namespace quvix::clients::claude::signin {

const clients::SignInVendor& claude_sign_in_vendor();

} // namespace quvix::clients::claude::signin
