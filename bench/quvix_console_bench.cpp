// The two readers behind the Quvix page's biggest lists, from the console's reply text to the
// page's answer (goal: under 20 ms each): 5,000 console keys in 50 listing pages into masked
// keys with their groups, and 200 groups of 100 models each merged with a pricing table.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "core/codec/json.h"
#include "services/quvix_console/console_reply.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/keys.h"

namespace {

using quvix::Json;
namespace qc = quvix::services::quvix_console;

constexpr int kBenchKeys = 5'000;
constexpr int kBenchKeyPage = 100;
constexpr int kBenchGroups = 200;
constexpr int kBenchModelsPerGroup = 100;
// Each model is sold in this many groups, so every group ends up with its 100 models.
constexpr int kBenchGroupsPerModel = 20;

const char* const kBenchFamilies[][2] = {
    {"openai", "gpt"}, {"claude", "claude"}, {"gemini", "gemini"}, {"grok", "grok"}};

std::string bench_group_name(int i) { return fmt::format("team {:03}", i); }

// Listing pages as the console sends them: numbers partly as text, as it does.
std::vector<std::string> bench_key_pages() {
    std::vector<std::string> pages;
    for (int first = 0; first < kBenchKeys; first += kBenchKeyPage) {
        Json items = Json::array();
        for (int i = first; i < first + kBenchKeyPage; ++i)
            items.push_back(Json{{"id", i + 1},
                                 {"name", fmt::format("key {:05}", (i * 7919) % kBenchKeys)},
                                 {"key", fmt::format("sk-{:032x}", static_cast<unsigned>(i) * 2654435761u)},
                                 {"status", i % 9 == 0 ? "disabled" : "active"},
                                 {"group_id", 1'073'741'824 + i % kBenchGroups},
                                 {"quota", fmt::format("{}", 500 + i)},
                                 {"used_quota", i * 0.25},
                                 {"ip_whitelist", "10.0.0.1, 10.0.0.2"},
                                 {"expires_at", "2027-06-01T00:00:00Z"},
                                 {"created_at", "2026-01-01T00:00:00Z"},
                                 {"last_used_ip", "203.0.113.9"}});
        pages.push_back(Json{{"success", true}, {"data", {{"items", items}, {"total", kBenchKeys}}}}.dump());
    }
    return pages;
}

std::vector<qc::QuvixGroup> bench_known_groups() {
    std::vector<qc::QuvixGroup> groups;
    for (int i = 0; i < kBenchGroups; ++i)
        groups.push_back(qc::QuvixGroup{
            1'073'741'824 + i, bench_group_name(i), "team", 1.0, kBenchFamilies[i % 4][0], {"gpt-5", "gpt-5-mini"}});
    return groups;
}

// From the pages' text to the answer's text, as the keys command does once the pages have
// arrived: each page's text read straight into the listing and, in the same pass, judged as
// the console read judges a reply (one JSON value, the console's envelope), and the answer
// written as text and wrapped for the bridge.
void BM_QuvixConsoleKeysToMaskedRecords(benchmark::State& state) {
    const auto pages = bench_key_pages();
    const auto groups = bench_known_groups();
    std::size_t answered = 0, direct = 0;
    bool judged = true;
    for (auto _ : state) {
        qc::ConsoleKeyPageKeys listing;
        for (const auto& page : pages) {
            std::size_t records = 0;
            const auto verdict = listing.add_judged_page_text(page, records);
            judged = judged && verdict.json && !verdict.failed && records == static_cast<std::size_t>(kBenchKeyPage);
        }
        direct = listing.pages_read_directly();
        Json answer = quvix::raw_json_text(std::move(listing).answer_text(groups));
        benchmark::DoNotOptimize(answer);
        // Counted outside the figure: the answer's text is read back once, not on every run.
        if (answered == 0) {
            state.PauseTiming();
            answered = quvix::parse_json(quvix::to_json_compact(answer))->size();
            state.ResumeTiming();
        }
    }
    if (answered != static_cast<std::size_t>(kBenchKeys)) state.SkipWithError("not every key was read");
    if (direct != pages.size()) state.SkipWithError("a page was not read straight from its text");
    if (!judged) state.SkipWithError("a page was not judged a good reply");
    state.counters["keys"] = static_cast<double>(answered);
}
BENCHMARK(BM_QuvixConsoleKeysToMaskedRecords)->Unit(benchmark::kMillisecond);

// The same pages the generic way, as the keys command read them before: each parsed into a
// tree of values and judged on it, the answer built as a tree and written out as text.
void BM_QuvixConsoleKeysToMaskedRecordsGenerically(benchmark::State& state) {
    const auto pages = bench_key_pages();
    const auto groups = bench_known_groups();
    std::size_t answered = 0;
    bool judged = true;
    for (auto _ : state) {
        qc::ConsoleKeyListing listing;
        for (const auto& page : pages) {
            Json reply = *quvix::parse_json(page);
            judged = judged && !qc::console_response_failed(200, reply);
            listing.add_page(std::move(reply));
        }
        Json answer = qc::quvix_account_keys_answer(std::move(listing).take(), groups);
        answered = answer.size();
        std::string text = quvix::to_json_compact(answer);
        benchmark::DoNotOptimize(text);
    }
    if (answered != static_cast<std::size_t>(kBenchKeys)) state.SkipWithError("not every key was read");
    if (!judged) state.SkipWithError("a page was not judged a good reply");
    state.counters["keys"] = static_cast<double>(answered);
}
BENCHMARK(BM_QuvixConsoleKeysToMaskedRecordsGenerically)->Unit(benchmark::kMillisecond);

// The share of the figure above that is the JSON parse of the pages' text alone.
void BM_QuvixConsoleKeyPagesParseOnly(benchmark::State& state) {
    const auto pages = bench_key_pages();
    for (auto _ : state)
        for (const auto& page : pages) {
            auto parsed = quvix::parse_json(page);
            benchmark::DoNotOptimize(parsed);
        }
}
BENCHMARK(BM_QuvixConsoleKeyPagesParseOnly)->Unit(benchmark::kMillisecond);

// The groups reply (each group with its description, ratio and 100 models) and a pricing
// table naming every model once with the groups that sell it.
std::pair<std::string, std::string> bench_group_replies() {
    Json groups = Json::object();
    const int models = kBenchGroups * kBenchModelsPerGroup / kBenchGroupsPerModel;
    const auto model_name = [](int m) { return fmt::format("{}-{:04}", kBenchFamilies[m % 4][1], m); };
    for (int g = 0; g < kBenchGroups; ++g) {
        Json list = Json::array();
        // Group g sells the models whose stripe is g mod (groups / groups-per-model).
        const int stripes = kBenchGroups / kBenchGroupsPerModel;
        for (int m = g % stripes; m < models; m += stripes) list.push_back(model_name(m));
        groups[bench_group_name(g)] =
            Json{{"desc", kBenchFamilies[g % 4][0]}, {"ratio", fmt::format("{}", 1 + g / 100.0)}, {"models", list}};
    }
    Json data = Json::array();
    Json usable = Json::object();
    Json ratios = Json::object();
    const int stripes = kBenchGroups / kBenchGroupsPerModel;
    for (int m = 0; m < models; ++m) {
        Json enabled = Json::array();
        for (int g = m % stripes; g < kBenchGroups; g += stripes) enabled.push_back(bench_group_name(g));
        data.push_back(Json{{"model_name", model_name(m)}, {"enable_groups", enabled}, {"model_ratio", 1.5}});
    }
    for (int g = 0; g < kBenchGroups; ++g) {
        usable[bench_group_name(g)] = fmt::format("{} team", kBenchFamilies[g % 4][0]);
        ratios[bench_group_name(g)] = 1 + g / 100.0;
    }
    const Json pricing{{"success", true}, {"data", data}, {"usable_group", usable}, {"group_ratio", ratios}};
    return {Json{{"success", true}, {"data", groups}}.dump(), pricing.dump()};
}

void BM_QuvixGroupsWithPricing(benchmark::State& state) {
    const auto [groups_text, pricing_text] = bench_group_replies();
    std::size_t read = 0, models = 0;
    for (auto _ : state) {
        const Json groups_reply = *quvix::parse_json(groups_text);
        const Json pricing = *quvix::parse_json(pricing_text);
        auto groups = qc::read_quvix_groups_with_pricing(groups_reply, pricing, [] { return std::optional<Json>(); });
        read = groups.size();
        models = groups.empty() ? 0 : groups.front().supported_models.size();
        benchmark::DoNotOptimize(groups);
    }
    if (read != static_cast<std::size_t>(kBenchGroups) || models != static_cast<std::size_t>(kBenchModelsPerGroup))
        state.SkipWithError("the merge did not give 200 groups of 100 models");
    state.counters["groups"] = static_cast<double>(read);
}
BENCHMARK(BM_QuvixGroupsWithPricing)->Unit(benchmark::kMillisecond);

} // namespace
