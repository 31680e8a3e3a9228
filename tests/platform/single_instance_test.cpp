// One process per data directory, on every OS: a later launch is handed over, and a released
// claim lets the next process (an installer's relaunch, a restart) run as the first while
// the releasing one goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/single_instance.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

struct LaunchInbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<SecondLaunch> launches;

    std::function<void(SecondLaunch)> sink() {
        return [this](SecondLaunch l) {
            std::lock_guard lock(mutex);
            launches.push_back(std::move(l));
            cv.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return launches.size() >= count; });
    }
};

TEST(SingleInstanceClaim, HandsOverUntilReleasedAndThenLetsTheNextProcessRun) {
    quvix::test::TempDir dir("quvix-claim");
    LaunchInbox inbox;
    auto first = claim_single_instance(dir.path(), {{"quvixhub"}, "/"}, inbox.sink());
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(first->guard);

    SecondLaunch later{{"quvixhub", "quvix://v1/import?resource=provider", "--headless"}, "/somewhere"};
    auto second = claim_single_instance(dir.path(), later, nullptr);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_TRUE(second->handed_over);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches[0].args, later.args);
    EXPECT_EQ(inbox.launches[0].cwd, later.cwd);

    // Released while its holder goes on: the next launch is the first of its own.
    first->guard->release();
    first->guard->release(); // a second release is harmless
    LaunchInbox next_inbox;
    auto next = claim_single_instance(dir.path(), {{"quvixhub"}, "/"}, next_inbox.sink());
    ASSERT_TRUE(next) << next.error().display();
    ASSERT_TRUE(next->guard);
    EXPECT_FALSE(next->handed_over);

    // The released guard going away later leaves the new claim whole.
    first->guard.reset();
    auto third = claim_single_instance(dir.path(), {{"quvixhub", "third"}, "/"}, nullptr);
    ASSERT_TRUE(third) << third.error().display();
    EXPECT_TRUE(third->handed_over);
    ASSERT_TRUE(next_inbox.wait_for(1));
    EXPECT_EQ(next_inbox.launches[0].args, (std::vector<std::string>{"quvixhub", "third"}));
    EXPECT_EQ(inbox.launches.size(), 1u);
}

} // namespace
} // namespace quvix::platform
