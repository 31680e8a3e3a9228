// The Apps page opening: six `get_tool_versions` calls at once, one per managed tool, each
// running its tool's `--version` (fake tools on the home's PATH) and asking a local registry
// on loopback for the newest version. Aim: under 300 ms for the six.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/application.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "network/endpoints.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;

// Each round sends one command per tool through the dispatcher without waiting in between, and
// ends when every answer is in. Fake scripts report 1.0.0 as installed and a loopback server
// reports 9.0.0 as newest, so an answer can be checked exactly. The home, the server and the
// endpoint override are set up before the application and, as locals, are destroyed after it. This
// list drives both the scripts and the calls, so a name added here is faked and asked for alike.
const char* const kPageTools[] = {"claude", "codex", "gemini", "grok", "opencode", "dsh"};

// A registry answering every dist-tags question with one version, and the release document.
class VersionsBenchRegistry {
  public:
    // The port is bound before the thread starts, so it is known at once and the system picks a
    // free one. The constructor returns only when the server runs, so no request or stop() can
    // come before that.
    VersionsBenchRegistry() {
        m_server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
            if (req.target.find("/dist-tags") != std::string::npos)
                res.set_content(R"({"latest":"9.0.0"})", "application/octet-stream");
            else
                res.set_content(R"({"version":"9.0.0","engines":{"node":">=18"}})", "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes the listening call return, which lets the join end. A thread still joinable
    // when destroyed would terminate the process.
    ~VersionsBenchRegistry() {
        m_server.stop();
        m_thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Changes the environment of the whole process, so only one may live at a time. The home variable
// is set before the settings are reloaded, so that the reload sees it.
struct VersionsBenchHome {
    fs::path home;
    std::string old_path;
    VersionsBenchHome() {
        std::string pattern = "/tmp/quvix-bench-versions-XXXXXX";
        home = mkdtemp(pattern.data());
        setenv("QUVIX_TEST_HOME", home.c_str(), 1);
        (void)quvix::settings::reload_settings_from_disk();
        const fs::path bin = home / "bin";
        fs::create_directories(bin);
        for (const char* tool : kPageTools) {
            const fs::path file = bin / tool;
            // The script prints a line such as "codex 1.0.0", from which the version has to be
            // picked out. The temporary stream closes at the end of the statement; Linux refuses
            // to run a file still open for writing.
            std::ofstream(file) << "#!/bin/sh\necho '" << tool << " 1.0.0'\n";
            fs::permissions(file, fs::perms::owner_all);
        }
        // Copied before setenv, which may invalidate the pointer getenv gave. The fake folder then
        // comes first, ahead of any installed tool of the same name.
        if (const char* p = std::getenv("PATH")) old_path = p;
        setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    ~VersionsBenchHome() {
        setenv("PATH", old_path.c_str(), 1);
        unsetenv("QUVIX_TEST_HOME");
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

void BM_AppsPageSixVersionCalls(benchmark::State& state) {
    VersionsBenchHome fixture;
    VersionsBenchRegistry registry;
    auto endpoints = quvix::network::vendor_endpoints();
    // The four addresses share one server, which tells requests apart by path alone; the other
    // endpoints keep their usual values.
    endpoints.npm_registry = registry.base();
    endpoints.npm_mirror_registry = registry.base();
    endpoints.github_api_base = registry.base();
    endpoints.python_package_index = registry.base();
    quvix::network::ScopedVendorEndpoints scoped(endpoints);
    quvix::app::NullEventSink events;
    quvix::app::Application app(events, 4, 8);
    const quvix::app::CommandTable table = quvix::assembly::build_command_table();
    bool all_ok = true;
    for (auto _ : state) {
        std::vector<std::future<bool>> answers;
        for (const char* tool : kPageTools) {
            // Shared because a promise cannot be copied, and because the answer may come on
            // another thread after this pass of the loop has ended.
            auto answered = std::make_shared<std::promise<bool>>();
            answers.push_back(answered->get_future());
            quvix::app::CommandInvocation inv;
            inv.name = "get_tool_versions";
            inv.payload = quvix::Payload::from_json(quvix::Json{{"tools", {tool}}});
            // A call counts only when its tool answered and the registry's newest came back.
            inv.responder = std::make_shared<quvix::app::CommandResponder>([answered](bool ok, quvix::Json v) {
                // An answer may arrive as ready JSON text instead of a tree; it is parsed first so
                // that `v[0]` can be read.
                if (quvix::is_raw_json_text(v)) v = quvix::Json::parse(quvix::to_json_compact(v));
                answered->set_value(ok && v.is_array() && v.size() == 1 && v[0]["version"] == "1.0.0" &&
                                    v[0]["latest_version"] == "9.0.0");
            });
            // A refused command still needs a value, or the get() below would not return normally.
            if (!quvix::app::dispatch_command(table, app, std::move(inv))) answered->set_value(false);
        }
        // get() stands first so that each answer is awaited even after a failure. The other way
        // round, `&&` would skip it and calls could run on into the next round.
        for (auto& a : answers) all_ok = a.get() && all_ok;
    }
    if (!all_ok) state.SkipWithError("a get_tool_versions call failed or missed a version");
}
// Wall time, since the work happens largely outside the benchmark's own thread.
BENCHMARK(BM_AppsPageSixVersionCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
