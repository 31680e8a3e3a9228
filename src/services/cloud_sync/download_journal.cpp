#include "services/cloud_sync/download_journal.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "live/live_engine.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "services/cloud_sync/apply_snapshot.h"
#include "services/cloud_sync/snapshot.h"
#include "settings/accessors.h"

namespace quvix::core::codec {

namespace {
using services::cloud_sync::DownloadJournal;

const RecordCodec<DownloadJournal>& download_journal_codec() {
    static const RecordCodec<DownloadJournal> codec = [] {
        RecordCodec<DownloadJournal> c("DownloadJournal");
        c.required("backend", &DownloadJournal::backend)
            .required("imported", &DownloadJournal::imported)
            .required("manifestHash", &DownloadJournal::manifest_hash)
            .optional("etag", &DownloadJournal::etag)
            .defaulted("before", &DownloadJournal::before, Json::object());
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<DownloadJournal> Codec<DownloadJournal>::read(const Json& v) { return download_journal_codec().read(v); }
Json Codec<DownloadJournal>::write(const DownloadJournal& j) { return download_journal_codec().write(j); }

} // namespace quvix::core::codec

namespace quvix::services::cloud_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalFile = "journal.json";
// The before-state is small next to the database it was read from; a file past this is no
// journal of ours.
constexpr std::uint64_t kMaxJournalBytes = 64ull << 20;

std::shared_ptr<spdlog::logger> journal_log() { return core::log::log_target("quvix_lib::services::sync_protocol"); }

fs::path in_dir(const fs::path& dir, std::string_view name) { return dir / core::text::path_from_text(name); }

std::optional<database::AutoSyncBackend> backend_named(std::string_view name) {
    if (name == "webdav") return database::AutoSyncBackend::WebDav;
    if (name == "s3") return database::AutoSyncBackend::S3;
    return std::nullopt;
}

StatusBook status_book_of(database::AutoSyncBackend backend) {
    if (backend == database::AutoSyncBackend::WebDav)
        return {[] { return settings::get_webdav_sync_settings().transform([](const auto& s) { return s.status; }); },
                settings::update_webdav_sync_status};
    return {[] { return settings::get_s3_sync_settings().transform([](const auto& s) { return s.status; }); },
            settings::update_s3_sync_status};
}

// The journal goes first: without it the artifacts beside are nothing to act on.
void remove_journal(const fs::path& dir) {
    std::error_code ec;
    fs::remove(in_dir(dir, kJournalFile), ec);
    for (std::string_view name : {kDbArtifact, kSkillsArtifact}) fs::remove(in_dir(dir, name), ec);
    fs::remove(dir, ec); // only when nothing else is in it
}

Result<void> write_journal(const fs::path& dir, const DownloadJournal& journal) {
    return config::write_file_durably(in_dir(dir, kJournalFile),
                                      core::codec::Codec<DownloadJournal>::write(journal).dump(),
                                      config::FileAccess::owner_only);
}

Result<std::string> read_journal_file(const fs::path& path, std::uint64_t limit) {
    auto bytes = platform::read_regular_file(path, limit);
    if (bytes) return std::move(*bytes);
    return app_error_io(core::text::path_to_utf8(path), std::move(bytes.error().io));
}

// From the import on: the journal says only the re-application is left, the re-application
// runs, the sync is recorded with the state it left, and the journal goes.
void finish_applied(database::DatabaseHandle& db, const fs::path& dir, DownloadJournal journal, const StatusBook& book,
                    const settings::WebDavSyncStatus& status, const Reapply& reapply) {
    live::fault::step("sync-imported");
    journal.imported = true;
    if (auto marked = write_journal(dir, journal); marked) {
        std::error_code ec;
        for (std::string_view name : {kDbArtifact, kSkillsArtifact}) fs::remove(in_dir(dir, name), ec);
    } else {
        // A start after a crash then imports the same snapshot once more, which changes nothing.
        journal_log()->warn("[Sync] Marking the download imported failed: {}", marked.error().display());
    }
    if (reapply) reapply(journal.before);
    live::fault::step("sync-reapplied");
    std::optional<std::string> local_id;
    if (auto snap = build_sync_snapshot(db)) local_id = local_state_id(*snap);
    record_sync_success(book, status, journal.manifest_hash, std::move(local_id), journal.etag);
    remove_journal(dir);
}

} // namespace

fs::path download_journal_dir() {
    return config::resolve_app_config_dir() / core::text::path_from_text(kDownloadJournalDirName);
}

Result<void> apply_journalled_download(database::DatabaseHandle& db, const FetchedSnapshot& fetched,
                                       DownloadJournal journal, const StatusBook& book,
                                       const settings::WebDavSyncStatus& status, const Reapply& reapply) {
    const auto backend = backend_named(journal.backend);
    if (!backend) return AppError::message(fmt::format("unknown sync backend: {}", journal.backend));
    const fs::path dir = download_journal_dir();
    remove_journal(dir);
    auto written = [&]() -> Result<void> {
        TRY_VOID(config::write_file_durably(in_dir(dir, kDbArtifact), fetched.db_sql, config::FileAccess::owner_only));
        TRY_VOID(config::write_file_durably(in_dir(dir, kSkillsArtifact), fetched.skills_zip,
                                            config::FileAccess::owner_only));
        return write_journal(dir, journal);
    }();
    if (!written) {
        remove_journal(dir);
        return written.error();
    }
    if (auto applied = apply_downloaded_snapshot(db, fetched.db_sql, fetched.skills_zip, *backend); !applied) {
        // Nothing of the snapshot stayed (the import is whole or not at all, and the Skills
        // folder was put back): nothing is left to finish.
        remove_journal(dir);
        return applied.error();
    }
    finish_applied(db, dir, std::move(journal), book, status, reapply);
    return {};
}

Result<bool> finish_interrupted_download(database::DatabaseHandle& db, const Reapply& reapply) {
    const fs::path dir = download_journal_dir();
    const fs::path journal_path = in_dir(dir, kJournalFile);
    std::error_code ec;
    if (!fs::exists(platform::entry_status(journal_path, ec))) {
        // Artifacts without a journal: the program died while writing them, before any change.
        if (fs::exists(platform::entry_status(dir, ec))) remove_journal(dir);
        return false;
    }
    auto fail = [&](AppError error) -> Result<bool> {
        remove_journal(dir);
        return std::unexpected(std::move(error));
    };
    auto text = read_journal_file(journal_path, kMaxJournalBytes);
    if (!text) return fail(text.error());
    auto value = parse_json(*text);
    if (!value) return fail(AppError::message(fmt::format("sync download journal: {}", value.error().text())));
    auto journal = core::codec::Codec<DownloadJournal>::read(*value);
    if (!journal) return fail(AppError::message(fmt::format("sync download journal: {}", journal.error().message)));
    const auto backend = backend_named(journal->backend);
    if (!backend) return fail(AppError::message(fmt::format("unknown sync backend: {}", journal->backend)));

    // Its re-application writes prompt rows: handed to this backend's upload, they would send
    // the other device's snapshot back as this one's.
    database::SuppressAutoSync quiet(*backend);
    if (!journal->imported) {
        auto db_sql = read_journal_file(in_dir(dir, kDbArtifact), kMaxArtifactBytes);
        if (!db_sql) return fail(db_sql.error());
        auto skills_zip = read_journal_file(in_dir(dir, kSkillsArtifact), kMaxArtifactBytes);
        if (!skills_zip) return fail(skills_zip.error());
        // The same snapshot again: once more when the import had been done already.
        if (auto applied = apply_downloaded_snapshot(db, *db_sql, *skills_zip, *backend); !applied)
            return fail(applied.error());
    }
    const StatusBook book = status_book_of(*backend);
    const auto status = book.read();
    finish_applied(db, dir, std::move(*journal), book, status.value_or(settings::WebDavSyncStatus{}), reapply);
    return true;
}

} // namespace quvix::services::cloud_sync
