#include "assembly/setup.h"

#include <spdlog/spdlog.h>

#include "app/app_state.h"
#include "app/application.h"
#include "assembly/background_loops.h"
#include "assembly/database_startup.h"
#include "assembly/startup_imports.h"
#include "assembly/startup_maintenance.h"
#include "assembly/startup_managed_states.h"
#include "assembly/startup_skills.h"
#include "clients/live_commit.h"
#include "clients/registry.h"
#include "clients/shared/parse_share.h"
#include "commands/codex_sessions.h"
#include "commands/network.h"
#include "commands/settings.h"
#include "config/app_config_dir_override.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "config/stale_temp_files.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/backup.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/legacy_migration.h"
#include "database/maintenance.h"
#include "database/usage_backfill.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "network/global_proxy.h"
#include "records/app_type.h"
#include "services/backup/sync_download.h"
#include "services/cloud_sync/auto_sync_workers.h"
#include "services/legacy_config/multi_app_config.h"
#include "services/pricing/model_pricing.h"
#include "services/provider/icon/library.h"
#include "services/provider/resync.h"
#include "services/provider/switch.h"
#include "services/quvix_deploy/endpoint_switch.h"
#include "services/settings_save.h"
#include "services/skill/archive_download.h"
#include "services/skill/discovery.h"
#include "services/skill/migration.h"
#include "services/stream_check_sources.h"
#include "services/tools/client_cli.h"
#include "services/tray/tray_menu.h"
#include "services/usage/session_sync.h"
#include "settings/accessors.h"

namespace quvix::assembly {
namespace {

// The saved global proxy lives in the database's settings table. When the database was
// refused (a newer schema), reads and writes fail instead of touching anything.
class DatabaseProxySettingStore final : public network::ProxySettingStore {
  public:
    explicit DatabaseProxySettingStore(database::SharedDatabase db) : m_db(std::move(db)) {}

    Result<std::optional<std::string>> read_global_proxy_url() override {
        if (!m_db) return app::database_not_open();
        return database::dao::read_setting(*m_db, "global_proxy_url");
    }

    Result<void> write_global_proxy_url(std::optional<std::string_view> url) override {
        if (!m_db) return app::database_not_open();
        std::optional<std::string> value;
        if (url) value = std::string(*url);
        return database::dao::write_global_proxy_url_setting(*m_db, value);
    }

