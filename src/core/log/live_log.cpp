/*
 * Finds or makes one logger per target, giving a new one the default logger's sinks and level of
 * that moment.
 */
#include "core/log/live_log.h"

#include <mutex>

namespace quvix::live {

std::shared_ptr<spdlog::logger> live_logger(const std::string& target) {
    static std::mutex mutex;
    // Held from lookup to registration, because registering a taken name throws.
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(target)) return existing;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
    logger->set_level(base->level());
    spdlog::register_logger(logger);
    return logger;
}

} // namespace quvix::live
