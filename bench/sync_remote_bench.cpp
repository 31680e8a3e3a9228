// The remote side of the sync against hostile servers: the time to refuse a manifest of 1 MB
// nested one object inside the next (goal under 1 s) and to read one of 1 MB that is only
// wide (linear in its size), and the wall time of a WebDAV download
// whose body dribbles in a byte every 2 s until its deadline cuts it. The second runs on the
// stall clock a hundred times faster than the wall (a byte every 20 ms), so it ends in seconds;
// `clock_s` is the time the transfer saw, `wall_s` the time it took.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "services/cloud_sync/snapshot.h"
#include "services/cloud_sync/sync_backend.h"
#include "services/cloud_sync/transfer_seams.h"
#include "services/cloud_sync/webdav.h"

namespace {

using namespace quvix;
namespace cs = services::cloud_sync;
using RemoteBenchClock = std::chrono::steady_clock;
// How much faster than the wall the stall clock runs in the dribbling download.
constexpr int kStallClockSpeedUp = 100;

void BM_SyncDeepManifestRefused(benchmark::State& state) {
    std::string text;
    const std::size_t levels = (1u << 20) / 6;
    text.reserve(levels * 6 + 2);
    for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
    text += "1";
    text.append(levels, '}');
    for (auto _ : state) {
        auto parsed = cs::parse_manifest_json(text);
        if (parsed) state.SkipWithError("a deep manifest was accepted");
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SyncDeepManifestRefused)->Unit(benchmark::kMillisecond);

// The whole text read: a manifest of 1 MB made of about 90,000 small objects of unknown keys,
// each within the nesting allowed.
void BM_SyncWideManifestParsed(benchmark::State& state) {
    std::string text = R"({"format":"quvix-webdav-sync","version":2,"deviceName":"d","createdAt":"t",)"
                       R"("artifacts":{"db.sql":{"sha256":"x","size":1}},"snapshotId":"s","extra":[)";
    for (int i = 0; text.size() < (1u << 20); ++i) text += (i ? "," : "") + std::string(R"({"a":{"b":1}})");
    text += "]}";
    for (auto _ : state) {
        auto parsed = cs::parse_manifest_json(text);
        if (!parsed) state.SkipWithError("a wide manifest was refused");
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SyncWideManifestParsed)->Unit(benchmark::kMillisecond);

// One connection on a loopback port: the head of a 40,000-byte answer, then a byte every 20 ms
// until the client goes or the server is stopped.
class DribblingServer {
  public:
    DribblingServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        ::listen(m_listener, 4);
        m_thread = std::thread([this] { serve(); });
    }
    ~DribblingServer() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    int port() const { return m_port; }

  private:
    void serve() {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) return;
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n";
        bool open = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) > 0;
        while (open && !m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            open = ::send(fd, "x", 1, MSG_NOSIGNAL) == 1;
        }
        ::close(fd);
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_SyncDribblingDownloadCutAtDeadline(benchmark::State& state) {

    for (auto _ : state) {
        DribblingServer server;
        const auto start = RemoteBenchClock::now();
        cs::ScopedSyncStallClock fast(
            [start] { return start + (RemoteBenchClock::now() - start) * kStallClockSpeedUp; });
        const auto deadline = cs::sync_transfer_deadline(40'000);
        auto got = cs::webdav_get("http://127.0.0.1:" + std::to_string(server.port()) + "/db.sql", 1u << 20,
                                  std::nullopt, deadline);
        const double wall = std::chrono::duration<double>(RemoteBenchClock::now() - start).count();
        if (got) state.SkipWithError("the dribbling download was not cut");
        state.counters["wall_s"] = wall;
        state.counters["clock_s"] = wall * kStallClockSpeedUp;
        state.counters["deadline_s"] = std::chrono::duration<double>(deadline).count();
    }
}
BENCHMARK(BM_SyncDribblingDownloadCutAtDeadline)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
