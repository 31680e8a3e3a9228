#pragma once
// One client app as the provider services see it. Each client implements this interface in
// its own folder (clients/<client>/module.*); the registry hands out the one module of each
// AppType. A service picks the module once, where it is entered, and asks it what the client
// does instead of branching on the app itself.
//
// A module knows its client's files and rules. What belongs to the application as a whole
// (the database rows, the MCP re-synchronisation, the outcome log of a switch) stays with the
// services; a module's answers tell the service which of its steps apply.

#include <cstdint>
#include <filesystem>
#include <memory>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "clients/prompt_file.h"
#include "clients/provider_live.h"
#include "clients/provider_workflow.h"
#include "clients/shared/early_messages.h"
#include "clients/shared/mcp_chain_part.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/mcp_servers.h"
#include "database/session_ledger.h"
#include "records/app_type.h"
#include "records/mcp_spec.h"
#include "records/provider.h"
#include "records/session.h"

namespace quvix::clients {

// Whether a client is set up, and the path the page shows for it.
struct FolderStatus {
    bool exists = false;
    std::string path;
};

// How the MCP service reaches a client's MCP file.
enum class McpFileGroup : std::uint8_t {
    // The client takes no MCP servers.
    None,
    // Written by the client's own writer after the database row is saved, without roll-back;
    // imported through a working set the service merges into the table.
    Direct,
    // Written inside the chained write, which puts the file back when a later step fails;
    // imported by the client itself into the table.
    Chained,
};

// Where a client's MCP file is and whether it is there.
struct McpFileStatus {
    std::filesystem::path path;
    bool exists = false;
};
// The status of the MCP file at `path` (existence: the file system gives its metadata).
McpFileStatus mcp_file_status_at(const std::filesystem::path& path);

// How the skill service treats the entries of a client's skills directory.
enum class SkillDirKind : std::uint8_t {
    // The client takes no skills (Claude Desktop).
    None,
    // An entry named like a managed skill is the service's own; a resynchronisation removes
    // what should no longer be there.
    Managed,
    // Skills are placed on request, but the client has no enable flag and is never
    // resynchronised (OpenClaw).
    Unflagged,
    // The client keeps skills of its own there under the same names: the service changes an
    // entry only when it is provably its own copy, and never cleans the directory.
    Native,
    // Native, and the enable flag is the presence of the skill's folder rather than a stored
    // column (Pi, Oh My Pi); never resynchronised.
    NativeByPresence,
};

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

class ClientModule {
  public:
    virtual ~ClientModule() = default;

    virtual AppType app() const = 0;
    // The canonical key ("claude-desktop"), as in JSON, messages and database rows.
    std::string_view key() const { return app_type_as_str(app()); }
    // The client's name as its error texts give it ("Kimi Code", "GitHub Copilot CLI").
    virtual std::string_view label() const = 0;
    // The client's name in log lines ("GrokBuild", "OpenCode").
    virtual std::string_view log_name() const = 0;
    // Several providers at once in the live files, rather than one current provider.
    virtual bool additive() const = 0;
    // Switches and adds of this client hold its configuration lock for their whole run, since
    // the client's own writers read and rewrite several files under it.
    virtual bool holds_client_config_lock() const { return false; }
    // The client's configuration folder, as "open folder" shows it.
    virtual Result<std::filesystem::path> config_dir() const = 0;
    // Whether the client is set up, and the path the page shows for it.
    virtual Result<FolderStatus> config_status() const = 0;

    // ---- provider facets ----------------------------------------------------------------------
    // Null where the client keeps no providers.

    // The client's live files and the writes into them.
    virtual const ProviderLive* provider_live() const { return nullptr; }
    // How the client's providers are switched, added, updated, listed and deleted.
    virtual const ProviderWorkflow* provider_workflow() const { return nullptr; }

    // ---- files ----------------------------------------------------------------------------

    // The prompt file the application manages for this client.
    virtual Result<std::filesystem::path> prompt_file_path() const = 0;

    // ---- prompts -------------------------------------------------------------------------------

    // Whether the client reads a prompt file at all (prompt_file_path() refuses otherwise).
    virtual bool has_prompt_file() const { return true; }
    // How the prompt service keeps this client's prompt file and its prompt rows together.
    virtual PromptFileMode prompt_file_mode() const { return PromptFileMode::Plain; }
    // The client's own limit on a prompt's content, checked before anything is written.
    virtual Result<void> validate_prompt_content(std::string_view content) const {
        (void)content;
        return {};
    }
    // The prompt file under the client's lock (Revisioned clients); the others refuse.
    virtual Result<std::unique_ptr<LockedPromptFile>> lock_prompt_file() const;

    // ---- MCP servers ---------------------------------------------------------------------------

