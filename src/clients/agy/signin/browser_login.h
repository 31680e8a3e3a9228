#pragma once
// The Antigravity browser sign-in: a loopback callback on 127.0.0.1 at a port the system
// picks, Google's redirect with the code, the exchange for tokens, and the account landing
// in the store when the page polls.
//
// Invariants:
//  1. At most one sign-in is pending; a new start aborts the old one and frees its port.
//  2. Only a GET of "/oauth-callback" whose `state` equals the sign-in's (compared in
//     constant time) ends the wait; other paths and methods get 404, a foreign state 400,
//     and the server keeps waiting. Requests are read up to 16 KiB, each read at most 10 s.
//  3. A cancel or a replacement closes the listener before it returns; an exchange under way
//     is abandoned and nothing it brings back is stored.
//  4. The code, the verifier and the tokens never reach a log line, a page or an error text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "clients/agy/signin/account_manager.h"
#include "clients/agy/signin/google_oauth.h"
#include "core/override_cell.h"
#include "core/result.h"

namespace quvix::clients::agy::signin {

class AgyLoginTask;

// The three pages the browser may see.
std::string agy_signed_in_page();
std::string agy_not_completed_page();
std::string agy_link_expired_page();

// The pending sign-ins of AgyAccountState, by `state`.
class AgyPendingLogins {
  public:
    AgyPendingLogins() = default;
    ~AgyPendingLogins();
    AgyPendingLogins(const AgyPendingLogins&) = delete;
    AgyPendingLogins& operator=(const AgyPendingLogins&) = delete;

    // Aborts every earlier sign-in and keeps `task` under `state`.
    void replace_all(const std::string& state, std::shared_ptr<AgyLoginTask> task);
    std::shared_ptr<AgyLoginTask> find(const std::string& state);
    // Takes the entry out; none when it was not there.
    std::shared_ptr<AgyLoginTask> take(const std::string& state);

  private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<AgyLoginTask>> m_tasks;
};

struct AgyLoginStart {
    std::string authorize_url;
    std::string state;
    std::int64_t expires_in = 600;
};

// Refused off macOS and without a configured Google client, before any port is opened.
Result<AgyLoginStart> start_agy_login(AgyAccountState& state);
// None while the browser has not come back; the stored account once it has.
Result<std::optional<AgyAccountSummary>> poll_agy_login(AgyAccountState& state, const std::string& login_state);
// Whether a pending sign-in of that state was there (and is now aborted).
bool cancel_agy_login(AgyAccountState& state, const std::string& login_state);

namespace detail {
// A sign-in's overall limit other than 600 s while set (tests).
extern core::OverrideCell<std::chrono::milliseconds> agy_login_limit;
} // namespace detail

} // namespace quvix::clients::agy::signin
