// Dispatch of a trivial in-place command in process: name lookup, context, body, reply.
// Goal: under 5 µs per call.

#include <benchmark/benchmark.h>

#include "app/application.h"
#include "app/dispatch.h"

namespace {

void BM_DispatchInPlace(benchmark::State& state) {
    quvix::app::NullEventSink events;
    quvix::app::Application app(events, 1, 1);
    quvix::app::CommandTable table;
    table.add({"get_version", quvix::app::CommandKind::InPlace, quvix::app::CommandInput::Read,
               [](quvix::app::CommandContext&) -> quvix::app::CommandOutcome { return quvix::Json("1.0.55"); }});
    // Counts successful replies only, since a false `ok` adds zero.
    std::size_t answered = 0;
    for (auto _ : state) {
        // Dispatch consumes the invocation, so a new one is built each pass and its allocation is
        // part of the measured time.
        quvix::app::CommandInvocation inv;
        inv.name = "get_version";
        inv.responder = std::make_shared<quvix::app::CommandResponder>([&](bool ok, quvix::Json) { answered += ok; });
        benchmark::DoNotOptimize(quvix::app::dispatch_command(table, app, std::move(inv)));
    }
    // Nothing waits for replies, so this relies on the in-place command answering before dispatch
    // returns; a refused or failed call also breaks the equality.
    if (answered != static_cast<std::size_t>(state.iterations())) state.SkipWithError("unanswered call");
}
BENCHMARK(BM_DispatchInPlace);

} // namespace