    // How the service reaches the client's MCP file; None (the default): the client takes no
    // MCP servers and every operation below refuses.
    virtual McpFileGroup mcp_file_group() const { return McpFileGroup::None; }
    // The client's MCP file and whether it exists; none: the client has no MCP file.
    virtual Result<std::optional<McpFileStatus>> mcp_file_status() const {
        return std::optional<McpFileStatus>();
    }
    // Every file an MCP write of the client may change (a snapshot of each is taken before a
    // chained write); empty: none.
    virtual Result<std::vector<std::filesystem::path>> mcp_files() const {
        return std::vector<std::filesystem::path>();
    }
    // The client's own refusal of a server before anything is written (a name rule, a
    // transport it cannot take). `stored` is the stored list in list order, for rules that
    // compare the server with the others enabled here. Default: nothing to refuse.
    virtual Result<void> check_mcp_server(const std::string& id, const Json& spec,
                                          const database::dao::McpServerList& stored) const {
        (void)id;
        (void)spec;
        (void)stored;
        return ok();
    }
    // Writes one server, enabled, into the client's MCP file: added, or replacing the entry of
    // that id. A client whose configuration directory does not exist succeeds without writing.
    virtual Result<void> write_mcp_server(const std::string& id, const Json& spec) const;
    // Takes one server out of the client's MCP file: the entry is removed, or switched off where
    // keeps_disabled_mcp_entries() says so. An absent entry is no error.
    virtual Result<void> remove_mcp_server(const std::string& id) const;
    // Whether remove_mcp_server() leaves the entry switched off instead of deleting it.
    virtual bool keeps_disabled_mcp_entries() const { return false; }
    // One change of one server's entry as the chained write asks it: Enable writes `spec`;
    // Disable is remove_mcp_server(); Remove deletes the entry. `expected` is the server definition written
    // here before, for clients that tell their own entry from one changed by the user. Default:
    // Enable and Disable as above, Remove as remove_mcp_server().
    virtual Result<void> change_mcp_entry(const std::string& id, McpWriteMode mode, const Json* spec,
                                          const Json* expected) const;
    // Direct clients: reads the servers of the client's file into `servers` (created when
    // absent once there is something to read), turning this client's flag on for servers
    // already there. Gives how many servers were added or newly flagged; entries it cannot take
    // are skipped with a warning. Never writes a client file. Default: nothing to import.
    virtual Result<std::size_t> import_mcp_servers_into(std::optional<McpServerMap>& servers) const {
        (void)servers;
        return std::size_t{0};
    }
    // Chained clients: imports the client's servers into the table under the client's own merge
    // rules; gives how many servers were created. Default: nothing to import.
    virtual Result<std::size_t> import_mcp_servers(database::DatabaseHandle& db) const {
        (void)db;
        return std::size_t{0};
    }

    // Whether the client's file keeps the server switched off the way the program leaves it
    // (same definition as `stored_definition`), so that a new definition must be written there too
    // although the server is not enabled here. A file that cannot be read counts as no.
    virtual bool keeps_mcp_server_switched_off(const std::string& id, const Json& stored_definition) const {
        (void)id;
        (void)stored_definition;
        return false;
    }
    // After a delete of a server that was not enabled here: takes away the entry the program
    // left switched off (same definition as `stored_definition`). Problems are logged as warnings and
    // never stop the delete. Default: nothing is left behind.
    virtual void clean_up_switched_off_mcp_entry(const std::string& id, const Json& stored_definition) const {
        (void)id;
        (void)stored_definition;
    }

    // ---- MCP servers: the chained write (clients of the Chained group) ------------------------

    // The process-wide lock of the client's MCP files; none for a client without one.
    virtual mcp_json::McpFileLock* mcp_chain_lock() const { return nullptr; }
    // The client's file changes for one change of a server, planned over their current bytes.
    // A check that needs no file (Pi's names, DeepSeek Harness's ids) fails here.
    virtual Result<mcp_json::McpChainPart> plan_mcp_chain_change(const mcp_json::McpChainChange& change) const;
    // ---- skills -------------------------------------------------------------------------------

    // The folder the client reads skills from: its base directory with `skills` appended.
    // Only resolved, never created or checked. Fails only where the base directory's own
    // resolution can fail.
    virtual Result<std::filesystem::path> skills_dir() const {
        auto base = config_dir();
        if (!base) return std::unexpected(std::move(base).error());
        return *base / "skills";
    }
    virtual SkillDirKind skill_dir_kind() const { return SkillDirKind::Managed; }
    // Switching a skill on or off parks the previous entry and puts it back when recording
    // the flag fails, so the folder never disagrees with the row.
    virtual bool toggles_skills_as_one_step() const { return false; }

    // ---- session usage ------------------------------------------------------------------------

    // Reads what is new in the client's own session logs into the request log; by default the
    // client keeps no session usage and the result is empty.
    virtual Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const {
        (void)db;
        return database::SessionSyncResult{};
    }
    // Throws away what the client's importer wrote (rows, roll-ups, cursors) in one savepoint,
    // so that the next import reads every log from its start; the caller holds the
    // session-usage sync lock. Only Codex keeps such state.
    virtual Result<void> reset_session_usage(database::DatabaseHandle& db) const {
        (void)db;
        return std::unexpected(AppError::message(std::string(log_name()) + " has no session usage to rebuild"));
    }

