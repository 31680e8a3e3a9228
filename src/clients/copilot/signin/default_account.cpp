/*
 * Chooses the default account for whichever sign-in provider a request names, and turns the
 * outcome into the reply the page gets. default_account_reply gathers the application's states,
 * auth_set_default_account picks a branch by the parsed provider key, and sign_in_outcome wraps
 * its optional error text. The Copilot and xAI branches change their stores under that state's
 * exclusive lock, so the state and its manager are checked before the lock is touched.
 */
#include "services/signin/copilot/default_account.h"

#include "services/signin/unified.h"

#include <mutex>
#include <shared_mutex>

#include "core/error.h"
#include "services/signin/copilot/copilot_auth.h"
#include "services/signin/xai/xai_oauth.h"

namespace quvix::services::signin::copilot {

std::string agy_account_switch_refusal_text() {
    return AppError::localized("agy.account.unsupported_platform", "切换 Antigravity 账号目前只支持 macOS",
                               "Switching Antigravity accounts is only supported on macOS for now")
        .display();
}

std::string agy_login_start() { return agy_account_switch_refusal_text(); }
std::string agy_poll_for_account() { return agy_account_switch_refusal_text(); }

std::optional<std::string> auth_set_default_account(const DefaultAccountStates& states, std::string_view auth_provider,
                                                    const std::string& account_id) {
    // A provider name that does not parse ends here with the parser's own text, before a state is
    // looked at.
    auto key = parse_managed_auth_provider(auth_provider);
    if (!key) return key.error();
    if (*key == "github_copilot") {
        if (!states.copilot || !states.copilot->manager) return std::string("Copilot sign-in is not available");
        std::unique_lock lock(*states.copilot->lock);
        if (auto r = states.copilot->manager->store().set_copilot_default_account(account_id); !r)
            return r.error().display();
        return std::nullopt;
    }
    if (*key == "xai_oauth") {
        if (!states.xai || !states.xai->manager) return std::string("xAI sign-in is not available");
        std::unique_lock lock(*states.xai->lock);
        if (auto r = states.xai->manager->store().set_default_xai_account(account_id); !r) return r.error().display();
        return std::nullopt;
    }
    if (*key == "codex_oauth") {
        if (!states.codex_set_default) return std::string("Codex sign-in is not built yet");
        return states.codex_set_default(account_id);
    }
    if (*key == "agy_oauth") return agy_account_switch_refusal_text();
    // Reached by each key the parser accepts that no branch above took.
    return std::string("Claude accounts are used through the official provider card bound to them");
}

namespace {

// A state the application manages, shared without owning it: the states live as long as
// the application, which outlives every command.
template <class T> std::shared_ptr<T> borrowed_state(app::Application& app) {
    T* state = app.try_state<T>();
    // The deleter does nothing, so dropping the last pointer leaves the application's state alive.
    // An unmanaged state gives null, which auth_set_default_account answers with its "not
    // available" text.
    return state ? std::shared_ptr<T>(state, [](T*) {}) : nullptr;
}

} // namespace

clients::SignInReply default_account_reply(app::Application& app, const clients::UnifiedSignInArgs& args) {
    DefaultAccountStates states;
    states.copilot = borrowed_state<CopilotAuthState>(app);
    states.xai = borrowed_state<XaiOAuthState>(app);
    // A missing account id is passed on as an empty string, leaving the verdict to the store.
    return sign_in_outcome(auth_set_default_account(states, args.auth_provider, args.account_id.value_or("")));
}

clients::SignInReply sign_in_outcome(const std::optional<std::string>& error) {
    // Presence alone decides: even an empty string counts as an error.
    if (error) return std::unexpected(*error);
    return Json(nullptr);
}

clients::SignInReply device_sign_in_cancel_refusal() {
    return std::unexpected(std::string("Login cancellation is only supported for Codex OAuth"));
}

} // namespace quvix::services::signin::copilot
