#pragma once
// A sync download from the first change it makes here to the end of its re-application, kept
// on disk: the Skills folder, the database and the clients' files change in three steps, and a
// program that dies between two of them would leave a new skill the database does not know, or
// a new database whose providers the clients' files do not hold yet, with the sync recorded as
// done. The journal holds the snapshot being applied and what the re-application needs of the
// state before; the next start finishes the download from it before anything reads the
// clients' files, and only then is the sync recorded.
//
// On disk: the folder "sync-download" in the data directory, with "db.sql" and "skills.zip"
// (until the import is done) and "journal.json", written last and removed first; all of them
// readable by their owner alone, since they hold the same keys as the database.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "database/sync_notify.h"
#include "services/cloud_sync/sync_backend.h"

namespace quvix::services::cloud_sync {

inline constexpr std::string_view kDownloadJournalDirName = "sync-download";

struct DownloadJournal {
    // "webdav" or "s3": whose status records the sync, and whose automatic upload stays quiet.
    std::string backend;
    // The database holds the snapshot; only the re-application is left.
    bool imported = false;
    std::string manifest_hash;
    std::optional<std::string> etag;
    // What the caller's re-application needs of the state before the download (its own form).
    Json before;
    bool operator==(const DownloadJournal&) const = default;
};

std::filesystem::path download_journal_dir();

// The re-application after the import, given the journal's `before`.
using Reapply = std::function<void(const Json& before)>;

// The whole local part of a download, once the snapshot is fetched and checked: journal, Skills
// folder and database, re-application, the sync recorded, journal removed. A journal that
// cannot be written fails the download before anything changes.
Result<void> apply_journalled_download(database::DatabaseHandle& db, const FetchedSnapshot& fetched,
                                       DownloadJournal journal, const StatusBook& book,
                                       const settings::WebDavSyncStatus& status, const Reapply& reapply);

// At start-up: finishes a download an earlier run died in (the import again when it may not
// have been done, the re-application, the sync recorded). False when there was none. A journal
// that cannot be read or finished is removed with the error, so it blocks no later start.
Result<bool> finish_interrupted_download(database::DatabaseHandle& db, const Reapply& reapply);

} // namespace quvix::services::cloud_sync

namespace quvix::core::codec {
template <> struct Codec<services::cloud_sync::DownloadJournal> {
    static ReadResult<services::cloud_sync::DownloadJournal> read(const Json& v);
    static Json write(const services::cloud_sync::DownloadJournal& j);
};
} // namespace quvix::core::codec
