/*
 * Attaches a ring buffer sink to the target's logger on construction and detaches it on
 * destruction, so a test can read back what was logged in between. Sinks and level belong to the
 * logger itself, so captures of one target must end in reverse order of creation.
 */
#pragma once
// Collects what one log target writes (debug lines included) while it lives, one line per
// message as "<level> <text>".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"

namespace quvix::test {

class TargetLogCapture {
  public:
    explicit TargetLogCapture(std::string_view target)
        : m_logger(quvix::core::log::log_target(target)),
          m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)), m_level(m_logger->level()) {
        // Level and text alone, so lines compare exactly, without a timestamp.
        m_sink->set_pattern("%l %v");
        m_logger->sinks().push_back(m_sink);
        m_logger->set_level(spdlog::level::debug);
    }
    TargetLogCapture(const TargetLogCapture&) = delete;
    TargetLogCapture& operator=(const TargetLogCapture&) = delete;
    ~TargetLogCapture() {
        // Removes whichever sink is last, which is ours only while nobody has added another after
        // it.
        m_logger->sinks().pop_back();
        m_logger->set_level(m_level);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // Oldest first; past 256 messages the earliest are gone.
        for (auto line : m_sink->last_formatted()) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            out.push_back(line);
        }
        return out;
    }
    bool has(const std::string& line) const {
        for (const auto& l : lines())
            if (l == line) return true;
        return false;
    }

  private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
    spdlog::level::level_enum m_level;
};

} // namespace quvix::test
