// Network utilities: a GET round trip through the shared client against a bare libcurl
// easy handle on the same loopback server (goal: within 1.5x), and the speed test of 20
// loopback endpoints at once.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>
#include <thread>
#include <vector>

#include "network/shared_client.h"
#include "services/speedtest.h"

namespace {

class LoopbackServer {
  public:
    LoopbackServer() {
        m_server.new_task_queue = [] { return new httplib::ThreadPool(64); };
        m_server.set_keep_alive_max_count(1000000);
        // SO_REUSEADDR only (not httplib's SO_REUSEPORT), and no Nagle delay on the
        // accepted sockets (they inherit it), or every reply waits for a delayed ACK.
        m_server.set_socket_options([](int sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        });
        m_server.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
            // Not a text type: httplib would otherwise compress every reply for a client that
            // accepts encodings, and the benchmark would time its compressor.
            res.set_content("pong", "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/ping"; }

  private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

void BM_SharedClientGet(benchmark::State& state) {
    LoopbackServer server;
    (void)quvix::network::init_global_http_client(std::nullopt);
    quvix::network::HttpRequest request;
    request.url = server.url();
    // Arg 0 sends what the bare handle sends; Arg 1 adds the client's default Accept-Encoding.
    request.decompress = state.range(0) != 0;
    for (auto _ : state) {
        auto client = quvix::network::get_http_client_for_url(request.url);
        auto r = client.send(request);
        if (!r || r->status != 200) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SharedClientGet)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareCurlGet(benchmark::State& state) {
    LoopbackServer server;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* h = curl_easy_init();
    std::string url = server.url(), body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        long code = 0;
        body.clear();
        if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("request failed");
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        benchmark::DoNotOptimize(code);
    }
    curl_easy_cleanup(h);
}
BENCHMARK(BM_BareCurlGet)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SpeedTest20LoopbackEndpoints(benchmark::State& state) {
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    std::vector<std::string> urls;
    for (int i = 0; i < 20; ++i) {
        servers.push_back(std::make_unique<LoopbackServer>());
        urls.push_back(servers.back()->url());
    }
    for (auto _ : state) {
        auto results = quvix::services::speedtest::run_speed_test(urls, 2);
        for (const auto& r : results)
            if (!r.status) state.SkipWithError("probe failed");
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_SpeedTest20LoopbackEndpoints)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
