#pragma once
// Two seams of the sync transfers that tests drive. The stall clock: the 120 s stall check of
// a download is measured on it, so a test proves the stall without waiting two minutes (empty:
// the steady clock, as in production). The WebDAV address pins: under a test home only, a
// WebDAV request for a public name (a Jianguoyun address, say) connects to a loopback stub
// instead; pins to anything but 127.0.0.1 are dropped. Production sets neither.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quvix::services::cloud_sync {

using SyncStallClock = std::function<std::chrono::steady_clock::time_point()>;

// Replaces the stall clock for the life of the object, then restores the previous one.
class ScopedSyncStallClock {
  public:
    explicit ScopedSyncStallClock(SyncStallClock clock);
    ~ScopedSyncStallClock();
    ScopedSyncStallClock(const ScopedSyncStallClock&) = delete;
    ScopedSyncStallClock& operator=(const ScopedSyncStallClock&) = delete;

  private:
    SyncStallClock m_previous;
};
SyncStallClock sync_stall_clock();

// "host:port:127.0.0.1:port" entries (curl's connect-to form).
void set_webdav_address_pins_for_testing(std::vector<std::string> pins);
// The pins in force: none outside a test home.
std::vector<std::string> webdav_address_pins();

} // namespace quvix::services::cloud_sync
