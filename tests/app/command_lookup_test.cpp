// Matching a call's name against the command table must not allocate: every call of the
// page goes through it. This file replaces the global operator new of the test binary with
// one that counts, per thread, how often it is called; the count is only read here.

#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "assembly/command_registry.h"

namespace {
thread_local std::size_t t_allocations = 0;
}

// The replacement pair is malloc and free on both sides; GCC cannot see that through the
// standard names and warns at every delete it inlines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace quvix;

namespace {

// Allocations made on this thread while `fn` runs.
template <class F> std::size_t allocations_during(F&& fn) {
    const std::size_t before = t_allocations;
    fn();
    return t_allocations - before;
}

} // namespace

TEST(CommandLookup, MatchingANameAllocatesNothing) {
    const app::CommandTable table = assembly::build_command_table();
    // Longer than any small-string buffer, so a temporary std::string would reach the heap.
    const std::string known = "get_codex_sessions_disk_usage";
    ASSERT_GT(known.size(), std::string().capacity());
    ASSERT_NE(table.find(known), nullptr);

    for (const std::string& name : {known, std::string("get_codex_sessions_disk_usage_but_unknown"),
                                    std::string("GET_CODEX_SESSIONS_DISK_USAGE"), std::string()}) {
        const app::CommandEntry* found = nullptr;
        EXPECT_EQ(allocations_during([&] { found = table.find(name); }), 0u) << name;
        EXPECT_EQ(found != nullptr, name == known) << name;
    }

    // An unknown name costs the dispatcher nothing beyond releasing the call.
    app::NullEventSink events;
    app::Application app(events, 1, 1);
    app::CommandInvocation call;
    call.name = "an_unknown_command_with_a_long_name";
    call.responder = std::make_shared<app::CommandResponder>([](bool, Json) {});
    bool dispatched = true;
    EXPECT_EQ(allocations_during([&] { dispatched = app::dispatch_command(table, app, std::move(call)); }), 0u);
    EXPECT_FALSE(dispatched);
}
