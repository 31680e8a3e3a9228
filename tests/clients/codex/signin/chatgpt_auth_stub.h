#pragma once
// The ChatGPT sign-in service on 127.0.0.1 over HTTPS with the test certificate, installed as
// the sign-in issuer of the endpoint table for the stub's lifetime. `/oauth/token` answers
// from a queue of scripted replies (the last one repeats) and records every form it got;
// tokens are made by the test with `make_codex_id_token`.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "network/shared_client.h"
#include "network/shared_client_testing.h"
#include "support/base64url.h"
#include "support/temp_home.h"

namespace quvix::test {

// An id token whose payload holds the given claims (none left out when empty).
inline std::string make_codex_id_token(const std::string& subject, const std::string& workspace,
                                       const std::string& email = {}) {
    Json payload = Json::object();
    if (!subject.empty()) payload["sub"] = subject;
    if (!email.empty()) payload["email"] = email;
    if (!workspace.empty()) payload["https://api.openai.com/auth"] = {{"chatgpt_account_id", workspace}};
    return base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64url(payload.dump()) + ".signature";
}

inline std::string codex_token_reply(const std::string& access, const std::string& refresh, const std::string& id_token,
                                     int expires_in = 3600) {
    Json reply = {{"access_token", access}, {"expires_in", expires_in}};
    if (!refresh.empty()) reply["refresh_token"] = refresh;
    if (!id_token.empty()) reply["id_token"] = id_token;
    return reply.dump();
}

class ChatGptAuthStub {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::string content_encoding; // sent as Content-Encoding when not empty
    };

    ChatGptAuthStub()
        : m_cert(testing::TestCertificate::create(m_scratch.path().string())),
          m_server([this](httplib::Server& s) { setup(s); }, &m_cert), m_endpoints(with_issuer(origin())) {
        m_env.set("SSL_CERT_FILE", m_cert.cert_path);
        // A process-wide client built by an earlier test holds that test's certificate store;
        // without one, every request builds a client that reads SSL_CERT_FILE afresh.
        network::reset_global_http_client_for_testing();
    }
    ~ChatGptAuthStub() { network::reset_global_http_client_for_testing(); }

    std::string origin() const { return "https://localhost:" + std::to_string(m_server.port()); }

    // Replaces every scripted reply with this one.
    void set_token_reply(Reply reply) {
        std::lock_guard lock(m_mutex);
        m_token_replies.assign(1, std::move(reply));
    }
    void reply_token(Reply reply) {
        std::lock_guard lock(m_mutex);
        m_token_replies.push_back(std::move(reply));
    }
    // The forms posted to /oauth/token, in order.
    std::vector<std::map<std::string, std::string>> token_forms() const {
        std::lock_guard lock(m_mutex);
        return m_token_forms;
    }
    std::size_t token_requests() const { return token_forms().size(); }
    // The device-code endpoints ("/api/accounts/deviceauth/usercode", ".../token"): queued
    // replies per path, the last one repeating; their JSON bodies are recorded.
    void reply_device(const std::string& path, Reply reply) {
        std::lock_guard lock(m_mutex);
        m_device_replies[path].push_back(std::move(reply));
    }
    void set_device_reply(const std::string& path, Reply reply) {
        std::lock_guard lock(m_mutex);
        m_device_replies[path].assign(1, std::move(reply));
    }
    std::vector<Json> device_bodies(const std::string& path) const {
        std::lock_guard lock(m_mutex);
        auto it = m_device_bodies.find(path);
        return it == m_device_bodies.end() ? std::vector<Json>{} : it->second;
    }
    // Runs inside the handler of the next token request, before it answers.
    void on_next_token_request(std::function<void()> hook) {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    std::string last_user_agent() const {
        std::lock_guard lock(m_mutex);
        return m_user_agent;
    }

  private:
    static network::VendorEndpoints with_issuer(const std::string& origin) {
        network::VendorEndpoints e = network::vendor_endpoints();
        e.chatgpt_auth_issuer = origin;
        return e;
    }
    void setup(httplib::Server& s) {
        s.Post(R"(/api/accounts/deviceauth/\w+)", [this](const httplib::Request& req, httplib::Response& res) {
            Reply reply{500, "no reply scripted", "text/plain"};
            {
                std::lock_guard lock(m_mutex);
                m_device_bodies[req.path].push_back(Json::parse(req.body, nullptr, false));
                auto& queue = m_device_replies[req.path];
                if (!queue.empty()) {
                    reply = queue.front();
                    if (queue.size() > 1) queue.pop_front();
                }
            }
            res.status = reply.status;
            res.set_content(reply.body, reply.content_type);
            if (!reply.content_encoding.empty()) res.set_header("Content-Encoding", reply.content_encoding);
        });
        s.Post("/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
            Reply reply{500, "no reply scripted", "text/plain"};
            std::function<void()> hook;
            {
                std::lock_guard lock(m_mutex);
                std::map<std::string, std::string> form;
                for (const auto& [k, v] : req.params) form[k] = v;
                m_token_forms.push_back(std::move(form));
                m_user_agent = req.get_header_value("User-Agent");
                if (!m_token_replies.empty()) {
                    reply = m_token_replies.front();
                    if (m_token_replies.size() > 1) m_token_replies.pop_front();
                }
                hook = std::exchange(m_hook, nullptr);
            }
            if (hook) hook();
            res.status = reply.status;
            res.set_content(reply.body, reply.content_type);
        });
    }

    TempDir m_scratch{"quvix-chatgpt-stub"};
    ScopedEnv m_env;
    testing::TestCertificate m_cert;
    testing::StubServer m_server;
    network::ScopedVendorEndpoints m_endpoints;
    mutable std::mutex m_mutex;
    std::deque<Reply> m_token_replies;
    std::vector<std::map<std::string, std::string>> m_token_forms;
    std::string m_user_agent;
    std::function<void()> m_hook;
    std::map<std::string, std::deque<Reply>> m_device_replies;
    std::map<std::string, std::vector<Json>> m_device_bodies;
};

} // namespace quvix::test
