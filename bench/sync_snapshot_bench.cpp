// Sync snapshots: building one from 2,000 providers, 500 MCP servers and a 3,000-file, 40 MB
// Skills folder (goal under 1.5 s); verifying and applying it (goal under 2 s; peak memory
// under three times its size, reported as peak_rss_MB); extracting a 30,000-entry skills.zip
// (goal under 3 s); and what a change notice adds to its database write (goal under 1 µs).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_home.h"
#include "database/sync_notify.h"
#include "services/cloud_sync/apply_snapshot.h"
#include "services/cloud_sync/auto_sync.h"
#include "services/cloud_sync/skills_archive.h"
#include "services/cloud_sync/snapshot.h"
#include "services/skill/store.h"

namespace {

using namespace quvix;
namespace fs = std::filesystem;
namespace cs = services::cloud_sync;

// Three of the benchmarks fill a home of their own before the loop, so that only the snapshot
// calls are timed; the fourth times a bare notification and needs no home. Building and applying
// start from the same seeded rows and skill files, and applying writes a snapshot back into the
// home it was built from. Memory is read from getrusage, whose ru_maxrss is in kilobytes on Linux.
// It is the highest value the process has reached so far and never falls, so it also holds the
// peak of benchmarks run earlier in the same process.
double snapshot_peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Puts the rows straight into the tables, then writes the skill files. The inner braces release
// the database lock before the slow file work begins.
void fill_snapshot_home(bench::BenchHome& home) {
    {
        auto lock = home.db().lock();
        auto& c = lock->conn();
        (void)c.exec("BEGIN");
        // All 2,500 inserts share one transaction; outside it SQLite would commit after each
        // statement, and seeding would take far longer.
        for (int i = 0; i < 2000; ++i)
            (void)c.execute(
                "INSERT INTO providers (id, app_type, name, settings_config) VALUES (?1, 'claude', ?2, ?3)",
                "p" + std::to_string(i), "Provider " + std::to_string(i),
                std::string(R"({"env":{"ANTHROPIC_BASE_URL":"https://api.example.com","ANTHROPIC_AUTH_TOKEN":"sk-)") +
                    std::string(40, 'x') + "\"}}");
        for (int i = 0; i < 500; ++i)
            (void)c.execute("INSERT INTO mcp_servers (id, name, server_config) VALUES (?1, ?1, ?2)",
                            "m" + std::to_string(i),
                            std::string(R"({"command":"npx","args":["-y","server"],"env":{"K":"v"}})"));
        (void)c.exec("COMMIT");
    }
    auto root = services::skill::skills_store_root();
    if (!root) return;
    // Text that does not compress away, so the archive is about as large as the folder.
    std::string chunk(40'000'000 / 3000, ' ');
    // A xorshift generator with a fixed start, so the text is the same on every run. The start
    // must not be zero, because shifting and xoring zero gives zero for ever. `x % 90` is 0 to 89,
    // which added to '!' (33) stays within printable ASCII, up to 'z' (122).
    std::uint32_t x = 2463534242u;
    for (char& ch : chunk) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ch = static_cast<char>('!' + x % 90);
    }
    // A chunk is 40,000,000 / 3000 = 13,333 bytes, so 3,000 files come to 39,999,000. They fall
    // into 100 folders of 30 each: file 2999 goes to skill99/f2999.md.
    for (int i = 0; i < 3000; ++i) {
        const fs::path p = *root / ("skill" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".md");
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << chunk;
    }
}

void BM_BuildSnapshot(benchmark::State& state) {
    bench::BenchHome home("sync-build");
    if (!home.ready()) return state.SkipWithError("database did not open");
    fill_snapshot_home(home);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The snapshot lives for one round only, so two are not held at once, and freeing it is
        // part of the time.
        auto snap = cs::build_sync_snapshot(home.db());
        if (!snap) return state.SkipWithError(snap.error().display().c_str());
        bytes = snap->db_sql.size() + snap->skills_zip.size();
    }
    state.counters["snapshot_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_BuildSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_VerifyAndApplySnapshot(benchmark::State& state) {
    bench::BenchHome home("sync-apply");
    if (!home.ready()) return state.SkipWithError("database did not open");
    fill_snapshot_home(home);
    auto snap = cs::build_sync_snapshot(home.db());
    if (!snap) return state.SkipWithError(snap.error().display().c_str());
    // Taken after the build, with the snapshot still in memory. Growth therefore counts only what
    // goes above the peak so far: if the build reached 200 MB and applying 180 MB, it is 0.
    const double before = snapshot_peak_rss_mb();
    for (auto _ : state) {
        auto manifest = cs::parse_manifest_json(snap->manifest_json);
        // The checks run left to right and stop at the first failure, so the manifest is read only
        // once it has parsed, and the artifacts are verified only once the manifest has passed.
        if (!manifest || !cs::check_remote_manifest(*manifest, false) ||
            !cs::verify_sync_artifact(snap->db_sql, "db.sql", manifest->artifacts.at("db.sql")) ||
            !cs::verify_sync_artifact(snap->skills_zip, "skills.zip", manifest->artifacts.at("skills.zip")))
            return state.SkipWithError("snapshot did not verify");
        // The second and third rounds apply the snapshot over what the round before left, not over
        // a fresh home.
        if (auto r = cs::apply_downloaded_snapshot(home.db(), snap->db_sql, snap->skills_zip,
                                                   database::AutoSyncBackend::WebDav);
            !r)
            return state.SkipWithError(r.error().display().c_str());
    }
    state.counters["snapshot_MB"] = static_cast<double>(snap->db_sql.size() + snap->skills_zip.size()) / 1e6;
    state.counters["peak_rss_MB"] = snapshot_peak_rss_mb();
    state.counters["rss_growth_MB"] = snapshot_peak_rss_mb() - before;
}
BENCHMARK(BM_VerifyAndApplySnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Extract30000EntrySkillsZip(benchmark::State& state) {
    bench::BenchHome home("sync-extract");
    if (!home.ready()) return state.SkipWithError("database did not open");
    const fs::path src = home.home() / "many";
    // 29,700 files in 300 folders, 99 in each; files and folders together make 30,000. One byte
    // per file keeps the cost in the number of entries, not in unpacking data.
    for (int i = 0; i < 30'000 - 300; ++i) {
        const fs::path p = src / ("d" + std::to_string(i % 300)) / ("f" + std::to_string(i));
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << "x";
    }
    const fs::path zip = home.home() / "many.zip";
    if (auto r = cs::write_skills_zip_of(src, zip); !r) return state.SkipWithError(r.error().display().c_str());
    // Read whole before the loop, so that reading the archive from disk is not timed.
    std::ifstream in(zip, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The same target serves each round, so later rounds extract over a folder that is already
    // full.
    const fs::path target = home.home() / "skills-target";
    for (auto _ : state)
        if (auto r = cs::extract_skills_zip_into(bytes, target); !r)
            return state.SkipWithError(r.error().display().c_str());
}
BENCHMARK(BM_Extract30000EntrySkillsZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A notice as the database's change hook gives it, with a worker attached.
void BM_ChangeNotice(benchmark::State& state) {
    cs::AutoSyncWorker worker([](const cs::AutoSyncBatch&) {});
    auto& notifier = database::webdav_auto_sync_notifier();
    notifier.attach([&worker](std::string table) {
        worker.notice(table);
        return true;
    });
    for (auto _ : state) notifier.notify("providers");
    // The notifier outlives this function, while the attached callback holds a reference to the
    // local worker. It has to be detached before the worker is destroyed.
    notifier.detach();
}
BENCHMARK(BM_ChangeNotice)->Unit(benchmark::kNanosecond);

} // namespace
