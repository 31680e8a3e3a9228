#pragma once
// The engine's log targets ("quvix_lib::mode::state" ...), under the name the engine's code
// uses: the one logger factory of core/log/logging.h.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"

namespace quvix::core::log {

inline std::shared_ptr<spdlog::logger> live_logger(const std::string& target) { return log::log_target(target); }

} // namespace quvix::core::log
