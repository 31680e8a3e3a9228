#include "services/quvix_deploy/endpoint_switch.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/live_commit_services.h"
#include "clients/shared/quvix_endpoint_rows.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/dao/custom_icons.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "live/live_operation.h"
#include "live/undoable_operation.h"
#include "platform/host_platform.h"
#include "services/quvix_groups/operation_lock.h"
#include "settings/accessors.h"
#include "settings/store.h"

namespace quvix::services::quvix_deploy {

namespace {

namespace fs = std::filesystem;
using settings::QuvixEndpoint;

QuvixEndpoint other_endpoint(QuvixEndpoint endpoint) {
    return endpoint == QuvixEndpoint::ApiCf ? QuvixEndpoint::ApiCn : QuvixEndpoint::ApiCf;
}

std::string changed_elsewhere_text(const std::string& path) {
    return fmt::format("{} 已被其他程序修改，请关闭对应客户端后重试", path);
}

// A planned file that is gone by the time it is written is a failed read, told as the system
// tells it.
std::string vanished_file_text() {
    return IoError::from_error_code(std::make_error_code(std::errc::no_such_file_or_directory)).text();
}

// The provider's record saved with its custom endpoints replaced by the record's own.
Result<void> save_switch_provider(const app::AppState& state, AppType app, const Provider& provider) {
    auto& db = *TRY(app::require_database(state));
    return database::dao::upsert_provider_row(db, app_type_as_str(app), provider, database::dao::ReplaceEndpoints::Yes);
}

Result<void> save_switch_universal(const app::AppState& state, const Json& provider) {
    auto& db = *TRY(app::require_database(state));
    return database::dao::upsert_universal_provider_entry(db, provider);
}

// A file or folder the user made read-only is theirs to keep so: replacing it by a rename would
// go through anyway on POSIX (and for an administrator always), so the switch refuses first.
Result<void> refuse_read_only_client_file(const std::string& path) {
    constexpr auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    std::error_code ec;
    const fs::file_status file = fs::status(core::text::path_from_text(path), ec);
    if (!ec && (file.permissions() & writable) == fs::perms::none)
        return AppError::message(fmt::format("{} 是只读文件，请取消只读后重试", path));
    // On Windows a folder's read-only flag marks a customised folder, not a locked one.
    if (platform::host_os() == platform::HostOs::Windows) return {};
    const fs::path folder = core::text::path_from_text(path).parent_path();
    const fs::file_status dir = fs::status(folder, ec);
    if (!ec && (dir.permissions() & writable) == fs::perms::none)
        return AppError::message(fmt::format("{} 是只读文件夹，请取消只读后重试", config::path_to_text(folder)));
    return {};
}

// Puts back the records the switch's commit saved before it failed, the last one first.
void undo_switch_records(const app::AppState& state, const EndpointSwitchPlan& plan, EndpointSwitchCounters& counters) {
    for (std::size_t i = counters.providers; i-- > 0;) {
        const auto& update = plan.providers[i];
        if (auto undone = save_switch_provider(state, update.app, update.previous); !undone)
            counters.undo_failures.push_back(
                fmt::format("{}: {}", app_type_as_str(update.app), undone.error().display()));
    }
    for (std::size_t i = counters.universal; i-- > 0;) {
        const auto& update = plan.universal[i];
        if (auto undone = save_switch_universal(state, update.previous); !undone)
            counters.undo_failures.push_back(
                fmt::format("{}: {}", update.previous.value("name", std::string()), undone.error().display()));
    }
}

bool switch_file_kept(const EndpointSwitchCounters& counters, const std::string& path) {
    return std::any_of(counters.files_kept.begin(), counters.files_kept.end(), [&](const std::string& kept) {
        return core::text::path_from_text(kept) == core::text::path_from_text(path);
    });
}

Result<bool> provider_references_quvix(const Provider& provider, AppType app, QuvixEndpoint endpoint, bool& changed,
                                       Provider& updated) {
    updated = provider;
    changed = TRY(rewrite_provider_endpoint_urls(updated, app, endpoint));
    if (changed) return true;
    // Already on the target host: it still names the service when moving it away would change it.
    Provider probe = provider;
    return TRY(rewrite_provider_endpoint_urls(probe, app, other_endpoint(endpoint)));
}

} // namespace

Json write_quvix_endpoint_switch_result(const QuvixEndpointSwitchResult& result) {
    static const core::codec::RecordCodec<QuvixEndpointSwitchResult> codec = [] {
        using R = QuvixEndpointSwitchResult;
        core::codec::RecordCodec<R> c("QuvixEndpointSwitchResult");
        c.required("endpoint", &R::endpoint)
            .required("updatedProviderCount", &R::updatedProviderCount)
            .required("requiresClientRestart", &R::requiresClientRestart);
        return c;
    }();
    return codec.write(result);
}

Result<bool> rewrite_provider_endpoint_urls(Provider& provider, AppType app, QuvixEndpoint endpoint) {
    return clients::shared::rewrite_provider_endpoint_urls(provider, app, endpoint);
}

Result<std::vector<live::mode::ClientConfigGuard>> lock_all_client_configs(const app::AppState& state) {
    std::vector<live::mode::ClientConfigGuard> guards;
    guards.reserve(kAppTypeCount);
    for (AppType app : all_app_types()) {
        auto guard = clients::shared::settle_client_config_for_app(state, app);
        if (!guard) return AppError::message(guard.error().display());
        guards.push_back(std::move(*guard));
    }
    return guards;
}

Result<EndpointSwitchPlan> plan_endpoint_switch(const app::AppState& state, QuvixEndpoint endpoint) {
    auto& db = *TRY(app::require_database(state));
    EndpointSwitchPlan plan;
    for (const clients::ClientModule* module : clients::all_client_modules()) {
        const AppType app = module->app();
        auto current = clients::shared::get_current_provider_for_app(state, app);
        if (!current) return AppError::message(current.error().display());
        auto providers = database::dao::query_providers_of_app(db, module->key());
        if (!providers) return AppError::message(providers.error().display());

        bool live_needs_rewrite = false;
        for (const auto& [id, provider] : *providers) {
            bool changed = false;
            Provider updated;
            const bool references = TRY(provider_references_quvix(provider, app, endpoint, changed, updated));
            if (changed) plan.providers.push_back(ProviderUpdate{app, provider, std::move(updated)});
            if (references && (module->additive() || *current == std::optional<std::string>(id)))
                live_needs_rewrite = true;
        }
        if (!live_needs_rewrite) continue;
        if (const auto* target = module->quvix_endpoint_target()) {
            auto files = target->plan_quvix_live_rewrites(endpoint);
            if (!files) return AppError::message(files.error().display());
            for (auto& file : *files) {
                plan.files.push_back(FilePlan{app, std::move(file)});
                plan.requires_client_restart = true;
            }
        }
    }

    auto universal = database::dao::load_universal_provider_map(db);
    if (!universal) return AppError::message(universal.error().display());
    for (const auto& [id, provider] : *universal) {
        if (!provider.is_object()) continue;
        Json updated = provider;
        if (clients::shared::rewrite_quvix_url_at(updated, "/baseUrl", endpoint))
            plan.universal.push_back(UniversalProviderUpdate{provider, std::move(updated)});
    }
    return plan;
}

Result<void> apply_endpoint_switch(const app::AppState& state, const EndpointSwitchPlan& plan, QuvixEndpoint endpoint,
                                   EndpointSwitchCounters& counters) {
    // The files go first, as one journaled operation whose commit writes the records and the
    // setting: a crash before the plan is published leaves everything as it was, one after it
    // is finished by the next start (the commit derives the records from the journal's ids).
    clients::shared::QuvixEndpointRows rows;
    rows.endpoint = endpoint;
    for (const auto& update : plan.universal) rows.universal.push_back(update.previous.value("id", std::string()));
    for (const auto& update : plan.providers) rows.providers.emplace_back(update.app, update.previous.id);
    live::PendingTarget target = live::new_live_apply_context(std::nullopt);
    target.extras = clients::shared::quvix_endpoint_rows_extras(rows);

    std::vector<live::UndoableFileGroup> groups;
    groups.reserve(plan.files.size());
    for (const auto& file : plan.files) {
        auto write = [&file](const std::vector<std::optional<std::string>>& current)
            -> Result<std::vector<std::optional<std::string>>> {
            if (current.size() == 1 && !current[0]) return AppError::message(vanished_file_text());
            if (current.size() != 1 || *current[0] != file.plan.previous_content)
                return AppError::message(changed_elsewhere_text(file.plan.path));
            TRY_VOID(refuse_read_only_client_file(file.plan.path));
            return std::vector<std::optional<std::string>>{file.plan.new_content};
        };
        groups.push_back(live::UndoableFileGroup{{core::text::path_from_text(file.plan.path)}, std::move(write)});
    }

    const auto services = clients::shared::live_commit_services(state.db);
    const std::filesystem::path engine_dir = live::quvix_data_dir();
    const std::string key(clients::shared::kQuvixEndpointTarget);
    const live::CommitStep settle_commit = live::standard_commit(services, engine_dir, key);
    bool own_commit_failed = false;
    auto commit = [&](const live::PendingTarget& committing) -> Result<void> {
        // A record an earlier run left behind is finished from what it names.
        if (committing != target) return settle_commit(committing);
        counters.files = plan.files.size();
        auto fail = [&](const AppError& cause) -> Result<void> {
            own_commit_failed = true;
            undo_switch_records(state, plan, counters);
            return std::unexpected(AppError::message(cause.display()));
        };
        for (const auto& update : plan.universal) {
            if (auto saved = save_switch_universal(state, update.updated); !saved) return fail(saved.error());
            ++counters.universal;
            live::fault::step("quvix-endpoint-row");
        }
        for (const auto& update : plan.providers) {
            if (auto saved = save_switch_provider(state, update.app, update.updated); !saved)
                return fail(saved.error());
            ++counters.providers;
            live::fault::step("quvix-endpoint-row");
        }
        if (auto saved = settings::set_quvix_endpoint_setting(endpoint); !saved) return fail(saved.error());
        return {};
    };
    auto applied = live::run_undoable_live_operation(engine_dir, key, "quvix-endpoint", groups, target, commit,
                                                     &counters.files_kept);
    if (applied || own_commit_failed) return applied;
    // The engine found a file changed after planning: named as the switch names it. One that
    // changed after it was written is no cause; the undo reports it.
    for (const auto& file : plan.files) {
        if (switch_file_kept(counters, file.plan.path)) continue;
        auto now = config::read_file_if_exists_bounded(core::text::path_from_text(file.plan.path));
        if (now && !*now) return AppError::message(vanished_file_text());
        if (now && **now != file.plan.previous_content && **now != file.plan.new_content)
            return AppError::message(changed_elsewhere_text(file.plan.path));
    }
    return applied;
}

Result<QuvixEndpointSwitchResult> switch_quvix_endpoint(const app::AppState& state, QuvixEndpoint endpoint) {
    // A group sync or switch writes the same provider rows and client files: none overlaps another.
    std::lock_guard operation(quvix_groups::quvix_group_operation_lock());
    auto guards = TRY(lock_all_client_configs(state));
    // A switch an earlier run left unfinished is settled before this one reads anything.
    if (auto settled =
            live::settle_target_under_lock(clients::shared::live_commit_services(state.db), live::quvix_data_dir(),
                                           std::string(clients::shared::kQuvixEndpointTarget));
        !settled)
        return AppError::message(settled.error().display());
    EndpointSwitchPlan plan = TRY(plan_endpoint_switch(state, endpoint));

    EndpointSwitchCounters counters;
    auto applied = apply_endpoint_switch(state, plan, endpoint, counters);
    if (!applied) {
        const std::string cause = applied.error().display();
        std::vector<std::string> failures = counters.undo_failures;
        for (const auto& file : plan.files) {
            // Another program's save since the switch wrote the file stays; the switch did not undo it.
            if (switch_file_kept(counters, file.plan.path)) {
                failures.push_back(changed_elsewhere_text(file.plan.path));
                continue;
            }
            // The engine puts the files back itself; one still holding the switch's bytes was not.
            auto now = config::read_file_if_exists_bounded(core::text::path_from_text(file.plan.path));
            if (now && *now && **now == file.plan.new_content)
                failures.push_back(fmt::format("{} 未能恢复原内容", file.plan.path));
        }
        if (failures.empty()) return AppError::message(fmt::format("切换入口失败，已恢复原配置: {}", cause));
        return AppError::message(
            fmt::format("切换入口失败: {}; 部分配置未能恢复，请重试切换入口: {}", cause, fmt::join(failures, "; ")));
    }
    return QuvixEndpointSwitchResult{endpoint, plan.providers.size(), plan.requires_client_restart};
}

Result<bool> migrate_quvix_api_endpoints(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    auto done = database::dao::read_bool_setting(db, kQuvixEndpointMigrationFlag);
    if (!done) return AppError::message(done.error().display());
    if (*done) return false;
    const QuvixEndpoint endpoint = settings::read_settings_snapshot().quvix_endpoint;
    const QuvixEndpointSwitchResult result = TRY(switch_quvix_endpoint(state, endpoint));
    if (auto written = database::dao::write_setting(db, kQuvixEndpointMigrationFlag, "true"); !written)
        return AppError::message(written.error().display());
    core::log::log_target(kQuvixEndpointLogTarget)
        ->info("Migrated legacy Quvix API endpoints to {} ({} provider(s) updated)",
               clients::shared::quvix_api_base_url_for(endpoint), result.updatedProviderCount);
    return true;
}

} // namespace quvix::services::quvix_deploy
