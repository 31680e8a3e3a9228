// The Windows engine's pure readers at the sizes the issue names: a 200 KB AppxManifest and
// mirror manifest, and the package digest (a 128 MiB package here; the goal is stated per
// byte, over 1 GB/s from the page cache with memory flat).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "services/desktop_app_manager/win_engine/mirror_manifest.h"
#include "services/desktop_app_manager/win_engine/msix_manifest.h"
#include "services/desktop_app_manager/win_engine/package_digest.h"

namespace {

namespace fs = std::filesystem;
namespace engine = quvix::services::desktop_app_manager::win_engine;

// Whole dependency elements are appended until the text reaches 200,000 bytes, so the result runs
// over by less than one element plus the closing tail, and the XML stays well formed.
std::string large_appx_manifest() {
    std::string text = "<?xml version=\"1.0\"?><Package xmlns=\"urn:x\"><Identity Name=\"OpenAI.Codex\" "
                       "Publisher=\"CN=P\" Version=\"2.0.0.0\" ProcessorArchitecture=\"x64\"/><Dependencies>";
    while (text.size() < 200'000)
        text += "<PackageDependency Name=\"Microsoft.VCLibs.140.00\" MinVersion=\"14.0.0.0\" "
                "Publisher=\"CN=Microsoft Corporation, O=Microsoft Corporation\"/>";
    return text + "</Dependencies><Applications><Application Id=\"App\" Executable=\"app\\Codex.exe\"/>"
                  "</Applications></Package>";
}

void BM_WinEngineAppxManifest200K(benchmark::State& state) {
    // Built once, ahead of the timed loop, so the result holds parsing only.
    const std::string text = large_appx_manifest();
    for (auto _ : state) benchmark::DoNotOptimize(engine::parse_manifest_dependencies(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_WinEngineAppxManifest200K);

void BM_WinEngineMirrorManifest200K(benchmark::State& state) {
    std::string members;
    // Numbered keys keep the members distinct, and the comma goes before every member but the
    // first. The limit counts the members alone, so the finished text is a little longer.
    for (int i = 0; members.size() < 200'000; ++i)
        members += (i ? "," : "") + std::string("\"extra") + std::to_string(i) +
                   "\":{\"version\":\"1.0.0.0\",\"packageMoniker\":\"Other_1.0.0.0_x86\",\"etag\":\"abcdef\"}";
    // The x64 entry comes after every filler entry. The loop above adds at least one filler, so
    // the comma in front of it is valid.
    const std::string text = "{\"schemaVersion\":2,\"sources\":{\"windows\":{\"version\":\"2.0.0.0\","
                             "\"packageMoniker\":\"OpenAI.Codex_2.0.0.0_x64\",\"architectures\":{" +
                             members + ",\"x64\":{\"packageMoniker\":\"OpenAI.Codex_2.0.0.0_x64\"}}}}}";
    for (auto _ : state) benchmark::DoNotOptimize(engine::parse_windows_manifest_with_arch(text, std::string("x64")));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_WinEngineMirrorManifest200K);

void BM_WinEnginePackageSha256(benchmark::State& state) {
    // The random suffix keeps runs going on at the same time from writing to each other's file.
    const fs::path file = fs::temp_directory_path() / ("quvix-sha-bench-" + std::to_string(std::random_device{}()));
    {
        // The inner scope closes the stream, which flushes the whole file to the system before
        // hashing starts.
        std::ofstream out(file, std::ios::binary);
        const std::string block(1 << 20, 'q');
        for (int i = 0; i < 128; ++i) out << block;
    }
    for (auto _ : state) benchmark::DoNotOptimize(engine::compute_file_sha256(file));
    // 128 blocks of 1 MiB make 134,217,728 bytes a pass; this figure must change together with the
    // write loop.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (128ll << 20));
    // With an error code, a failed removal does not throw.
    std::error_code ec;
    fs::remove(file, ec);
}
BENCHMARK(BM_WinEnginePackageSha256)->Unit(benchmark::kMillisecond);

} // namespace
