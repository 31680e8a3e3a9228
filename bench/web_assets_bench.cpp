#include <benchmark/benchmark.h>

#include <string>

#include "shell/web_assets.h"

namespace {

// Serving a file decompresses it on every request: the cost for the largest script of the
// embedded interface (the main page's entry), which every page load asks for.
void BM_EmbeddedLargestScript(benchmark::State& state) {
    const auto& assets = quvix::shell::EmbeddedAssetSet::builtin();
    std::string_view largest;
    std::size_t largest_size = 0;
    for (const auto& [path, compressed] : assets.list()) {
        if (path.ends_with(".js") && compressed.size() > largest_size) {
            largest = path;
            largest_size = compressed.size();
        }
    }
    if (largest.empty()) {
        state.SkipWithError("built without the web interface");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto file = assets.get(largest);
        bytes += file->size();
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EmbeddedLargestScript)->Unit(benchmark::kMicrosecond);

// Opening an address that names no file (a page route) falls through to the main page.
void BM_EmbeddedResolveRoute(benchmark::State& state) {
    const auto& assets = quvix::shell::EmbeddedAssetSet::builtin();
    for (auto _ : state) benchmark::DoNotOptimize(assets.open("/settings/general"));
}
BENCHMARK(BM_EmbeddedResolveRoute);

} // namespace
