#pragma once
// GitHub Copilot and xAI as sign-in vendors, over the functions of their service folders
// (services/signin/copilot/, services/signin/xai/). This file alone adapts them: when the
// two move into their clients' folders with vendors of their own, it goes away with its two
// rows in the table of unified.cpp.

#include "clients/sign_in_vendor.h"

namespace quvix::services::signin {

const clients::SignInVendor& copilot_sign_in_adapter();
const clients::SignInVendor& xai_sign_in_adapter();

} // namespace quvix::services::signin
