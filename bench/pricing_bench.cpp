// Pricing speed goal: 1,000,000 request rows priced through the price lookup in under 1 s
// (the shape of the cost back-fill and of a session import: each model looked up once per
// run, every row's five costs computed exactly and written as decimal text).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "database/database.h"
#include "services/pricing/model_pricing.h"

namespace {

using namespace quvix;

constexpr std::size_t kPricedRows = 1'000'000;

struct SyntheticRow {
    std::string model;
    database::TokenCounts counts;
};

// Models as clients report them: built-in ids, dated variants found by prefix, unknown ones.
std::vector<SyntheticRow> synthetic_rows() {
    const std::vector<std::string> models = {"claude-sonnet-4-6", "claude-opus-4-6-20260206",
                                             "gpt-5.4",           "gpt-5.6-high",
                                             "gemini-2.5-pro",    "deepseek-v3.2",
                                             "kimi-k2.6",         "glm-5.1",
                                             "qwen3-max",         "claude-haiku-4-5-20251001-x",
                                             "my-local-model"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> tokens(0, 200'000);
    std::vector<SyntheticRow> rows(kPricedRows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint32_t creation = tokens(rng) / 10;
        rows[i] = {models[i % models.size()], {tokens(rng), tokens(rng) / 20, tokens(rng) * 4, creation, creation / 3}};
    }
    return rows;
}

void BM_PriceMillionRequestRows(benchmark::State& state) {
    std::random_device rd;
    const auto dir = std::filesystem::temp_directory_path() / ("quvix-pricing-bench-" + std::to_string(rd()));
    auto db = database::open_main_database(dir);
    if (!db) {
        state.SkipWithError("database did not open");
        return;
    }
    const auto rows = synthetic_rows();
    for (auto _ : state) {
        auto lock = (*db)->lock();
        services::pricing::UsagePriceCache cache;
        std::size_t priced = 0;
        for (const auto& row : rows) {
            auto cost = services::pricing::usage_entry_cost_strings(lock->conn(), {row.model, row.counts}, cache);
            priced += cost.total.size();
        }
        benchmark::DoNotOptimize(priced);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
    db->reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_PriceMillionRequestRows)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
