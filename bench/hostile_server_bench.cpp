// The process's peak memory when a server answers with a body that never ends: each row starts
// the program itself (`quvixhub --headless`) on an empty home of its own, points it at a loopback
// server run here, makes the page's call four times at once over the bridge, and reads the
// program's own peak, VmHWM from /proc/<pid>/status, before stopping it. The server plays a
// WebDAV server and an S3 endpoint (a folder of files kept in memory) and answers the one request
// a row names with a head that announces ten gigabytes and then bytes as fast as the program
// takes them, until it lets go. Goal: every row within 320 MB.
//
// Rows: the WebDAV connection test with its PROPFIND probe, a folder's MKCOL or the PROPFIND
// check after a MKCOL answered 405 flooded; the WebDAV upload with a file's PUT, the manifest's
// MOVE, the LOCK over an earlier snapshot's manifest or the COPY beside it flooded; the S3 upload
// with a PUT or the server-side copy flooded; the model list of a provider.
//
// QUVIX_BENCH_FLOOD_MB caps what one flooded answer sends (the build before the bound read every
// byte it was sent: a cap keeps its run within the machine). QUVIXHUB_EXE names the program;
// otherwise it is where the build puts it. Run alone: --benchmark_filter=BM_HostileServer

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quvixhub_process.h"

