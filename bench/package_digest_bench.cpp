// SHA-256 of a downloaded Windows package read back from the page cache: the goal is over
// 1 GB/s for a 500 MB package with memory flat (one 128 KiB buffer), so staging never waits
// long on the check.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/desktop_app_manager/win_engine/package_digest.h"

namespace {
namespace fs = std::filesystem;

void BM_PackageSha256(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::string pattern = "/tmp/quvix-bench-digest-XXXXXX";
    const fs::path dir = mkdtemp(pattern.data());
    const fs::path package = dir / "Codex.msix";
    {
        std::ofstream out(package, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) % 251);
        for (std::size_t written = 0; written < size; written += block.size()) out << block;
    }
    (void)quvix::services::desktop_app_manager::win_engine::compute_file_sha256(package); // into the page cache
    for (auto _ : state) {
        auto digest = quvix::services::desktop_app_manager::win_engine::compute_file_sha256(package);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(package)));
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_PackageSha256)->Arg(500 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
