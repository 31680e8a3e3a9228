#pragma once
// The ChatGPT sign-ins in progress, kept apart from the accounts they end in: the pending
// device and browser sign-ins, the browser sign-ins' callback servers, and the accounts a
// re-authentication targets. A sign-out moves the epoch on, so a sign-in started before it
// can no longer register.
//
// Lock order (within the manager's, after the store lock): re-login targets, pending
// sign-ins, callback servers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace quvix::clients::codex::signin {

// Defined with the sign-ins (browser_login.h, browser_login.cpp).
struct CodexPendingLogin;
class CodexCallbackServer;

struct CodexLoginTable {
    // Held by a browser start from before it cancels the earlier flows until it has published
    // its own or failed: two starts never race for the callback port.
    std::mutex browser_start_mutex;
    std::shared_mutex pending_mutex;
    std::unordered_map<std::string, std::shared_ptr<CodexPendingLogin>> pending;
    std::mutex callback_mutex;
    std::unordered_map<std::string, std::shared_ptr<CodexCallbackServer>> callbacks;
    std::shared_mutex relogin_mutex;
    // The newest re-login generation per target account.
    std::unordered_map<std::string, std::uint64_t> relogin_targets;
    std::atomic<std::uint64_t> epoch{0};
    std::atomic<std::uint64_t> relogin_counter{0};

    // A removed account is no re-authentication's target any more.
    void forget_relogin_target(const std::string& account_id);
    // Sign-out: every target and pending sign-in goes, the epoch moves on, and every callback
    // server is stopped (after its lock is released).
    void drop_all();
};

} // namespace quvix::clients::codex::signin
