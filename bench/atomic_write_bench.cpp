#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "config/atomic_write.h"

namespace {

namespace fs = std::filesystem;

// Replacing a 100 KB settings-sized file through the atomic writer: temporary file,
// data synced, rename over the target.
void BM_WriteFileAtomic100K(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("quvix-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::path target = dir / "settings.json";
    std::string content(100 * 1024, 'x');
    for (auto _ : state) {
        auto r = quvix::config::write_file_atomic(target, content);
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(content.size()));
    fs::remove_all(dir);
}
BENCHMARK(BM_WriteFileAtomic100K)->Unit(benchmark::kMicrosecond);

// The sorted pretty form of a record-sized JSON value (one deep copy per write).
void BM_PrettyJsonSorted(benchmark::State& state) {
    quvix::Json value = quvix::Json::object();
    for (int i = 0; i < 200; ++i) value["key" + std::to_string(199 - i)] = {{"b", i}, {"a", "text"}};
    for (auto _ : state) benchmark::DoNotOptimize(quvix::config::to_pretty_json_string(value));
}
BENCHMARK(BM_PrettyJsonSorted)->Unit(benchmark::kMicrosecond);

} // namespace
