// Peak memory of the session readers on a hostile home: one 250 MB Gemini CLI chat of
// `"messages":[0,0,…]` and eight Claude Code logs, each one 60 MB line of `[0,0,…]`, all within
// the readers' byte caps. Goal: under 600 MB of peak memory (max RSS) for the start-up usage
// scan, the session list, the content index fill and loading each hostile session's messages.
// The start-up usage scan also runs on a home of huge lines (HugeLineHome below), where it
// stays within the readers' shared budget of 320 MB, and list_sessions runs once and four
// times at once on a home of one-line logs (ListHome below), within that same budget.
//
// Each phase runs in a child process of its own (forked), so its figure is its own peak and
// not the highest of the phases before it. A forked child starts with the pages the bench
// process already holds (`inherited_rss_mb`): run these alone (--benchmark_filter=BM_Hostile)
// for figures comparable to the program's.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/events.h"
#include "clients/shared/session_budget.h"
#include "database/database.h"
#include "platform/known_folders.h"
#include "services/session/index/index_build.h"
#include "services/session/index/registry_backend.h"
#include "services/session/session_registry.h"
#include "services/usage/session_sync.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;
using namespace quvix;

// `count` bytes of `[0,0,…]` (the last byte closes the list).
void write_zero_list(std::ofstream& out, std::size_t count) {
    const std::string chunk = [] {
        std::string c;
        for (int i = 0; i < 4096; ++i) c += "0,";
        return c;
    }();
    out << "[0";
    std::size_t written = 2;
    while (written + chunk.size() + 1 < count) {
        out << "," << chunk.substr(0, chunk.size() - 1);
        written += chunk.size();
    }
    out << "]";
}

struct HostileHome {
    fs::path dir;
    HostileHome() {
        dir = fs::temp_directory_path() / ("quvix-bench-hostile-" + std::to_string(std::random_device{}()));
        const fs::path chats = dir / ".gemini" / "tmp" / "proj" / "chats";
        fs::create_directories(chats);
        {
            std::ofstream out(chats / "session-bomb.json", std::ios::binary);
            out << R"({"sessionId":"bomb","startTime":"2026-12-01T10:00:00Z","messages":)";
            write_zero_list(out, 250ULL << 20);
            out << "}";
        }
        std::ofstream(chats / "session-ok.json", std::ios::binary)
            << R"({"sessionId":"ok","messages":[{"id":"m1","type":"user","content":"hello"}]})";
        const fs::path project = dir / ".claude" / "projects" / "-work-app";
        fs::create_directories(project);
        for (int i = 0; i < 8; ++i) {
            std::ofstream out(project / ("bomb-" + std::to_string(i) + ".jsonl"), std::ios::binary);
            write_zero_list(out, 60ULL << 20);
            out << "\n";
        }
        std::ofstream(project / "ok-id.jsonl", std::ios::binary)
            << R"({"type":"user","sessionId":"ok-id","cwd":"/work/app","message":{"role":"user","content":"hi"}})"
            << "\n";
        platform::set_env_var("QUVIX_TEST_HOME", dir.string());
        (void)settings::reload_settings_from_disk();
        (void)settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
            s.session_content_search_enabled = true;
            return {};
        });
    }
    ~HostileHome() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

HostileHome& hostile_home() {
    static HostileHome home;
    return home;
}

