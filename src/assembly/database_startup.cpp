#include "assembly/database_startup.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app_state.h"
#include "app/application.h"
#include "clients/registry.h"
#include "config/init_status.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/maintenance.h"

namespace quvix::assembly {

StartupOutcome open_database_at_startup(const std::filesystem::path& data_dir, const AskRetry& ask_retry) {
    const std::filesystem::path db_path = data_dir / database::kDatabaseFileName;
    const std::string shown_path = path_display(core::text::path_to_utf8(db_path));

    auto pre = database::precheck_database_version(db_path);
    if (!pre) {
        core::log::log_target("quvix_lib")->warn("预检数据库版本失败，继续正常初始化流程: {}", pre.error().display());
    } else if (*pre) {
        const std::int32_t found = **pre;
        core::log::log_target("quvix_lib")->warn("数据库版本过新（v{}），引导用户在应用内升级应用", found);
        config::set_init_error(config::InitErrorPayload{
            shown_path, database::version_too_new_message(found), std::string("db_version_too_new"),
            static_cast<std::uint32_t>(found), static_cast<std::uint32_t>(database::SCHEMA_VERSION)});
        return {StartupOutcomeKind::VersionTooNew, nullptr};
    }

    for (;;) {
        auto db = database::open_main_database(data_dir);
        if (db) return {StartupOutcomeKind::Opened, std::move(*db)};
        core::log::log_target("quvix_lib")->error("Failed to init database: {}", db.error().display());
        if (!ask_retry || !ask_retry(shown_path, db.error().display())) {
            core::log::log_target("quvix_lib")->info("用户选择退出程序");
            return {StartupOutcomeKind::ExitRequested, nullptr};
        }
        core::log::log_target("quvix_lib")->info("用户选择重试初始化数据库");
    }
}

} // namespace quvix::assembly

namespace quvix::assembly {

StartupOutcome start_database(app::Application& app, const std::filesystem::path& data_dir, const AskRetry& ask_retry) {
    StartupOutcome outcome = open_database_at_startup(data_dir, ask_retry);
    if (outcome.kind == StartupOutcomeKind::Opened) {
        auto state = std::make_shared<app::AppState>(app::AppState{outcome.db});
        // The parts the clients provide (a sign-in manager) load their stores from the same
        // data directory.
        for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::startup_steps))
            module->startup_steps()->add_app_state_parts(*state, data_dir);
        app.manage(std::move(state));
    }
    return outcome;
}

PeriodicMaintenanceTask::PeriodicMaintenanceTask(database::SharedDatabase db, std::chrono::seconds interval, Pass pass)
    : m_db(std::move(db)), m_interval(interval),
      m_pass(pass ? std::move(pass) : Pass(database::run_periodic_db_maintenance)),
      m_thread([this](std::stop_token stop) { loop(stop); }) {}

PeriodicMaintenanceTask::~PeriodicMaintenanceTask() {
    m_thread.request_stop();
    m_wake.notify_all();
}

std::chrono::steady_clock::time_point next_interval_tick(std::chrono::steady_clock::time_point first,
                                                         std::chrono::steady_clock::time_point now,
                                                         std::chrono::seconds period) {
    if (period.count() <= 0 || now < first) return first;
    const auto elapsed = now - first;
    const auto done = elapsed / period; // whole periods since the first tick
    return first + (done + 1) * period;
}

void PeriodicMaintenanceTask::loop(std::stop_token stop) {
    auto log = core::log::log_target("quvix_lib");
    const auto first = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        try {
            if (auto r = m_pass(*m_db); !r) log->warn("Periodic maintenance failed: {}", r.error().display());
        } catch (const std::exception& e) {
            // An escaping exception would end the process; the pass is reported and the next
            // day's runs as usual.
            log->warn("Periodic maintenance task failed: {}", e.what());
        }
        ++m_runs;
        const auto next = next_interval_tick(first, std::chrono::steady_clock::now(), m_interval);
        std::unique_lock lock(m_mutex);
        m_wake.wait_until(lock, stop, next, [] { return false; });
    }
}

} // namespace quvix::assembly
