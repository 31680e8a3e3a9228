#pragma once
// A client's MCP file as the MCP service reaches it. A module hands one out through
// ClientModule::mcp() when its client takes MCP servers; Claude Desktop and OpenClaw have none,
// and the service skips them without asking anything else.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/mcp_chain_part.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/mcp_servers.h"
#include "records/mcp_spec.h"

namespace quvix::clients {

// How the MCP service reaches a client's MCP file.
enum class McpFileGroup : std::uint8_t {
    // Written by the client's own writer after the database row is saved, without roll-back;
    // imported through a working set the service merges into the table.
    Direct,
    // Written inside the chained write, which puts the file back when a later step fails;
    // imported by the client itself into the table.
    Chained,
};

class McpTarget {
  public:
    virtual ~McpTarget() = default;

    virtual McpFileGroup mcp_file_group() const = 0;
    // Every file an MCP write of the client may change (a snapshot of each is taken before a
    // chained write); empty: none.
    virtual Result<std::vector<std::filesystem::path>> mcp_files() const {
        return std::vector<std::filesystem::path>();
    }
    // Writes one server, enabled, into the client's MCP file: added, or replacing the entry of
    // that id. A client whose configuration directory does not exist succeeds without writing.
    virtual Result<void> write_mcp_server(const std::string& id, const Json& spec) const = 0;
    // Takes one server out of the client's MCP file: the entry is removed, or switched off where
    // keeps_switched_off_entries() says so. An absent entry is no error.
    virtual Result<void> remove_mcp_server(const std::string& id) const = 0;

    // A server switched off for the client stays in its file, marked off, instead of being
    // deleted: every write that turns a server off for the client asks this one answer.
    virtual bool keeps_switched_off_entries() const { return false; }
    // The client tells the entry the program wrote from one the user changed by hand: every
    // chained change hands it the definition written before, and a switch-off the definition
    // the entry keeps. Its switched-off entry is only touched while it still holds that
    // definition (see keeps_mcp_server_switched_off).
    virtual bool checks_own_entries() const { return false; }
    // A switch-on of a server is checked against the other stored servers (a name rule over
    // the whole list), so the chained write hands the client the stored list.
    virtual bool compares_with_stored_servers() const { return false; }
    // Files of the program's own beside the MCP file outlive a server's entry, so every delete
    // of a server reaches the client, also when the server was never enabled there.
    virtual bool keeps_side_files_per_server() const { return false; }

    // Direct clients: reads the servers of the client's file into `servers` (created when
    // absent once there is something to read), turning this client's flag on for servers
    // already there. Gives how many servers were added or newly flagged; entries it cannot take
    // are skipped with a warning. Never writes a client file. Default: nothing to import.
    virtual Result<std::size_t> import_mcp_servers_into(std::optional<McpServerMap>& /*servers*/) const {
        return std::size_t{0};
    }
    // Direct clients: the definition the import reads back from the entry the writer makes of
    // `definition`, for a client whose writer adds to it (Gemini's timeout), so that the program
    // still knows its own entry; none where the import reads back the definition itself or it
    // cannot be written.
    virtual std::optional<Json> mcp_definition_as_written(const std::string& /*id*/, const Json& /*definition*/) const {
        return std::nullopt;
    }
    // Chained clients: imports the client's servers into the table under the client's own merge
    // rules; gives how many servers were created. Default: nothing to import.
    virtual Result<std::size_t> import_mcp_servers(database::DatabaseHandle& /*db*/) const { return std::size_t{0}; }

    // Whether the client's file keeps the server switched off the way the program leaves it
    // (same definition as `stored_definition`), so that a new definition must be written there
    // too although the server is not enabled here. A file that cannot be read counts as no.
    virtual bool keeps_mcp_server_switched_off(const std::string& /*id*/, const Json& /*stored_definition*/) const {
        return false;
    }
    // After a delete of a server that was not enabled here: takes away the entry the program
    // left switched off (same definition as `stored_definition`). Problems are logged as
    // warnings and never stop the delete. Default: nothing is left behind.
    virtual void clean_up_switched_off_mcp_entry(const std::string& /*id*/, const Json& /*stored_definition*/) const {}

    // ---- the chained write (clients of the Chained group) ------------------------------------

