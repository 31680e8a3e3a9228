/*
 * Reads and resets the process-wide probe permits through one accessor struct. Each access takes
 * the permits' own mutex, so a returned count is consistent but may be outdated once the lock is
 * released.
 */
#include "services/mcp_connectivity/probe_testing.h"

#include <utility>

#include "services/mcp_connectivity/probe.h"

namespace quvix::services::mcp_connectivity {

namespace detail {

struct ProbePermitsTestAccess {
    static void resume(ProbePermits& permits) {
        std::lock_guard lock(permits.m_mutex);
        permits.m_ending.store(false);
    }
    // Derived, not stored: with 4 permits of which 1 is free, 3 checks are in progress.
    static int in_progress(ProbePermits& permits) {
        std::lock_guard lock(permits.m_mutex);
        return kProbePermits - permits.m_free;
    }
    // The peak restarts at the number in use now, not at zero, because checks still running belong
    // to the next period too.
    static int take_peak(ProbePermits& permits) {
        std::lock_guard lock(permits.m_mutex);
        return std::exchange(permits.m_peak, kProbePermits - permits.m_free);
    }
    static int waiting(ProbePermits& permits) {
        std::lock_guard lock(permits.m_mutex);
        return permits.m_waiting;
    }
};

} // namespace detail

using detail::ProbePermitsTestAccess;

void resume_connectivity_checks_for_tests() { ProbePermitsTestAccess::resume(detail::probe_permits()); }

int connectivity_checks_in_progress() { return ProbePermitsTestAccess::in_progress(detail::probe_permits()); }

int take_connectivity_peak_for_tests() { return ProbePermitsTestAccess::take_peak(detail::probe_permits()); }

int connectivity_checks_waiting_for_tests() { return ProbePermitsTestAccess::waiting(detail::probe_permits()); }

} // namespace quvix::services::mcp_connectivity
