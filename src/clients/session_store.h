#pragma once
// What the session manager asks of a client whose conversations it lists, reads and deletes,
// through ClientModule::sessions(); none for a client without sessions (Claude Desktop).
// A client states its sessions as one SessionRecord (its provider id, roots, readers, database
// form and deleters); SessionRecordStore answers the session manager from that record, so the
// rules shared by every client (which reader a source goes to, when deleting is refused, how a
// reader's text error is carried) are written once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/early_messages.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/session.h"

namespace quvix::clients {

// A session source kept in a client's database, as the client's reference parser reads it.
struct SessionDatabaseSource {
    // The database and the session the source names; none when the reference does not parse.
    std::optional<std::filesystem::path> database;
    std::string session_id;
    // The client's own database the named one must be (both compared in canonical form);
    // none: `database` is the client's own by construction and is only canonicalised, under
    // `label`.
    std::optional<std::filesystem::path> own_database;
    std::string_view label = "session database";
};

// A side file a client's loader reads besides the session's own path: when it changes, a
// cached session is stale. `with_entries`: a directory whose entries count as well.
struct SessionFingerprintPart {
    std::filesystem::path path;
    bool with_entries = false;
};

// The database cells a content reference of the client may point at.
struct SessionCellAllowList {
    std::vector<std::string_view> tables;
    std::vector<std::string_view> columns;
};

class SessionStore {
  public:
    virtual ~SessionStore() = default;

    // The client's session provider id ("codex", "claude" ... "agy").
    virtual std::string_view session_provider_id() const = 0;
    // The directories a file-based session of the client must lie in, in order, formed without
    // checking that they exist. A client whose sessions all live in a database has none to give
    // and fails ("Unsupported provider: <id>").
    virtual Result<std::vector<std::filesystem::path>> session_roots() const { return session_unsupported(); }
    // Every session of the client's store. Never fails: what cannot be read sets
    // `scan_incomplete` (owned by the caller, only ever set to true) and is skipped.
    virtual std::vector<SessionListEntry> scan_sessions(bool& scan_incomplete) const = 0;
    // The same list, its entries shared: a reader that keeps its summaries hands out the kept
    // entries themselves (a hundred thousand sessions held once, not once more per list).
    virtual SharedListEntries scan_shared_sessions(bool& scan_incomplete) const {
        SharedListEntries out;
        for (auto& entry : scan_sessions(scan_incomplete))
            out.push_back(std::make_shared<const SessionListEntry>(std::move(entry)));
        return out;
    }
    // The messages of one session. `loader_path` is a checked source: the canonical session
    // file (or directory), or the source path as listed for a database session.
    virtual Result<std::vector<SessionMessage>> load_session_messages(std::string_view loader_path) const = 0;
    // The same messages, the first of them offered to `early` while the rest is read. A client
    // whose loader cannot hand out messages before its end loads them whole.
    virtual Result<std::vector<SessionMessage>> load_session_messages_early(std::string_view loader_path,
                                                                            EarlyMessages& /*early*/) const {
        return load_session_messages(loader_path);
    }
    // True when load_session_messages_early offers from a look of its own and then reads the
    // whole source afresh, calling `whole_read_begins` on its taker between the two.
    virtual bool session_reads_whole_after_early(std::string_view /*loader_path*/) const { return false; }
    // A source kept in the client's own database ("sqlite:..." of OpenCode and Hermes,
    // "mcode:..."), as the source check needs it; none: the source is a file under the roots.
    virtual std::optional<Result<SessionDatabaseSource>>
    session_database_source(std::string_view /*source_path*/) const {
        return std::nullopt;
    }
    // Whether the client's sessions can be found at all, as the settings page reports it (a
    // JSON object tagged by "status"); none: the client gives no such report.
    virtual std::optional<Json> session_discovery() const { return std::nullopt; }
    // A session listed by one file whose line references count in a sibling file of the same
    // folder (Grok Build lists `summary.json` and keeps the lines in `chat_history.jsonl`);
    // none: the references count in the listed file.
    struct SessionLinesSibling {
        std::string_view listed;
        std::string_view lines;
    };
    virtual std::optional<SessionLinesSibling> session_lines_sibling() const { return std::nullopt; }
    // Side files of a file session (canonical `session_path`) that the loader also reads, so
    // that a change to them makes the content cache reload the session.
    virtual std::vector<SessionFingerprintPart>
    session_fingerprint_parts(const std::filesystem::path& /*session_path*/) const {
        return {};
    }
    // The tables whose rows of one session make its revision, in reading order (database
    // stores only).
    virtual std::vector<std::string_view> session_revision_tables() const { return {}; }
    // The tables and columns a database content reference may name; empty: none.
    virtual SessionCellAllowList session_cell_allow_list() const { return {}; }
    // A cell of an allowed table and column that the client reads in a way of its own (Hermes
    // inside WSL, where the file cannot be opened from here): its text or the error; none: the
    // database file is opened directly.
    virtual std::optional<Result<std::string>> read_session_cell(const std::filesystem::path& /*database*/,
                                                                 std::string_view /*session_id*/,
                                                                 std::string_view /*row_id*/,
                                                                 std::string_view /*column*/) const {
        return std::nullopt;
    }
    // The whole decoded text of a session log the client compresses in a form of its own; its
    // line references count offsets into that text. None: the log is read by position, as it
    // is or as a ".jsonl.zst" stream.
    virtual std::optional<Result<std::string>> decode_session_log(const std::filesystem::path& /*log*/) const {
        return std::nullopt;
    }
    // The document a "file" content reference of the client points into, from the whole
    // referenced file; none: the bytes hold no such document. Plain JSON by default.
    virtual std::optional<Json> session_reference_document(std::string_view bytes) const;
    // The client's own text for the value at `pointer` of such a document; none: the value's
    // generic text.
    virtual std::optional<std::string> session_reference_text(const Json& /*document*/,
                                                              std::string_view /*pointer*/) const {
        return std::nullopt;
    }
    // The text given instead of deleting, for clients whose sessions only the client itself
    // may delete; none: the program deletes them.
    virtual std::optional<std::string_view> session_delete_hint() const { return std::nullopt; }
    // Deletes a file-based session after its check: `root` and `source` are canonical, the
    // source inside the root. Gives whether something was removed.
    virtual Result<bool> delete_session_file(const std::filesystem::path& /*root*/,
                                             const std::filesystem::path& /*source*/,
                                             std::string_view /*session_id*/) const {
        return session_unsupported();
    }
    // Deletes a session kept in the client's database; none: the source is file-based. The
    // deleter parses and checks the reference itself; false: no row of the session was found.
    virtual std::optional<Result<bool>> delete_session_from_database(std::string_view /*session_id*/,
                                                                     std::string_view /*source_path*/) const {
        return std::nullopt;
    }

