// Session readers of the Pi family, DeepSeek Harness and Grok Build: listing 2,000 Pi sessions
// cold and warm, listing 10,000 sessions through the registry as the session list does (goals:
// under 1 s cold, under 100 ms warm), loading one 50 MB Pi session, and the time from asking
// for that session until its first chunk is sent (goal: under 200 ms).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/dsh/sessions.h"
#include "clients/grokbuild/paths.h"
#include "clients/pi/session_files.h"
#include "clients/shared/pi_session_list.h"
#include "core/codec/json.h"
#include "services/session/session_content.h"
#include "services/session/session_registry.h"
#include "services/session/session_stream.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;
using namespace quvix;

// Each benchmark here creates one of these before its stores, so it is destroyed after them. The
// environment belongs to the whole process, so two of these homes must not be alive at once: the
// second would redirect the first.
struct SessionsHome {
    fs::path home;
    SessionsHome() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
        // string literal.
        std::string pattern = "/tmp/quvix-bench-session-readers-XXXXXX";
        home = mkdtemp(pattern.data());
        // The last argument, 1, overwrites a value that is already set.
        setenv("QUVIX_TEST_HOME", home.c_str(), 1);
        // Values inherited from the shell are cleared so that they do not reach the code being
        // timed. The destructor does not bring them back.
        unsetenv("PI_CODING_AGENT_SESSION_DIR");
        unsetenv("PI_CODING_AGENT_DIR");
        unsetenv("DSH_HOME");
    }
    ~SessionsHome() {
        unsetenv("QUVIX_TEST_HOME");
        fs::remove_all(home);
    }
};

// Builds one session as JSON lines: a header, then three messages a turn (question, tool call,
// tool result). Ten turns give 31 lines; 2,500 turns give 7,500 messages, the count BM_PiOpen50MB
// checks.
std::string pi_session_text(int turns, std::size_t tool_output_bytes) {
    std::string text = Json{{"type", "session"}, {"version", 3}, {"id", "s"}, {"cwd", "/w/p"}}.dump() + "\n";
    std::string parent = "";
    for (int i = 0; i < turns; ++i) {
        const std::string u = "u" + std::to_string(i), a = "a" + std::to_string(i), r = "r" + std::to_string(i);
        Json user = {{"type", "message"}, {"id", u}, {"message", {{"role", "user"}, {"content", "question " + u}}}};
        // The very first question is the root and carries no parentId key at all; later ones name
        // the previous turn's result.
        if (!parent.empty()) user["parentId"] = parent;
        text += user.dump() + "\n";
        // The call id "c" plus the turn number comes back as toolCallId in the result below, which
        // pairs the two.
        text += Json{{"type", "message"},
                     {"id", a},
                     {"parentId", u},
                     {"message",
                      {{"role", "assistant"},
                       {"content", Json::array({{{"type", "text"}, {"text", "Let me look."}},
                                                {{"type", "toolCall"},
                                                 {"id", "c" + std::to_string(i)},
                                                 {"name", "bash"},
                                                 {"arguments", {{"command", "ls -la"}}}}})}}}}
                    .dump() +
                "\n";
        // The output sets the size of the session. The letter x needs no JSON escaping, so 20,000
        // characters take 20,000 bytes in the file.
        text += Json{{"type", "message"},
                     {"id", r},
                     {"parentId", a},
                     {"message",
                      {{"role", "toolResult"},
                       {"toolCallId", "c" + std::to_string(i)},
                       {"content", std::string(tool_output_bytes, 'x')}}}}
                    .dump() +
                "\n";
        // The next question hangs under this result, so the entries form one chain without
        // branches: u0, a0, r0, u1 and so on.
        parent = r;
    }
    return text;
}