namespace hostile_server_bench {
namespace {

using namespace quvixhub_process;

// Which request of the program the server floods: its method, its path, and whether it is an S3
// server-side copy (a PUT naming its source).
using Hostile = std::function<bool(const std::string& method, const std::string& path, bool copy)>;

std::uint64_t flood_cap() {
    const char* mb = std::getenv("QUVIX_BENCH_FLOOD_MB");
    return mb && *mb ? std::strtoull(mb, nullptr, 10) << 20 : 10ull << 30;
}

class HostileServer {
  public:
    explicit HostileServer(Hostile hostile) : m_hostile(std::move(hostile)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 64);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_accept = std::thread([this] {
            for (;;) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client < 0) return;
                std::lock_guard lock(m_workers_mutex);
                m_workers.emplace_back([this, client] {
                    serve(client);
                    ::close(client);
                });
            }
        });
    }
    ~HostileServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_accept.join();
        std::lock_guard lock(m_workers_mutex);
        for (auto& w : m_workers) w.join();
    }
    int port() const { return m_port; }
    // Until armed, every request is answered plainly (an earlier upload for the LOCK row).
    void arm() { m_armed = true; }

  private:
    static bool send_all(int fd, const std::string& data) {
        for (std::size_t sent = 0; sent < data.size();) {
            const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    static std::string header(const std::string& head, std::string_view name) {
        const auto at = head.find("\r\n" + std::string(name) + ": ");
        if (at == std::string::npos) return {};
        const auto from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
    static void reply(int fd, int status, const std::string& body, const std::string& extra = {}) {
        send_all(fd, fmt::format("HTTP/1.1 {} X\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}", status, extra,
                                 body.size(), body));
    }

    void serve(int fd) {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) return;
        const std::string method = head.substr(0, sp1), target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string path = target.substr(0, target.find('?'));
        std::string body(std::strtoull(header(head, "Content-Length").c_str(), nullptr, 10), '\0');
        for (std::size_t got = 0; got < body.size();) {
            const auto n = ::recv(fd, body.data() + got, body.size() - got, 0);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
        const std::string copy_source = header(head, "x-amz-copy-source");
        if (m_armed && m_hostile(method, path, !copy_source.empty())) return flood(fd, method);
        std::unique_lock lock(m_mutex);
        if (method == "MKCOL") return reply(fd, m_mkcol_status, "");
        if (method == "LOCK") return reply(fd, 200, "", "Lock-Token: <opaquelocktoken:bench>\r\n");
        if (method == "UNLOCK") return reply(fd, 204, "");
        if (method == "MOVE" || method == "COPY" || !copy_source.empty()) {
            const std::string from = copy_source.empty() ? path : copy_source;
            const std::string dest = header(head, "Destination");
            const std::string to = copy_source.empty() ? dest.substr(dest.find("/dav/")) : path;
            if (!m_files.contains(from)) return reply(fd, 404, "");
            m_files[to] = m_files[from];
            if (method == "MOVE") m_files.erase(from);
            return reply(fd, 201, "");
        }
        if (method == "PUT") {
            m_files[path] = std::move(body);
            return reply(fd, 201, "");
        }
        if (method == "DELETE") {
            std::erase_if(m_files, [&](const auto& f) { return f.first.starts_with(path); });
            return reply(fd, 204, "");
        }
        if (method == "GET" && target.find("list-type=2") != std::string::npos)
            return reply(fd, 200, "<ListBucketResult></ListBucketResult>");
        if (method == "GET" && path.ends_with("/models")) return reply(fd, 200, R"({"data":[{"id":"m"}]})");
        if (method == "GET" || method == "HEAD") {
            auto it = m_files.find(path);
            if (it == m_files.end()) return reply(fd, 404, "");
            const std::string text = method == "GET" ? it->second : std::string();
            lock.unlock();
            return reply(fd, 200, text, "ETag: \"bench\"\r\n");
        }
        return reply(fd, 207, "");
    }

    void flood(int fd, const std::string& method) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\nConnection: close\r\n";
        if (method == "LOCK") head += "Lock-Token: <opaquelocktoken:bench>\r\n";
        const std::string chunk(256 * 1024, 'f');
        bool open = send_all(fd, head + "\r\n");
        const std::uint64_t cap = flood_cap();
        for (std::uint64_t sent = 0; open && sent < cap; sent += chunk.size()) open = send_all(fd, chunk);
    }

  public:
    int m_mkcol_status = 201;

  private:
    Hostile m_hostile;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_armed{false};
    std::thread m_accept;
    std::mutex m_mutex; // the files
    std::mutex m_workers_mutex;
    std::vector<std::thread> m_workers;
    std::map<std::string, std::string> m_files;
};

Hostile is(const char* method) {
    return [method](const std::string& m, const std::string&, bool copy) { return m == method && !copy; };
}

fs::path empty_home() {
    return prepared_home("hostile-server", [](const fs::path& home) { fs::create_directories(home / ".claude"); });
}

std::string webdav_settings(int port) {
    return fmt::format(R"({{"settings":{{"enabled":true,"autoSync":false,"baseUrl":"http://127.0.0.1:{}/dav/",)"
                       R"("username":"U","password":"P","remoteRoot":"quvix-sync","profile":"default"}}}})",
                       port);
}

std::string s3_settings(int port) {
    return fmt::format(R"({{"settings":{{"enabled":true,"autoSync":false,"region":"us-east-1","bucket":"quvix",)"
                       R"("accessKeyId":"K","secretAccessKey":"S","endpoint":"http://127.0.0.1:{}",)"
                       R"("remoteRoot":"quvix-sync","profile":"default"}}}})",
                       port);
}

struct Row {
    Hostile hostile;
    std::string save;    // the settings command, or "" for none
    std::string command; // made four times at once
    bool s3 = false;
    bool after_upload = false; // a plain upload first: the flooded one publishes over its manifest
    int mkcol_status = 201;
};

void run_row(benchmark::State& state, const Row& row) {
    for (auto _ : state) {
        HostileServer server(row.hostile);
        server.m_mkcol_status = row.mkcol_status;
        auto p = start_program(empty_home(), false);
        if (!p) {
            state.SkipWithError("the program did not start");
            return;
        }
        const std::string settings = row.s3 ? s3_settings(server.port()) : webdav_settings(server.port());
        if (!row.save.empty() && call(*p, row.save, settings).first != 200) {
            state.SkipWithError("the settings were not saved");
            return;
        }
        if (row.after_upload && call(*p, row.command, "{}").first != 200) {
            state.SkipWithError("the first upload failed");
            return;
        }
        // A change of the local data: the next uploads publish over the first one's manifest.
        const std::string server_def = R"({"server":{"id":"bench","name":"bench","server":{"type":"stdio",)"
                                       R"("command":"true","args":[]},"apps":{},"tags":[]}})";
        if (row.after_upload && call(*p, "upsert_mcp_server", server_def).first != 200) {
            state.SkipWithError("the local change failed");
            return;
        }
        server.arm();
        const std::string body = row.command == "webdav_test_connection" ? settings
                                 : row.command == "fetch_models_for_config"
                                     ? fmt::format(R"({{"baseUrl":"http://127.0.0.1:{}","apiKey":"k"}})", server.port())
                                     : std::string("{}");
        const auto started = Clock::now();
        // The calls fail (the answer is refused): what counts is the peak on the way there.
        calls_at_once(*p, 4, row.command, body, nullptr);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        state.counters["peak_mb"] = p->peak_mb();
        state.counters["call_ms"] = ms;
    }
}

void BM_HostileServerWebDavProbe(benchmark::State& s) { run_row(s, {is("PROPFIND"), "", "webdav_test_connection"}); }
void BM_HostileServerWebDavMkcol(benchmark::State& s) { run_row(s, {is("MKCOL"), "", "webdav_test_connection"}); }
void BM_HostileServerWebDavFolderCheck(benchmark::State& s) {
    run_row(s,
            {[](const std::string& m, const std::string& path, bool) { return m == "PROPFIND" && path.ends_with("/"); },
             "", "webdav_test_connection", false, false, 405});
}
void BM_HostileServerWebDavPut(benchmark::State& s) {
    run_row(s, {is("PUT"), "webdav_sync_save_settings", "webdav_sync_upload"});
}
void BM_HostileServerWebDavMove(benchmark::State& s) {
    run_row(s, {is("MOVE"), "webdav_sync_save_settings", "webdav_sync_upload"});
}
void BM_HostileServerWebDavLock(benchmark::State& s) {
    run_row(s, {is("LOCK"), "webdav_sync_save_settings", "webdav_sync_upload", false, true});
}
void BM_HostileServerWebDavCopy(benchmark::State& s) {
    run_row(s, {is("COPY"), "webdav_sync_save_settings", "webdav_sync_upload"});
}
void BM_HostileServerS3Put(benchmark::State& s) {
    run_row(s, {is("PUT"), "s3_sync_save_settings", "s3_sync_upload", true});
}
void BM_HostileServerS3Copy(benchmark::State& s) {
    run_row(s, {[](const std::string& m, const std::string&, bool copy) { return m == "PUT" && copy; },
                "s3_sync_save_settings", "s3_sync_upload", true});
}
void BM_HostileServerModelList(benchmark::State& s) { run_row(s, {is("GET"), "", "fetch_models_for_config"}); }

BENCHMARK(BM_HostileServerWebDavProbe)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HostileServerWebDavMkcol)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HostileServerWebDavFolderCheck)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HostileServerWebDavPut)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HostileServerWebDavMove)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HostileServerWebDavLock)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HostileServerWebDavCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HostileServerS3Put)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HostileServerS3Copy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HostileServerModelList)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace hostile_server_bench
