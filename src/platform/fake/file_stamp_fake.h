#pragma once
// Stamps as the Windows attribute query gives them, without a metadata-change time, so the
// callers' fallback (opening the file to make sure it still opens) runs in tests here too.

namespace quvix::platform::testing {

// While one lives, `file_stamp` leaves `changed` empty. One at a time.
class StampsWithoutChangeTime {
  public:
    StampsWithoutChangeTime();
    ~StampsWithoutChangeTime();
    StampsWithoutChangeTime(const StampsWithoutChangeTime&) = delete;
    StampsWithoutChangeTime& operator=(const StampsWithoutChangeTime&) = delete;
};

} // namespace quvix::platform::testing

namespace quvix::platform::testing {
// Whether one lives (the machine stand-in's answer).
bool stamps_lack_change_time();
} // namespace quvix::platform::testing
