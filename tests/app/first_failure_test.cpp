// Two jobs answering one call: both values, or the first failure without waiting for the
// other job to end.

#include "app/first_failure.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quvix::app {
namespace {

using PairAnswer = std::expected<int, std::string>;

TEST(FirstFailure, BothValuesOrTheFailureThatCameFirst) {
    TaskPool pool("pair", 1, 4);
    const auto on_throw = [](const std::string& what) { return "join error: " + what; };
    auto both = both_or_first_failure<int, std::string>(
        pool, [] { return PairAnswer(1); }, [] { return std::expected<std::string, std::string>("two"); }, on_throw);
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, (std::pair<int, std::string>(1, "two")));

    // Either side fails while the other is still held: the call answers with that failure,
    // and the held job ends afterwards on its own.
    for (const bool first_fails : {true, false}) {
        SCOPED_TRACE(first_fails);
        std::promise<void> release;
        std::promise<void> held_done;
        auto gate = release.get_future().share();
        auto held = [gate, &held_done] {
            gate.wait();
            held_done.set_value();
            return PairAnswer(7);
        };
        auto failing = [] { return PairAnswer(std::unexpected(std::string("refused"))); };
        auto answer = first_fails ? both_or_first_failure<int, int>(pool, failing, held, on_throw)
                                  : both_or_first_failure<int, int>(pool, held, failing, on_throw);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "refused");
        release.set_value();
        held_done.get_future().wait();
    }

    // A job that throws fails the call with the text made of what it said.
    auto thrown = both_or_first_failure<int, int>(
        pool, []() -> PairAnswer { throw std::runtime_error("panicked"); }, [] { return PairAnswer(2); }, on_throw);
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "join error: panicked");
}

} // namespace
} // namespace quvix::app