  private:
    database::SharedDatabase m_db;
};

class RunningSetup final : public SetupHandle {
  public:
    // Shared with the start-up maintenance pass, which may still be running when set-up's
    // owner goes away.
    std::shared_ptr<BackgroundLoops> loops = std::make_shared<BackgroundLoops>();
};

} // namespace

namespace {

// The seams and hooks the areas below the assembly are given before anything runs.
void install_startup_seams(app::Application& app) {
    // A build without an update address has no updater; the start goes on without updates.
    register_updater_at_startup(app);
    // Before any sync run, so that its imported rows reach the page.
    services::usage::usage_events::init(app);
    database::set_usage_hooks({.backfill_request_log_costs_in_conn = [](database::Connection& conn) -> Result<void> {
                                   TRY(database::run_cost_backfill(conn, std::nullopt));
                                   return {};
                               },
                               .notify_usage_log_recorded = [] { services::usage::notify_usage_log_recorded(); }});
    // A client's own migrations switch providers through the seam below the provider services.
    services::provider::install_provider_switch_seam();
    // A client's sign-in and probes run the tool where the Apps page finds it.
    services::tools::install_tool_locator_seam();
    // Parses of the clients' files share the readers' memory budget with the session readers.
    clients::shared::install_parse_budget_shares();
    // The user's pricing file is applied to the price table whenever the database opens or
    // is replaced by an import.
    database::set_model_pricing_file_sync(services::pricing::sync_model_pricing_file);
}

// What a crashed or stopped earlier run left behind.
void remove_leftovers_of_earlier_runs(app::Application& app, const std::filesystem::path& data_dir) {
    auto log = core::log::log_target("quvix_lib");
    // Half-written temporary files of a crashed run: this process holds the single-instance
    // claim, so no other writer of these folders is half way through a write.
    for (const auto& folder : {data_dir, live::quvix_data_dir()})
        for (const auto& removed : config::remove_stale_temp_files(folder))
            log->info("已删除上次异常退出留下的临时文件: {}", core::text::path_to_utf8(removed));
    // Extracted skill archives that an earlier run was stopped before deleting; off the start's path.
    app.blocking().post([] {
        std::error_code ec;
        const auto system_temp = std::filesystem::temp_directory_path(ec);
        if (!ec) services::skill::sweep_trash_trees(system_temp);
    });
}

// A legacy config.json, read only while no database exists: once quvix.db is there the file
// has been carried over (or its migration failed and the database is the truth). `leave`: the
// user chose to leave instead of starting without it.
struct LegacyConfigRead {
    bool leave = false;
    std::optional<services::legacy_config::MultiAppConfig> config;
};

LegacyConfigRead read_legacy_config(const std::filesystem::path& data_dir, const SetupOptions& options,
                                    const AskUser& ask) {
    auto log = core::log::log_target("quvix_lib");
    const auto legacy_path = config::legacy_config_json_path();
    if (!config::metadata_readable(legacy_path) || config::metadata_readable(data_dir / "quvix.db")) return {};
    log->info("检测到旧版配置文件，验证配置文件...");
    for (;;) {
        auto loaded = services::legacy_config::load_multi_app_config();
        if (loaded) {
            log->info("✓ 配置文件加载成功");
            return {false, std::move(*loaded)};
        }
        log->error("加载旧配置文件失败: {}", loaded.error().display());
        // Starting without the user's old data would bury it under a new database: the
        // user fixes the file and retries, or leaves with everything as it was.
        if (!ask(migration_failed_dialog(options.chinese, loaded.error().display()))) {
            log->info("用户选择退出程序");
            return {true, std::nullopt};
        }
        log->info("用户选择重试加载配置文件");
    }
}

// The stores and hooks every later step and command reads, whether or not the database opened.
void register_shared_services(app::Application& app, const database::SharedDatabase& db) {
    app.manage<network::ProxySettingStore>(std::make_shared<DatabaseProxySettingStore>(db));
    // The stream check reads the stored providers; on a refused database it fails clearly.
    app.manage<services::stream_check::StreamCheckSources>(
        std::make_shared<services::stream_check::DatabaseStreamCheckSources>(db));
    // The skills each repository offered, kept for the whole run.
    app.manage(std::make_shared<services::skill::RepoSkillsCache>());

    // A save of the settings switches the tray's menu mode; the tray needs no database.
    auto save_hooks = services::settings_save_hooks();
    save_hooks.apply_tray_menu_mode = services::tray::apply_tray_menu_mode;
    services::set_settings_save_hooks(std::move(save_hooks));

    // Switching the Codex history unification on runs the history migration.
    commands::install_codex_history_settings_hook();
    // Switching it also writes the official Codex provider's live files again.
    commands::install_codex_reapply_settings_hook();
    // An SQL import clears custom icons that fail the picture test before it replaces the data.
    services::provider::icon::install_imported_icon_purge();

    // Recovery and every later settle act only on journal records that name the client's own
    // files; the list comes from the client modules, which the engine cannot see itself.
    live::set_known_live_files(clients::live_files_of_target);
}

// The rows the clients' own files and earlier versions give the catalogue, in the order each
// relies on; then the clients' steps after the official seeds.
void fill_catalogue_at_startup(app::Application& app, const database::SharedDatabase& db, const app::AppState* state) {
    auto log = core::log::log_target("quvix_lib");
    // The skill repositories offered at first, once per database; then the skills of the earlier
    // per-client store, once.
    if (state) seed_default_skill_repos_at_startup(*state);
    if (state)
        import_legacy_skills_at_startup(*state, [](const app::AppState& s) -> Result<std::size_t> {
            return static_cast<std::size_t>(TRY(services::skill::import_legacy_skills_to_ssot(*s.db)));
        });
    const bool first_run_notice = state && first_run_notice_pending(*state);
    // Clients already configured on this computer become their "default" providers before
    // anything else adds rows (the official seeds would otherwise hide them). Files are only read.
    if (state) import_default_providers_at_startup(*state);
    // DeepSeek Harness profiles created since the last run receive the stored providers and MCP
    // servers; a failure must not keep the program from starting.
    if (db)
        if (auto dsh = services::provider::rebuild_client_profiles_from_database(*db); !dsh)
            log->warn("Initializing DeepSeek Harness profiles failed: {}", dsh.error().display());
    if (state) seed_official_providers_at_startup(*state);
    // The clients' steps after the official seeds (Codex's maker-service upkeep: defaults
    // upgrade, then the model catalogue refresh).
    if (state)
        for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::startup_steps))
            module->startup_steps()->after_official_seeds(*state);

    // The clients' migrations (Codex's history) can take a while on a large session store: they
    // run on the blocking pool and start-up does not wait for them.
    if (db)
        app.blocking().post([db] {
            for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::startup_steps))
                module->startup_steps()->run_startup_migrations(*db);
        });
    // The notice itself belongs to the web interface.
    if (first_run_notice) log->info("✓ First-run welcome notice pending");
    // Providers the user added by hand to the additive clients' own files join the catalogue.
    if (state) sync_additive_providers_at_startup(*state);
    // Stored addresses of the maker's older API move to the current ones, once.
    if (state) {
        auto migrated = services::quvix_deploy::migrate_quvix_api_endpoints(*state);
        if (!migrated)
            log->warn("✗ Failed to migrate legacy Quvix API endpoints; will retry next launch: {}",
                      migrated.error().display());
        else if (*migrated)
            log->info("✓ Migrated legacy Quvix API endpoints");
    }
    // OMO files the user already has become the current provider of their empty category.
    if (state) import_omo_configs_at_startup(*state);
    // The clients' MCP servers become the first rows while the MCP table is empty.
    if (state) import_mcp_servers_at_startup(*state);
    // The clients' prompt files become their first prompts while the table is empty.
    if (state) import_prompts_at_startup(*state);
}