    // The folder of the client's sessions that another client may share (Oh My Pi writes into
    // Pi's): there, the files the other client does not mark as its own are this client's. None:
    // no such folder, or it cannot be resolved.
    virtual std::optional<std::filesystem::path> shared_session_dir() const { return std::nullopt; }
    // Folders outside the session roots where the client's tools write the images its
    // sessions show (Codex's "visualizations"), formed without checking that they exist.
    virtual std::vector<std::filesystem::path> session_image_dirs() const { return {}; }

  protected:
    // "Unsupported provider: <id>"
    std::unexpected<AppError> session_unsupported() const {
        return std::unexpected(AppError::message("Unsupported provider: " + std::string(session_provider_id())));
    }
};

// The session readers of the clients give their errors as the texts the page shows; the facet
// carries such a text as its error unchanged, and the session manager takes it back as text.
template <class T> Result<T> session_outcome(SessionResult<T> result) {
    if (!result) return std::unexpected(AppError::message(std::move(result).error()));
    return std::move(*result);
}
template <class T> std::optional<Result<T>> session_outcome(std::optional<SessionResult<T>> result) {
    if (!result) return std::nullopt;
    return session_outcome(std::move(*result));
}
template <class T> SessionResult<T> session_text(Result<T> result) {
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
}
template <class T> std::optional<SessionResult<T>> session_text(std::optional<Result<T>> result) {
    if (!result) return std::nullopt;
    return session_text(std::move(*result));
}

// A client's sessions as data. Every member but the provider id and the scan may stay empty: an
// empty member is the SessionStore's default answer.
struct SessionRecord {
    using Messages = SessionResult<std::vector<SessionMessage>>;

    // The sessions a client keeps in a database of its own: the prefix of their references
    // ("sqlite:"), how a reference is checked, read and deleted, and which rows make a revision.
    struct Database {
        std::string_view prefix = {};
        // How a reference names its database and session; none when it does not parse. Its
        // database must be `own_database()`, shown under `label` in the check's errors.
        std::optional<std::pair<std::filesystem::path, std::string>> (*parse)(std::string_view source) = nullptr;
        std::filesystem::path (*own_database)() = nullptr;
        std::string_view label = "session database";
        // The messages of a referenced session; `early` null when it is loaded whole. A client
        // without a file reader loads every source here.
        Messages (*load)(std::string_view source, EarlyMessages* early) = nullptr;
        SessionResult<bool> (*remove)(std::string_view session_id, std::string_view source) = nullptr;
        std::vector<std::string_view> revision_tables;
        SessionCellAllowList cells = {};
        std::optional<SessionResult<std::string>> (*read_cell)(const std::filesystem::path& database,
                                                               std::string_view session_id, std::string_view row_id,
                                                               std::string_view column) = nullptr;
    };

