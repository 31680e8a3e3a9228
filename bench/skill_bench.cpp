// Skills on disk: placing a 1,000-file skill into the thirteen clients that take skills
// (links where the sync method allows them; goal under 1 s wall for all thirteen), and the
// content hash of a 50 MB skill tree read from the page cache (goal over 500 MB/s).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_home.h"
#include "services/skill/content_hash.h"
#include "services/skill/placement.h"

namespace {

using namespace quvix;
namespace fs = std::filesystem;

// The placing benchmark walks this list in order. A client added here whose directory comes from
// an environment variable also needs a line in point_clients_at, or its skill would be placed
// outside the throwaway home.
constexpr AppType kFlaggedClients[] = {AppType::Claude,   AppType::Codex,  AppType::Gemini, AppType::Grokbuild,
                                       AppType::Opencode, AppType::Hermes, AppType::Pi,     AppType::Mcode,
                                       AppType::Kimi,     AppType::Dsh,    AppType::Agy,    AppType::Omp,
                                       AppType::Copilot};

// Every client directory variable pointed into the throwaway home.
void point_clients_at(const fs::path& home) {
    // The final 1 overwrites a value already set in the caller's environment, which would
    // otherwise win over the throwaway home.
    setenv("HERMES_HOME", (home / ".hermes").c_str(), 1);
    setenv("KIMI_CODE_HOME", (home / ".kimi-code").c_str(), 1);
    setenv("DSH_HOME", (home / ".dsh").c_str(), 1);
    setenv("COPILOT_HOME", (home / ".copilot").c_str(), 1);
    setenv("MINIMAX_DATA_DIR", (home / ".minimax").c_str(), 1);
    setenv("PI_CODING_AGENT_DIR", (home / ".pi" / "agent").c_str(), 1);
}

// Creates missing parent folders first, since opening a stream does not. Binary mode keeps the
// size on disk equal to bytes.size(), and the temporary stream is closed before the function
// returns.
void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

void BM_PlaceSkillIntoThirteenClients(benchmark::State& state) {
    bench::BenchHome home("skill-place");
    if (!home.ready()) return state.SkipWithError("database did not open");
    point_clients_at(home.home());
    const fs::path skill = home.home() / ".quvix" / "skills" / "big";
    write_file(skill / "SKILL.md", "---\nname: big\n---\n");
    // 999 parts plus SKILL.md make the 1,000 files. The remainder picks one of ten folders, so i =
    // 37 becomes part7/f37.md.
    for (int i = 0; i < 999; ++i)
        write_file(skill / ("part" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".md"),
                   std::string(512, 'x'));
    // Nothing is removed between passes: the first places into a fresh home, and later ones meet
    // what it left there.
    for (auto _ : state) {
        for (AppType app : kFlaggedClients) {
            auto placed = services::skill::sync_skill_to_app("big", app);
            if (!placed) return state.SkipWithError(placed.error().display().c_str());
        }
    }
}
BENCHMARK(BM_PlaceSkillIntoThirteenClients)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HashFiftyMegabyteSkill(benchmark::State& state) {
    bench::BenchHome home("skill-hash");
    const fs::path skill = home.home() / "hash-me";
    const std::string block(1 << 20, 'q');
    // Fifty blocks of 1,048,576 bytes go into five folders, ten in each, so i = 7 becomes d2/f7.
    // Writing them just before the loop is what leaves them in the page cache.
    for (int i = 0; i < 50; ++i) write_file(skill / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i)), block);
    for (auto _ : state) {
        auto hash = services::skill::skill_content_hash(skill, services::skill::ExcludePythonCache::Yes);
        if (!hash) return state.SkipWithError(hash.error().display().c_str());
        benchmark::DoNotOptimize(hash);
    }
    // Has to match the tree built above: 50 files of 1 << 20 bytes for each pass. The cast comes
    // first so that the product is 64-bit; 41 passes already exceed a 32-bit int.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 50 * (1 << 20));
}
BENCHMARK(BM_HashFiftyMegabyteSkill)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
