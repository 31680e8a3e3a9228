// Group sync of 40 of the maker's groups into every client that takes groups, against a
// console on loopback (goal: under 1 s wall per sync). Every run fetches the groups afresh
// and stores every provider; the device keys, made on the first run, are reused after it.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "bench_home.h"
#include "network/endpoints.h"
#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/console_client_testing.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/groups_testing.h"
#include "services/quvix_console/session_store.h"
#include "services/quvix_groups/operation_lock.h"
#include "services/quvix_groups/operation_lock_testing.h"

namespace {

using quvix::Json;

// The console's groups, keys and reveal routes, enough for a sync.
class GroupConsole {
  public:
    GroupConsole() {
        m_server.new_task_queue = [] { return new httplib::ThreadPool(16); };
        m_server.set_socket_options([](int sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        });
        Json groups = Json::object();
        const char* const families[][2] = {
            {"openai", "gpt-5"}, {"gemini", "gemini-3-pro"}, {"grok", "grok-4.5"}, {"cn_models", "deepseek-v4-pro"}};
        for (int i = 0; i < 40; ++i) {
            const auto& f = families[i % 4];
            groups[fmt::format("team {:02}", i)] = Json{
                {"desc", f[0]}, {"ratio", 1 + i / 10.0}, {"models", Json::array({f[1], std::string(f[1]) + "-mini"})}};
        }
        m_groups = Json{{"success", true}, {"data", groups}}.dump();
        const auto reply = [](httplib::Response& res, const std::string& body) {
            res.set_content(body, "application/octet-stream");
        };
        m_server.Get("/api/user/self/groups",
                     [=, this](const httplib::Request&, httplib::Response& res) { reply(res, m_groups); });
        m_server.Get("/api/pricing", [=](const httplib::Request&, httplib::Response& res) {
            reply(res, R"({"success":true,"data":[]})");
        });
        m_server.Get("/api/token/", [=, this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            Json items = Json::array();
            for (const auto& k : m_keys) items.push_back(k);
            reply(res, Json{{"success", true}, {"data", {{"items", items}, {"total", m_keys.size()}}}}.dump());
        });
        m_server.Post("/api/token/", [=, this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            const Json body = Json::parse(req.body, nullptr, false);
            const std::string id = std::to_string(m_keys.size() + 1);
            m_keys.push_back(
                Json{{"id", id}, {"name", body.value("name", "")}, {"group", body.value("group", "")}, {"status", 1}});
            reply(res, Json{{"success", true}, {"data", {{"id", id}}}}.dump());
        });
        m_server.Get(R"(/api/token/(\d+))", [=, this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            const std::size_t i = std::stoul(req.matches[1]) - 1;
            reply(res, Json{{"success", true}, {"data", i < m_keys.size() ? m_keys[i] : Json()}}.dump());
        });
        m_server.Post(R"(/api/token/(\d+)/key)", [=](const httplib::Request& req, httplib::Response& res) {
            reply(res, Json{{"success", true},
                            {"data", {{"key", "sk-bench" + std::string(req.matches[1]) + "0123456789abcdef"}}}}
                           .dump());
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~GroupConsole() {
        m_server.stop();
        m_thread.join();
    }
    std::string origin() const { return fmt::format("http://127.0.0.1:{}", m_port); }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::vector<Json> m_keys;
    std::string m_groups;
};

void BM_QuvixGroupSyncOf40Groups(benchmark::State& state) {
    quvix::bench::BenchHome home("quvix-group-sync");
    GroupConsole console;
    auto endpoints = quvix::network::vendor_endpoints();
    endpoints.quvix_console_base = console.origin();
    quvix::network::ScopedVendorEndpoints scoped_endpoints(endpoints);
    quvix::platform::MemoryCredentialStore store;
    quvix::platform::testing::ScopedCredentialStoreOverride scoped_store(store);
    auto hooks = quvix::services::quvix_console::quvix_console_hooks();
    hooks.http = [] {
        quvix::network::ClientOptions options;
        options.proxy_mode = quvix::network::ProxyMode::Direct;
        return *quvix::network::HttpClient::build(std::move(options));
    };
    quvix::services::quvix_console::testing::ScopedQuvixConsoleHooks scoped_hooks(hooks);
    quvix::services::quvix_console::StoredQuvixSession session;
    session.email = "bench@example.com";
    session.access_token = "at-bench";
    if (!home.ready() || !quvix::services::quvix_console::save_stored_quvix_session(session)) {
        state.SkipWithError("no home");
        return;
    }
    const Json args{{"appId", "all"}, {"refreshModels", true}};
    for (auto _ : state) {
        quvix::services::quvix_groups::testing::forget_quvix_group_sync_results();
        quvix::services::quvix_console::testing::forget_quvix_groups_cache();
        if (!home.call("sync_quvix_account_groups", args)) {
            state.SkipWithError("sync failed");
            return;
        }
    }
}
BENCHMARK(BM_QuvixGroupSyncOf40Groups)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
