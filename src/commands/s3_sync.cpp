#include "commands/s3_sync.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "app/dispatch.h"
#include "commands/sync_support.h"
#include "core/log/logging.h"
#include "database/sync_notify.h"
#include "services/cloud_sync/s3.h"
#include "services/sync_mutex.h"
#include "settings/accessors.h"

namespace quvix::commands {

namespace {

namespace cs = services::cloud_sync;

Json s3_remote_info_json(const cs::S3RemoteManifest& remote, const settings::S3SyncSettings& s) {
    const auto& m = remote.manifest;
    Json o = Json::object();
    o["deviceName"] = m.deviceName;
    o["createdAt"] = m.createdAt;
    o["snapshotId"] = m.snapshotId;
    o["version"] = m.version;
    o["protocolVersion"] = m.version;
    o["dbCompatVersion"] = m.dbCompatVersion ? Json(*m.dbCompatVersion) : Json(nullptr);
    o["compatible"] = cs::check_remote_manifest(m, false).has_value();
    Json names = Json::array();
    for (const auto& [name, meta] : m.artifacts) names.push_back(name);
    o["artifacts"] = std::move(names);
    o["layout"] = "current";
    o["remotePath"] =
        fmt::format("{}/v{}/db-v{}/{}", s.remote_root, cs::kSyncProtocolVersion, cs::kDbCompatVersion, s.profile);
    o["manifestHash"] = cs::sha256_hex(remote.bytes);
    return o;
}

app::CommandOutcome s3_test_connection_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto submitted = args.get<settings::S3SyncSettings>("settings");
    if (!submitted) return app::fail_with(submitted.error());
    auto preserve = args.get_optional<bool>("preserveEmptyPassword");
    if (!preserve) return app::fail_with(preserve.error());
    return app::run_blocking(ctx.app, [s = *submitted, keep = preserve->value_or(true)]() -> app::CommandOutcome {
        auto merged = cs::keep_saved_s3_secret(s, settings::get_s3_sync_settings(), keep);
        if (auto r = settings::validate_s3_sync_settings(merged); !r) return app::fail_with(r.error());
        if (auto r = cs::s3_test_bucket(merged); !r) return app::fail_with(r.error());
        return Json{{"success", true}, {"message", "S3 connection ok"}};
    });
}

app::CommandOutcome s3_save_settings_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto submitted = args.get<settings::S3SyncSettings>("settings");
    if (!submitted) return app::fail_with(submitted.error());
    auto touched = args.get_optional<bool>("passwordTouched");
    if (!touched) return app::fail_with(touched.error());
    auto stored = settings::get_s3_sync_settings();
    auto s = cs::keep_saved_s3_secret(*submitted, stored, !touched->value_or(false));
    if (stored) s.status = stored->status;
    settings::normalize_s3_sync_settings(s);
    if (auto r = settings::validate_s3_sync_settings(s); !r) return app::fail_with(r.error());
    if (auto r = settings::set_s3_sync_settings(std::move(s)); !r) return app::fail_with(r.error());
    return Json{{"success", true}};
}

app::CommandOutcome s3_fetch_remote_info_command(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    auto db = state ? state->db : nullptr;
    return app::run_blocking(ctx.app, [db]() -> app::CommandOutcome {
        auto s = cs::require_s3_sync_settings();
        if (!s) return app::fail_with(s.error());
        if (auto r = settings::validate_s3_sync_settings(*s); !r) return app::fail_with(r.error());
        auto remote = cs::fetch_s3_remote_manifest(*s);
        if (!remote) return app::fail_with(remote.error());
        if (!*remote) return Json{{"empty", true}};
        Json o = s3_remote_info_json(**remote, *s);
        add_device_sync_view(o, db, cs::sha256_hex((*remote)->bytes), s->status);
        return o;
    });
}

app::CommandOutcome s3_upload_command(app::CommandContext& ctx) {
    auto confirmed = ctx.args().get_optional<std::string>("confirmedManifestHash");
    if (!confirmed) return app::fail_with(confirmed.error());
    auto s = cs::require_s3_sync_settings();
    if (!s) return app::fail_with(s.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return app::fail_with(app::database_not_open());
    auto db = state->db;
    return app::run_blocking(ctx.app, [db, s = *s, c = *confirmed]() -> app::CommandOutcome {
        std::lock_guard sync(services::sync_mutex());
        if (auto r = cs::upload_s3_snapshot(*db, s, c); !r) {
            cs::record_s3_sync_failure(r.error(), "manual");
            return app::fail_with(r.error());
        }
        return Json{{"status", "uploaded"}};
    });
}

app::CommandOutcome s3_download_command(app::CommandContext& ctx) {
    auto s = cs::require_s3_sync_settings();
    if (!s) return app::fail_with(s.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return app::fail_with(app::database_not_open());
    app::AppState copy = *state;
    return app::run_blocking(ctx.app, [copy, s = *s]() -> app::CommandOutcome {
        std::lock_guard sync(services::sync_mutex());
        // Only S3's automatic upload is quieted: WebDAV's takes what S3 brought in.
        database::SuppressAutoSync quiet(database::AutoSyncBackend::S3);
        const StateBeforeReplacement before = capture_state_before_replacement(copy);
        if (auto r = cs::download_s3_snapshot(*copy.db, s); !r) {
            cs::record_s3_sync_failure(r.error(), "manual");
            return app::fail_with(r.error());
        }
        auto warning = to_post_operation_sync_error(sync_state_after_import(copy, before));
        cs::record_s3_local_snapshot(*copy.db);
        if (warning)
            core::log::log_target("quvix_lib::commands::s3_sync")
                ->warn("[S3] post-download sync warning: {}", *warning);
        return attach_result_warning(Json{{"status", "downloaded"}}, warning);
    });
}

} // namespace

void register_s3_sync_commands(app::CommandTable& table) {
    using K = app::CommandKind;
    using I = app::CommandInput;
    table.add({"s3_test_connection", K::Task, I::Read, s3_test_connection_command});
    table.add({"s3_sync_save_settings", K::Task, I::Read, s3_save_settings_command});
    table.add({"s3_sync_fetch_remote_info", K::Task, I::Unused, s3_fetch_remote_info_command});
    table.add({"s3_sync_upload", K::Task, I::Read, s3_upload_command});
    table.add({"s3_sync_download", K::Task, I::Read, s3_download_command});
}

} // namespace quvix::commands
