// The JSONC document on large files: loading, edits that add or remove many members, and
// a long number token. Each should grow in step with the file, not with its square.

#include <string>

#include <benchmark/benchmark.h>

#include "format/jsonc_document.h"

namespace {

using quvix::Json;
namespace jsonc = quvix::format::jsonc;

std::string object_text(int members) {
    std::string out = "{\n";
    for (int i = 0; i < members; ++i) out += "  \"key" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
    return out + "}\n";
}

Json object_value(int members) {
    Json out = Json::object();
    auto& slots = static_cast<Json::object_t::Container&>(*out.get_ptr<Json::object_t*>());
    for (int i = 0; i < members; ++i) slots.emplace_back("key" + std::to_string(i), i);
    return out;
}

void BM_JsoncLoad(benchmark::State& state) {
    const std::string text = object_text(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(jsonc::parse_jsonc_document(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsoncLoad)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Every member is new: each one is rendered and appended.
void BM_JsoncAppendMembers(benchmark::State& state) {
    const Json target = object_value(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto doc = jsonc::parse_jsonc_document("{\n}\n");
        benchmark::DoNotOptimize(jsonc::edit_jsonc_document_root(*doc, target));
    }
}
BENCHMARK(BM_JsoncAppendMembers)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Every member but the first goes: the runs of the removed members gather behind it.
void BM_JsoncRemoveMembers(benchmark::State& state) {
    const std::string text = object_text(static_cast<int>(state.range(0)));
    const auto loaded = jsonc::parse_jsonc_document(text);
    const Json target = object_value(1);
    for (auto _ : state) {
        auto doc = *loaded;
        benchmark::DoNotOptimize(jsonc::edit_jsonc_document_root(doc, target));
    }
}
BENCHMARK(BM_JsoncRemoveMembers)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A long malformed number token ("1e-e-e-..."): the reader still scans it once.
void BM_JsoncLongNumber(benchmark::State& state) {
    std::string text = "{\"a\": 1";
    for (std::int64_t i = 0; i < state.range(0); ++i) text += "e-";
    text += "}";
    for (auto _ : state) benchmark::DoNotOptimize(jsonc::parse_jsonc_document(text));
}
BENCHMARK(BM_JsoncLongNumber)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
