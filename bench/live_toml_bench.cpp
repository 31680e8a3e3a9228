// Editing one key of a large client config.toml: parse, set, render (with the read-back
// check the live engine makes before writing). Goal: under 1 ms.

#include <benchmark/benchmark.h>

#include "format/live_document.h"

namespace {

std::string large_config() {
    std::string text = "# generated\nmodel = \"gpt-5\"\nmodel_provider = \"p0\"\n\n";
    for (int i = 0; text.size() < 200 * 1024; ++i) {
        text += "# provider " + std::to_string(i) + "\n[model_providers.p" + std::to_string(i) + "]\n";
        text += "name = \"Provider " + std::to_string(i) + "\"  # display name\n";
        text += "base_url = 'https://p" + std::to_string(i) + ".example.com/v1'\n";
        text += "wire_api = \"responses\"\nrequires_openai_auth = false\n";
        text += "http_headers = { \"X-Team\" = \"t" + std::to_string(i) + "\", Accept = \"json\" }\n";
        text += "[mcp_servers.s" + std::to_string(i) + "]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg-" +
                std::to_string(i) + "\"]\n\n";
    }
    return text;
}

const std::string& config() {
    static const std::string text = large_config();
    return text;
}

void BM_TomlEditOneKey200KB(benchmark::State& state) {
    quvix::format::TomlPatch patch;
    patch.set.push_back({{"model_provider"}, quvix::format::toml::Item(quvix::format::toml::Value::string("p7"))});
    for (auto _ : state) {
        auto doc = quvix::format::parse_toml_document("config.toml", config());
        (void)quvix::format::apply_toml_patch("config.toml", *doc, patch);
        auto out = quvix::format::render_toml_document("config.toml", *doc);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * config().size()));
}
BENCHMARK(BM_TomlEditOneKey200KB)->Unit(benchmark::kMicrosecond);

// The same edit when the key is new: the tree is read, edited and rendered, and the result checked.
void BM_TomlEditNewKey200KB(benchmark::State& state) {
    quvix::format::TomlPatch patch;
    patch.set.push_back(
        {{"model_reasoning_effort"}, quvix::format::toml::Item(quvix::format::toml::Value::string("high"))});
    for (auto _ : state) {
        auto doc = quvix::format::parse_toml_document("config.toml", config());
        (void)quvix::format::apply_toml_patch("config.toml", *doc, patch);
        auto out = quvix::format::render_toml_document("config.toml", *doc);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * config().size()));
}
BENCHMARK(BM_TomlEditNewKey200KB)->Unit(benchmark::kMicrosecond);

// Parsing alone, the tree included (a parsed document reads its tree when first asked).
void BM_TomlParse200KB(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = quvix::format::parse_toml_document("config.toml", config());
        benchmark::DoNotOptimize(doc->root().entries.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * config().size()));
}
BENCHMARK(BM_TomlParse200KB)->Unit(benchmark::kMicrosecond);

// The check a rendered text passes before it is written (it used to be a second parse).
void BM_TomlCheckRendered200KB(benchmark::State& state) {
    quvix::format::toml::TomlSyntaxError error;
    for (auto _ : state) benchmark::DoNotOptimize(quvix::format::toml::is_valid_toml(config(), &error));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * config().size()));
}
BENCHMARK(BM_TomlCheckRendered200KB)->Unit(benchmark::kMicrosecond);

// The edit alone on a parsed document whose tree has been read: set and render.
void BM_TomlSetAndRender200KB(benchmark::State& state) {
    auto doc = quvix::format::parse_toml_document("config.toml", config());
    (void)doc->root();
    quvix::format::TomlPatch patch;
    patch.set.push_back({{"model_provider"}, quvix::format::toml::Item(quvix::format::toml::Value::string("p7"))});
    for (auto _ : state) {
        (void)quvix::format::apply_toml_patch("config.toml", *doc, patch);
        auto out = doc->render();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TomlSetAndRender200KB)->Unit(benchmark::kMicrosecond);

} // namespace

// Deep trees: the time to render (and to read, or refuse) them must grow linearly with
// their depth. Compare the per-part times across the sizes.
namespace {

using quvix::format::toml::Document;
using quvix::format::toml::Item;
using quvix::format::toml::Table;
using quvix::format::toml::Value;

Document deep_document(std::size_t parts, bool dotted) {
    Document doc;
    quvix::format::toml::Table* t = &doc.root();
    for (std::size_t i = 0; i + 1 < parts; ++i) {
        quvix::format::toml::Table next;
        next.dotted = dotted;
        next.implicit = !dotted;
        t = t->set("a", quvix::format::toml::Item(std::move(next))).item.table.get();
    }
    if (dotted) {
        t->set("a", quvix::format::toml::Item(quvix::format::toml::Value::integer(1)));
    } else {
        quvix::format::toml::Table leaf;
        leaf.set("k", quvix::format::toml::Item(quvix::format::toml::Value::integer(1)));
        t->set("a", quvix::format::toml::Item(std::move(leaf)));
    }
    return doc;
}

void BM_TomlRenderDeepHeader(benchmark::State& state) {
    auto doc = deep_document(static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) benchmark::DoNotOptimize(doc.render());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TomlRenderDeepHeader)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);

void BM_TomlRenderDeepDottedKey(benchmark::State& state) {
    auto doc = deep_document(static_cast<std::size_t>(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(doc.render());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TomlRenderDeepDottedKey)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);

// Reading a header of that many parts: refused past the nesting bound, in linear time.
void BM_TomlParseDeepHeader(benchmark::State& state) {
    std::string text = "[a";
    for (int64_t i = 1; i < state.range(0); ++i) text += ".a";
    text += "]\nk = 1\n";
    for (auto _ : state) benchmark::DoNotOptimize(Document::parse(text, nullptr));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TomlParseDeepHeader)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);

} // namespace
