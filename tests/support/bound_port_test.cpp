// The test servers' start on a port of the system's choice: a server whose port another
// process already holds is told as not started, not as up because the port answers, and a
// server on port 0 is found on the port it was given.

#include "support/bound_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "network/http_client.h"
#include "support/temp_home.h"

namespace quvix::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Another test's server: a loopback port that listens (and never answers).
class Rival {
  public:
    // The zeroed `sin_port` asks the system for a free port, and `getsockname` then tells which
    // one it gave. If any step fails, `m_port` stays 0, which the test checks before it relies on
    // the rival.
    Rival() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The order matters: the port exists only after `bind`, and connections are taken only
        // after `listen`. The kernel completes them into the backlog without an `accept`, so the
        // port answers though no code here serves it.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    // The object owns its descriptor; a copy would close it a second time.
    Rival(const Rival&) = delete;
    Rival& operator=(const Rival&) = delete;
    ~Rival() { ::close(m_fd); }
    std::uint16_t port() const { return m_port; }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// The build's relative path leads from the test program's folder to the sources, so the working
// directory is used only when the program's own path is unknown. The path is tidied as text,
// without looking at the disk, so the result may name a file that does not exist.
fs::path from_source(const std::string& relative) {
    auto self = platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / relative).lexically_normal();
}

// Being on the path is not enough: rclone must start and end with success, or its case counts as
// not installed.
bool have_rclone() {
    platform::SpawnOptions o;
    o.program = "rclone";
    o.args = {"version"};
    o.timeout = 20s;
    auto r = platform::run_process(o);
    return r && r->success();
}

// One kind of test server: how to start it on a given port ("0": the system's choice) with
// its scratch folder, and where it tells the port it got.
struct ServerKind {
    std::string name;
    std::function<bool()> available;
    // Only describes the start; the test spawns the process itself and so owns the child.
    std::function<platform::SpawnOptions(const std::string& port, const fs::path& scratch)> options;
    // Gives none until the server has told its port, so it can be polled from the moment of the
    // start.
    std::function<std::optional<std::uint16_t>(const fs::path& scratch)> bound_port;
};

