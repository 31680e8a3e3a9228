#pragma once
// The one choice of a default account across the sign-in providers that keep several
// accounts (`auth_set_default_account`): the Copilot and xAI branches run here; the Codex
// branch is handed in by the caller, which holds the Codex sign-in; Antigravity is refused
// on this platform and Claude accounts always.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "clients/sign_in_vendor.h"
#include "services/signin/copilot_xai.h"

namespace quvix::services::signin::copilot {

// The Antigravity switch on this platform: the localized refusal's display text. The
// Antigravity arms of the login start and the poll answer the same refusal on Linux and
// Windows (`agy_login_start`, `agy_poll_for_account`).
std::string agy_account_switch_refusal_text();
std::string agy_login_start();
std::string agy_poll_for_account();

struct DefaultAccountStates {
    std::shared_ptr<CopilotAuthState> copilot;
    std::shared_ptr<XaiOAuthState> xai;
    // The Codex branch: null on success, else the Codex error's display text.
    std::function<std::optional<std::string>(const std::string& account_id)> codex_set_default;
};

// Null on success, else the text the page shows.
std::optional<std::string> auth_set_default_account(const DefaultAccountStates& states, std::string_view auth_provider,
                                                    const std::string& account_id);

// What the Copilot and xAI sign-in vendors answer alike: the default choice above with the
// application's states, a null reply or the error text, and the refusal of a cancel.
clients::SignInReply default_account_reply(app::Application& app, const clients::UnifiedSignInArgs& args);
clients::SignInReply sign_in_outcome(const std::optional<std::string>& error);
clients::SignInReply device_sign_in_cancel_refusal();

} // namespace quvix::services::signin::copilot
