/*
 * Turns failed requests into bilingual errors with structured keys, and runs an upload or a
 * download over a RemoteStore while keeping the sync status in step. sync_failure_kind reads the
 * failure kind back out of the keys built here, so the builders and its list must change together.
 * An upload gives upload_snapshot_to_store callbacks that write progress through the StatusBook,
 * then ends in record_sync_success. A download checks the manifest, fetches, fills a journal and
 * leaves the applying to apply_journalled_download. record_sync_failure starts from the stored
 * status, so what an upload wrote before failing is kept.
 */
#include "services/cloud_sync/sync_backend.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "services/cloud_sync/download_journal.h"

namespace quvix::services::cloud_sync {

namespace {

// Swallows a failed write after logging it, because it also runs in the middle of an upload, whose
// result must not hang on the status being stored.
void write_status(const StatusBook& book, settings::WebDavSyncStatus status) {
    if (auto r = book.write(std::move(status)); !r)
        core::log::log_target("quvix_lib::services::sync_protocol")
            ->warn("[Sync] Persist sync status failed, keep operation success: {}", r.error().display());
}

// Without a URL the suffix is empty, so the message ends after its bracket with no dangling colon.
std::string url_suffix(std::optional<std::string_view> shown_url) {
    return shown_url ? fmt::format(": {}", *shown_url) : std::string();
}

} // namespace

// With names.key "webdav", status 503 gives the key "webdav.http.server" and 409 gives
// "webdav.http.status". The hints are appended as they stand, so any separator must be part of
// them.
AppError http_status_error(const BackendNames& names, std::string_view op, std::uint16_t status,
                           std::string_view shown_url, std::string_view zh_hint, std::string_view en_hint) {
    std::string phrase(network::status_reason_phrase(status));
    // A code without a known phrase still leaves readable text between the number and the URL.
    if (phrase.empty()) phrase = "<unknown status code>";
    std::string_view kind = "status";
    // 507 has to be tested before the range from 500 up, which would otherwise report a full store
    // as "server". A code that matches no branch keeps "status".
    if (status == 401)
        kind = "auth";
    else if (status == 403)
        kind = "forbidden";
    else if (status == 404)
        kind = "notFound";
    else if (status == 507)
        kind = "full";
    else if (status >= 500)
        kind = "server";
    return app_error_localized(
        fmt::format("{}.http.{}", names.key, kind),
        fmt::format("{} {} 失败: {} {} ({}){}", names.label, op, status, phrase, shown_url, zh_hint),
        fmt::format("{} {} failed: {} {} ({}){}", names.label, op, status, phrase, shown_url, en_hint));
}

// `key` is the whole prefix and the kind is added after a dot; sync_failure_kind recognizes the
// result only when the prefix begins with "webdav." or "s3.".
AppError transport_error(const BackendNames& names, std::string_view key, std::string_view zh_op,
                         std::string_view en_op, const network::TransportError& e,
                         std::optional<std::string_view> shown_url) {
    // These defaults cover the error kinds not matched below. An invalid URL changes only the
    // wording and keeps the kind "network".
    std::string_view zh = "网络请求失败", en = "network request failed", kind = "network";
    // Asked first, so an error that counts both as a timeout and as a failed connection is
    // reported as a timeout.
    if (e.is_timeout()) {
        zh = "请求超时";
        en = "request timed out";
        kind = "timeout";
    } else if (e.is_connect()) {
        zh = "连接失败";
        en = "connection failed";
        // The library's words tell a name that did not resolve from a host that did not answer.
        const std::string lower = core::text::ascii_lower(e.message);
        // "Could not resolve host" contains "resolve" and becomes "unresolved"; "Connection
        // refused" does not and becomes "unreachable". A change in the library's wording would
        // shift this choice.
        kind = lower.find("resolve") != std::string::npos ? "unresolved" : "unreachable";
    } else if (e.kind == network::TransportErrorKind::InvalidUrl) {
        zh = "请求构造失败";
        en = "request build failed";
    } else if (e.kind == network::TransportErrorKind::Tls) {
        // A handshake or certificate failure is a connection that could not be made; the kind
        // lets the page say which.
        zh = "连接失败";
        en = "connection failed";
        kind = "tls";
    } else if (e.kind == network::TransportErrorKind::BodyTooLarge) {
        // The answer ran past what the program takes for this request (an endless or huge body).
        zh = "服务器的响应过大";
        en = "the server's answer is too large";
        kind = "tooLarge";
    }
    const std::string where = url_suffix(shown_url);
    return app_error_localized(fmt::format("{}.{}", key, kind),
                               fmt::format("{} {}失败（{}）{}", names.label, zh_op, zh, where),
                               fmt::format("{} {} failed ({}){}", names.label, en_op, en, where));
}

AppError stall_timeout_error(const BackendNames& names, std::string_view key, std::string_view zh_op,
                             std::string_view en_op, std::optional<std::string_view> shown_url) {
    // Taken from the limit itself, so the text follows when kSyncStallLimit changes; at present it
    // says 120.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kSyncStallLimit).count();
    const std::string where = url_suffix(shown_url);
    return app_error_localized(
        fmt::format("{}.timeout", key),
        fmt::format("{} {}失败（{} 秒未收到数据）{}", names.label, zh_op, seconds, where),
        fmt::format("{} {} failed (no data received for {}s){}", names.label, en_op, seconds, where));
}

// Nothing to move still gets 300 s, and 1 MiB gets 300 + 64 = 364 s. At 16 MiB the sum is 300 +
// 1,024 = 1,324 s, which is the ceiling, so larger sizes wait no longer.
std::chrono::milliseconds sync_transfer_deadline(std::uint64_t bytes) {
    // A claimed size beyond any artifact the program takes must not stretch the wait either.
    const std::uint64_t seconds = 300 + std::min(bytes, kMaxArtifactBytes) / 16'384;
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(seconds), kSyncTransferCeiling);
}

