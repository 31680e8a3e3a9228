#pragma once
// The sign-in vendors by auth provider id: one row per vendor whose sign-in lives in its
// client's folder. A new vendor is its folder and one row here.

#include <string_view>
#include <vector>

#include "clients/sign_in_vendor.h"

namespace quvix::clients {

// The vendor the page names `auth_provider`, or null when no row has that id.
const SignInVendor* find_sign_in_vendor(std::string_view auth_provider);
// Every row, in the table's order.
const std::vector<const SignInVendor*>& sign_in_vendors();

} // namespace quvix::clients
