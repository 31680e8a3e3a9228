// Session readers of the Pi family and DeepSeek Harness: listing 2,000 sessions (of the
// 10,000-session listing goal, which must stay under 1 s cold across all clients) and opening
// one 50 MB Pi session (first chunk on screen under 200 ms: the load is most of it).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/dsh/sessions.h"
#include "clients/pi/session_files.h"
#include "clients/shared/pi_session_list.h"
#include "core/codec/json.h"

namespace {

namespace fs = std::filesystem;
using namespace quvix;

struct SessionsHome {
    fs::path home;
    SessionsHome() {
        std::string pattern = "/tmp/quvix-bench-session-readers-XXXXXX";
        home = mkdtemp(pattern.data());
        setenv("QUVIX_TEST_HOME", home.c_str(), 1);
        unsetenv("PI_CODING_AGENT_SESSION_DIR");
        unsetenv("PI_CODING_AGENT_DIR");
        unsetenv("DSH_HOME");
    }
    ~SessionsHome() {
        unsetenv("QUVIX_TEST_HOME");
        fs::remove_all(home);
    }
};

std::string pi_session_text(int turns, std::size_t tool_output_bytes) {
    std::string text = Json{{"type", "session"}, {"version", 3}, {"id", "s"}, {"cwd", "/w/p"}}.dump() + "\n";
    std::string parent = "";
    for (int i = 0; i < turns; ++i) {
        const std::string u = "u" + std::to_string(i), a = "a" + std::to_string(i), r = "r" + std::to_string(i);
        Json user = {{"type", "message"}, {"id", u}, {"message", {{"role", "user"}, {"content", "question " + u}}}};
        if (!parent.empty()) user["parentId"] = parent;
        text += user.dump() + "\n";
        text += Json{{"type", "message"}, {"id", a}, {"parentId", u},
                     {"message",
                      {{"role", "assistant"},
                       {"content", Json::array({{{"type", "text"}, {"text", "Let me look."}},
                                                {{"type", "toolCall"}, {"id", "c" + std::to_string(i)}, {"name", "bash"},
                                                 {"arguments", {{"command", "ls -la"}}}}})}}}}
                    .dump() +
                "\n";
        text += Json{{"type", "message"}, {"id", r}, {"parentId", a},
                     {"message", {{"role", "toolResult"}, {"toolCallId", "c" + std::to_string(i)},
                                  {"content", std::string(tool_output_bytes, 'x')}}}}
                    .dump() +
                "\n";
        parent = r;
    }
    return text;
}

void BM_PiListing2000(benchmark::State& state) {
    SessionsHome home;
    const fs::path root = home.home / ".pi" / "agent" / "sessions";
    const std::string text = pi_session_text(10, 200);
    for (int i = 0; i < 2000; ++i) {
        const fs::path dir = root / ("p" + std::to_string(i % 40));
        fs::create_directories(dir);
        std::ofstream(dir / ("s" + std::to_string(i) + ".jsonl"), std::ios::binary) << text;
    }
    for (auto _ : state) {
        bool incomplete = false;
        auto entries = clients::pi_family::scan_pi_family_sessions(clients::pi::pi_session_profile(), incomplete);
        benchmark::DoNotOptimize(entries);
        if (entries.size() != 2000) state.SkipWithError("not every session listed");
    }
}
BENCHMARK(BM_PiListing2000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PiOpen50MB(benchmark::State& state) {
    SessionsHome home;
    const fs::path file = home.home / ".pi" / "agent" / "sessions" / "p" / "big.jsonl";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << pi_session_text(2500, 20000);
    for (auto _ : state) {
        auto messages = clients::pi_family::load_pi_session_messages(clients::pi::pi_session_profile(), file);
        benchmark::DoNotOptimize(messages);
        if (!messages || messages->size() != 7500) state.SkipWithError("session not loaded");
    }
}
BENCHMARK(BM_PiOpen50MB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DshListing1000(benchmark::State& state) {
    SessionsHome home;
    std::string text = Json{{"type", "session"}, {"id", "d"}, {"cwd", "/w"}}.dump() + "\n";
    for (int i = 0; i < 20; ++i)
        text += Json{{"type", "user/message"}, {"time", 1000 + i},
                     {"data", {{"id", "m" + std::to_string(i)},
                               {"content", Json::array({{{"type", "text"}, {"text", std::string(300, 'q')}}})}}}}
                    .dump() +
                "\n";
    for (int i = 0; i < 1000; ++i) {
        const fs::path dir = home.home / ".dsh" / "sessions" / "ws" / ("s" + std::to_string(i));
        fs::create_directories(dir);
        std::ofstream(dir / "session.v1.jsonl", std::ios::binary) << text;
    }
    for (auto _ : state) {
        auto entries = clients::dsh::scan_dsh_sessions();
        benchmark::DoNotOptimize(entries);
        if (entries.size() != 1000) state.SkipWithError("not every session listed");
    }
}
BENCHMARK(BM_DshListing1000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
