// The YAML document on large files: loading a wide 1 MB file, refusing a 1 MB file that
// only nests, and replacing one section of a large file. Each should grow in step with the
// file, not with its square.

#include <string>

#include <benchmark/benchmark.h>

#include "format/yaml_document.h"

namespace {

using quvix::Json;
namespace yaml = quvix::format::yaml;

constexpr yaml::YamlDocumentLabel kYamlBenchLabel{"quvix_lib::bench", "Bench config"};

// A member line takes 31 bytes plus its number's digits, so 1,000 members give about 34 KB and
// 30,000 about 1.07 MB. All of them sit under "agent", after the small "model" section.
std::string yaml_bench_wide_text(int members) {
    std::string out = "# user config\nmodel:\n  default: gpt\nagent:\n";
    for (int i = 0; i < members; ++i) out += "  key" + std::to_string(i) + ": [1, 'two', {x: y}]  # c\n";
    return out;
}

void BM_YamlLoadWide(benchmark::State& state) {
    const std::string text = yaml_bench_wide_text(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(yaml::parse_yaml_document(text, kYamlBenchLabel));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_YamlLoadWide)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_YamlRefuseDeepFlow(benchmark::State& state) {
    // Each byte opens one more flow sequence and none is closed, so depth equals length: 16,384
    // levels, then 1,048,576.
    const std::string text(static_cast<std::size_t>(state.range(0)), '[');
    for (auto _ : state) benchmark::DoNotOptimize(yaml::parse_yaml_document(text, kYamlBenchLabel));
}
BENCHMARK(BM_YamlRefuseDeepFlow)->Arg(1 << 14)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_YamlRefuseDeepBlock(benchmark::State& state) {
    // Every "- " on the one line starts a sequence inside the previous one. The larger size is
    // 262,144 levels in 524,290 bytes.
    std::string text;
    for (int i = 0; i < state.range(0); ++i) text += "- ";
    text += "x\n";
    for (auto _ : state) benchmark::DoNotOptimize(yaml::parse_yaml_document(text, kYamlBenchLabel));
}
BENCHMARK(BM_YamlRefuseDeepBlock)->Arg(1 << 12)->Arg(1 << 18)->Unit(benchmark::kMillisecond);

void BM_YamlWriteSection(benchmark::State& state) {
    // Parsing stays outside the timed loop. The replaced section is two lines long, so the two
    // sizes differ only in the text after it.
    auto doc = yaml::parse_yaml_document(yaml_bench_wide_text(static_cast<int>(state.range(0))), kYamlBenchLabel);
    const Json value = {{"default", "claude"}, {"provider", "custom"}};
    for (auto _ : state) benchmark::DoNotOptimize(yaml::write_yaml_section(*doc, "model", value));
}
BENCHMARK(BM_YamlWriteSection)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// Line i carries i spaces, so the text grows with the square of the depth: 250 levels take 31,875
// bytes and 2,000 take 2,005,000. Compare times by bytes, since eight times the depth is about 63
// times the text.
void BM_YamlRefuseDeepMapping(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < state.range(0); ++i) text += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
    for (auto _ : state) benchmark::DoNotOptimize(quvix::format::yaml::parse_yaml_document(text, kYamlBenchLabel));
}
BENCHMARK(BM_YamlRefuseDeepMapping)->Arg(250)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
