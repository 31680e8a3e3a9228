#pragma once
// Three seams of the sync transfers that tests drive. The stall clock: the 120 s stall check of
// a download is measured on it, so a test proves the stall without waiting two minutes (empty:
// the steady clock, as in production). The WebDAV address pins: under a test home only, a
// WebDAV request for a public name (a Jianguoyun address, say) connects to a loopback stub
// instead; pins to anything but 127.0.0.1 are dropped. The low-speed limit of a download: less
// than 1 KiB a second over a minute ends it as timed out, however steadily single bytes come;
// a test makes the window a second (or turns the limit off). Production sets none of them.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "network/http_client.h"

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

using SyncLowSpeed = network::HttpRequest::LowSpeed;
inline constexpr SyncLowSpeed kSyncLowSpeed{1024, std::chrono::seconds(60)};
// Replaces the low-speed limit for the life of the object (a zero rate: none).
class ScopedSyncLowSpeed {
  public:
    explicit ScopedSyncLowSpeed(SyncLowSpeed limit);
    ~ScopedSyncLowSpeed();
    ScopedSyncLowSpeed(const ScopedSyncLowSpeed&) = delete;
    ScopedSyncLowSpeed& operator=(const ScopedSyncLowSpeed&) = delete;

  private:
    SyncLowSpeed m_previous;
};
SyncLowSpeed sync_low_speed();

// The pins in force: none outside a test home.
std::vector<std::string> webdav_address_pins();

namespace detail {
// "host:port:127.0.0.1:port" entries (curl's connect-to form) that a test run points a public
// WebDAV host's name at.
struct WebdavAddressPins {
    std::mutex lock;
    std::vector<std::string> pins;
};
WebdavAddressPins& webdav_address_pins_cell();
} // namespace detail

} // namespace quvix::services::cloud_sync
