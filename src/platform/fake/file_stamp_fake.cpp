/*
 * Keeps one process-wide flag that is up while a StampsWithoutChangeTime lives; it is a plain
 * bool, not a count, so the first guard to end lowers it for all.
 */
#include "platform/fake/file_stamp_fake.h"

#include <atomic>

#include "platform/fake/testing.h"

namespace quvix::platform::testing {
namespace {

std::atomic<bool> g_stamps_without_change_time{false};

} // namespace

StampsWithoutChangeTime::StampsWithoutChangeTime() {
    stand_in_for_the_machine();
    g_stamps_without_change_time.store(true);
}
StampsWithoutChangeTime::~StampsWithoutChangeTime() { g_stamps_without_change_time.store(false); }

bool stamps_lack_change_time() { return g_stamps_without_change_time.load(std::memory_order_relaxed); }

} // namespace quvix::platform::testing