// Shares the ".timeout" ending with stall_timeout_error, so only the text tells the two apart.
// That text promises that nothing local was changed, so it fits only before a download is applied.
AppError deadline_error(const BackendNames& names, std::string_view key, std::string_view zh_op, std::string_view en_op,
                        std::chrono::milliseconds deadline, std::optional<std::string_view> shown_url) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
    const std::string where = url_suffix(shown_url);
    return app_error_localized(
        fmt::format("{}.timeout", key),
        fmt::format("{} {}失败（传输超过 {} 秒的时限，本机未作任何更改）{}", names.label, zh_op, seconds, where),
        fmt::format("{} {} failed (the transfer took longer than its limit of {}s; nothing here was changed){}",
                    names.label, en_op, seconds, where));
}

// This key ends in "response_too_large" instead of a kind, which sync_failure_kind maps
// separately. The limit is shown in whole units of 1,048,576 bytes, rounded down.
AppError response_too_large_error(const BackendNames& names, std::string_view shown_url, std::uint64_t limit) {
    return app_error_localized(
        fmt::format("{}.response_too_large", names.key),
        fmt::format("{} 响应体超过上限（{} MB）: {}", names.label, limit / 1'048'576, shown_url),
        fmt::format("{} response body exceeds limit ({} MB): {}", names.label, limit / 1'048'576, shown_url));
}

AppError response_read_error(const BackendNames& names, const network::TransportError& e) {
    return app_error_localized(
        fmt::format("{}.response_read_failed.{}", names.key, e.is_timeout() ? "timeout" : "network"),
        fmt::format("读取 {} 响应失败: {}", names.label, e.message),
        fmt::format("Failed to read {} response: {}", names.label, e.message));
}

// The returned view points at a string literal, not into the error's key, so it stays valid after
// the error is gone.
std::string_view sync_failure_kind(const AppError& error) {
    if (error.kind() != AppError::Kind::Localized) return {};
    const std::string_view key = error.key();
    if (!key.starts_with("webdav.") && !key.starts_with("s3.")) return {};
    if (key.ends_with("response_too_large")) return "tooLarge";
    static constexpr std::string_view kKinds[] = {"auth",    "forbidden", "notFound",   "full",
                                                  "server",  "status",    "unresolved", "unreachable",
                                                  "timeout", "tls",       "tooLarge",   "network"};
    // The prefix test above guarantees a dot. "webdav.http.auth" yields "auth", while
    // "webdav.sync.disabled" yields "disabled", which is not in the list and so gives an empty
    // result.
    const std::string_view last = key.substr(key.rfind('.') + 1);
    for (std::string_view kind : kKinds)
        if (last == kind) return kind;
    return {};
}