// `count` bytes of `{"k0000000001-…":0,…}`: members of 65 bytes each, so 227 MB is 3.5 million keys.
void write_key_object(std::ofstream& out, std::size_t count) {
    constexpr std::size_t kMember = 65;
    const std::string padding(kMember - 16, 'x');
    std::string chunk;
    out << "{";
    std::size_t written = 1;
    for (std::size_t i = 0; written + kMember + 1 < count; ++i) {
        chunk += i == 0 ? "\"" : ",\"";
        chunk += fmt::format("k{:010}", i);
        chunk += padding;
        chunk += "\":0";
        written += kMember;
        if (chunk.size() >= (1U << 20)) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk << "}";
}

// `count` bytes of one JSON string, `"aaaa…"`.
void write_one_string(std::ofstream& out, std::size_t count) {
    const std::string chunk(1U << 20, 'a');
    out << '"';
    for (std::size_t left = count - 2; left > 0;) {
        const std::size_t step = std::min(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(step));
        left -= step;
    }
    out << '"';
}

// The home of the attack on the usage scan: four Claude Code logs that are each one 227 MB
// line (an object of 3.5 million keys), two Claude Code logs of one 250 MB string each, and a
// 227 MB Gemini CLI chat whose one message is a single string. Every file is within the byte
// cap of its reader, and each line is past the line limit of its reader.
struct HugeLineHome {
    fs::path dir;
    HugeLineHome() {
        dir = fs::temp_directory_path() / ("quvix-bench-huge-lines-" + std::to_string(std::random_device{}()));
        const fs::path project = dir / ".claude" / "projects" / "-work-app";
        fs::create_directories(project);
        for (int i = 0; i < 4; ++i) {
            std::ofstream out(project / ("keys-" + std::to_string(i) + ".jsonl"), std::ios::binary);
            write_key_object(out, 227ULL << 20);
            out << "\n";
        }
        for (int i = 0; i < 2; ++i) {
            std::ofstream out(project / ("string-" + std::to_string(i) + ".jsonl"), std::ios::binary);
            write_one_string(out, 250ULL << 20);
            out << "\n";
        }
        std::ofstream(project / "ok-id.jsonl", std::ios::binary)
            << R"({"type":"assistant","sessionId":"ok-id","uuid":"00000000-0000-0000-0000-000000000001",)"
            << R"("timestamp":"2026-12-01T10:00:00Z","message":{"id":"msg_1","model":"claude-sonnet-4",)"
            << R"("stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":5}}})"
            << "\n";
        const fs::path chats = dir / ".gemini" / "tmp" / "proj" / "chats";
        fs::create_directories(chats);
        std::ofstream out(chats / "session-bomb.json", std::ios::binary);
        out << R"({"sessionId":"bomb","startTime":"2026-12-01T10:00:00Z","messages":[{"id":"m1","type":"gemini",)"
            << R"("tokens":{"input":1,"output":1},"content":)";
        write_one_string(out, (227ULL << 20) - 160);
        out << "}]}";
    }
    ~HugeLineHome() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

HugeLineHome& huge_line_home() {
    static HugeLineHome home;
    return home;
}

// The home of the attack on the session list: two Claude Code logs that are each one 200 MB
// line (a user message of one string) and a 200 MB Gemini CLI chat of one string, beside one
// ordinary session of each. Every file is within its reader's byte cap.
struct ListHome {
    fs::path dir;
    ListHome() {
        dir = fs::temp_directory_path() / ("quvix-bench-list-" + std::to_string(std::random_device{}()));
        const fs::path project = dir / ".claude" / "projects" / "-work-app";
        fs::create_directories(project);
        for (int i = 0; i < 2; ++i) {
            std::ofstream out(project / ("line-" + std::to_string(i) + ".jsonl"), std::ios::binary);
            out << R"({"type":"user","sessionId":"line-)" << i << R"(","message":{"role":"user","content":)";
            write_one_string(out, (200ULL << 20) - 100);
            out << "}}\n";
        }
        std::ofstream(project / "ok-id.jsonl", std::ios::binary)
            << R"({"type":"user","sessionId":"ok-id","cwd":"/work/app","message":{"role":"user","content":"hi"}})"
            << "\n";
        const fs::path chats = dir / ".gemini" / "tmp" / "proj" / "chats";
        fs::create_directories(chats);
        {
            std::ofstream out(chats / "session-string.json", std::ios::binary);
            out << R"({"sessionId":"string","messages":[{"id":"m1","type":"user","content":)";
            write_one_string(out, (200ULL << 20) - 100);
            out << "}]}";
        }
        std::ofstream(chats / "session-ok.json", std::ios::binary)
            << R"({"sessionId":"ok","messages":[{"id":"m1","type":"user","content":"hello"}]})";
    }
    ~ListHome() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

ListHome& list_home() {
    static ListHome home;
    return home;
}

class QuietEvents final : public app::EventSink {
  public:
    void emit(std::string_view, const Json&) override {}
    void emit_to(std::string_view, std::string_view, const Json&) override {}
};

double resident_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// Runs `phase` in a forked child: its peak memory in MB (negative when it failed) and the
// resident memory it started with.
std::pair<double, double> peak_mb_of(const std::function<bool()>& phase) {
    int report[2];
    if (::pipe(report) != 0) return {-1, 0};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const double inherited = resident_mb();
        (void)!::write(report[1], &inherited, sizeof inherited);
        ::_exit(phase() ? 0 : 1);
    }
    ::close(report[1]);
    double inherited = 0;
    if (child > 0 && ::read(report[0], &inherited, sizeof inherited) != sizeof inherited) inherited = 0;
    ::close(report[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return {-1, 0};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, 0};
    return {static_cast<double>(usage.ru_maxrss) / 1024.0, inherited};
}

void run_phase(benchmark::State& state, const std::function<bool()>& phase) {
    std::pair<double, double> figures;
    for (auto _ : state) {
        figures = peak_mb_of(phase);
        if (figures.first < 0) {
            state.SkipWithError("the phase failed");
            return;
        }
    }
    state.counters["peak_rss_mb"] = figures.first;
    state.counters["inherited_rss_mb"] = figures.second;
}

void BM_HostileStartupUsageScan(benchmark::State& state) {
    const fs::path data = hostile_home().dir / "data";
    run_phase(state, [data] {
        auto db = database::open_main_database(data);
        if (!db) return false;
        (void)services::usage::sync_all_session_usage(**db);
        return true;
    });
}
BENCHMARK(BM_HostileStartupUsageScan)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The start-up usage scan on the home of huge lines; the figure the README gives for it.
void BM_HostileStartupUsageScanHugeLines(benchmark::State& state) {
    const fs::path dir = huge_line_home().dir;
    run_phase(state, [dir] {
        platform::set_env_var("QUVIX_TEST_HOME", dir.string());
        (void)settings::reload_settings_from_disk();
        auto db = database::open_main_database(dir / "data");
        if (!db) return false;
        const auto run = services::usage::sync_all_session_usage(**db);
        // The one ordinary record is imported, every hostile file is reported.
        return run.imported >= 1;
    });
}
BENCHMARK(BM_HostileStartupUsageScanHugeLines)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_HostileListSessions(benchmark::State& state) {
    (void)hostile_home();
    run_phase(state, [] {
        const auto list = services::session::list_all_sessions();
        return list.size() >= 2;
    });
}
BENCHMARK(BM_HostileListSessions)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// `calls` list_sessions at once on the home of one-line logs: the peak of the process, and
// the most the readers reserved of their shared budget. Each call lists both ordinary
// sessions.
void list_sessions_at_once(benchmark::State& state, int calls) {
    const fs::path dir = list_home().dir;
    std::pair<double, double> figures;
    for (auto _ : state) {
        figures = peak_mb_of([dir, calls] {
            platform::set_env_var("QUVIX_TEST_HOME", dir.string());
            (void)settings::reload_settings_from_disk();
            (void)clients::shared::take_session_memory_peak();
            std::vector<std::future<std::size_t>> running;
            for (int i = 0; i < calls; ++i)
                running.push_back(std::async(std::launch::async, [] {
                    std::size_t ordinary = 0;
                    for (const auto& entry : services::session::list_all_sessions())
                        if (entry.session_id == "ok" || entry.session_id == "ok-id") ++ordinary;
                    return ordinary;
                }));
            bool all = true;
            for (auto& call : running) all = call.get() == 2 && all;
            const double reserved = static_cast<double>(clients::shared::take_session_memory_peak()) / (1 << 20);
            std::fprintf(stderr, "list_sessions x%d: budget reserved at most %.0f MB\n", calls, reserved);
            return all;
        });
        if (figures.first < 0) {
            state.SkipWithError("the phase failed");
            return;
        }
    }
    state.counters["peak_rss_mb"] = figures.first;
    state.counters["inherited_rss_mb"] = figures.second;
}

void BM_HostileListSessionsOneLineLogs(benchmark::State& state) { list_sessions_at_once(state, 1); }
BENCHMARK(BM_HostileListSessionsOneLineLogs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_HostileListSessionsOneLineLogsFourAtOnce(benchmark::State& state) { list_sessions_at_once(state, 4); }
BENCHMARK(BM_HostileListSessionsOneLineLogsFourAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_HostileContentIndexFill(benchmark::State& state) {
    (void)hostile_home();
    run_phase(state, [] {
        auto backend = services::session::index::registry_session_index_backend();
        QuietEvents events;
        services::session::index::rebuild_session_search_index(*backend, events);
        return true;
    });
}
BENCHMARK(BM_HostileContentIndexFill)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_HostileSessionMessages(benchmark::State& state) {
    const fs::path dir = hostile_home().dir;
    run_phase(state, [dir] {
        (void)services::session::load_provider_session_messages(
            "gemini", (dir / ".gemini" / "tmp" / "proj" / "chats" / "session-bomb.json").string());
        for (int i = 0; i < 8; ++i)
            (void)services::session::load_provider_session_messages(
                "claude",
                (dir / ".claude" / "projects" / "-work-app" / ("bomb-" + std::to_string(i) + ".jsonl")).string());
        return true;
    });
}
BENCHMARK(BM_HostileSessionMessages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
