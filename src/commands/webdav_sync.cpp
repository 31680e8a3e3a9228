/*
 * Carries out the manual WebDAV operations: testing and storing the connection settings, and
 * moving a database snapshot to or from the server. Network work runs through run_blocking on
 * values captured by copy, so a task does not depend on the command's stack. Clearing, uploading
 * and downloading hold the shared sync mutex for their whole task and therefore run one at a time.
 * A failed upload or download is recorded as a manual sync failure before its error is answered.
 */
#include "commands/webdav_sync.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "app/dispatch.h"
#include "commands/sync_support.h"
#include "core/log/logging.h"
#include "database/sync_notify.h"
#include "services/cloud_sync/webdav.h"
#include "services/sync_mutex.h"
#include "settings/accessors.h"

namespace quvix::commands {

namespace {

namespace cs = services::cloud_sync;

// Combines what the manifest says with where it was found: `legacy` decides the layout name, the
// displayed folder and the fallback for a missing dbCompatVersion, and takes part in the
// compatibility check.
Json webdav_remote_info_json(const cs::WebDavRemoteManifest& remote, const settings::WebDavSyncSettings& s) {
    const auto& m = remote.manifest;
    Json o = Json::object();
    o["deviceName"] = m.deviceName;
    o["createdAt"] = m.createdAt;
    o["snapshotId"] = m.snapshotId;
    o["version"] = m.version;
    o["protocolVersion"] = m.version;
    // The manifest's own value comes first. Without one, a legacy manifest counts as
    // kLegacyDbCompatVersion and a current one yields an explicit null, so the key is present in
    // each case.
    if (m.dbCompatVersion)
        o["dbCompatVersion"] = *m.dbCompatVersion;
    else if (remote.legacy)
        o["dbCompatVersion"] = cs::kLegacyDbCompatVersion;
    else
        o["dbCompatVersion"] = nullptr;
    // Only the verdict is passed on. An incompatible manifest is still described in full, and the
    // reason for the refusal is dropped here.
    o["compatible"] = cs::check_remote_manifest(m, remote.legacy).has_value();
    Json names = Json::array();
    for (const auto& [name, meta] : m.artifacts) names.push_back(name);
    o["artifacts"] = std::move(names);
    o["layout"] = remote.legacy ? "legacy" : "current";
    o["remotePath"] = cs::webdav_remote_dir_display(s, remote.legacy);
    // What a confirmed manual upload names as the snapshot it may replace.
    o["manifestHash"] = cs::sha256_hex(remote.bytes);
    return o;
}

// Tests the submitted settings without saving them. Validation, the probe and the preparation of
// the remote folders run in that order, and the first failure is the answer.
app::CommandOutcome webdav_test_connection_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto submitted = args.get<settings::WebDavSyncSettings>("settings");
    if (!submitted) return app::fail_with(submitted.error());
    auto preserve = args.get_optional<bool>("preserveEmptyPassword");
    if (!preserve) return app::fail_with(preserve.error());
    // Credentials typed into the URL count as typed into their fields (where those are
    // empty), before a blank password is filled from the saved one.
    settings::take_webdav_url_credentials(*submitted);
    // An absent preserveEmptyPassword counts as true, so a password field left blank is tested
    // with the saved password.
    return app::run_blocking(ctx.app, [s = *submitted, keep = preserve->value_or(true)]() -> app::CommandOutcome {
        auto settings_in = cs::keep_saved_webdav_password(s, settings::get_webdav_sync_settings(), keep);
        if (auto r = settings::validate_webdav_sync_settings(settings_in); !r) return app::fail_with(r.error());
        const auto creds = cs::make_webdav_credentials(settings_in.username, settings_in.password);
        if (auto r = cs::probe_webdav_connection(settings_in, creds); !r) return app::fail_with(r.error());
        // Goes further than the probe: a server that accepts the connection but not the sync
        // folders fails the test here.
        if (auto r =
                cs::ensure_webdav_remote_dirs(settings_in, creds, cs::build_remote_path_segments(settings_in, false));
            !r)
            return app::fail_with(r.error());
        return Json{{"success", true}, {"message", "WebDAV connection ok"}};
    });
}

app::CommandOutcome webdav_save_settings_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto submitted = args.get<settings::WebDavSyncSettings>("settings");
    if (!submitted) return app::fail_with(submitted.error());
    auto touched = args.get_optional<bool>("passwordTouched");
    if (!touched) return app::fail_with(touched.error());
    // A password typed into the URL is the one the user means, and goes to the credential
    // store with the others; the URL is saved without it.
    settings::take_webdav_url_credentials(*submitted);
    auto stored = settings::get_webdav_sync_settings();
    // The flag is the reverse of the one in the connection test, but both default to keeping the
    // saved password: an absent passwordTouched counts as false and passes true here, while a true
    // one passes false.
    auto s = cs::keep_saved_webdav_password(*submitted, stored, !touched->value_or(false));
    // The whole settings record is replaced below, so the stored status is carried over; otherwise
    // saving the form would overwrite it with whatever was submitted.
    if (stored) s.status = stored->status;
    // Comes before both checks so that they judge the values that will be stored.
    settings::normalize_webdav_sync_settings(s);
    if (auto r = settings::validate_webdav_sync_settings(s); !r) return app::fail_with(r.error());
    if (auto r = cs::validate_webdav_base_url(s.base_url); !r) return app::fail_with(r.error());
    if (auto r = settings::set_webdav_sync_settings(std::move(s)); !r) return app::fail_with(r.error());
    return Json{{"success", true}};
}

