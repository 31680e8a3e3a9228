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

#include "clients/codex/codex_accounts.h"

namespace quvix::clients::codex::signin {

// Defined with the sign-ins (browser_login.h, browser_login.cpp).
struct CodexPendingLogin;
class CodexCallbackServer;

struct CodexLoginTable {
    clients::codex::CodexLock pending_mutex;
    std::unordered_map<std::string, std::shared_ptr<CodexPendingLogin>> pending;
    clients::codex::CodexLock callback_mutex;
    std::unordered_map<std::string, std::shared_ptr<CodexCallbackServer>> callbacks;
    clients::codex::CodexLock relogin_mutex;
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
