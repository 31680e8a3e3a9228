#pragma once
// The code host on 127.0.0.1 over HTTPS with a test certificate: serves branch archives at
// /{owner}/{name}/archive/refs/heads/{branch}.zip from a table, counts the requests, and
// is installed as the code host's web origin for the test's lifetime. TMPDIR points into the
// test's scratch folder, so leftovers of a download are seen.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "network/shared_client.h"
#include "network/shared_client_testing.h"
#include "services/skill/archive_download.h"
#include "support/temp_home.h"
#include "support/zip_builder.h"

namespace quvix::test {

class RepoArchiveStub {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
    };

    RepoArchiveStub()
        : m_cert(testing::TestCertificate::create(m_scratch.path().string())),
          m_server([this](httplib::Server& s) { setup(s); }, &m_cert), m_endpoints(with_origin(origin())) {
        m_env.set("SSL_CERT_FILE", m_cert.cert_path);
        std::filesystem::create_directories(tmp_dir());
        m_env.set("TMPDIR", tmp_dir().string());
        // The process-wide client keeps the CA file of the environment it was built in: one
        // built by an earlier test would not trust this stub's certificate.
        network::reset_global_http_client_for_testing();
    }
    ~RepoArchiveStub() { network::reset_global_http_client_for_testing(); }

    std::string origin() const { return "https://localhost:" + std::to_string(m_server.port()); }
    std::filesystem::path tmp_dir() const { return m_scratch.path() / "tmp"; }
    const std::filesystem::path& scratch() const { return m_scratch.path(); }
    // Nothing of a download is left, once the trees let go of have been deleted.
    bool tmp_dir_empty() const {
        services::skill::wait_for_background_removals();
        return std::filesystem::is_empty(tmp_dir());
    }

    void serve(const std::string& owner, const std::string& name, const std::string& branch, Reply reply) {
        std::lock_guard lock(m_mutex);
        m_replies[path_of(owner, name, branch)] = std::move(reply);
    }
    void serve_zip(const std::string& owner, const std::string& name, const std::string& branch,
                   const ZipBuilder& zip) {
        const auto file = m_scratch.path() / "archive.zip";
        zip.write(file);
        serve(owner, name, branch, Reply{200, read_text(file)});
    }
    // Runs on the server's thread for each request, before its reply is sent: what the client
    // does meanwhile happens while its download is under way.
    void on_request(std::function<void(const std::string& path)> hook) {
        std::lock_guard lock(m_mutex);
        m_on_request = std::move(hook);
    }
    // Paths requested, in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::string last_user_agent() const {
        std::lock_guard lock(m_mutex);
        return m_user_agent;
    }
    static std::string path_of(const std::string& owner, const std::string& name, const std::string& branch) {
        return "/" + owner + "/" + name + "/archive/refs/heads/" + branch + ".zip";
    }

  private:
    static network::VendorEndpoints with_origin(const std::string& origin) {
        network::VendorEndpoints e = network::vendor_endpoints();
        e.github_web_origin = origin;
        return e;
    }
    void setup(httplib::Server& s) {
        s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Reply reply{404, "Not Found"};
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(req.path);
                m_user_agent = req.get_header_value("User-Agent");
                if (auto it = m_replies.find(req.path); it != m_replies.end()) reply = it->second;
                hook = m_on_request;
            }
            if (hook) hook(req.path);
            if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
            res.status = reply.status;
            res.set_content(reply.body, "application/zip");
        });
    }

    TempDir m_scratch{"quvix-repo-stub"};
    ScopedEnv m_env;
    testing::TestCertificate m_cert;
    testing::StubServer m_server;
    network::ScopedVendorEndpoints m_endpoints;
    mutable std::mutex m_mutex;
    std::map<std::string, Reply> m_replies;
    std::vector<std::string> m_requests;
    std::string m_user_agent;
    std::function<void(const std::string&)> m_on_request;
};

} // namespace quvix::test
