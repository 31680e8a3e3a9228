/*
 * Pins down how a rewrite callback's outcome reaches the caller: values and returned errors come
 * back unchanged, while an exception is turned into an error and also runs the mark callback. The
 * counter shows which outcomes ran it.
 */
#include "clients/shared/guarded_rewrite.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace quvix::clients::shared {
namespace {

TEST(GuardedRewrite, AnswersAndFailuresPassThroughAndAThrowBecomesAnErrorThatBreaksTheLock) {
    int marks = 0;
    auto mark = [&] { ++marks; };

    auto value = run_guarded_rewrite([]() -> Result<int> { return 7; }, mark);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
    auto refused = run_guarded_rewrite([]() -> Result<int> { return AppError::config("bad table"); }, mark);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::config("bad table"));
    EXPECT_EQ(marks, 0); // a failure reported as a value leaves the document in a known state

    // For a std::exception the error message is its what() text, unaltered.
    auto thrown = run_guarded_rewrite([]() -> Result<void> { throw std::out_of_range("key 'x' not found"); }, mark);
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), AppError::message("key 'x' not found"));
    EXPECT_EQ(marks, 1);

    // A thrown int carries no text, so just the error kind is checked; it still counts as a second
    // mark.
    auto foreign = run_guarded_rewrite([]() -> Result<std::string> { throw 42; }, mark);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind(), AppError::Kind::Message);
    EXPECT_EQ(marks, 2);
}

} // namespace
} // namespace quvix::clients::shared
