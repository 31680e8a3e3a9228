#pragma once
// Where one long run's time went: named phases, each adding up the milliseconds spent in it,
// written as one log line when the run ends. A run binds its log to the threads that work for
// it (PhaseLogBinding); code that times a phase (PhaseTimer) adds to the log bound to its
// thread and costs nothing when none is.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::core::log {

class PhaseLog {
  public:
    using Clock = std::chrono::steady_clock;

    // Adds to the phase named, which keeps the place of its first appearance.
    void add(std::string_view phase, Clock::duration spent);
    // Milliseconds of the phase (0 when it never ran).
    double ms(std::string_view phase) const;
    // "name 1.2 ms, other 30.0 ms" in first-appearance order; phases summed over several
    // threads say so by their names.
    std::string text() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, Clock::duration>> m_phases;
};

// The log bound to this thread, or null.
PhaseLog* bound_phase_log();

// Binds `log` (may be null) to this thread for its lifetime; the binding before comes back
// after.
class PhaseLogBinding {
  public:
    explicit PhaseLogBinding(PhaseLog* log);
    ~PhaseLogBinding();
    PhaseLogBinding(const PhaseLogBinding&) = delete;
    PhaseLogBinding& operator=(const PhaseLogBinding&) = delete;

  private:
    PhaseLog* m_before;
};

// Adds the time from its start to stop() (or its end) to a phase of the bound log.
class PhaseTimer {
  public:
    explicit PhaseTimer(std::string_view phase) : m_log(bound_phase_log()), m_phase(phase) {
        if (m_log) m_start = PhaseLog::Clock::now();
    }
    ~PhaseTimer() { stop(); }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;
    void stop() {
        if (m_log) m_log->add(m_phase, PhaseLog::Clock::now() - m_start);
        m_log = nullptr;
    }

  private:
    PhaseLog* m_log;
    std::string_view m_phase;
    PhaseLog::Clock::time_point m_start{};
};

} // namespace quvix::core::log
