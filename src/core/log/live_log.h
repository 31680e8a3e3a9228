#pragma once
// The engine's log targets ("quvix_lib::mode::state" ...): loggers that share the default
// logger's sinks and level.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace quvix::live {

std::shared_ptr<spdlog::logger> live_logger(const std::string& target);

} // namespace quvix::live
