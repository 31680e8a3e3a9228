#pragma once
// One vendor's sign-in as the accounts page drives it: the eight unified `auth_*` commands
// check the provider id, the login method and a re-authentication target, then hand the
// page's arguments to the vendor the id names. A vendor answers each command with the JSON
// value the page receives or the error text it shows; "not available" where its state is
// missing is the vendor's own answer, so a command never needs to know which vendor it runs.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "core/codec/json.h"

namespace quvix::clients {

// The reply of a unified sign-in command: its JSON value, or its error text.
using SignInReply = std::expected<Json, std::string>;

// The page's arguments, as read by the command (absent where the command has none).
struct UnifiedSignInArgs {
    std::string auth_provider; // the canonical id, e.g. codex_oauth or github_copilot
    std::optional<std::string> github_domain;
    std::optional<std::string> device_code;
    std::optional<std::string> account_id;
    std::optional<std::string> login_method;
};

class SignInVendor {
  public:
    virtual ~SignInVendor() = default;

    // The auth provider id the page names this vendor by ("codex_oauth").
    virtual std::string_view auth_provider() const = 0;
    // Whether a sign-in may start by `method`: "device_code" (the default every vendor
    // takes), "browser" or "copy_link".
    virtual bool accepts_login_method(std::string_view method) const { return method == "device_code"; }
    // Whether a start may name the stored account it signs in again (`targetAccountId`).
    virtual bool accepts_reauth_target() const { return false; }

    virtual SignInReply status(app::Application& app, const UnifiedSignInArgs& args) const = 0;
    // The stored accounts; by default the `accounts` of the status.
    virtual SignInReply accounts(app::Application& app, const UnifiedSignInArgs& args) const {
        auto answer = status(app, args);
        if (!answer) return answer;
        return (*answer)["accounts"];
    }
    virtual SignInReply start(app::Application& app, const UnifiedSignInArgs& args) const = 0;
    // The account a finished sign-in stored, or null while it is still pending.
    virtual SignInReply poll(app::Application& app, const UnifiedSignInArgs& args) const = 0;
    virtual SignInReply cancel(app::Application& app, const UnifiedSignInArgs& args) const = 0;
    virtual SignInReply set_default(app::Application& app, const UnifiedSignInArgs& args) const = 0;
    virtual SignInReply log_out(app::Application& app, const UnifiedSignInArgs& args) const = 0;
    virtual SignInReply remove(app::Application& app, const UnifiedSignInArgs& args) const = 0;
};

} // namespace quvix::clients
