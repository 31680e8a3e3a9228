#pragma once
// The Quvix console's own state and replies, apart from any server: accounts with passwords,
// sessions (access tokens renewed through a refresh cookie) and console keys. The in-process
// fake of the C++ tests and the vendor stub program of the browser tests both answer with it,
// so the two play the same console.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "network/signin_stub_servers.h"

namespace quvix::testing {

struct ConsoleKey {
    std::string id;
    std::string name;
    std::string group;
    std::string key; // "sk-..." secret
    int status = 1;
    std::string allow_ips;
    Json codex_auto; // the Codex Auto settings last written ("codex_auto_preference", "cross_group_retry")
};

class QuvixConsoleState {
  public:
    void add_account(std::string email, std::string password);
    // Marks every access token issued so far as expired; refresh cookies stay valid.
    void expire_sessions();
    // Spelling of members in replies: false "access_token", true "accessToken".
    void use_alternative_names(bool on);

    std::vector<ConsoleKey> keys() const;
    // Adds a key as if made earlier on the console; its id.
    std::string add_key(std::string name, std::string group);
    // Issues a session for an account directly (no login request); the access token.
    std::string issue_token(const std::string& email);
    std::string refresh_cookie_of(const std::string& email) const;
    // The account a request's bearer token belongs to, if it is a live one.
    std::optional<std::string> account_of(const StubRequest& req) const;

    // The console's answer to a request of its sign-in, session and key routes; 404 for others.
    StubReply handle(const StubRequest& req);

  private:
    std::optional<std::string> bearer_account(const StubRequest& req) const; // under m_mutex

    mutable std::mutex m_mutex;
    bool m_alternative_names = false;
    std::map<std::string, std::string> m_passwords; // email -> password
    std::map<std::string, std::string> m_tokens;    // live access token -> email
    std::map<std::string, std::string> m_cookies;   // refresh cookie value -> email
    std::vector<ConsoleKey> m_keys;
    int m_serial = 0;
};

} // namespace quvix::testing
