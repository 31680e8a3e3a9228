// The session manager's own share of opening a large session and of listing many: preparing a
// loaded 50 MB session for display (message sizes and the turn outline) and building its first
// chunk, and merging and sorting 10,000 list entries from 14 providers scanned in parallel.
// The readers' parsing is measured with each reader. Goals: the preparation and the first chunk
// well inside 200 ms; the merge well inside 100 ms.

#include <benchmark/benchmark.h>

#include "clients/shared/session_blocks.h"
#include "records/session.h"
#include "services/session/session_content.h"
#include "services/session/session_registry.h"
#include "services/session/session_stream.h"

namespace {

using namespace quvix;
namespace svc = services::session;

// About 50 MB of message JSON: user questions, assistant texts and tool calls with results.
std::vector<SessionMessage> large_session() {
    std::vector<SessionMessage> out;
    const std::string body(2400, 'x');
    std::uint64_t bytes = 0;
    for (int i = 0; bytes < 50'000'000; ++i) {
        SessionMessage m;
        if (i % 3 == 0) {
            m = new_session_message("user", i, {new_text_content_block("question " + std::to_string(i) + " " + body)});
        } else if (i % 3 == 1) {
            auto call = clients::shared::build_tool_call_block(
                clients::shared::ToolNameFlavor::Claude, "c" + std::to_string(i), "Bash",
                Json{{"command", "ls -la " + body.substr(0, 300)}}, JsonlContentRef{0, 10, "/input"});
            m = new_session_message("assistant", i, {new_text_content_block(body), call});
        } else {
            m = new_session_message("tool", i,
                                    {clients::shared::build_tool_result_block(
                                        "c", ToolStatus::Success, body + "\n" + body, JsonlContentRef{0, 10, "/out"})});
        }
        bytes += core::codec::session_message_json_size(m);
        out.push_back(std::move(m));
    }
    return out;
}

void BM_PrepareLargeSessionAndFirstChunk(benchmark::State& state) {
    const auto messages = large_session();
    for (auto _ : state) {
        state.PauseTiming(); // the loader hands its list over; the copy is the benchmark's own
        auto loaded = messages;
        state.ResumeTiming();
        auto content = svc::build_session_content(std::move(loaded));
        const auto plan = svc::plan_message_chunks(content.message_sizes);
        Json chunk = Json::array();
        for (std::size_t i = plan.front().first; i < plan.front().second; ++i)
            chunk.push_back(core::codec::write_session_message(content.messages[i]));
        benchmark::DoNotOptimize(to_json_compact(chunk).size());
    }
    state.counters["messages"] = static_cast<double>(messages.size());
}
BENCHMARK(BM_PrepareLargeSessionAndFirstChunk)->Unit(benchmark::kMillisecond)->Iterations(5);

class ListedModule final : public clients::SessionStore {
  public:
    explicit ListedModule(std::vector<SessionListEntry> entries) : m_entries(std::move(entries)) {}
    std::string_view session_provider_id() const override { return "listed"; }
    std::vector<SessionListEntry> scan_sessions(bool&) const override { return m_entries; }
    Result<std::vector<SessionMessage>> load_session_messages(std::string_view) const override {
        return std::vector<SessionMessage>{};
    }

  private:
    std::vector<SessionListEntry> m_entries;
};

void BM_MergeTenThousandListEntries(benchmark::State& state) {
    std::vector<std::unique_ptr<ListedModule>> modules;
    std::vector<svc::SessionProvider> providers;
    for (int p = 0; p < 14; ++p) {
        std::vector<SessionListEntry> entries;
        for (int i = 0; i < 715; ++i) {
            SessionListEntry e;
            e.provider_id = "p" + std::to_string(p);
            e.session_id = "session-" + std::to_string(i);
            e.title = "A title for session " + std::to_string(i);
            e.source_path = "/home/u/.client/sessions/" + e.session_id + ".jsonl";
            e.last_active_at = (i * 7919 + p * 104729) % 1'000'000;
            entries.push_back(std::move(e));
        }
        modules.push_back(std::make_unique<ListedModule>(std::move(entries)));
        providers.push_back({"p" + std::to_string(p), modules.back().get()});
    }
    svc::ScopedSessionProviders scope(std::move(providers));
    for (auto _ : state) {
        Json out = Json::array();
        for (const auto& e : svc::list_all_sessions()) out.push_back(core::codec::write_session_list_entry(e));
        benchmark::DoNotOptimize(to_json_compact(out).size());
    }
}
BENCHMARK(BM_MergeTenThousandListEntries)->Unit(benchmark::kMillisecond);

} // namespace