app::CommandOutcome webdav_clear_settings_command(app::CommandContext& ctx) {
    return app::run_blocking(ctx.app, []() -> app::CommandOutcome {
        // Waits for a running upload or download, which records its outcome under the same mutex,
        // so the settings are not removed in the middle of it.
        std::lock_guard sync(services::sync_mutex());
        if (auto r = settings::set_webdav_sync_settings(std::nullopt); !r) return app::fail_with(r.error());
        return Json{{"success", true}};
    });
}

app::CommandOutcome webdav_upload_command(app::CommandContext& ctx) {
    auto confirmed = ctx.args().get_optional<std::string>("confirmedManifestHash");
    if (!confirmed) return app::fail_with(confirmed.error());
    // Missing settings or a database that is not open are answered here, without starting a task
    // or waiting for the mutex.
    auto s = cs::require_webdav_sync_settings();
    if (!s) return app::fail_with(s.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return app::fail_with(app::database_not_open());
    auto db = state->db;
    return app::run_blocking(ctx.app, [db, s = *s, c = *confirmed]() -> app::CommandOutcome {
        std::lock_guard sync(services::sync_mutex());
        // `c` stays empty when the caller confirmed nothing; otherwise it is the manifestHash
        // shown for the snapshot that may be replaced.
        auto r = cs::upload_webdav_snapshot(*db, s, cs::WebDavUploadOptions{c});
        if (!r) {
            cs::record_webdav_sync_failure(r.error(), "manual");
            return app::fail_with(r.error());
        }
        return Json{{"status", "uploaded"}};
    });
}

app::CommandOutcome webdav_fetch_remote_info_command(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    // A database that is not open does not end this command: the null handle is passed on to
    // add_device_sync_view, and the remote side can still be described.
    auto db = state ? state->db : nullptr;
    return app::run_blocking(ctx.app, [db]() -> app::CommandOutcome {
        auto s = cs::require_webdav_sync_settings();
        if (!s) return app::fail_with(s.error());
        if (auto r = settings::validate_webdav_sync_settings(*s); !r) return app::fail_with(r.error());
        auto remote = cs::find_webdav_remote_manifest(*s, cs::make_webdav_credentials(s->username, s->password));
        if (!remote) return app::fail_with(remote.error());
        // Two outcomes are kept apart: an error means the lookup failed, while an empty value
        // means it worked and found no manifest. The latter is a success whose only field is
        // `empty`.
        if (!*remote) return Json{{"empty", true}};
        Json o = webdav_remote_info_json(**remote, *s);
        add_device_sync_view(o, db, cs::sha256_hex((*remote)->bytes), s->status);
        return o;
    });
}

app::CommandOutcome webdav_download_command(app::CommandContext& ctx) {
    auto s = cs::require_webdav_sync_settings();
    if (!s) return app::fail_with(s.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return app::fail_with(app::database_not_open());
    // The task gets its own copy of the state, not the pointer obtained from the application.
    app::AppState copy = *state;
    return app::run_blocking(ctx.app, [copy, s = *s]() -> app::CommandOutcome {
        // Taken before the suppression below, so on every way out the suppression ends first and
        // the mutex is released last.
        std::lock_guard sync(services::sync_mutex());
        // Quiet for the whole run, the re-application included: it writes prompt rows, and
        // an upload of them would hand another device's snapshot back as this one's. S3's
        // automatic upload still hears of it: to S3 this is a change like any other.
        database::SuppressAutoSync quiet(database::AutoSyncBackend::WebDav);
        // Must come before the download, which replaces the data; sync_state_after_import needs
        // the earlier state to work from.
        const StateBeforeReplacement before = capture_state_before_replacement(copy);
        auto r = cs::download_webdav_snapshot(*copy.db, s);
        if (!r) {
            cs::record_webdav_sync_failure(r.error(), "manual");
            return app::fail_with(r.error());
        }
        Json o = Json{{"status", "downloaded"},
                      {"sourceLayout", r->legacy ? "legacy" : "current"},
                      {"sourcePath", r->source_path}};
        auto warning = to_post_operation_sync_error(sync_state_after_import(copy, before));
        // Comes after the re-application, which writes rows of its own, so that the snapshot is
        // recorded from the database as this run leaves it.
        cs::record_webdav_local_snapshot(*copy.db);
        // The import has already happened, so trouble in the re-application does not fail the
        // command: it is logged and attached to the successful result.
        if (warning)
            core::log::log_target("quvix_lib::commands::webdav_sync")
                ->warn("[WebDAV] post-download sync warning: {}", *warning);
        return attach_result_warning(std::move(o), warning);
    });
}

} // namespace

void register_webdav_sync_commands(app::CommandTable& table) {
    using K = app::CommandKind;
    using I = app::CommandInput;
    table.add({"webdav_test_connection", K::Task, I::Read, webdav_test_connection_command});
    table.add({"webdav_sync_save_settings", K::Task, I::Read, webdav_save_settings_command});
    table.add({"webdav_sync_clear_settings", K::Task, I::Unused, webdav_clear_settings_command});
    table.add({"webdav_sync_upload", K::Task, I::Read, webdav_upload_command});
    table.add({"webdav_sync_fetch_remote_info", K::Task, I::Unused, webdav_fetch_remote_info_command});
    table.add({"webdav_sync_download", K::Task, I::Read, webdav_download_command});
}

} // namespace quvix::commands
