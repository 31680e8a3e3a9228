/*
 * Sums time per named phase under the log's mutex, while a thread-local pointer, which owns
 * nothing, tells timers which log to add to.
 */
#include "core/log/phase_log.h"

#include <fmt/format.h>

namespace quvix::core::log {

namespace {

thread_local PhaseLog* t_bound_phase_log = nullptr;

} // namespace

void PhaseLog::add(std::string_view phase, Clock::duration spent) {
    std::lock_guard guard(m_mutex);
    // Adding a, b, a leaves two entries, a then b, with a's two spans summed.
    for (auto& [name, total] : m_phases)
        if (name == phase) {
            total += spent;
            return;
        }
    m_phases.emplace_back(std::string(phase), spent);
}

double PhaseLog::ms(std::string_view phase) const {
    std::lock_guard guard(m_mutex);
    for (const auto& [name, total] : m_phases)
        if (name == phase) return std::chrono::duration<double, std::milli>(total).count();
    return 0;
}

std::string PhaseLog::text() const {
    std::lock_guard guard(m_mutex);
    std::string out;
    for (const auto& [name, total] : m_phases) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} {:.1f} ms", name, std::chrono::duration<double, std::milli>(total).count());
    }
    return out;
}

PhaseLog* bound_phase_log() { return t_bound_phase_log; }

// The old pointer is saved before the body replaces it, so nested bindings must end in reverse
// order, on the thread that made them.
PhaseLogBinding::PhaseLogBinding(PhaseLog* log) : m_before(t_bound_phase_log) { t_bound_phase_log = log; }

PhaseLogBinding::~PhaseLogBinding() { t_bound_phase_log = m_before; }

} // namespace quvix::core::log
