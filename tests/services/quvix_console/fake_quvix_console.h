#pragma once
// A stateful stand-in for the Quvix console, over HTTPS on 127.0.0.1 with the test CA:
// accounts with passwords, sessions (access tokens renewed through a refresh cookie), and
// console keys (the console's state and replies are shared with the vendor stub program). Every request's arrival is
// counted per "METHOD /path" before anything else happens, so a test can prove how often a request reached the console.
//
// Faults are queued per route and used once each, in order: a canned reply (429 with
// Retry-After, 503, an HTML page, an empty body ...), "apply the write, then drop the
// connection before the reply is complete", a canned head whose body breaks off, and "stall
// until released or the fake ends".

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helpers/vendor_stub/quvix_console_state.h"
#include "network/http_client.h"
#include "network/loopback_servers.h"
#include "network/signin_stub_servers.h"

namespace quvix::testing {

struct ConsoleFault {
    enum class Kind { Reply, DropAfterApply, Stall, CutReply } kind = Kind::Reply;
    StubReply reply; // Kind::Reply, Kind::CutReply
    static ConsoleFault canned(int status, std::string body,
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
        ConsoleFault f;
        f.reply = StubReply{status, std::move(body), "application/json", std::move(headers)};
        return f;
    }
    static ConsoleFault drop_after_apply() {
        ConsoleFault f;
        f.kind = Kind::DropAfterApply;
        return f;
    }
    // The canned reply's head, then the connection dies before its body is complete.
    static ConsoleFault cut(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
        ConsoleFault f = canned(status, "{}", std::move(headers));
        f.kind = Kind::CutReply;
        return f;
    }
    static ConsoleFault stall() {
        ConsoleFault f;
        f.kind = Kind::Stall;
        return f;
    }
};

class FakeQuvixConsole {
  public:
    explicit FakeQuvixConsole(const std::string& scratch_dir);
    ~FakeQuvixConsole();

    std::string origin() const { return "https://localhost:" + std::to_string(m_server->port()); }
    const std::string& cert_path() const { return m_cert.cert_path; }
    network::HttpClient client() const;

    void add_account(std::string email, std::string password);
    // Marks every access token issued so far as expired; refresh cookies stay valid.
    void expire_sessions();
    // Spelling of members in replies: false "access_token", true "accessToken".
    void use_alternative_names(bool on);
    void fail_next(const std::string& route, ConsoleFault fault);
    void release_stalls();
    // Replaces the handling of a route for good (after any queued fault).
    void on(const std::string& route, std::function<StubReply(const StubRequest&)> handler);

    std::size_t arrivals(const std::string& route) const;
    std::vector<StubRequest> requests() const;
    std::vector<ConsoleKey> keys() const;
    // Adds a key as if made earlier on the console; its id.
    std::string add_key(std::string name, std::string group);
    // Issues a session for an account directly (no login request); the access token.
    std::string issue_token(const std::string& email);
    std::string refresh_cookie_of(const std::string& email) const;

  private:
    void serve(const httplib::Request& req, httplib::Response& res);
    StubReply handle(const StubRequest& req);

    TestCertificate m_cert;
    mutable std::mutex m_mutex;
    std::condition_variable m_stall_cv;
    bool m_released = false;
    QuvixConsoleState m_state;
    std::map<std::string, std::deque<ConsoleFault>> m_faults;
    std::map<std::string, std::function<StubReply(const StubRequest&)>> m_routes;
    std::map<std::string, std::size_t> m_arrivals;
    std::vector<StubRequest> m_requests;
    std::unique_ptr<StubServer> m_server;
};

} // namespace quvix::testing