// Spreads the files over 40 folders, so 2,000 sessions come to 50 a folder and s41 lands in p1.
// The contents are identical, header id included, so sessions differ by path alone and the
// expected counts rely on one entry per file.
std::vector<fs::path> write_pi_sessions(const fs::path& root, int count) {
    const std::string text = pi_session_text(10, 200);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        const fs::path dir = root / ("p" + std::to_string(i % 40));
        fs::create_directories(dir);
        files.push_back(dir / ("s" + std::to_string(i) + ".jsonl"));
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before anything lists it.
        std::ofstream(files.back(), std::ios::binary) << text;
    }
    return files;
}

// Every file looks changed to the listing, which then reads it again.
void touch_all(const std::vector<fs::path>& files) {
    const auto now = fs::file_time_type::clock::now();
    // The counter lives across calls and benchmarks: the first call stamps now plus 1 s, the next
    // now plus 2 s. Two calls within one clock tick thus still give different times.
    static int bump = 0;
    ++bump;
    for (const auto& file : files) fs::last_write_time(file, now + std::chrono::seconds(bump));
}

// range(0): 1 cold (every file changed since the last listing), 0 warm.
void BM_PiListing2000(benchmark::State& state) {
    SessionsHome home;
    const auto files = write_pi_sessions(home.home / ".pi" / "agent" / "sessions", 2000);
    const bool cold = state.range(0) == 1;
    // The scan that follows is untimed and sees the files first, so the warm case measures a
    // repeat listing from its first iteration on.
    bool incomplete = false;
    (void)clients::shared::pi_family::scan_pi_family_sessions(clients::pi::pi_session_profile(), incomplete);
    for (auto _ : state) {
        if (cold) {
            // Stamping 2,000 files is kept out of the measured time.
            state.PauseTiming();
            touch_all(files);
            state.ResumeTiming();
        }
        auto entries =
            clients::shared::pi_family::scan_pi_family_sessions(clients::pi::pi_session_profile(), incomplete);
        benchmark::DoNotOptimize(entries);
        // A listing that drops sessions would look fast, so the count is checked in each
        // iteration.
        if (entries.size() != 2000) state.SkipWithError("not every session listed");
    }
}
// A fixed iteration count keeps the library from calling the function again with growing counts,
// which would rebuild all the files each time.
BENCHMARK(BM_PiListing2000)->Arg(1)->Arg(0)->ArgNames({"cold"})->Unit(benchmark::kMillisecond)->Iterations(5);

