/*
 * Names the database area's log targets and writes lines to them. Each template formats its text
 * first and passes it to the logger as an argument of "{}", so braces inside a logged value are
 * not read as placeholders.
 */
#pragma once
// Log lines of the database area, each under its own target.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"

#include <string_view>

namespace quvix::database::log {

inline constexpr std::string_view kDatabase = "quvix_lib::database";
inline constexpr std::string_view kSchema = "quvix_lib::database::schema";
inline constexpr std::string_view kBackup = "quvix_lib::database::backup";

// The text is built before the logger sees it, even when its level is switched off.
template <class... Args> void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    core::log::log_target(target)->info("{}", fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args> void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    core::log::log_target(target)->warn("{}", fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args> void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    core::log::log_target(target)->error("{}", fmt::format(f, std::forward<Args>(args)...));
}

} // namespace quvix::database::log
