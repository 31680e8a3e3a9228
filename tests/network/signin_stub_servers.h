#pragma once
// A vendor stub for the sign-in tests: one HTTPS server on 127.0.0.1 with a test
// certificate that also names the Enterprise host, its Copilot API host and the xAI issuer,
// so that requests to those names on port 443 reach it through connect-to overrides. Routes
// are "METHOD /path" entries; every request is recorded with its Host header and body.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "network/http_client.h"
#include "network/loopback_servers.h"

namespace quvix::testing {

inline constexpr const char* kGheHost = "ghe.example.test";
inline constexpr const char* kGheCopilotHost = "copilot-api.ghe.example.test";
inline constexpr const char* kXaiIssuerHost = "auth.xai.example.test";

// Valid for localhost, 127.0.0.1 and the three names above.
TestCertificate create_signin_test_certificate(const std::string& dir);

struct StubRequest {
    std::string method;
    std::string path;
    std::string host;
    std::string body;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string target;                         // path and query as sent (where recorded)
};

struct StubReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

class SigninStub {
  public:
    using Handler = std::function<StubReply(const StubRequest&)>;

    explicit SigninStub(const std::string& scratch_dir);

    int port() const { return m_server->port(); }
    std::string origin() const { return "https://localhost:" + std::to_string(port()); }
    const std::string& cert_path() const { return m_cert.cert_path; }

    // Replaces the route's handler.
    void on(const std::string& method_and_path, Handler handler);
    void reply(const std::string& method_and_path, int status, std::string body);
    std::vector<StubRequest> requests() const;
    std::size_t count(const std::string& method_and_path) const;

    // A client that sends the three names on port 443 to this server, with no proxy.
    network::HttpClient client(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  private:
    void serve(const httplib::Request& req, httplib::Response& res);

    TestCertificate m_cert;
    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_routes;
    std::vector<StubRequest> m_requests;
    std::unique_ptr<StubServer> m_server;
};

} // namespace quvix::testing