// 10,000 sessions of three clients (Pi 4,000, DeepSeek Harness 3,000, Grok Build 3,000) listed
// through the registry, every other client scanning its empty store, as `list_sessions` does.
void BM_ListTenThousandAcrossClients(benchmark::State& state) {
    // The home comes first: the settings reload and the Grok Build folder lookup below run with
    // the environment already pointing at it.
    SessionsHome home;
    (void)settings::reload_settings_from_disk();
    const auto pi_files = write_pi_sessions(home.home / ".pi" / "agent" / "sessions", 4000);
    // One text of 21 lines, a header and 20 messages of 300 characters, is shared by all 3,000
    // DeepSeek Harness sessions; their folders tell them apart.
    std::string dsh = Json{{"type", "session"}, {"id", "d"}, {"cwd", "/w"}}.dump() + "\n";
    for (int i = 0; i < 20; ++i)
        dsh += Json{{"type", "user/message"},
                    {"time", 1000 + i},
                    {"data",
                     {{"id", "m" + std::to_string(i)},
                      {"content", Json::array({{{"type", "text"}, {"text", std::string(300, 'q')}}})}}}}
                   .dump() +
               "\n";
    for (int i = 0; i < 3000; ++i) {
        const fs::path dir = home.home / ".dsh" / "sessions" / "ws" / ("s" + std::to_string(i));
        fs::create_directories(dir);
        std::ofstream(dir / "session.v1.jsonl", std::ios::binary) << dsh;
    }
    const fs::path grok = clients::grokbuild::get_grok_build_config_dir() / "sessions";
    for (int i = 0; i < 3000; ++i) {
        const fs::path dir = grok / ("g" + std::to_string(i));
        fs::create_directories(dir);
        // These sessions consist of a summary alone, with no chat history beside it, so the
        // listing has to work from the summary.
        std::ofstream(dir / "summary.json", std::ios::binary) << Json{
            {"info", {{"id", "g" + std::to_string(i)}, {"cwd", "/w/p"}}},
            {"generated_title", "A title " + std::to_string(i)}}.dump();
    }
    const bool cold = state.range(0) == 1;
    (void)services::session::list_all_sessions();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            // Only the Pi files are stamped. A cold iteration therefore finds 4,000 of the 10,000
            // sessions changed, while the other 6,000 keep their times.
            touch_all(pi_files);
            state.ResumeTiming();
        }
        auto entries = services::session::list_all_sessions();
        benchmark::DoNotOptimize(entries);
        // The count must match exactly, so a session found in a store that should be empty fails
        // the run just as a lost one does.
        if (entries.size() != 10000) state.SkipWithError(("listed " + std::to_string(entries.size())).c_str());
    }
}
BENCHMARK(BM_ListTenThousandAcrossClients)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"cold"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_PiOpen50MB(benchmark::State& state) {
    SessionsHome home;
    const fs::path file = home.home / ".pi" / "agent" / "sessions" / "p" / "big.jsonl";
    fs::create_directories(file.parent_path());
    // 2,500 results of 20,000 bytes make 50,000,000 bytes of output, plus the JSON around them.
    std::ofstream(file, std::ios::binary) << pi_session_text(2500, 20000);
    for (auto _ : state) {
        // This calls the reader directly and loads the whole file, without the streaming layer
        // that the next benchmark goes through.
        auto messages = clients::shared::pi_family::load_pi_session_messages(clients::pi::pi_session_profile(), file);
        benchmark::DoNotOptimize(messages);
        if (!messages || messages->size() != 7500) state.SkipWithError("session not loaded");
    }
}
BENCHMARK(BM_PiOpen50MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// From asking for the 50 MB session (nothing cached) until its first messages chunk is handed
// to the page's channel: source checks, the read of the file's start (a straight line of
// entries) and the header before it.
void BM_PiFirstChunk50MB(benchmark::State& state) {
    SessionsHome home;
    const fs::path file = home.home / ".pi" / "agent" / "sessions" / "p" / "big.jsonl";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << pi_session_text(2500, 20000);
    // The file must exist by now, because canonical fails on a missing path. It also resolves
    // links in the temporary folder's own path.
    const std::string source = fs::canonical(file).string();
    for (auto _ : state) {
        state.PauseTiming();
        // Switching the cache off and on again empties it. Without this, iterations after the
        // first could be answered from the cache.
        services::session::set_content_cache_enabled(false);
        services::session::set_content_cache_enabled(true);
        state.ResumeTiming();
        bool first = false;
        // The channel refuses after the first messages chunk: the rest is not what is measured.
        (void)services::session::stream_session_messages("pi", source, [&](const Json& chunk) {
            if (chunk["type"] == "messages") {
                // Encoding the chunk is part of the measured time, as it would be when sending it.
                benchmark::DoNotOptimize(to_json_compact(chunk).size());
                first = true;
                return false;
            }
            return true;
        });
        // The callback's refusal cuts the stream short, so its return value says little here; the
        // flag is what shows that a chunk arrived.
        if (!first) state.SkipWithError("no chunk sent");
    }
}
BENCHMARK(BM_PiFirstChunk50MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// There is no listing before the loop and no stamping in it: the first iteration meets the files
// for the first time, and the other four find them unchanged.
void BM_DshListing1000(benchmark::State& state) {
    SessionsHome home;
    std::string text = Json{{"type", "session"}, {"id", "d"}, {"cwd", "/w"}}.dump() + "\n";
    for (int i = 0; i < 20; ++i)
        text += Json{{"type", "user/message"},
                     {"time", 1000 + i},
                     {"data",
                      {{"id", "m" + std::to_string(i)},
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
