// Parsing and writing JSON: our reader against the library's own parser on the same
// document (settings-sized and log-sized), and the located parse that record reads from
// text use.

#include <string>

#include <benchmark/benchmark.h>

#include "core/codec/json.h"

namespace {

// An array of `count` records shaped like provider entries and session lines.
std::string sample_document(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        // The comma goes before each record except the first, so a count of 2 gives
        // `[{...},{...}]` with no trailing comma, and 0 gives `[]`.
        if (i) out += ',';
        out += R"({"id":"prov-)" + std::to_string(i) +
               R"(","name":"供应商 名称","enabled":true,"weight":0.75,"createdAt":1734400000123,)"
               R"("settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://api.example.com/v1","TIMEOUT":"30"},)"
               R"("models":["a","b","c"],"escaped":"line\nnext \"quoted\" \u00e9"},"meta":null})";
    }
    out += "]";
    return out;
}

void BM_ParseOurs(benchmark::State& state) {
    // Built before the loop, so the time covers parsing and freeing the result, not making the
    // text.
    const std::string doc = sample_document(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quvix::parse_json(doc));
    // Total bytes over all iterations, which lets the 10 and 5000 record runs be compared as
    // throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ParseOurs)->Arg(10)->Arg(5000);

void BM_ParseLibrary(benchmark::State& state) {
    const std::string doc = sample_document(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quvix::Json::parse(doc));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
}
// Keep these sizes equal to those of BM_ParseOurs, or the rows no longer pair up.
BENCHMARK(BM_ParseLibrary)->Arg(10)->Arg(5000);

void BM_ParseLocated(benchmark::State& state) {
    const std::string doc = sample_document(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quvix::core::codec::detail::parse_located(doc));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ParseLocated)->Arg(10)->Arg(5000);

void BM_WriteCompact(benchmark::State& state) {
    // Dereferenced unchecked: this relies on sample_document giving valid JSON for every count.
    const quvix::Json value = *quvix::parse_json(sample_document(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(quvix::to_json_compact(value));
}
BENCHMARK(BM_WriteCompact)->Arg(5000);

void BM_WriteLibrary(benchmark::State& state) {
    const quvix::Json value = *quvix::parse_json(sample_document(static_cast<int>(state.range(0))));
    // Without an indent argument `dump` writes no line breaks or padding, so it compares with the
    // compact writer.
    for (auto _ : state) benchmark::DoNotOptimize(value.dump());
}
BENCHMARK(BM_WriteLibrary)->Arg(5000);

} // namespace
