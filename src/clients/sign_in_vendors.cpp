#include "clients/sign_in_vendors.h"

#include "clients/agy/signin/sign_in_vendor.h"
#include "clients/claude/signin/sign_in_vendor.h"
#include "clients/codex/signin/sign_in_vendor.h"
#include "clients/copilot/signin/sign_in_vendor.h"
#include "clients/grokbuild/signin/sign_in_vendor.h"

namespace quvix::clients {

const std::vector<const SignInVendor*>& sign_in_vendors() {
    static const std::vector<const SignInVendor*> rows = {
        &claude::signin::claude_sign_in_vendor(), &agy::signin::agy_sign_in_vendor(),
        &codex::signin::codex_sign_in_vendor(),   &copilot::signin::copilot_sign_in_vendor(),
        &grokbuild::signin::xai_sign_in_vendor(),
    };
    return rows;
}

const SignInVendor* find_sign_in_vendor(std::string_view auth_provider) {
    for (const SignInVendor* vendor : sign_in_vendors())
        if (vendor->auth_provider() == auth_provider) return vendor;
    return nullptr;
}

} // namespace quvix::clients
