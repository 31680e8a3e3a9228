#pragma once
// What both sync backends are to the snapshot logic: a store of named objects under one
// remote folder (WebDAV's directory, S3's key prefix), and the one way a snapshot is written
// to it and read from it. An upload puts its artifacts and its manifest into a folder of its
// own, checks that the remote manifest is still the one it may replace, puts its manifest
// in that place in one server-side step that the server refuses when another device published
// meanwhile (where the server can be asked to), reads the remote manifest back (where it cannot,
// the last of two devices publishing at once wins, and the other is told), and only then
// copies its artifacts beside the
// manifest (for readers of the layout without snapshot folders), removes the snapshot it
// replaced and sweeps the folders earlier uploads of this device left; so a cut at any request
// leaves the previous snapshot whole, and a reader that catches a snapshot being replaced reads
// the new one instead, or fails on a digest. No device removes a folder another device made
// and may still be writing or publishing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "services/cloud_sync/snapshot.h"
#include "settings/sections.h"

namespace quvix::services::cloud_sync {

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::uint64_t kManifestMaxBytes = 1'048'576;
// A listing longer than this is not read: the sweep it was for is left to a later upload.
inline constexpr std::size_t kMaxListedEntries = 10'000;

struct RemoteObject {
    std::string body;
    std::optional<std::string> etag;
};

class RemoteStore {
  public:
    virtual ~RemoteStore() = default;
    // Names are relative to the store's folder and may hold one "/" (folder/file). The whole
    // download ends at the deadline of `expected` bytes (of `limit` when not known), which no
    // claimed size stretches past the longest a sync transfer lasts.
    virtual Result<std::optional<RemoteObject>> get(std::string_view name, std::uint64_t limit,
                                                    std::optional<std::uint64_t> expected) = 0;
    virtual Result<void> put(std::string_view name, const std::string& body, std::string_view content_type) = 0;
    // An object that is not there counts as removed.
    virtual Result<void> remove(std::string_view name) = 0;
    // The folder a snapshot's artifacts go to: made before they are put, removed after them.
    virtual Result<void> make_folder(std::string_view folder) = 0;
    virtual Result<void> remove_folder(std::string_view folder) = 0;
    // Puts the object `staged` in place of `name` in one step on the server (a rename, a
    // server-side copy): a request cut off half-way never leaves `name` half written. The step
    // is made on the condition that `name` still holds `expected` (nothing at all when none),
    // as far as the server can be asked to check that: a server that checks it and finds
    // otherwise, or finds another device's publication under way, refuses with
    // publish_refused_error() and changes nothing. One that cannot be asked publishes anyway.
    virtual Result<void> publish(std::string_view name, std::string_view staged,
                                 const std::optional<RemoteObject>& expected) = 0;
    // A server-side copy of `source` to `name` (WebDAV COPY, S3 CopyObject), over what is there.
    virtual Result<void> copy_to(std::string_view name, std::string_view source) = 0;
    // The names directly in `folder` ("" for the store's own), a folder's with a "/" after it;
    // at most kMaxListedEntries.
    virtual Result<std::vector<std::string>> list(std::string_view folder) = 0;
    virtual std::optional<std::string> etag_of(std::string_view name) = 0;
    // The first part of this backend's error keys ("webdav.sync", "s3.sync").
    virtual std::string_view error_key_prefix() const = 0;
    virtual std::string_view log_target() const = 0;
    // The content type the manifest is written with.
    virtual std::string_view manifest_content_type() const = 0;
};

struct RemoteManifest {
    SyncManifest manifest;
    std::string bytes;
    std::optional<std::string> etag;
};

// The refusal of an upload over a snapshot that another device wrote after this one's.
AppError remote_newer_error(const SyncManifest& remote);
// A publication that the server refused on its condition; the upload says why from what the
// remote then holds.
AppError publish_refused_error();
bool is_publish_refused(const AppError& error);
// A publication another device's replaced at once, without it (a remote that cannot refuse
// two devices publishing at the same time): this device's changes are not on the remote.
AppError upload_replaced_error(const SyncManifest& remote);

// Absent when the store holds no manifest.
Result<std::optional<RemoteManifest>> read_remote_manifest(RemoteStore& store);

struct PublishedSnapshot {
    std::string manifest_hash;
    std::string local_state_id; // of the snapshot uploaded
    std::optional<std::string> etag;
    // This device's recorded leftovers that are still there (a removal failed).
    std::vector<std::string> leftover_folders;
    // The folder of the snapshot published, while the remote names it.
    std::optional<std::string> published_folder;
    // Nothing was published: the remote holds this device's last sync, and the local state is
    // the one synced then.
    bool unchanged = false;
    // Read back right after the publication: another device's snapshot, made without this one.
    std::optional<SyncManifest> replaced_by;
};
// What an upload may publish over, and who hears of the manifest it is about to publish.
struct UploadBase {
    // The hashes of the remote manifests it may replace; an empty store is always replaced.
    std::vector<std::string> replaceable;
    // The remote manifest this device last synced and the local state it synced then: when the
    // remote still holds that manifest and the local state is still that one, nothing is
    // published. None while a publication of this device's is unconfirmed.
    std::optional<std::pair<std::string, std::string>> synced;
    // The folder of this device's last publication: a leftover once this publication is made.
    std::optional<std::string> published_folder;
    // The snapshot folders this device left on the remote, as its sync status records them
    // (made by a cut or refused upload, or replaced by a publish whose removal failed). The
    // sweep after a publish takes only these, never a folder another device made.
    std::vector<std::string> leftover_folders;
    // Called with the remote manifest when the upload is refused because another device
    // published it (the error is then remote_newer_error's).
    std::function<void(const SyncManifest& remote)> on_refused;
    // Called with the leftovers whenever they change, before the request that may leave one.
    std::function<void(const std::vector<std::string>&)> record_leftovers;
    // Called right before the publishing step with the hash of the manifest replaced (none
    // over an empty store) and the hash and local state id of the one published.
    std::function<void(const std::optional<std::string>& replaced_hash, const std::string& staged_hash,
                       const std::string& staged_local_id)>
        before_publishing;
};
// Builds a snapshot of the local state and publishes it, but only over an empty store or
// over a manifest `base` names.
Result<PublishedSnapshot> upload_snapshot_to_store(RemoteStore& store, database::DatabaseHandle& db,
                                                   const UploadBase& base);

struct FetchedSnapshot {
    RemoteManifest remote;
    std::string db_sql;
    std::string skills_zip;
};
// The manifest `first` (already read and checked by the caller) and both its artifacts,
// verified. When its artifacts are gone because another device published meanwhile, the
// newer manifest is read and checked with `check` and its artifacts fetched instead.
Result<FetchedSnapshot> fetch_snapshot_from_store(RemoteStore& store, RemoteManifest first,
                                                  const std::function<Result<void>(const SyncManifest&)>& check);

// The remote description's "seenByThisDevice" (the snapshot is the one this device last
// uploaded or downloaded) and "localChanges" (this device holds data the remote snapshot does
// not: changes since that sync, or that sync itself when the remote snapshot was made without
// it, which "lastSyncLeftOut" then says), for the page's confirmations; "localChanges" is left
// out when the local state cannot be read.
void add_device_sync_view(Json& info, const database::SharedDatabase& db, const RemoteManifest& remote,
                          const settings::WebDavSyncStatus& status);

} // namespace quvix::services::cloud_sync