std::optional<std::uint64_t> declared_content_length(const network::HttpResponse& r) {
    auto v = r.header("content-length");
    if (!v) return std::nullopt;
    std::string_view t = *v;
    // Only one sign is dropped: "+12" reads as 12, "++12" fails at the second sign, and a lone "+"
    // is caught as empty.
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, so n never wraps. With n at 1844674407370955161 a next digit
        // of 5 just reaches UINT64_MAX, while a 6 is refused.
        if (n > (UINT64_MAX - (c - '0')) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// One byte outside tab and 0x20 to 0x7E drops the whole tag, rather than keeping a shortened one
// that would no longer match the server's. Surrounding quotes are kept.
std::optional<std::string> response_etag(const network::HttpResponse& r) {
    auto v = r.header("etag");
    if (!v) return std::nullopt;
    for (unsigned char c : *v)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    return std::string(*v);
}

// Writes the caller's `status` with these fields replaced, so folder lists the caller set on it
// are carried along. An absent etag or local id erases the earlier one instead of leaving a value
// from another sync.
void record_sync_success(const StatusBook& book, settings::WebDavSyncStatus status, const std::string& manifest_hash,
                         std::optional<std::string> local_snapshot_id, std::optional<std::string> etag) {
    status.last_sync_at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    status.last_error.reset();
    status.last_error_source.reset();
    status.last_remote_etag = std::move(etag);
    status.last_local_manifest_hash = manifest_hash;
    status.last_remote_manifest_hash = manifest_hash;
    status.last_local_snapshot_id = std::move(local_snapshot_id);
    // With the pending pair cleared, the next upload may again fill `base.synced`, which
    // upload_over_store does only when no publication is unconfirmed.
    status.pending_manifest_hash.reset();
    status.pending_local_snapshot_id.reset();
    status.last_conflict_device.reset();
    status.last_conflict_created_at.reset();
    write_status(book, std::move(status));
}

void record_sync_failure(const StatusBook& book, const AppError& error, std::string_view source) {
    // A transfer the program's own exit cut short says nothing about the remote.
    if (network::transfers_stopped()) return;
    // Read afresh rather than taken from the caller, because an upload may have stored a pending
    // hash or conflict details since it began. With no stored status there is nothing to update.
    auto status = book.read();
    if (!status) return;
    status->last_error = error.display();
    status->last_error_source = std::string(source);
    // The conflict is the last failure only while this one is it.
    if (error.kind() != AppError::Kind::Localized || error.key() != "sync.remote_newer") {
        status->last_conflict_device.reset();
        status->last_conflict_created_at.reset();
    }
    (void)book.write(std::move(*status));
}

// Presence is tested first because require_enabled passes enabled as false for missing settings
// too; the other order would call an unconfigured backend disabled.
std::optional<AppError> unusable_settings_error(const BackendNames& names, bool present, bool enabled) {
    if (!present)
        return app_error_localized(fmt::format("{}.sync.not_configured", names.key),
                                   fmt::format("未配置 {} 同步", names.label),
                                   fmt::format("{} sync is not configured.", names.label));
    if (!enabled)
        return app_error_localized(fmt::format("{}.sync.disabled", names.key),
                                   fmt::format("{} 同步未启用", names.label),
                                   fmt::format("{} sync is disabled.", names.label));
    return std::nullopt;
}

Result<UploadOutcome> upload_over_store(RemoteStore& store, database::DatabaseHandle& db,
                                        const settings::WebDavSyncStatus& status,
                                        const std::optional<std::string>& confirmed_remote_manifest_hash,
                                        const StatusBook& book) {
    // The callbacks set below capture locals of this function by reference, so `base` must not be
    // used after it returns.
    UploadBase base;
    // A confirmation names one exact manifest, so the hashes in the status are then left out.
    // Otherwise the pending hash counts too, since an upload whose answer was lost may have
    // reached the remote.
    if (confirmed_remote_manifest_hash) {
        base.replaceable.push_back(*confirmed_remote_manifest_hash);
    } else {
        if (status.last_remote_manifest_hash) base.replaceable.push_back(*status.last_remote_manifest_hash);
        if (status.pending_manifest_hash) base.replaceable.push_back(*status.pending_manifest_hash);
    }
    // Given only when no upload is unconfirmed and both ids are known, because the pair states
    // which local state belongs to which remote manifest.
    if (!status.pending_manifest_hash && status.last_remote_manifest_hash && status.last_local_snapshot_id)
        base.synced = std::pair(*status.last_remote_manifest_hash, *status.last_local_snapshot_id);
    base.published_folder = status.published_folder;
    settings::WebDavSyncStatus base_status = status;
    base.leftover_folders = status.leftover_folders.value_or(std::vector<std::string>{});
    // An empty list is stored as no value; the value_or above reads both forms as empty.
    base.record_leftovers = [&](const std::vector<std::string>& leftovers) {
        base_status.leftover_folders = leftovers.empty() ? std::nullopt : std::optional(leftovers);
        write_status(book, base_status);
    };
    base.before_publishing = [&](const std::optional<std::string>& replaced_hash, const std::string& staged_hash,
                                 const std::string& staged_local_id) {
        // Replacing the snapshot it was publishing when the answer was lost: that one is this
        // device's last sync, and what it held locally then is the state synced.
        if (replaced_hash && base_status.pending_manifest_hash == replaced_hash) {
            base_status.last_remote_manifest_hash = replaced_hash;
            base_status.last_local_manifest_hash = replaced_hash;
            base_status.last_local_snapshot_id = base_status.pending_local_snapshot_id;
        }
        // Stored before the manifest goes out, so if the answer is lost the next upload finds this
        // hash and may replace that snapshot.
        base_status.pending_manifest_hash = staged_hash;
        base_status.pending_local_snapshot_id = staged_local_id;
        write_status(book, base_status);
    };
    // Refused over another device's snapshot: who and when is kept with the failure.
    std::optional<SyncManifest> refused_by;
    base.on_refused = [&](const SyncManifest& remote) { refused_by = remote; };
    auto published = upload_snapshot_to_store(store, db, base);
    if (!published) {
        if (refused_by) {
            base_status.last_conflict_device = refused_by->deviceName;
            base_status.last_conflict_created_at = refused_by->createdAt;
            write_status(book, base_status);
        }
        return published.error();
    }
    // Set on base_status before the success is recorded, since record_sync_success writes the copy
    // it is given.
    base_status.leftover_folders =
        published->leftover_folders.empty() ? std::nullopt : std::optional(std::move(published->leftover_folders));
    base_status.published_folder = published->published_folder;
    record_sync_success(book, base_status, published->manifest_hash, published->local_state_id,
                        std::move(published->etag));
    // The publication happened, and is this device's last sync; but the remote holds another
    // device's snapshot now, made without it.
    if (published->replaced_by) return upload_replaced_error(*published->replaced_by);
    // The success is recorded in both cases, so an unchanged upload also renews the sync time and
    // clears the last error.
    return published->unchanged ? UploadOutcome::Unchanged : UploadOutcome::Published;
}

// Each step that fails returns before the journal is handed on, so a bad manifest or a broken
// fetch applies nothing. The success is not recorded here; `book` and `status` are passed along
// for that.
Result<void> download_from_store(RemoteStore& store, database::DatabaseHandle& db, std::optional<RemoteManifest> remote,
                                 bool legacy, const settings::WebDavSyncStatus& status,
                                 database::AutoSyncBackend backend, const StatusBook& book,
                                 const DownloadSteps& steps) {
    if (!remote)
        return app_error_localized(fmt::format("{}.remote_empty", store.error_key_prefix()), "远端没有可下载的同步数据",
                                   "No downloadable sync data found on the remote.");
    auto check = [legacy](const SyncManifest& m) { return check_remote_manifest(m, legacy); };
    // Refuses an unusable manifest before any artifact is fetched. The same check goes into the
    // fetch, with `legacy` captured by value.
    TRY_VOID(check(remote->manifest));
    auto fetched = TRY(fetch_snapshot_from_store(store, std::move(*remote), check));
    DownloadJournal journal;
    journal.backend = backend == database::AutoSyncBackend::WebDav ? "webdav" : "s3";
    // Hashed from the bytes the fetch returned, as `remote` was moved from, so the journal names
    // the snapshot being applied.
    journal.manifest_hash = sha256_hex(fetched.remote.bytes);
    journal.etag = fetched.remote.etag;
    // Called only after the fetch succeeded, so the caller's locks are not held during the
    // transfer. Without a callback the journal gets an empty object.
    journal.before = steps.before_apply ? steps.before_apply() : Json::object();
    return apply_journalled_download(db, fetched, std::move(journal), book, status, steps.after_apply);
}

} // namespace quvix::services::cloud_sync
