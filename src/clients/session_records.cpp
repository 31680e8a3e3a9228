#include "clients/session_store.h"
#include "core/text/unicode.h"

namespace quvix::clients {

Result<std::vector<std::filesystem::path>> SessionRecordStore::session_roots() const {
    if (!m_record.roots) return session_unsupported();
    return m_record.roots();
}

std::vector<SessionListEntry> SessionRecordStore::scan_sessions(bool& scan_incomplete) const {
    return m_record.scan(scan_incomplete);
}

SharedListEntries SessionRecordStore::scan_shared_sessions(bool& scan_incomplete) const {
    if (m_record.scan_shared) return m_record.scan_shared(scan_incomplete);
    return SessionStore::scan_shared_sessions(scan_incomplete);
}

bool SessionRecordStore::in_database(std::string_view source) const {
    const SessionRecord::Database& db = m_record.database;
    if (!db.load) return false;
    return !m_record.load || (!db.prefix.empty() && source.starts_with(db.prefix));
}

Result<std::vector<SessionMessage>> SessionRecordStore::load(std::string_view source, EarlyMessages* early) const {
    if (in_database(source)) return session_outcome(m_record.database.load(source, early));
    return session_outcome(m_record.load(core::text::path_from_text(std::string(source)), early));
}

Result<std::vector<SessionMessage>> SessionRecordStore::load_session_messages(std::string_view loader_path) const {
    return load(loader_path, nullptr);
}

Result<std::vector<SessionMessage>> SessionRecordStore::load_session_messages_early(std::string_view loader_path,
                                                                                    EarlyMessages& early) const {
    return load(loader_path, &early);
}

bool SessionRecordStore::session_reads_whole_after_early(std::string_view loader_path) const {
    return m_record.file_reads_whole_after_early && !in_database(loader_path);
}

std::optional<Result<SessionDatabaseSource>>
SessionRecordStore::session_database_source(std::string_view source_path) const {
    if (m_record.database_source) return session_outcome(m_record.database_source(source_path));
    const SessionRecord::Database& db = m_record.database;
    if (!db.parse || !source_path.starts_with(db.prefix)) return std::nullopt;
    SessionDatabaseSource source;
    if (db.own_database) source.own_database = db.own_database();
    source.label = db.label;
    if (auto parsed = db.parse(source_path)) {
        source.database = std::move(parsed->first);
        source.session_id = std::move(parsed->second);
    }
    return Result<SessionDatabaseSource>(std::move(source));
}

std::optional<Json> SessionRecordStore::session_discovery() const {
    if (!m_record.discovery) return std::nullopt;
    return m_record.discovery();
}

std::vector<SessionFingerprintPart>
SessionRecordStore::session_fingerprint_parts(const std::filesystem::path& session_path) const {
    if (!m_record.fingerprint_parts) return {};
    return m_record.fingerprint_parts(session_path);
}

std::optional<Result<std::string>> SessionRecordStore::read_session_cell(const std::filesystem::path& database,
                                                                         std::string_view session_id,
                                                                         std::string_view row_id,
                                                                         std::string_view column) const {
    if (!m_record.database.read_cell) return std::nullopt;
    return session_outcome(m_record.database.read_cell(database, session_id, row_id, column));
}

std::optional<Result<std::string>> SessionRecordStore::decode_session_log(const std::filesystem::path& log) const {
    if (!m_record.decode_log) return std::nullopt;
    return session_outcome(m_record.decode_log(log));
}

std::optional<Json> SessionRecordStore::session_reference_document(std::string_view bytes) const {
    if (!m_record.reference_document) return SessionStore::session_reference_document(bytes);
    return m_record.reference_document(bytes);
}

std::optional<std::string> SessionRecordStore::session_reference_text(const Json& document,
                                                                      std::string_view pointer) const {
    if (!m_record.reference_text) return std::nullopt;
    return m_record.reference_text(document, pointer);
}

Result<bool> SessionRecordStore::delete_session_file(const std::filesystem::path& root,
                                                     const std::filesystem::path& source,
                                                     std::string_view session_id) const {
    if (!m_record.delete_file) return session_unsupported();
    return session_outcome(m_record.delete_file(root, source, std::string(session_id)));
}

std::optional<Result<bool>> SessionRecordStore::delete_session_from_database(std::string_view session_id,
                                                                             std::string_view source_path) const {
    const SessionRecord::Database& db = m_record.database;
    if (!db.remove || !source_path.starts_with(db.prefix)) return std::nullopt;
    return session_outcome(db.remove(session_id, source_path));
}

std::optional<std::filesystem::path> SessionRecordStore::shared_session_dir() const {
    if (!m_record.shared_dir) return std::nullopt;
    return m_record.shared_dir();
}

} // namespace quvix::clients
