#include "services/cloud_sync/remote_store.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/log/logging.h"
#include "services/sync_mutex.h"

namespace quvix::services::cloud_sync {

namespace {

constexpr int kReadAttempts = 3;

// Best effort: what is left behind is only unreferenced files, never a snapshot in use; the
// folder stays among the leftovers the sync status records, and a later upload's sweep takes
// it. True when the folder is gone.
bool remove_artifacts_of(RemoteStore& store, const SyncManifest& m, std::string_view why) {
    // A manifest without a folder of its own (an older version's) had its artifacts beside
    // it, where the copies of the snapshot that replaced it now lie.
    if (!m.artifactFolder) return true;
    bool all = true;
    for (const auto& [name, meta] : m.artifacts) {
        (void)meta;
        if (auto r = store.remove(artifact_location(m, name)); !r) {
            core::log::log_target(store.log_target())
                ->warn("[Sync] Failed to remove {} of {} snapshot: {}", name, why, r.error().display());
            all = false;
        }
    }
    // The staged copy of the manifest, where a store keeps it after the switch.
    if (!store.remove(*m.artifactFolder + "/" + std::string(kManifestFile))) all = false;
    if (!all) return false;
    if (auto r = store.remove_folder(*m.artifactFolder); !r) {
        core::log::log_target(store.log_target())
            ->warn("[Sync] Failed to remove the folder of {} snapshot: {}", why, r.error().display());
        return false;
    }
    return true;
}

// Readers of the layout without snapshot folders take the artifacts beside the manifest. The
// copies are made only after the switch, so such a reader that reads the manifest and the
// artifacts of two different uploads fails on their digests instead of mixing them.
void place_artifacts_beside_manifest(RemoteStore& store, const SyncManifest& m) {
    for (std::string_view name : {kDbArtifact, kSkillsArtifact})
        if (auto r = store.copy_to(name, artifact_location(m, name)); !r)
            core::log::log_target(store.log_target())
                ->warn("[Sync] Failed to copy {} beside the manifest: {}", name, r.error().display());
}

// A snapshot folder of the program's that no manifest names: only the files a snapshot folder
// holds go, and the folder with them only when nothing else is in it. True when it is gone.
bool remove_unnamed_snapshot_folder(RemoteStore& store, const std::string& folder,
                                    const std::vector<std::string>& entries) {
    auto log = core::log::log_target(store.log_target());
    bool only_own = true;
    for (const auto& name : entries) {
        if (!is_snapshot_folder_file(name)) {
            only_own = false;
            continue;
        }
        if (auto r = store.remove(folder + "/" + name); !r) {
            log->warn("[Sync] Failed to remove {} of the unused snapshot folder {}: {}", name, folder,
                      r.error().display());
            only_own = false;
        }
    }
    if (!only_own) return false;
    if (auto r = store.remove_folder(folder); !r) {
        log->warn("[Sync] Failed to remove the unused snapshot folder {}: {}", folder, r.error().display());
        return false;
    }
    return true;
}

// Sweeps the folders this device recorded as its own leftovers (made by one of its uploads
// that was cut or refused, or named by a manifest its publish replaced and whose removal
// failed), and no other. A snapshot folder of another device's that no manifest names may be
// one that device is still filling, or is about to publish, or has published since the
// manifest was last read here: its staged manifest names it from the first moment, and
// neither its age on the server nor the other device's clock tells an abandoned folder from
// one in use, so only its own device may remove it. Another device's folder becomes this
// device's to remove only as the one a publish of this device replaced; that folder was
// published once and is never written or published again. The manifest is read again right
// before each removal: a recorded folder the remote names (this device's publishing step whose
// answer was lost and which the server carried out after all) stays, and stays recorded.
// Returns the leftovers that remain.
std::vector<std::string> sweep_recorded_leftovers(RemoteStore& store, std::vector<std::string> leftovers) {
    if (leftovers.empty()) return leftovers;
    auto log = core::log::log_target(store.log_target());
    auto entries = store.list("");
    if (!entries) {
        log->warn("[Sync] Failed to list the snapshot folders: {}", entries.error().display());
        return leftovers;
    }
    std::vector<std::string> remaining;
    for (std::size_t i = 0; i < leftovers.size(); ++i) {
        const std::string& folder = leftovers[i];
        // Only a name of the form this program gives is ever removed; another one in the
        // status (edited by hand) is forgotten.
        if (!is_snapshot_folder_name(folder)) continue;
        // A recorded folder the listing no longer shows is gone already.
        if (std::ranges::find(*entries, folder + "/") == entries->end()) continue;
        auto current = read_remote_manifest(store);
        if (!current) {
            log->warn("[Sync] Failed to read the manifest before sweeping {}: {}", folder, current.error().display());
            remaining.insert(remaining.end(), leftovers.begin() + static_cast<std::ptrdiff_t>(i), leftovers.end());
            break;
        }
        if (*current && (*current)->manifest.artifactFolder == folder) {
            remaining.push_back(folder);
            continue;
        }
        auto inside = store.list(folder);
        if (!inside) {
            log->warn("[Sync] Failed to list the unused snapshot folder {}: {}", folder, inside.error().display());
            remaining.push_back(folder);
            continue;
        }
        if (!remove_unnamed_snapshot_folder(store, folder, *inside)) remaining.push_back(folder);
    }
    return remaining;
}

// The remote held a manifest before the publishing step and holds none after it: the step
// failed in a way that took the old one, and nothing about the user's account is wrong.
AppError publish_unconfirmed_error() {
    return app_error_localized("sync.publish_unconfirmed", "发布步骤未得到确认，远端现在没有 manifest；请重新上传",
                               "The publishing step was not confirmed and the remote now holds no manifest; upload "
                               "again.");
}

AppError remote_removed_error() {
    return app_error_localized("sync.remote_changed", "远端快照在上传期间被移除，未覆盖",
                               "The remote snapshot was removed during the upload; nothing was overwritten.");
}

AppError missing_manifest_entry(const RemoteStore& store, std::string_view name) {
    return app_error_localized(fmt::format("{}.manifest_missing_artifact", store.error_key_prefix()),
                               fmt::format("manifest 中缺少 artifact: {}", name),
                               fmt::format("Manifest missing artifact: {}", name));
}

AppError missing_remote_artifact(const RemoteStore& store, std::string_view name) {
    return app_error_localized(fmt::format("{}.remote_missing_artifact", store.error_key_prefix()),
                               fmt::format("远端缺少 artifact 文件: {}", name),
                               fmt::format("Remote artifact file missing: {}", name));
}

AppError refused_over(const UploadBase& base, const SyncManifest& remote) {
    if (base.on_refused) base.on_refused(remote);
    return remote_newer_error(remote);
}

} // namespace

AppError remote_newer_error(const SyncManifest& remote) {
    return app_error_localized(
        "sync.remote_newer",
        fmt::format("远端有本机未见过的快照（{} 于 {} 上传），未覆盖；请先下载，或确认后手动上传", remote.deviceName,
                    remote.createdAt),
        fmt::format("The remote holds a snapshot this device has not seen (uploaded by {} at {}); nothing was "
                    "overwritten. Download it first, or upload by hand after confirming.",
                    remote.deviceName, remote.createdAt));
}

AppError publish_refused_error() {
    return app_error_localized("sync.remote_busy", "另一台设备正在向远端发布快照，未覆盖；请稍后重试",
                               "Another device is publishing to the remote right now; nothing was overwritten. Try "
                               "again in a moment.");
}

bool is_publish_refused(const AppError& error) {
    return error.kind() == AppError::Kind::Localized && error.key() == "sync.remote_busy";
}

AppError upload_replaced_error(const SyncManifest& remote) {
    return app_error_localized(
        "sync.upload_replaced",
        fmt::format("本次上传已发布，但随即被另一台设备的快照（{} 于 {} 上传）替换，其中不含本机的更改；请先下载，"
                    "或确认后手动上传",
                    remote.deviceName, remote.createdAt),
        fmt::format("This upload was published, but a snapshot another device uploaded at the same time ({} at {}) "
                    "replaced it at once, without this device's changes. Download it first, or upload by hand after "
                    "confirming.",
                    remote.deviceName, remote.createdAt));
}

Result<std::optional<RemoteManifest>> read_remote_manifest(RemoteStore& store) {
    auto got = TRY(store.get(kManifestFile, kManifestMaxBytes, std::nullopt));
    if (!got) return std::optional<RemoteManifest>();
    auto parsed = parse_manifest_json(got->body);
    if (!parsed) return AppError::json("manifest.json", JsonError{parsed.error().display()});
    return std::optional<RemoteManifest>(RemoteManifest{std::move(*parsed), std::move(got->body), got->etag});
}

Result<PublishedSnapshot> upload_snapshot_to_store(RemoteStore& store, database::DatabaseHandle& db,
                                                   const UploadBase& base) {
    // Never over a snapshot this device has not seen: the store must be empty, or hold the
    // manifest this device last wrote or read, the one it was publishing when the answer was
    // lost, or the one the user confirmed.
    auto replaced = TRY(read_remote_manifest(store));
    std::optional<std::string> replaced_hash;
    if (replaced) {
        replaced_hash = sha256_hex(replaced->bytes);
        if (std::ranges::find(base.replaceable, *replaced_hash) == base.replaceable.end())
            return refused_over(base, replaced->manifest);
    }

    // The local state is read under the lock a restore or an import takes, and only the network
    // steps run outside it.
    auto snap = TRY([&] {
        std::lock_guard local(services::sync_mutex());
        return build_sync_snapshot(db);
    }());
    const std::string staged_local_id = local_state_id(snap);
    // The remote holds this device's last sync and nothing changed here since: a new manifest
    // of the same data would only tell the other devices of a snapshot they have not seen, and
    // refuse their next automatic upload.
    if (replaced_hash && base.synced && base.synced->first == *replaced_hash &&
        base.synced->second == staged_local_id) {
        PublishedSnapshot same;
        same.manifest_hash = *replaced_hash;
        same.local_state_id = staged_local_id;
        same.etag = replaced->etag;
        same.leftover_folders = base.leftover_folders;
        same.published_folder = base.published_folder;
        same.unchanged = true;
        return same;
    }
    // The snapshot names the manifests it is published over: a device whose last sync is not
    // among them knows its data may be missing from it.
    snap.manifest.previousManifests =
        previous_manifests_over(replaced ? std::optional(std::pair(*replaced_hash, replaced->manifest)) : std::nullopt);
    place_in_fresh_folder(snap);
    const SyncManifest& m = snap.manifest;
    const std::string& folder = *m.artifactFolder;
    // The folder is recorded as this device's before it is made: an upload cut at any request
    // after leaves a folder that a later sweep knows to be the program's.
    std::vector<std::string> leftovers = base.leftover_folders;
    auto record = [&] {
        if (base.record_leftovers) base.record_leftovers(leftovers);
    };
    auto forget = [&](const std::string& f) { std::erase(leftovers, f); };
    auto keep = [&](const std::string& f) {
        if (std::ranges::find(leftovers, f) == leftovers.end()) leftovers.push_back(f);
    };
    leftovers.push_back(folder);
    record();
    auto give_up = [&](std::string_view why, AppError error) -> Result<PublishedSnapshot> {
        // No manifest names this folder: it goes, and the remote is as it was.
        if (remove_artifacts_of(store, m, why)) {
            forget(folder);
            record();
        }
        return error;
    };
    if (auto r = store.make_folder(folder); !r) return give_up("an unfinished", r.error());
    auto put_artifacts = [&]() -> Result<void> {
        TRY_VOID(store.put(artifact_location(m, kDbArtifact), snap.db_sql, "application/sql"));
        TRY_VOID(store.put(artifact_location(m, kSkillsArtifact), snap.skills_zip, "application/zip"));
        return {};
    };
    if (auto r = put_artifacts(); !r) return give_up("an unfinished", r.error());
    // The manifest goes in whole beside its artifacts first: a PUT cut off half-way leaves a
    // truncated file on many servers, and the manifest's own place must never hold one.
    const std::string staged = folder + "/" + std::string(kManifestFile);
    if (auto r = store.put(staged, snap.manifest_json, store.manifest_content_type()); !r)
        return give_up("an unfinished", r.error());
    // Still the snapshot checked at the start? Another device may have published meanwhile.
    auto current = read_remote_manifest(store);
    if (!current) return current.error();
    const bool unchanged = replaced ? (*current && (*current)->bytes == replaced->bytes) : !*current;
    if (!unchanged) {
        if (*current) return give_up("an unpublished", refused_over(base, (*current)->manifest));
        return give_up("an unpublished", remote_removed_error());
    }
    // Once the step is sent, the replaced folder may be named by no manifest, and an answer
    // lost on the way would leave no word of it: a leftover from now on.
    if (replaced && replaced->manifest.artifactFolder) {
        keep(*replaced->manifest.artifactFolder);
        record();
    }
    if (base.before_publishing) base.before_publishing(replaced_hash, snap.manifest_hash, staged_local_id);
    // The one step that switches the remote to the new snapshot, on the condition that the
    // remote still holds the manifest read at the start.
    std::optional<RemoteObject> expected;
    if (replaced) expected = RemoteObject{replaced->bytes, replaced->etag};
    if (auto r = store.publish(kManifestFile, staged, expected); !r) {
        // A lost answer may hide a switch that did happen, or one the server does later: the
        // new folder stays among the leftovers either way, and the sweep of a later upload
        // takes it when no manifest names it.
        // A refusal is judged the same way: a step sent twice on the way (by a proxy, say)
        // is answered 403, 404 or 412 after the first one did its work.
        auto now = read_remote_manifest(store);
        if (!now) return r.error();
        const bool ours = *now && sha256_hex((*now)->bytes) == snap.manifest_hash;
        if (!ours && is_publish_refused(r.error())) {
            // Refused on its condition: the server did nothing, so nothing names the new folder.
            const bool other = *now && (!replaced || (*now)->bytes != replaced->bytes);
            if (other) return give_up("an unpublished", refused_over(base, (*now)->manifest));
            if (!*now && replaced) return give_up("an unpublished", remote_removed_error());
            // The remote still holds what this upload read: another device is publishing now.
            return give_up("an unpublished", r.error());
        }
        if (!ours) {
            if (*now && replaced && (*now)->bytes != replaced->bytes) return refused_over(base, (*now)->manifest);
            if (!*now && replaced) return publish_unconfirmed_error();
            return r.error();
        }
    }
    forget(folder);
    // Read back: where the server could not be asked to refuse, another device publishing at
    // the same moment may have replaced this snapshot already, without it. Then this device's
    // changes are not on the remote, and the upload says so; its folder is named by no
    // manifest, and the sweep below takes it. A snapshot made from this one is no such loss.
    std::optional<SyncManifest> replaced_by;
    if (auto back = read_remote_manifest(store); back && *back) {
        const std::string back_hash = sha256_hex((*back)->bytes);
        if (!manifest_descends_from(back_hash, (*back)->manifest, snap.manifest_hash)) {
            replaced_by = (*back)->manifest;
            keep(folder);
            record();
        }
    }
    if (!replaced_by) place_artifacts_beside_manifest(store, m);
    // The folder of this device's publication before: another device that published over it
    // unseen has left it named by no manifest, and it is this device's to sweep.
    if (base.published_folder && *base.published_folder != folder) keep(*base.published_folder);
    if (replaced && replaced->manifest.artifactFolder) {
        // The replaced folder was another device's published snapshot, perhaps: it goes only
        // while the remote, read right before, does not name it again. Otherwise it stays
        // recorded, and a later sweep judges it the same way.
        const std::string& old_folder = *replaced->manifest.artifactFolder;
        auto now = read_remote_manifest(store);
        const bool named = !now || (*now && (*now)->manifest.artifactFolder == old_folder);
        if (!named && remove_artifacts_of(store, replaced->manifest, "the replaced")) forget(old_folder);
    }
    leftovers = sweep_recorded_leftovers(store, std::move(leftovers));
    PublishedSnapshot out;
    out.manifest_hash = snap.manifest_hash;
    out.local_state_id = staged_local_id;
    out.etag = store.etag_of(kManifestFile);
    out.leftover_folders = std::move(leftovers);
    if (!replaced_by) out.published_folder = folder;
    out.replaced_by = std::move(replaced_by);
    return out;
}

Result<FetchedSnapshot> fetch_snapshot_from_store(RemoteStore& store, RemoteManifest first,
                                                  const std::function<Result<void>(const SyncManifest&)>& check) {
    FetchedSnapshot out{std::move(first), {}, {}};
    for (int attempt = 1;; ++attempt) {
        bool replaced_meanwhile = false;
        for (std::string_view name : {kDbArtifact, kSkillsArtifact}) {
            const SyncManifest& m = out.remote.manifest;
            auto it = m.artifacts.find(std::string(name));
            if (it == m.artifacts.end()) return missing_manifest_entry(store, name);
            TRY_VOID(check_artifact_download_size(name, it->second.size));
            auto got = TRY(store.get(artifact_location(m, name), kMaxArtifactBytes, it->second.size));
            if (!got) {
                // Another device may have published since the manifest was read, and removed
                // the files it named: its snapshot is the one to read then.
                auto latest = TRY(read_remote_manifest(store));
                if (attempt < kReadAttempts && latest && latest->bytes != out.remote.bytes) {
                    TRY_VOID(check(latest->manifest));
                    out.remote = std::move(*latest);
                    replaced_meanwhile = true;
                    break;
                }
                return missing_remote_artifact(store, name);
            }
            TRY_VOID(verify_sync_artifact(got->body, name, it->second));
            (name == kDbArtifact ? out.db_sql : out.skills_zip) = std::move(got->body);
        }
        if (!replaced_meanwhile) return out;
    }
}

void add_device_sync_view(Json& info, const database::SharedDatabase& db, const RemoteManifest& remote,
                          const settings::WebDavSyncStatus& status) {
    std::optional<std::string> local_id;
    if (db)
        if (auto snap = build_sync_snapshot(*db)) local_id = local_state_id(*snap);
    const auto view = judge_device_sync(sha256_hex(remote.bytes), remote.manifest, status, local_id.value_or(""));
    info["seenByThisDevice"] = view.remote_seen;
    if (local_id) info["localChanges"] = view.local_changes;
    // Another device published over this device's last sync without it (or at the same time):
    // what this device holds from then may be missing from the remote.
    if (view.last_sync_left_out) info["lastSyncLeftOut"] = true;
}

} // namespace quvix::services::cloud_sync
