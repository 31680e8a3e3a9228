// The bridge under a hostile local client, as the program meets it: each row starts
// `quvixhub --headless` on an empty home of its own, attacks its bridge and reads the
// program's own peak (VmHWM) before stopping it. Goal: every row within the process's one
// budget of 320 MB, and a refusal where the row asks one; `answered` says whether an ordinary
// call still got its answer afterwards (1) and `call_ms` how long it took.
//
// Rows: 10,000 connections that each send 72 KB of a request head and then nothing; 2,000
// connections that each pipeline GETs of the page's largest script and never read; a head of
// 73,700 bytes (`status` 431 expected); 60 MB bodies, once and four at once, of `[0,0,…]` and
// of 20 million empty strings to `switch_provider`, of `[0,0,…]` to a command that does not
// exist and of empty strings to a command that takes uploads (`statuses` lists the answers).
// Run alone: --benchmark_filter=BM_BridgeSiege

#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quvixhub_process.h"
#include "shell/web_assets.h"

namespace bridge_siege_bench {
namespace {

using namespace quvixhub_process;

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends what the socket takes now, without waiting for the peer to read.
void send_what_fits(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// A GET over one connection: the status and the body.
std::pair<int, std::string> get(int port, const std::string& path, const std::string& extra = {}) {
    const int fd = connect_to(port);
    if (fd < 0) return {-1, {}};
    const std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Connection: close\r\n\r\n", path, port, extra);
    for (std::size_t sent = 0; sent < request.size();) {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string in;
    char buf[65536];
    for (;;) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const int status = in.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(in.c_str() + 9) : -1;
    const auto body = in.find("\r\n\r\n");
    return {status, body == std::string::npos ? std::string() : in.substr(body + 4)};
}

fs::path empty_home() {
    return prepared_home("bridge-siege", [](const fs::path& home) { fs::create_directories(home / ".claude"); });
}

// An ordinary call after the attack: whether it was answered, and how long it took.
void report_after(benchmark::State& state, const Program& p) {
    const auto started = Clock::now();
    const auto [status, bytes] = call(p, "get_settings", "{}");
    (void)bytes;
    state.counters["answered"] = status == 200 ? 1 : 0;
    state.counters["call_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

void BM_BridgeSiegeUnfinishedHeads(benchmark::State& state) {
    for (auto _ : state) {
        auto p = start_program(empty_home(), false);
        if (!p) {
            state.SkipWithError("the program did not start");
            return;
        }
        // A request head that never ends: one long field, no blank line.
        const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(72 * 1024, 'a');
        std::vector<int> held;
        held.reserve(10'000);
        for (int i = 0; i < 10'000; ++i) {
            const int fd = connect_to(p->port);
            if (fd < 0) continue;
            send_what_fits(fd, head);
            held.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["peak_mb"] = p->peak_mb();
        report_after(state, *p);
        for (int fd : held) ::close(fd);
    }
}

void BM_BridgeSiegePipelinedAssets(benchmark::State& state) {
    for (auto _ : state) {
        auto p = start_program(empty_home(), false);
        if (!p) {
            state.SkipWithError("the program did not start");
            return;
        }
        // The largest script the program holds, by its compressed size, then fetched once
        // for its real one.
        std::string largest;
        std::size_t compressed = 0;
        for (const auto& [path, bytes] : quvix::shell::EmbeddedAssetSet::builtin().list())
            if (path.ends_with(".js") && bytes.size() > compressed) {
                largest = std::string(path);
                compressed = bytes.size();
            }
        const auto [status, script] = largest.empty() ? std::pair<int, std::string>{-1, {}} : get(p->port, largest);
        if (status != 200 || script.empty()) {
            state.SkipWithError("the program serves no script");
            return;
        }
        const std::string one = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", largest, p->port);
        std::string pipelined;
        for (int i = 0; i < 16; ++i) pipelined += one;
        std::vector<int> held;
        for (int i = 0; i < 2'000; ++i) {
            const int fd = connect_to(p->port);
            if (fd < 0) continue;
            // A small receive buffer: the answers wait in the program, not in the kernel.
            int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            send_what_fits(fd, pipelined);
            held.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["script_kb"] = static_cast<double>(script.size()) / 1024.0;
        state.counters["peak_mb"] = p->peak_mb();
        report_after(state, *p);
        for (int fd : held) ::close(fd);
    }
}

void BM_BridgeSiegeLongHead(benchmark::State& state) {
    for (auto _ : state) {
        auto p = start_program(empty_home(), false);
        if (!p) {
            state.SkipWithError("the program did not start");
            return;
        }
        // 73,700 bytes with the request line and the blank line.
        const std::string fill(73'700 - 70, 'a');
        const auto [status, body] = get(p->port, "/", "X-Fill: " + fill + "\r\n");
        (void)body;
        state.counters["status"] = status;
        state.counters["peak_mb"] = p->peak_mb();
    }
}

enum class Body { Zeros, EmptyStrings };

std::string hostile_body(Body kind) {
    std::string body;
    body.reserve(60'000'002);
    body += '[';
    if (kind == Body::Zeros) {
        while (body.size() < 60'000'000) body += "0,";
        body.back() = ']';
    } else {
        for (int i = 0; i < 20'000'000; ++i) body += "\"\",";
        body.back() = ']';
    }
    return body;
}

void bodies_row(benchmark::State& state, const std::string& command, Body kind) {
    const int calls = static_cast<int>(state.range(0));
    const std::string body = hostile_body(kind);
    for (auto _ : state) {
        auto p = start_program(empty_home(), false);
        if (!p) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::vector<int> statuses(static_cast<std::size_t>(calls));
        std::vector<std::thread> threads;
        const auto started = Clock::now();
        for (int i = 0; i < calls; ++i)
            threads.emplace_back([&, i] { statuses[static_cast<std::size_t>(i)] = call(*p, command, body).first; });
        for (auto& t : threads) t.join();
        state.counters["refused_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        state.counters["peak_mb"] = p->peak_mb();
        std::string shown;
        for (int s : statuses) shown += std::to_string(s);
        state.SetLabel("statuses " + shown);
        report_after(state, *p);
    }
}

void BM_BridgeSiegeZerosToSwitch(benchmark::State& state) { bodies_row(state, "switch_provider", Body::Zeros); }
void BM_BridgeSiegeEmptyStringsToSwitch(benchmark::State& state) {
    bodies_row(state, "switch_provider", Body::EmptyStrings);
}
void BM_BridgeSiegeZerosToUnknown(benchmark::State& state) { bodies_row(state, "no_such_command", Body::Zeros); }
void BM_BridgeSiegeEmptyStringsToUpload(benchmark::State& state) {
    bodies_row(state, "import_config_from_file", Body::EmptyStrings);
}

BENCHMARK(BM_BridgeSiegeUnfinishedHeads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BridgeSiegePipelinedAssets)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BridgeSiegeLongHead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BridgeSiegeZerosToSwitch)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BridgeSiegeEmptyStringsToSwitch)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_BridgeSiegeZerosToUnknown)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BridgeSiegeEmptyStringsToUpload)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
} // namespace bridge_siege_bench
