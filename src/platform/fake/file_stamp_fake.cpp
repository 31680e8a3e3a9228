#include "platform/fake/file_stamp_fake.h"

#include <atomic>

namespace quvix::platform {
namespace {

std::atomic<bool> g_stamps_without_change_time{false};

} // namespace

namespace testing {

StampsWithoutChangeTime::StampsWithoutChangeTime() { g_stamps_without_change_time.store(true); }
StampsWithoutChangeTime::~StampsWithoutChangeTime() { g_stamps_without_change_time.store(false); }

} // namespace testing

namespace detail {
bool stamps_without_change_time() { return g_stamps_without_change_time.load(std::memory_order_relaxed); }
} // namespace detail

} // namespace quvix::platform