// The workers and managers that run for the rest of the program, and the background passes
// nothing waits for.
void start_running_services(app::Application& app, const database::SharedDatabase& db, const app::AppState* state,
                            const std::filesystem::path& data_dir, RunningSetup& running) {
    auto log = core::log::log_target("quvix_lib");
    // The automatic uploads follow the database's change notices from here on.
    if (db) {
        if (auto r = services::cloud_sync::start_webdav_auto_sync_worker(db, app); !r)
            log->debug("○ WebDAV auto sync not started: {}", r.error().display());
        if (auto r = services::cloud_sync::start_s3_auto_sync_worker(db, app); !r)
            log->debug("○ S3 auto sync not started: {}", r.error().display());
    }
    // The desktop-app manager and the sign-in managers the account commands are handed.
    if (state) {
        init_desktop_app_manager(app, data_dir);
        register_skill_service_state(app);
        register_account_managers_at_startup(app, *state, data_dir);
    }
    // What an interrupted switch of a client's own left (Claude's official login swap) is
    // finished or reverted in the background, after the live engine's own recovery (a settled
    // write decides which sign-in is right). On the blocking pool rather than a detached
    // thread, so it cannot outlive the application. Then the saved Claude accounts take up what
    // changed in Claude Code's own configuration while the program was not running.
    if (db)
        app.blocking().post([db] {
            for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::startup_steps))
                module->startup_steps()->recover_in_background(*db);
        });
    // Apply the saved global proxy to the shared HTTP client and detect local proxies.
    commands::start_network_at_startup(app);

    // One-time repairs in the background, then the daily upkeep and the session-usage
    // synchronisation; nothing waits for them.
    app.blocking().post([&app, loops = running.loops] { run_startup_maintenance_task(app, *loops); });
}

} // namespace

SetupResult setup_app(app::Application& app, const SetupOptions& options) {
    auto log = core::log::log_target("quvix_lib");
    const AskUser ask = options.ask ? options.ask : AskUser(print_and_decline);
    auto running = std::make_unique<RunningSetup>();
    install_startup_seams(app);
    const auto data_dir = config::resolve_app_config_dir();
    remove_leftovers_of_earlier_runs(app, data_dir);

    auto legacy = read_legacy_config(data_dir, options, ask);
    if (legacy.leave) return {SetupOutcome::ExitRequested, nullptr};

    // Open (or refuse) quvix.db, climb its version ladder and register AppState.
    auto db_outcome = assembly::start_database(app, data_dir, [&](const std::string& path, const std::string& error) {
        return ask(database_init_failed_dialog(options.chinese, path, error));
    });
    if (db_outcome.kind == assembly::StartupOutcomeKind::ExitRequested) return {SetupOutcome::ExitRequested, nullptr};

    // The legacy document goes into the new database before anything reads it.
    if (legacy.config && db_outcome.kind == assembly::StartupOutcomeKind::Opened && db_outcome.db)
        database::finish_legacy_config_migration(*db_outcome.db,
                                                 services::legacy_config::to_migration_document(*legacy.config),
                                                 config::legacy_config_json_path());

    register_shared_services(app, db_outcome.db);

    if (db_outcome.kind == assembly::StartupOutcomeKind::VersionTooNew) {
        // The start-up error is stored for the page; nothing else may touch the file.
        log->warn("○ 数据库版本过新，跳过其余初始化步骤");
        return {SetupOutcome::Ready, std::move(running)};
    }

    // Settle live writes that a crash or power loss left unfinished, before anything else
    // may write the clients' files.
    // The engine keeps its journal under the home directory even when the data directory moved.
    clients::recover_live_writes_at_startup(db_outcome.db);
    const auto* state = app.try_state<app::AppState>();
    // A sync download an earlier run was ended in is finished next: its new database and the
    // clients' files must agree before the first-start imports read those files into it.
    if (state) services::backup::finish_interrupted_sync_download(*state);
    fill_catalogue_at_startup(app, db_outcome.db, state);
    config::retire_app_config_dir_migration();
    const bool startup_link = options.take_deep_links && options.take_deep_links();
    start_running_services(app, db_outcome.db, state, data_dir, *running);
    return {SetupOutcome::Ready, std::move(running), startup_link};
}

} // namespace quvix::assembly