std::vector<ServerKind> server_kinds() {
    const fs::path everything =
        from_source("tests/fixtures/mcp-everything/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
    const fs::path s3rver = from_source("tests/fixtures/s3rver/node_modules/s3rver/bin/s3rver.js");
    // Reads the same `port` file in the scratch folder that the Node.js entries pass to
    // `report_node_listen_port`; the two names have to stay alike.
    auto node_report = [](const fs::path& scratch) { return port_in_listen_report(scratch / "port"); };
    return {
        {"the MCP server (SSE)", [=] { return fs::exists(everything); },
         [=](const std::string& port, const fs::path& scratch) {
             platform::SpawnOptions o;
             o.program = "node";
             o.args = {everything.string(), "sse"};
             o.env_set = {{"PORT", port}};
             // Has to follow the assignments to `args` and `env_set`: it puts `--require` in front
             // of the script and adds a variable, and a later assignment would wipe out both.
             report_node_listen_port(o, scratch / "port");
             return o;
         },
         node_report},
        {"s3rver", [=] { return fs::exists(s3rver); },
         [=](const std::string& port, const fs::path& scratch) {
             platform::SpawnOptions o;
             o.program = "node";
             o.args = {s3rver.string(), "-d", (scratch / "s3").string(), "-a", "127.0.0.1", "-p", port, "--silent"};
             report_node_listen_port(o, scratch / "port");
             return o;
         },
         node_report},
        {"rclone serve webdav", have_rclone,
         [](const std::string& port, const fs::path& scratch) {
             platform::SpawnOptions o;
             o.program = "rclone";
             o.args = {"serve", "webdav", (scratch / "dav").string(), "--addr", "127.0.0.1:" + port};
             // The log file is not only for diagnosis: `port_in_rclone_log` finds the port in it.
             o.args.insert(o.args.end(),
                           {"--user", "U", "--pass", "P", "--log-file", (scratch / "rclone.log").string()});
             // Points rclone at a configuration in the scratch folder, so that the one of the user
             // running the tests plays no part.
             o.env_set["RCLONE_CONFIG"] = (scratch / "rclone.conf").string();
             return o;
         },
         [](const fs::path& scratch) { return port_in_rclone_log(scratch / "rclone.log"); }},
    };
}

// Runs `check` for each server this machine has installed; returns the names of those it has
// not, for the test to skip on once the others have run.
std::string for_each_installed_server(const std::function<void(const ServerKind&)>& check) {
    std::string missing;
    for (const auto& kind : server_kinds()) {
        if (!kind.available()) {
            missing += " " + kind.name + ";";
            continue;
        }
        SCOPED_TRACE(kind.name);
        // An `ASSERT_` that fails inside `check` returns from that call only, so the servers after
        // it are still tried.
        check(kind);
    }
    return missing;
}

TEST(TestServerPorts, AServerWhosePortIsTakenIsNotMistakenForTheOneHolding) {
    const std::string missing = for_each_installed_server([](const ServerKind& kind) {
        // Declared before the scratch folder and the child, so it is destroyed last and the port
        // stays taken for the whole check.
        Rival rival;
        // Port 0 would let the server choose for itself and start normally, and the test would no
        // longer be about a taken port.
        ASSERT_NE(rival.port(), 0);
        TempDir scratch("quvix-bound-port");
        auto child = platform::spawn_process(kind.options(std::to_string(rival.port()), scratch.path()));
        ASSERT_TRUE(child);
        std::string why;
        // The 60 s are only the upper limit: the wait ends as soon as the process is seen to have
        // ended without a report.
        auto port = wait_for_bound_port(
            **child, [&] { return kind.bound_port(scratch.path()); }, 60s, &why);
        // The port answers, through the rival: a wait for an answer there took this server as up.
        EXPECT_TRUE(network::loopback_port_accepts(rival.port(), 2s));
        // The streamed text is evaluated only when the expectation fails, which is when `port`
        // holds a value to read.
        EXPECT_FALSE(port) << "reported port " << *port;
        // Tells a server that gave up from one that was merely slow, which would also leave `port`
        // empty.
        EXPECT_EQ(why, "the server ended before it listened");
    });
    if (!missing.empty()) GTEST_SKIP() << "not installed here:" << missing;
}

TEST(TestServerPorts, AServerOnPortZeroIsFoundOnThePortItWasGiven) {
    const std::string missing = for_each_installed_server([](const ServerKind& kind) {
        TempDir scratch("quvix-bound-port");
        // On port 0 no other process can take the port first, so here the server has to come up.
        auto child = platform::spawn_process(kind.options("0", scratch.path()));
        ASSERT_TRUE(child);
        std::string why;
        auto port = wait_for_bound_port(
            **child, [&] { return kind.bound_port(scratch.path()); }, 60s, &why);
        // Stops here without a port, since the next line reads `*port`.
        ASSERT_TRUE(port) << why;
        EXPECT_TRUE(network::loopback_port_accepts(*port, 2s));
        (*child)->kill_tree(2000ms);
    });
    if (!missing.empty()) GTEST_SKIP() << "not installed here:" << missing;
}

TEST(TestServerPorts, ReportsAreReadOnlyWhenWhole) {
    TempDir dir("quvix-bound-port");
    struct Case {
        std::string text;
        std::optional<std::uint16_t> port;
    };
    // "4" could be the start of 41781 caught while it is being written; the missing line end is
    // what rejects it. 0 and 70000 are whole but lie outside 1 to 65535.
    const Case reports[] = {
        {"", std::nullopt}, {"4", std::nullopt}, {"41781\n", 41781}, {"0\n", std::nullopt}, {"70000\n", std::nullopt}};
    for (const auto& c : reports) {
        write_text(dir.path() / "port", c.text);
        EXPECT_EQ(port_in_listen_report(dir.path() / "port"), c.port) << c.text;
    }
    const Case logs[] = {
        {"2026/12/31 08:12:34 NOTICE: Config file \"x\" not found - using defaults\n", std::nullopt},
        {"NOTICE: Local file system at /tmp/d: WebDav Server started on http://127.0.0.1:41781/\n", 41781},
        {"NOTICE: Local file system at /tmp/d: WebDav Server started on https://127.0.0.1:443/\n", 443},
        {"Failed to webdav: start server failed: listen tcp 127.0.0.1:48725: bind: address already in use\n",
         std::nullopt},
    };
    for (const auto& c : logs) {
        write_text(dir.path() / "log", c.text);
        EXPECT_EQ(port_in_rclone_log(dir.path() / "log"), c.port) << c.text;
    }
    // A file that is not there reads as empty text, the same as one not yet written, so polling
    // may begin before the server has made it.
    EXPECT_EQ(port_in_listen_report(dir.path() / "missing"), std::nullopt);
}

} // namespace
} // namespace quvix::test