    // ---- sessions ------------------------------------------------------------------------------
    // What the session manager asks of a client whose conversations it lists, reads and
    // deletes. A client without sessions keeps every default: no provider id, and the
    // registry never reaches the rest.

    // The client's session provider id ("codex", "claude" ... "agy"); none: no sessions.
    virtual std::optional<std::string_view> session_provider_id() const { return std::nullopt; }
    // The directories a file-based session of the client must lie in, in order, formed without
    // checking that they exist. A client whose sessions all live in a database has none to give
    // and fails ("Unsupported provider: <id>").
    virtual SessionResult<std::vector<std::filesystem::path>> session_roots() const { return session_unsupported(); }
    // Every session of the client's store. Never fails: what cannot be read sets
    // `scan_incomplete` (owned by the caller, only ever set to true) and is skipped.
    virtual std::vector<SessionListEntry> scan_sessions(bool& scan_incomplete) const {
        (void)scan_incomplete;
        return {};
    }
    // The messages of one session. `loader_path` is a checked source: the canonical session
    // file (or directory), or the source path as listed for a database session.
    virtual SessionResult<std::vector<SessionMessage>> load_session_messages(std::string_view loader_path) const {
        (void)loader_path;
        return session_unsupported();
    }
    // The same messages, the first of them offered to `early` while the rest is read. A client
    // whose loader cannot hand out messages before its end loads them whole.
    virtual SessionResult<std::vector<SessionMessage>> load_session_messages_early(std::string_view loader_path,
                                                                                   EarlyMessages& early) const {
        (void)early;
        return load_session_messages(loader_path);
    }
    // True when load_session_messages_early offers from a look of its own and then reads the
    // whole source afresh, calling `whole_read_begins` on its taker between the two.
    virtual bool session_reads_whole_after_early(std::string_view loader_path) const {
        (void)loader_path;
        return false;
    }
    // A source kept in the client's own database ("sqlite:..." of OpenCode and Hermes,
    // "mcode:..."), as the source check needs it; none: the source is a file under the roots.
    virtual std::optional<SessionResult<SessionDatabaseSource>> session_database_source(std::string_view source_path) const {
        (void)source_path;
        return std::nullopt;
    }
    // Whether the client's sessions can be found at all, as the settings page reports it (a
    // JSON object tagged by "status"); none: the client gives no such report.
    virtual std::optional<Json> session_discovery() const { return std::nullopt; }
    // Side files of a file session (canonical `session_path`) that the loader also reads, so
    // that a change to them makes the content cache reload the session.
    virtual std::vector<SessionFingerprintPart> session_fingerprint_parts(const std::filesystem::path& session_path) const {
        (void)session_path;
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
    virtual std::optional<SessionResult<std::string>> read_session_cell(const std::filesystem::path& database,
                                                                        std::string_view session_id,
                                                                        std::string_view row_id,
                                                                        std::string_view column) const {
        (void)database;
        (void)session_id;
        (void)row_id;
        (void)column;
        return std::nullopt;
    }
    // The whole decoded text of a session log the client compresses in a form of its own; its
    // line references count offsets into that text. None: the log is read by position, as it
    // is or as a ".jsonl.zst" stream.
    virtual std::optional<SessionResult<std::string>> decode_session_log(const std::filesystem::path& log) const {
        (void)log;
        return std::nullopt;
    }
    // The document a "file" content reference of the client points into, from the whole
    // referenced file; none: the bytes hold no such document. Plain JSON by default.
    virtual std::optional<Json> session_reference_document(std::string_view bytes) const;
    // The client's own text for the value at `pointer` of such a document; none: the value's
    // generic text.
    virtual std::optional<std::string> session_reference_text(const Json& document, std::string_view pointer) const {
        (void)document;
        (void)pointer;
        return std::nullopt;
    }
    // Further directories images of the client's sessions may be served from.
    virtual std::vector<std::filesystem::path> session_image_dirs() const { return {}; }
    // The text given instead of deleting, for clients whose sessions only the client itself
    // may delete; none: the program deletes them.
    virtual std::optional<std::string_view> session_delete_hint() const { return std::nullopt; }
    // Deletes a file-based session after its check: `root` and `source` are canonical, the
    // source inside the root. Gives whether something was removed.
    virtual SessionResult<bool> delete_session_file(const std::filesystem::path& root, const std::filesystem::path& source,
                                                    std::string_view session_id) const {
        (void)root;
        (void)source;
        (void)session_id;
        return session_unsupported();
    }
    // Deletes a session kept in the client's database; none: the source is file-based. The
    // deleter parses and checks the reference itself; false: no row of the session was found.
    virtual std::optional<SessionResult<bool>> delete_session_from_database(std::string_view session_id,
                                                                            std::string_view source_path) const {
        (void)session_id;
        (void)source_path;
        return std::nullopt;
    }

  protected:
    // "Unsupported provider: <id>"
    std::unexpected<std::string> session_unsupported() const {
        return std::unexpected("Unsupported provider: " + std::string(session_provider_id().value_or(key())));
    }

  protected:
    // "<label> has no MCP file"
    AppError mcp_not_supported() const;
};

} // namespace quvix::clients