    std::string_view provider_id;
    // Null: the client's sessions all live in its database ("Unsupported provider: <id>").
    std::vector<std::filesystem::path> (*roots)() = nullptr;
    std::vector<SessionListEntry> (*scan)(bool& scan_incomplete) = nullptr;
    // Null: the list of `scan`, each entry made shared.
    SharedListEntries (*scan_shared)(bool& scan_incomplete) = nullptr;
    // The messages of a file session; `early` null when it is loaded whole.
    Messages (*load)(const std::filesystem::path& source, EarlyMessages* early) = nullptr;
    // The file reader offers from a look of its own and then reads the whole file afresh.
    bool file_reads_whole_after_early = false;
    Database database = {};
    // A check of its own for every source (MCode, whose sources all name its one database);
    // null: the database form above decides.
    std::optional<SessionResult<SessionDatabaseSource>> (*database_source)(std::string_view source) = nullptr;
    std::optional<Json> (*discovery)() = nullptr;
    std::optional<SessionStore::SessionLinesSibling> lines_sibling = {};
    std::vector<SessionFingerprintPart> (*fingerprint_parts)(const std::filesystem::path& session_path) = nullptr;
    std::optional<SessionResult<std::string>> (*decode_log)(const std::filesystem::path& log) = nullptr;
    // Null: plain JSON, its values' generic text.
    std::optional<Json> (*reference_document)(std::string_view bytes) = nullptr;
    std::optional<std::string> (*reference_text)(const Json& document, std::string_view pointer) = nullptr;
    // Set: only the client itself may delete its sessions, and this says so.
    std::optional<std::string_view> delete_hint = {};
    // Deletes a checked file session (`root` and `source` canonical); null: files are not deleted.
    SessionResult<bool> (*delete_file)(const std::filesystem::path& root, const std::filesystem::path& source,
                                       const std::string& session_id) = nullptr;
    std::optional<std::filesystem::path> (*shared_dir)() = nullptr;
    std::vector<std::filesystem::path> (*image_dirs)() = nullptr;
};

// The session store a client's record describes.
class SessionRecordStore final : public SessionStore {
  public:
    explicit SessionRecordStore(SessionRecord record) : m_record(std::move(record)) {}

    std::string_view session_provider_id() const override { return m_record.provider_id; }
    Result<std::vector<std::filesystem::path>> session_roots() const override;
    std::vector<SessionListEntry> scan_sessions(bool& scan_incomplete) const override;
    SharedListEntries scan_shared_sessions(bool& scan_incomplete) const override;
    Result<std::vector<SessionMessage>> load_session_messages(std::string_view loader_path) const override;
    Result<std::vector<SessionMessage>> load_session_messages_early(std::string_view loader_path,
                                                                    EarlyMessages& early) const override;
    bool session_reads_whole_after_early(std::string_view loader_path) const override;
    std::optional<Result<SessionDatabaseSource>> session_database_source(std::string_view source_path) const override;
    std::optional<Json> session_discovery() const override;
    std::optional<SessionLinesSibling> session_lines_sibling() const override { return m_record.lines_sibling; }
    std::vector<SessionFingerprintPart>
    session_fingerprint_parts(const std::filesystem::path& session_path) const override;
    std::vector<std::string_view> session_revision_tables() const override { return m_record.database.revision_tables; }
    SessionCellAllowList session_cell_allow_list() const override { return m_record.database.cells; }
    std::optional<Result<std::string>> read_session_cell(const std::filesystem::path& database,
                                                         std::string_view session_id, std::string_view row_id,
                                                         std::string_view column) const override;
    std::optional<Result<std::string>> decode_session_log(const std::filesystem::path& log) const override;
    std::optional<Json> session_reference_document(std::string_view bytes) const override;
    std::optional<std::string> session_reference_text(const Json& document, std::string_view pointer) const override;
    std::optional<std::string_view> session_delete_hint() const override { return m_record.delete_hint; }
    Result<bool> delete_session_file(const std::filesystem::path& root, const std::filesystem::path& source,
                                     std::string_view session_id) const override;
    std::optional<Result<bool>> delete_session_from_database(std::string_view session_id,
                                                             std::string_view source_path) const override;
    std::optional<std::filesystem::path> shared_session_dir() const override;
    std::vector<std::filesystem::path> session_image_dirs() const override {
        return m_record.image_dirs ? m_record.image_dirs() : std::vector<std::filesystem::path>{};
    }

  private:
    // Whether `source` names a session of the client's database rather than a file.
    bool in_database(std::string_view source) const;
    Result<std::vector<SessionMessage>> load(std::string_view source, EarlyMessages* early) const;

    SessionRecord m_record;
};

// Readers and deleters of a client in the record's form, where the client's own function takes
// less: a scan that reports nothing (what cannot be read is left out), a deleter that needs only
// the source, a reader whose source is text.
template <auto Scan> std::vector<SessionListEntry> scan_reporting_nothing(bool&) { return Scan(); }
template <auto Delete>
SessionResult<bool> delete_in_root(const std::filesystem::path& root, const std::filesystem::path& source,
                                   const std::string& session_id) {
    return Delete(root, source, session_id);
}
template <auto Delete>
SessionResult<bool> delete_source(const std::filesystem::path&, const std::filesystem::path& source,
                                  const std::string& session_id) {
    return Delete(source, session_id);
}
template <auto Load> SessionRecord::Messages load_from_text(std::string_view source, EarlyMessages* early) {
    return Load(std::string(source), early);
}

} // namespace quvix::clients