    // The process-wide lock of the client's MCP files; none for a client without one.
    virtual McpFileLock* mcp_chain_lock() const { return nullptr; }
    // The client's file changes for one change of a server, planned over their current bytes.
    // A check that needs no file (Pi's names, DeepSeek Harness's ids) fails here. The chain
    // asks only Chained clients; a Direct client refuses.
    virtual Result<McpChainPart> plan_mcp_chain_change(const McpChainChange& change) const;
};

// ---- a client's MCP file as a row -------------------------------------------------------------

// What a client's MCP file is, stated once by its module (`rows.mcp`):
// clients differ in their files and writers, not in how the service reaches them, so RowMcpTarget
// answers every McpTarget question from the row. Forms shared by several clients are built by
// `clients/shared/mcp_rows.h`.
struct McpRow {
    McpFileGroup group = McpFileGroup::Direct;
    // McpTarget's rules, as its members of the same names describe them.
    bool keeps_switched_off_entries = false;
    bool checks_own_entries = false;
    bool compares_with_stored_servers = false;
    bool keeps_side_files_per_server = false;

    // Every file an MCP write may change.
    Result<std::vector<std::filesystem::path>> (*files)() = nullptr;
    // The client's own writer of one server: `write` and `remove`, or one `sync` that takes the
    // spec to write (none: take the entry away).
    Result<void> (*write)(const std::string& id, const Json& spec) = nullptr;
    Result<void> (*remove)(const std::string& id) = nullptr;
    Result<void> (*sync)(std::string_view id, const std::optional<Json>& spec) = nullptr;

    // Direct clients: the working set's import, and the definition it reads back from what the
    // writer makes of a definition where that differs from it (none: the definition itself).
    Result<std::size_t> (*import_into)(std::optional<McpServerMap>& servers) = nullptr;
    std::optional<Json> (*as_written)(const std::string& id, const Json& definition) = nullptr;
    // Chained clients: the import under the client's own merge rules, the lock of its files
    // and the plan of one change.
    Result<std::size_t> (*import)(database::DatabaseHandle& db) = nullptr;
    McpFileLock& (*lock)() = nullptr;
    Result<McpChainPart> (*plan)(const McpChainChange& change) = nullptr;

    // A client whose switched-off entries stay: whether one still holds the program's definition,
    // and the clean-up of the one a delete leaves behind, whose failure is logged with
    // `clean_up_warning` (the server's id, then the error).
    bool (*keeps_switched_off)(std::string_view id, const Json& stored_definition) = nullptr;
    Result<void> (*clean_up)(std::string_view id, const Json& stored_definition) = nullptr;
    std::string_view clean_up_warning = {};
};

// The MCP facet of a module that states its file as an McpRow.
class RowMcpTarget final : public McpTarget {
  public:
    explicit constexpr RowMcpTarget(const McpRow& row) : m_row(row) {}

    McpFileGroup mcp_file_group() const override { return m_row.group; }
    Result<std::vector<std::filesystem::path>> mcp_files() const override;
    Result<void> write_mcp_server(const std::string& id, const Json& spec) const override;
    Result<void> remove_mcp_server(const std::string& id) const override;
    bool keeps_switched_off_entries() const override { return m_row.keeps_switched_off_entries; }
    bool checks_own_entries() const override { return m_row.checks_own_entries; }
    bool compares_with_stored_servers() const override { return m_row.compares_with_stored_servers; }
    bool keeps_side_files_per_server() const override { return m_row.keeps_side_files_per_server; }
    Result<std::size_t> import_mcp_servers_into(std::optional<McpServerMap>& servers) const override;
    std::optional<Json> mcp_definition_as_written(const std::string& id, const Json& definition) const override {
        return m_row.as_written ? m_row.as_written(id, definition) : std::nullopt;
    }
    Result<std::size_t> import_mcp_servers(database::DatabaseHandle& db) const override;
    bool keeps_mcp_server_switched_off(const std::string& id, const Json& stored_definition) const override;
    void clean_up_switched_off_mcp_entry(const std::string& id, const Json& stored_definition) const override;
    McpFileLock* mcp_chain_lock() const override { return m_row.lock ? &m_row.lock() : nullptr; }
    Result<McpChainPart> plan_mcp_chain_change(const McpChainChange& change) const override;

  private:
    const McpRow& m_row;
};

} // namespace quvix::clients
