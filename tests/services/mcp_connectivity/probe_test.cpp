#include "services/mcp_connectivity/probe.h"
#include "services/mcp_connectivity/probe_testing.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "network/http_client.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/mcp_connectivity/connection_spec.h"
#include "services/mcp_connectivity/mcp_stub_server.h"
#include "support/bound_port.h"
#include "support/process_scan.h"
#include "support/temp_home.h"

namespace quvix::services::mcp_connectivity {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

McpConnectivityStatus check(const Json& spec) { return run_connectivity_check(spec, ProbeControl{}, 10s); }

std::string probe_error(const Json& spec) {
    auto auth = std::make_shared<std::atomic<bool>>(false);
    auto probed = probe_mcp_server(spec, auth, ProbeControl{});
    return probed ? "" : probed.error().display();
}

// A stdio server in a few lines of sh: reads the request, answers `initialize` after a
// pause, then waits on its input like a real server.
Json scripted_server(const std::string& pause, const std::string& pid_file = "/dev/null") {
    std::string script =
        "echo $$ >> '" + pid_file + "'; read line; sleep " + pause +
        "; echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"protocolVersion\":\"2025-03-26\"}}'; exec cat";
    return Json{{"command", "/bin/sh"}, {"args", {"-c", script}}};
}

// Never answers: echoes our request back, which is no answer.
Json silent_server(const std::string& pid_file) {
    return Json{{"command", "/bin/sh"}, {"args", {"-c", "echo $$ >> '" + pid_file + "'; exec cat"}}};
}

std::vector<long> read_pids(const fs::path& file) {
    std::ifstream in(file);
    std::vector<long> pids;
    for (long pid; in >> pid;) pids.push_back(pid);
    return pids;
}

bool process_gone(long pid) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        if (!fs::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// What a batch pushed to the page, as it arrived.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Json> messages;
    bool accept = true;

    ResultChannel channel() {
        return [this](const Json& message) {
            std::lock_guard lock(mutex);
            messages.push_back(message);
            changed.notify_all();
            return accept;
        };
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return messages.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

TEST(McpProbeSpec, UnusableSpecsFailBeforeAnyConnection) {
    struct Case {
        Json spec;
        std::string error;
    };
    const Case cases[] = {
        {{{"type", "SSE"}, {"url", "http://127.0.0.1:1/sse"}}, "Unsupported MCP transport"},
        {{{"type", "streamable-http"}, {"url", "http://127.0.0.1:1/mcp"}}, "Unsupported MCP transport"},
        {{{"command", "   "}}, "Missing MCP command"},
        {{{"command", "\u3000\u00a0\t"}}, "Missing MCP command"}, // Unicode white space is blank too
        {Json::object(), "Missing MCP command"},
        {{{"type", "http"}}, "Missing MCP URL"},
        {{{"type", "sse"}}, "Missing MCP URL"},
    };
    for (const auto& c : cases) EXPECT_EQ(probe_error(c.spec), c.error) << c.spec.dump();
    // Unreadable: a wrong type inside a known key.
    EXPECT_NE(probe_error({{"command", "x"}, {"args", {"a", 1}}}), "");
    EXPECT_NE(probe_error({{"url", "http://127.0.0.1:1/"}, {"headers", {{"X", 1}}}}), "");
}

// A child that lacks a pipe cannot be spoken to: the output pipe is asked for first.
TEST(McpProbeSpec, AChildWithoutItsPipesIsRefused) {
    struct PipelessChild final : platform::PipedChild {
        bool output = true;
        bool input = true;
        std::int64_t pid() const override { return 0; }
        bool has_output_pipe() const override { return output; }
        bool has_input_pipe() const override { return input; }
        Result<void> write_input(std::string_view) override { return {}; }
        std::optional<std::string> read_output(std::chrono::milliseconds) override { return std::nullopt; }
        void kill_tree() override {}
        std::optional<Exit> exit_status() override { return Exit{}; }
        void close_input() override {}
    };
    PipelessChild child;
    EXPECT_TRUE(check_probe_child_pipes(child));
    child.input = false;
    EXPECT_EQ(check_probe_child_pipes(child).error().display(), "Missing MCP stdin");
    child.output = false;
    EXPECT_EQ(check_probe_child_pipes(child).error().display(), "Missing MCP stdout");
    child.input = true;
    EXPECT_EQ(check_probe_child_pipes(child).error().display(), "Missing MCP stdout");
}

TEST(McpProbeSpec, TransportInference) {
    struct Case {
        Json spec;
        ProbeTransport transport;
    };
    const Case cases[] = {
        {{{"url", "http://h/mcp"}}, ProbeTransport::Http},
        {{{"url", "http://h/mcp"}, {"command", "npx"}}, ProbeTransport::Stdio},
        {{{"type", "sse"}, {"url", "http://h/sse"}}, ProbeTransport::Sse},
        {Json::object(), ProbeTransport::Stdio},
    };
    for (const auto& c : cases) EXPECT_EQ(*probe_transport(*read_probe_spec(c.spec)), c.transport) << c.spec.dump();
}

TEST(McpProbeSpec, InvalidHeadersSendNothing) {
    test::McpStubServer stub;
    for (const auto& headers : {Json{{"Bad Name", "v"}}, Json{{"X-Ok", "line\r\nInjected: 1"}}})
        EXPECT_EQ(check({{"type", "sse"}, {"url", stub.url("/sse")}, {"headers", headers}}),
                  McpConnectivityStatus::Failed);
    EXPECT_EQ(stub.message_posts(), 0);
}

TEST(McpProbeSpec, ResolveStdioCommand) {
    std::set<std::string> files = {"C:/tools/node.exe", "D:/bin/uvx.cmd",  "D:/bin/uvx.exe",
                                   "rel/run.bat",       "D:/none/npx.cmd", "planted.exe"};
    auto is_file = [&](const fs::path& p) { return files.contains(p.generic_string()); };
    struct Case {
        std::string command;
        std::map<std::string, std::string> env;
        std::string resolved;
    };
    const Case cases[] = {
        {"node", {}, "C:/tools/node.exe"},               // the application's PATH
        {"uvx", {{"Path", "D:/bin"}}, "D:/bin/uvx.exe"}, // the server definition's PATH, any case; exe before cmd
        {"node", {{"PATH", "D:/bin"}}, "node"},          // the server definition's PATH replaces the application's
        {"node.exe", {}, "node.exe"},                    // an extension: as written
        {"rel/run", {}, "rel/run.bat"},                  // a path: only its own place
        {".hidden", {}, ".hidden"},                      // a leading dot is no extension
        {"npx", {}, "D:/none/npx.cmd"},                  // a later folder, the one extension found there
        // An empty entry of the search path is no folder: a program lying in whatever folder
        // the application runs in is never started in place of the one asked for.
        {"planted", {{"PATH", ";D:/bin;"}}, "planted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_stdio_command(c.command, c.env, std::string("C:/tools;D:/none"), ';', is_file), c.resolved)
            << c.command;
}

TEST(McpProbeStatus, HttpOutcomes) {
    test::McpStubServer stub;
    struct Case {
        Json spec;
        McpConnectivityStatus status;
    };
    const Case cases[] = {
        {{{"url", stub.url("/401-challenge")}}, McpConnectivityStatus::AuthRequired},
        {{{"url", stub.url("/401-bare")}}, McpConnectivityStatus::AuthRequired},
        {{{"url", stub.url("/403")}}, McpConnectivityStatus::Failed},
        {{{"url", stub.url("/500")}}, McpConnectivityStatus::Failed},
        {{{"url", "http://127.0.0.1:1/mcp"}}, McpConnectivityStatus::Failed}, // nobody listening
        {{{"type", "sse"}, {"url", stub.url("/sse?endpoint=/message%3Fs%3D9")}}, McpConnectivityStatus::Connected},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.spec), c.status) << c.spec.dump();
}

TEST(McpProbeStatus, CrossOriginSseEndpointIsRefusedUnsent) {
    test::McpStubServer stub;
    for (auto endpoint : {fmt::format("http://localhost:{}/message", stub.port()),
                          fmt::format("http://127.0.0.1:{}/message", stub.port() + 1),
                          fmt::format("https://127.0.0.1:{}/message", stub.port())}) {
        auto url = stub.url("/sse?endpoint=" + httplib::detail::encode_query_param(endpoint));
        EXPECT_EQ(check({{"type", "sse"}, {"url", url}}), McpConnectivityStatus::Failed) << endpoint;
    }
    EXPECT_EQ(stub.message_posts(), 0);
}

TEST(McpProbeStatus, TimeLimitEndsASilentServer) {
    test::McpStubServer stub;
    test::TempHome home;
    auto pids = home.path() / "pids";
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_connectivity_check(silent_server(pids.string()), ProbeControl{}, 500ms),
              McpConnectivityStatus::Failed);
    EXPECT_EQ(run_connectivity_check({{"url", stub.url("/silent")}}, ProbeControl{}, 500ms),
              McpConnectivityStatus::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    auto written = read_pids(pids);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(process_gone(written[0]));
}

// A failed check says why (a missing program, a server silent until the limit); the page shows
// it beside the red dot.
TEST(McpProbeStatus, AFailedCheckNamesItsCause) {
    test::McpStubServer stub;
    test::TempHome home;
    std::string missing;
    EXPECT_EQ(run_connectivity_check({{"command", "/nonexistent/mcp-server"}}, ProbeControl{}, 10s, &missing),
              McpConnectivityStatus::Failed);
    EXPECT_FALSE(missing.empty());
    EXPECT_EQ(missing.find("No answer"), std::string::npos) << missing;
    std::string silent;
    EXPECT_EQ(run_connectivity_check({{"url", stub.url("/silent")}}, ProbeControl{}, 500ms, &silent),
              McpConnectivityStatus::Failed);
    EXPECT_NE(silent.find("imed out"), std::string::npos) << silent;
    // A stdio server that has not answered by the limit (one still starting on a busy machine)
    // is said to have given no answer in time, not to have been stopped.
    std::string starting;
    EXPECT_EQ(run_connectivity_check(silent_server((home.path() / "pids").string()), ProbeControl{}, 500ms, &starting),
              McpConnectivityStatus::Failed);
    EXPECT_EQ(starting, "No answer within 500 ms");

    EXPECT_EQ(connectivity_result_json("a", McpConnectivityStatus::Failed, missing),
              (Json{{"serverId", "a"}, {"status", "failed"}, {"message", missing}}));
    EXPECT_EQ(connectivity_result_json("a", McpConnectivityStatus::Connected, "ignored"),
              (Json{{"serverId", "a"}, {"status", "connected"}}));
}

TEST(McpProbeStatus, StdioNeverThroughAShell) {
    test::TempHome home;
    auto marker = home.path() / "marker";
    // Through a shell this would create the marker; as a program name it does not exist.
    EXPECT_EQ(check({{"command", "touch " + marker.string()}}), McpConnectivityStatus::Failed);
    EXPECT_EQ(check({{"command", "/nonexistent/mcp-server"}}), McpConnectivityStatus::Failed);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(McpProbeStatus, AnsweringStdioServerLeavesNoProcess) {
    test::TempHome home;
    auto pids = home.path() / "pids";
    EXPECT_EQ(check(scripted_server("0", pids.string())), McpConnectivityStatus::Connected);
    auto written = read_pids(pids);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(process_gone(written[0]));
}

TEST(McpProbeBatch, AtMostThreeAtOnceInCompletionOrder) {
    test::TempHome home;
    std::vector<ProbeTarget> servers = {{"slow", scripted_server("0.9")}, {"fast", scripted_server("0.05")}};
    for (int i = 0; i < 4; ++i) servers.push_back({"s" + std::to_string(i), scripted_server("0.3")});
    Collector collector;
    take_connectivity_peak_for_tests();
    auto id = start_mcp_connectivity_batch(servers, collector.channel());
    EXPECT_EQ(id.size(), 36u);
    ASSERT_TRUE(collector.wait_for(6, 20s));
    EXPECT_LE(take_connectivity_peak_for_tests(), 3);
    EXPECT_EQ(collector.messages[0], (Json{{"serverId", "fast"}, {"status", "connected"}}));
    EXPECT_EQ(collector.messages[0].dump(), R"({"serverId":"fast","status":"connected"})");
    std::set<std::string> ids;
    for (const auto& m : collector.messages) {
        ids.insert(m["serverId"].get<std::string>());
        EXPECT_EQ(m["status"], "connected");
    }
    EXPECT_EQ(ids.size(), 6u);
}

// A server that answers `initialize` with `answer` (one JSON line) and then waits.
Json answering_server(const std::string& answer) {
    return Json{{"command", "/bin/sh"}, {"args", {"-c", "read line; echo '" + answer + "'; exec cat"}}};
}

TEST(McpProbeStatus, OnlyAResultAnswersInitialize) {
    const struct {
        const char* answer;
        McpConnectivityStatus status;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26"}})", McpConnectivityStatus::Connected},
        {R"({"jsonrpc":"2.0","id":0,"error":{"code":-32603,"message":"no"}})", McpConnectivityStatus::Failed},
        {R"({"jsonrpc":"2.0","id":0,"error":{"code":-32603},"result":{}})", McpConnectivityStatus::Failed},
        {R"({"jsonrpc":"2.0","id":0})", McpConnectivityStatus::Failed},
        {R"({"jsonrpc":"2.0","id":0,"result":"ok"})", McpConnectivityStatus::Failed},
    };
    for (const auto& c : cases) EXPECT_EQ(check(answering_server(c.answer)), c.status) << c.answer;
}

// Two batches at once share the three permits of the process: with every started server
// held until released, three run and the other three wait for a permit.
TEST(McpProbeBatch, TwoBatchesTogetherRunAtMostThree) {
    test::TempHome home;
    const fs::path pids = home.path() / "pids";
    const fs::path release = home.path() / "release";
    quvix::services::mcp_connectivity::detail::connectivity_time_limit.set(120s);
    const std::string script = "echo $$ >> '" + pids.string() + "'; read line; while [ ! -e '" + release.string() +
                               "' ]; do sleep 0.02; done; "
                               "echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{}}'; exec cat";
    const Json held{{"command", "/bin/sh"}, {"args", {"-c", script}}};
    std::vector<ProbeTarget> first, second;
    for (int i = 0; i < 3; ++i) {
        first.push_back({"a" + std::to_string(i), held});
        second.push_back({"b" + std::to_string(i), held});
    }
    Collector collector;
    start_mcp_connectivity_batch(first, collector.channel());
    start_mcp_connectivity_batch(second, collector.channel());
    // Every check has either started its server or is waiting for a permit.
    for (int i = 0; i < 3000 && read_pids(pids).size() + connectivity_checks_waiting_for_tests() < 6; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_pids(pids).size(), 3u);
    EXPECT_EQ(connectivity_checks_waiting_for_tests(), 3);
    test::write_text(release, "");
    ASSERT_TRUE(collector.wait_for(6, 60s));
    quvix::services::mcp_connectivity::detail::connectivity_time_limit.set(30s);
    EXPECT_EQ(read_pids(pids).size(), 6u);
    for (const auto& m : collector.messages) EXPECT_EQ(m["status"], "connected") << m;
}

TEST(McpProbeBatch, EmptyBatchSendsNothing) {
    Collector collector;
    auto id = start_mcp_connectivity_batch({}, collector.channel());
    EXPECT_FALSE(id.empty());
    ASSERT_TRUE(detail::wait_until_batches_end(std::chrono::steady_clock::now() + 30s));
    EXPECT_EQ(collector.size(), 0u);
    cancel_mcp_connectivity_batch(id); // finished: nothing happens
    cancel_mcp_connectivity_batch("no-such-batch");
}

TEST(McpProbeBatch, CancelEndsProcessesAndSendsNothingMore) {
    test::TempHome home;
    auto pids = home.path() / "pids";
    std::vector<ProbeTarget> servers;
    for (int i = 0; i < 5; ++i) servers.push_back({"s" + std::to_string(i), silent_server(pids.string())});
    Collector collector;
    auto id = start_mcp_connectivity_batch(servers, collector.channel());
    for (int i = 0; i < 1000 && read_pids(pids).size() < 3; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(read_pids(pids).size(), 3u);
    cancel_mcp_connectivity_batch(id);
    for (long pid : read_pids(pids)) EXPECT_TRUE(process_gone(pid)) << pid;
    ASSERT_TRUE(detail::wait_until_batches_end(std::chrono::steady_clock::now() + 30s));
    EXPECT_EQ(collector.size(), 0u);
    EXPECT_EQ(read_pids(pids).size(), 3u); // the pending ones never started
    for (int i = 0; i < 1000 && connectivity_checks_in_progress() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(connectivity_checks_in_progress(), 0); // permits given back
}

TEST(McpProbeBatch, PageGoneStopsTheBatch) {
    test::TempHome home;
    auto pids = home.path() / "pids";
    std::vector<ProbeTarget> servers = {{"first", scripted_server("0", pids.string())}};
    for (int i = 0; i < 5; ++i) servers.push_back({"s" + std::to_string(i), silent_server(pids.string())});
    Collector collector;
    collector.accept = false;
    start_mcp_connectivity_batch(servers, collector.channel());
    ASSERT_TRUE(collector.wait_for(1, 10s));
    ASSERT_TRUE(detail::wait_until_batches_end(std::chrono::steady_clock::now() + 30s));
    EXPECT_EQ(collector.size(), 1u);
    EXPECT_LE(read_pids(pids).size(), 3u);
    for (long pid : read_pids(pids)) EXPECT_TRUE(process_gone(pid)) << pid;
}

// ---- processes that try to outlive their check ------------------------------------------

// A number no other process on the machine has in its arguments: `sleep` takes it as seconds.
std::string unique_seconds(int base) {
    static std::atomic<int> counter{0};
    return fmt::format("{}.{}{:03}", base, ::getpid(), counter.fetch_add(1) % 1000);
}

// Servers that leave helpers behind: one in a session of its own (out of the process group),
// one orphaned by a subshell that has already exited, one a daemon of both. None of them may
// outlive the check. The check is cancelled once every helper runs, so that is all it waits for.
TEST(McpProbeProcesses, HelpersThatLeaveTheGroupEndWithTheCheck) {
    struct Shape {
        const char* name;
        const char* script; // {0}: the helper's seconds, {1}: the server's
    };
    const Shape shapes[] = {
        {"setsid helper", "setsid sleep {0} & sleep {1}"},
        {"orphaned helper", "(sleep {0} &); exec sleep {1}"},
        {"daemon helper", "(setsid sleep {0} &); exec sleep {1}"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string helper = unique_seconds(1002), server = unique_seconds(1000);
        Json spec = {{"command", "/bin/sh"}, {"args", {"-c", fmt::format(fmt::runtime(shape.script), helper, server)}}};
        ProbeControl control;
        std::thread watcher([&] {
            test::eventually([&] {
                return test::processes_with_argument(helper) == 1 && test::processes_with_argument(server) == 1;
            });
            control.abort->store(true);
        });
        EXPECT_EQ(run_connectivity_check(spec, control, 20s), McpConnectivityStatus::Failed);
        watcher.join();
        // Ended before the check returned: nothing to wait for.
        EXPECT_EQ(test::processes_with_argument(helper), 0);
        EXPECT_EQ(test::processes_with_argument(server), 0);
    }
}

// A busy-looping server takes no more than its share of processor time: the check's child
// runs niced, with a processor-time limit a third of the check's wait, and ends with the check.
TEST(McpProbeProcesses, ABusyLoopingServerRunsUnderACpuLimit) {
    test::TempDir dir("quvix-mcp-busy");
    const fs::path seen = dir.path() / "seen";
    const std::string script = "{ echo $$; grep 'Max cpu time' /proc/$$/limits; cut -d' ' -f19 /proc/$$/stat; } > '" +
                               seen.string() + ".tmp' && mv '" + seen.string() + ".tmp' '" + seen.string() +
                               "'; while :; do :; done";
    ProbeControl control;
    std::string report;
    std::thread watcher([&] {
        if (test::eventually([&] { return fs::exists(seen); }, 120s)) report = test::read_text(seen);
        control.abort->store(true);
    });
    EXPECT_EQ(run_connectivity_check({{"command", "/bin/sh"}, {"args", {"-c", script}}}, control, 30s),
              McpConnectivityStatus::Failed);
    watcher.join();
    std::istringstream lines(report);
    long pid = 0;
    std::string limit_line;
    int nice = 0;
    lines >> pid;
    lines.ignore();
    std::getline(lines, limit_line);
    lines >> nice;
    std::istringstream words(limit_line);
    std::string max, cpu, time, soft, hard;
    words >> max >> cpu >> time >> soft >> hard;
    ASSERT_EQ(max + " " + cpu + " " + time, "Max cpu time") << report;
    ASSERT_NE(soft, "unlimited") << report;
    // A third of the 30 s wait that was left when the server started.
    EXPECT_GE(std::stoi(soft), 1) << report;
    EXPECT_LE(std::stoi(soft), 10) << report;
    EXPECT_EQ(std::stoi(hard), std::stoi(soft) + 1) << report;
    EXPECT_GE(nice, 10) << report;
    EXPECT_TRUE(process_gone(pid));
}

// A server writing millions of short lines before its answer: the answer is still found
// within the time limit (reading costs in proportion to the output).
TEST(McpProbeProcesses, FloodOfShortLinesBeforeTheAnswer) {
    const std::string answer = R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26"}})";
    Json spec = {{"command", "/bin/sh"},
                 {"args", {"-c", "read line; yes | head -n 20000000; echo '" + answer + "'; exec cat"}}};
    EXPECT_EQ(run_connectivity_check(spec, ProbeControl{}, 20s), McpConnectivityStatus::Connected);
}

// At exit every check ends, with its processes, and no batch sends any more; new checks
// are refused until the program goes.
TEST(McpProbeProcesses, EndingAllChecksEndsTheirProcesses) {
    const std::string a = unique_seconds(1001), b = unique_seconds(1001);
    std::vector<ProbeTarget> servers = {{"a", {{"command", "sleep"}, {"args", {a}}}},
                                        {"b", {{"command", "sleep"}, {"args", {b}}}}};
    Collector collector;
    start_mcp_connectivity_batch(servers, collector.channel());
    ASSERT_TRUE(test::eventually(
        [&] { return test::processes_with_argument(a) == 1 && test::processes_with_argument(b) == 1; }));
    EXPECT_TRUE(end_all_connectivity_checks(10s));
    EXPECT_EQ(test::processes_with_argument(a), 0);
    EXPECT_EQ(test::processes_with_argument(b), 0);
    EXPECT_EQ(connectivity_checks_in_progress(), 0);
    EXPECT_EQ(collector.size(), 0u);
    EXPECT_EQ(check(scripted_server("0")), McpConnectivityStatus::Failed);
    resume_connectivity_checks_for_tests();
    EXPECT_EQ(check(scripted_server("0")), McpConnectivityStatus::Connected);
}

// ---- against a real MCP server ------------------------------------------------------------

fs::path everything_script() {
    auto self = platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "tests/fixtures/mcp-everything/node_modules/@modelcontextprotocol" /
            "server-everything/dist/index.js")
        .lexically_normal();
}

class McpProbeEverything : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!fs::exists(everything_script())) return;
        s_dir = std::make_unique<test::TempDir>("quvix-mcp-everything");
        s_http = start("streamableHttp", s_http_port);
        s_sse = start("sse", s_sse_port);
    }
    static void TearDownTestSuite() {
        s_http.reset();
        s_sse.reset();
        s_dir.reset();
    }
    void SetUp() override {
        if (!fs::exists(everything_script()))
            GTEST_SKIP() << "the MCP test server is not installed (npm ci in tests/fixtures/mcp-everything)";
        ASSERT_TRUE(s_http && s_sse) << "the MCP test server did not start";
    }

    // On a port the system chooses, which the server reports (support/bound_port.h): a port
    // picked beforehand could be taken by another test's server before ours binds it.
    static std::unique_ptr<platform::ChildProcess> start(const char* mode, int& port) {
        const fs::path report = s_dir->path() / (std::string(mode) + ".port");
        platform::SpawnOptions options;
        options.program = "node";
        options.args = {everything_script().string(), mode};
        options.env_set = {{"PORT", "0"}};
        test::report_node_listen_port(options, report);
        auto child = platform::spawn_process(options);
        if (!child) return nullptr;
        auto bound = test::wait_for_bound_port(
            **child, [&] { return test::port_in_listen_report(report); }, 60s);
        if (!bound) return nullptr;
        port = *bound;
        return std::move(*child);
    }

    static inline std::unique_ptr<test::TempDir> s_dir;
    static inline std::unique_ptr<platform::ChildProcess> s_http, s_sse;
    static inline int s_http_port = 0, s_sse_port = 0;
};

TEST_F(McpProbeEverything, EveryTransportConnects) {
    Json stdio = {
        {"command", "node"}, {"args", {everything_script().string(), "stdio"}}, {"env", {{"QUVIX_PROBE_TEST", "1"}}}};
    Json http = {{"type", "http"},
                 {"url", fmt::format("http://127.0.0.1:{}/mcp", s_http_port)},
                 {"headers", {{"X-Probe", "1"}}}};
    Json sse = {{"type", "sse"}, {"url", fmt::format("http://127.0.0.1:{}/sse", s_sse_port)}};
    std::vector<ProbeTarget> servers = {{"stdio", stdio}, {"http", http}, {"sse", sse}};
    Collector collector;
    start_mcp_connectivity_batch(servers, collector.channel());
    ASSERT_TRUE(collector.wait_for(3, 40s));
    std::map<std::string, std::string> statuses;
    for (const auto& m : collector.messages)
        statuses[m["serverId"].get<std::string>()] = m["status"].get<std::string>();
    // The whole messages on a failure: they carry the reason of a transport that failed.
    std::string all;
    for (const auto& m : collector.messages) all += m.dump() + "\n";
    EXPECT_EQ(statuses,
              (std::map<std::string, std::string>{{"stdio", "connected"}, {"http", "connected"}, {"sse", "connected"}}))
        << all;
}

} // namespace
} // namespace quvix::services::mcp_connectivity
