#include "commands/cloud_sync.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <optional>

#include "app/dispatch.h"
#include "core/log/logging.h"
#include "database/sync_notify.h"
#include "services/backup/replacement.h"
#include "services/backup/sync_download.h"
#include "services/cloud_sync/download_journal.h"
#include "services/cloud_sync/s3.h"
#include "services/cloud_sync/webdav.h"
#include "services/sync_mutex.h"
#include "settings/accessors.h"

namespace quvix::commands {

namespace {

namespace cs = services::cloud_sync;
namespace backup = services::backup;

// A failed request to the remote names its kind beside the text, for the page to say in the
// user's words (wrong password, server unreachable …); other failures stay plain text.
app::CommandOutcome remote_failure(const AppError& error) {
    const std::string_view kind = cs::sync_failure_kind(error);
    if (kind.empty()) return app::fail_with(error);
    return std::unexpected(Json{{"message", error.display()}, {"kind", std::string(kind)}});
}

// What the commands of one backend differ in; everything else they do alike.
template <class Settings> struct SyncBackend {
    // An empty name is a command the backend does not have.
    std::string_view test_command, save_command, clear_command, fetch_command, upload_command, download_command;
    std::string_view connection_ok;
    std::string_view log_tag;
    std::string_view log_target;
    database::AutoSyncBackend backend;
    // The download answer names the layout and the folder it read.
    bool download_names_source;

    std::optional<Settings> (*saved)();
    Result<void> (*save)(std::optional<Settings>);
    Result<Settings> (*require)();
    // Credentials typed into the address count as typed into their fields; null: none.
    bool (*take_address_credentials)(Settings&);
    Settings (*keep_saved_secret)(Settings, const std::optional<Settings>&, bool);
    void (*normalize)(Settings&);
    Result<void> (*validate)(const Settings&);
    // A further check of what is saved; null: none.
    Result<void> (*check_before_save)(const Settings&);
    Result<void> (*test)(const Settings&);
    Result<std::optional<cs::RemoteSnapshotView>> (*describe)(const Settings&);
    Result<cs::UploadOutcome> (*upload)(database::DatabaseHandle&, const Settings&, const std::optional<std::string>&);
    Result<cs::SyncDownloadResult> (*download)(database::DatabaseHandle&, const Settings&, const cs::DownloadSteps&);
    void (*record_failure)(const AppError&, std::string_view);
};

const SyncBackend<settings::WebDavSyncSettings> kWebDav{
    .test_command = "webdav_test_connection",
    .save_command = "webdav_sync_save_settings",
    .clear_command = "webdav_sync_clear_settings",
    .fetch_command = "webdav_sync_fetch_remote_info",
    .upload_command = "webdav_sync_upload",
    .download_command = "webdav_sync_download",
    .connection_ok = "WebDAV connection ok",
    .log_tag = "[WebDAV]",
    .log_target = "quvix_lib::commands::webdav_sync",
    .backend = database::AutoSyncBackend::WebDav,
    .download_names_source = true,
    .saved = settings::get_webdav_sync_settings,
    .save = settings::set_webdav_sync_settings,
    .require = cs::require_webdav_sync_settings,
    .take_address_credentials = settings::take_webdav_url_credentials,
    .keep_saved_secret = cs::keep_saved_webdav_password,
    .normalize = settings::normalize_webdav_sync_settings,
    .validate = settings::validate_webdav_sync_settings,
    .check_before_save = [](const settings::WebDavSyncSettings& s) { return cs::validate_webdav_base_url(s.base_url); },
    .test = cs::test_webdav_connection,
    .describe = cs::describe_webdav_remote,
    .upload = cs::upload_webdav_snapshot,
    .download = cs::download_webdav_snapshot,
    .record_failure = cs::record_webdav_sync_failure,
};

const SyncBackend<settings::S3SyncSettings> kS3{
    .test_command = "s3_test_connection",
    .save_command = "s3_sync_save_settings",
    .clear_command = {},
    .fetch_command = "s3_sync_fetch_remote_info",
    .upload_command = "s3_sync_upload",
    .download_command = "s3_sync_download",
    .connection_ok = "S3 connection ok",
    .log_tag = "[S3]",
    .log_target = "quvix_lib::commands::s3_sync",
    .backend = database::AutoSyncBackend::S3,
    .download_names_source = false,
    .saved = settings::get_s3_sync_settings,
    .save = settings::set_s3_sync_settings,
    .require = cs::require_s3_sync_settings,
    .take_address_credentials = nullptr,
    .keep_saved_secret = cs::keep_saved_s3_secret,
    .normalize = settings::normalize_s3_sync_settings,
    .validate = settings::validate_s3_sync_settings,
    .check_before_save = nullptr,
    .test = cs::s3_test_bucket,
    .describe = cs::describe_s3_remote,
    .upload = cs::upload_s3_snapshot,
    .download = cs::download_s3_snapshot,
    .record_failure = cs::record_s3_sync_failure,
};

Json remote_info_json(const cs::RemoteSnapshotView& view) {
    const auto& m = view.remote.manifest;
    Json o = Json::object();
    o["deviceName"] = m.deviceName;
    o["createdAt"] = m.createdAt;
    o["snapshotId"] = m.snapshotId;
    o["version"] = m.version;
    o["protocolVersion"] = m.version;
    if (m.dbCompatVersion)
        o["dbCompatVersion"] = *m.dbCompatVersion;
    else if (view.legacy)
        o["dbCompatVersion"] = cs::kLegacyDbCompatVersion;
    else
        o["dbCompatVersion"] = nullptr;
    o["compatible"] = cs::check_remote_manifest(m, view.legacy).has_value();
    Json names = Json::array();
    for (const auto& [name, meta] : m.artifacts) names.push_back(name);
    o["artifacts"] = std::move(names);
    o["layout"] = view.legacy ? "legacy" : "current";
    o["remotePath"] = view.remote_path;
    // What a confirmed manual upload names as the snapshot it may replace.
    o["manifestHash"] = cs::sha256_hex(view.remote.bytes);
    return o;
}

template <class S> app::CommandOutcome test_connection_command(const SyncBackend<S>& b, app::CommandContext& ctx) {
    auto args = ctx.args();
    auto submitted = args.template get<S>("settings");
    if (!submitted) return app::fail_with(submitted.error());
    auto preserve = args.template get_optional<bool>("preserveEmptyPassword");
    if (!preserve) return app::fail_with(preserve.error());
    // Credentials typed into the URL count as typed into their fields (where those are
    // empty), before a blank password is filled from the saved one.
    if (b.take_address_credentials) b.take_address_credentials(*submitted);
    return app::run_blocking(ctx.app, [&b, s = *submitted, keep = preserve->value_or(true)]() -> app::CommandOutcome {
        auto merged = b.keep_saved_secret(s, b.saved(), keep);
        if (auto r = b.validate(merged); !r) return app::fail_with(r.error());
        if (auto r = b.test(merged); !r) return remote_failure(r.error());
        return Json{{"success", true}, {"message", b.connection_ok}};
    });
}

template <class S> app::CommandOutcome save_settings_command(const SyncBackend<S>& b, app::CommandContext& ctx) {
    auto args = ctx.args();
    auto submitted = args.template get<S>("settings");
    if (!submitted) return app::fail_with(submitted.error());
    auto touched = args.template get_optional<bool>("passwordTouched");
    if (!touched) return app::fail_with(touched.error());
    // A password typed into the URL is the one the user means, and goes to the credential
    // store with the others; the URL is saved without it.
    if (b.take_address_credentials) b.take_address_credentials(*submitted);
    auto stored = b.saved();
    auto s = b.keep_saved_secret(*submitted, stored, !touched->value_or(false));
    if (stored) s.status = stored->status;
    b.normalize(s);
    if (auto r = b.validate(s); !r) return app::fail_with(r.error());
    if (b.check_before_save)
        if (auto r = b.check_before_save(s); !r) return app::fail_with(r.error());
    if (auto r = b.save(std::move(s)); !r) return app::fail_with(r.error());
    return Json{{"success", true}};
}

template <class S> app::CommandOutcome clear_settings_command(const SyncBackend<S>& b, app::CommandContext& ctx) {
    return app::run_blocking(ctx.app, [&b]() -> app::CommandOutcome {
        std::lock_guard transfer(services::sync_transfer_mutex());
        std::lock_guard sync(services::sync_mutex());
        if (auto r = b.save(std::nullopt); !r) return app::fail_with(r.error());
        return Json{{"success", true}};
    });
}

template <class S> app::CommandOutcome fetch_remote_info_command(const SyncBackend<S>& b, app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    auto db = state ? state->db : nullptr;
    return app::run_blocking(ctx.app, [&b, db]() -> app::CommandOutcome {
        auto s = b.require();
        if (!s) return app::fail_with(s.error());
        if (auto r = b.validate(*s); !r) return app::fail_with(r.error());
        auto remote = b.describe(*s);
        if (!remote) return remote_failure(remote.error());
        if (!*remote) return Json{{"empty", true}};
        Json o = remote_info_json(**remote);
        cs::add_device_sync_view(o, db, (*remote)->remote, s->status);
        return o;
    });
}

template <class S> app::CommandOutcome upload_command(const SyncBackend<S>& b, app::CommandContext& ctx) {
    auto confirmed = ctx.args().get_optional<std::string>("confirmedManifestHash");
    if (!confirmed) return app::fail_with(confirmed.error());
    auto s = b.require();
    if (!s) return app::fail_with(s.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return app::fail_with(app::database_not_open());
    auto db = state->db;
    return app::run_blocking(ctx.app, [&b, db, s = *s, c = *confirmed]() -> app::CommandOutcome {
        // The upload reads the local state under the sync lock, and waits on the server without it.
        std::lock_guard transfer(services::sync_transfer_mutex());
        auto r = b.upload(*db, s, c);
        if (!r) {
            b.record_failure(r.error(), "manual");
            return remote_failure(r.error());
        }
        // The remote holds this device's data already: nothing new was published, and the
        // answer says so.
        if (*r == cs::UploadOutcome::Unchanged) return Json{{"status", "uploaded"}, {"unchanged", true}};
        return Json{{"status", "uploaded"}};
    });
}

template <class S> app::CommandOutcome download_command(const SyncBackend<S>& b, app::CommandContext& ctx) {
    auto s = b.require();
    if (!s) return app::fail_with(s.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return app::fail_with(app::database_not_open());
    app::AppState copy = *state;
    return app::run_blocking(ctx.app, [&b, copy, s = *s]() -> app::CommandOutcome {
        auto r = backup::download_replacing_database(
            copy, b.backend, [&](const cs::DownloadSteps& steps) { return b.download(*copy.db, s, steps); });
        if (!r) {
            b.record_failure(r.error(), "manual");
            return remote_failure(r.error());
        }
        Json o = Json{{"status", "downloaded"}};
        if (b.download_names_source) {
            o["sourceLayout"] = r->download.legacy ? "legacy" : "current";
            o["sourcePath"] = r->download.source_path;
        }
        if (!r->provider_changes.empty()) o["currentProviderChanges"] = std::move(r->provider_changes);
        if (r->warning)
            core::log::log_target(b.log_target)->warn("{} post-download sync warning: {}", b.log_tag, *r->warning);
        return backup::attach_result_warning(std::move(o), r->warning);
    });
}

template <class S> void register_backend(app::CommandTable& table, const SyncBackend<S>& b) {
    using K = app::CommandKind;
    using I = app::CommandInput;
    auto add = [&](std::string_view name, I input,
                   app::CommandOutcome (*body)(const SyncBackend<S>&, app::CommandContext&)) {
        if (name.empty()) return;
        table.add({std::string(name), K::Task, input, [&b, body](app::CommandContext& ctx) { return body(b, ctx); }});
    };
    add(b.test_command, I::Read, test_connection_command<S>);
    add(b.save_command, I::Read, save_settings_command<S>);
    add(b.clear_command, I::Unused, clear_settings_command<S>);
    add(b.fetch_command, I::Unused, fetch_remote_info_command<S>);
    add(b.upload_command, I::Read, upload_command<S>);
    add(b.download_command, I::Read, download_command<S>);
}

} // namespace

void register_cloud_sync_commands(app::CommandTable& table) {
    register_backend(table, kWebDav);
    register_backend(table, kS3);
}

} // namespace quvix::commands
