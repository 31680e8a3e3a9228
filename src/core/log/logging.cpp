#include "core/log/logging.h"

#include <mutex>
#include <string>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace quvix::shell {
namespace {

constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";
std::mutex g_mutex;

} // namespace

Result<void> start_logging(const std::filesystem::path& log_dir) {
    std::lock_guard lock(g_mutex);
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    try {
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_dir / kLogFileName).string(),
                                                                                kLogFileMaxBytes, kLogFilesKept));
    } catch (const spdlog::spdlog_ex& e) {
        return app_error_io((log_dir / kLogFileName).string(), IoError::custom(e.what()));
    }
    auto logger = std::make_shared<spdlog::logger>("quvix_lib", sinks.begin(), sinks.end());
    logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    spdlog::drop("quvix_lib");
    spdlog::set_default_logger(logger);
    return ok();
}

std::shared_ptr<spdlog::logger> log_target(std::string_view target) {
    std::lock_guard lock(g_mutex);
    std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
    logger->set_level(base->level());
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
    return logger;
}

void stop_logging() {
    std::lock_guard lock(g_mutex);
    spdlog::shutdown();
}

} // namespace quvix::shell
