// Discovering the skills of a large repository: a 20,000-entry branch archive (2,000 skill
// folders of ten entries each, Deflate) opened, extracted under the archive limits and
// walked for SKILL.md files, as a repository fetch does once its download is on disk, up to
// the moment the answer is ready (the extracted tree is then deleted in the background,
// reported apart as background_removal_s). Goal: under 2 s.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <zip.h>

#include "format/zip/extract.h"
#include "services/skill/archive_download.h"
#include "services/skill/discovery.h"

namespace {

using namespace quvix;
namespace fs = std::filesystem;

constexpr int kSkills = 2'000;

// Written once with libzip; each folder holds its own directory entry, SKILL.md and eight
// small files.
fs::path big_repo_archive() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / "quvix-bench-skill-repo.zip";
        fs::remove(p);
        int err = 0;
        zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        static std::vector<std::string> contents; // libzip reads the buffers at close
        contents.reserve(kSkills * 9);
        zip_dir_add(z, "repo-main/", ZIP_FL_ENC_UTF_8);
        for (int s = 0; s < kSkills; ++s) {
            const std::string dir = "repo-main/group" + std::to_string(s % 20) + "/skill" + std::to_string(s) + "/";
            if (s < 20) zip_dir_add(z, ("repo-main/group" + std::to_string(s) + "/").c_str(), ZIP_FL_ENC_UTF_8);
            zip_dir_add(z, dir.c_str(), ZIP_FL_ENC_UTF_8);
            contents.push_back("---\nname: skill-" + std::to_string(s) + "\ndescription: Benchmark skill number " +
                               std::to_string(s) + "\n---\n# Usage\nRun the tool.\n");
            zip_file_add(z, (dir + "SKILL.md").c_str(),
                         zip_source_buffer(z, contents.back().data(), contents.back().size(), 0), ZIP_FL_ENC_UTF_8);
            for (int f = 0; f < 8 - (s < 21 ? 1 : 0); ++f) {
                contents.push_back("def helper_" + std::to_string(f) + "():\n    return " + std::to_string(s * f) +
                                   "\n");
                zip_file_add(z, (dir + "scripts_" + std::to_string(f) + ".py").c_str(),
                             zip_source_buffer(z, contents.back().data(), contents.back().size(), 0), ZIP_FL_ENC_UTF_8);
            }
        }
        zip_close(z);
        return p;
    }();
    return path;
}

void BM_DiscoverSkillsInLargeArchive(benchmark::State& state) {
    const fs::path archive_path = big_repo_archive();
    std::size_t entries = 0;
    std::size_t found = 0;
    using Clock = std::chrono::steady_clock;
    double extract_s = 0;
    double walk_s = 0;
    double cleanup_s = 0;
    double removal_s = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto folder = services::skill::TempFolder::create(".bench");
        if (!folder) return state.SkipWithError("no temporary folder");
        auto archive = format::zip::ZipArchive::open(archive_path);
        if (!archive) return state.SkipWithError("archive did not open");
        entries = archive->entry_count();
        auto extracted = format::zip::extract_archive(*archive, folder->path(), {});
        if (!extracted) return state.SkipWithError("extraction failed");
        const auto t1 = Clock::now();
        std::vector<DiscoverableSkill> skills;
        if (!services::skill::collect_repo_skills(folder->path(), folder->path(),
                                                  database::dao::SkillRepo{"bench", "repo", "main", true}, skills))
            return state.SkipWithError("walk failed");
        found = skills.size();
        benchmark::DoNotOptimize(skills);
        const auto t2 = Clock::now();
        folder = services::skill::TempFolder::create(".bench"); // lets the extracted tree go
        const auto t3 = Clock::now();
        // The tree is deleted in the background after the answer; the next discovery would
        // share the disk and the core with it, so each run waits for it outside the timing.
        state.PauseTiming();
        services::skill::wait_for_background_removals();
        const auto t4 = Clock::now();
        state.ResumeTiming();
        extract_s += std::chrono::duration<double>(t1 - t0).count();
        walk_s += std::chrono::duration<double>(t2 - t1).count();
        cleanup_s += std::chrono::duration<double>(t3 - t2).count();
        removal_s += std::chrono::duration<double>(t4 - t3).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["extract_s"] = extract_s / n;
    state.counters["walk_s"] = walk_s / n;
    state.counters["cleanup_s"] = cleanup_s / n;
    state.counters["background_removal_s"] = removal_s / n;
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["skills"] = static_cast<double>(found);
}
BENCHMARK(BM_DiscoverSkillsInLargeArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
