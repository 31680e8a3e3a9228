/*
 * Plans, writes and imports the MCP servers in Pi's `mcp.json`. A change passes from the file's
 * text through `plan_pi_mcp_text`, which yields new text or none, and only new text is written.
 * Syncing, removing and importing take the lock from `pi_mcp_lock` before their first read and
 * hold it to their end; the planning and writing helpers take no lock themselves. Names are
 * checked for Pi's character set and for twins, both in the file and among the servers enabled for
 * Pi.
 */
#include "clients/pi/pi_mcp.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "clients/pi/paths.h"
#include "clients/shared/mcp_json_file.h"
#include "config/atomic_write.h"
#include "database/dao/mcp_servers.h"
#include "records/mcp_spec.h"

namespace quvix::clients::pi {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPiOnlyKeys[] = {"timeout", "description", "exposure", "toolExposure", "oauth", "auth"};

bool pi_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Maps each `-` to `_`, so that names Pi takes as one compare equal: `a-b_c` and `a_b-c` both fold
// to `a_b_c`.
std::string pi_folded_name(std::string_view name) {
    std::string folded(name);
    std::replace(folded.begin(), folded.end(), '-', '_');
    return folded;
}

// A name is not its own twin. Without the first test, enabling a server again under the name it
// already has would be refused as a conflict.
bool pi_names_are_twins(std::string_view a, std::string_view b) {
    return a != b && pi_folded_name(a) == pi_folded_name(b);
}

AppError pi_twin_error(std::string_view name, std::string_view twin) {
    return AppError::mcp_validation(
        fmt::format("Pi 把只差 - 和 _ 的服务器名视为同一个：{} 与已有的 {} 冲突", name, twin));
}

// Only an explicit boolean false switches an entry off; a missing `enabled`, or one such as the
// string "false", counts as on.
bool pi_entry_switched_off(const Json& entry) {
    if (!entry.is_object()) return false;
    auto enabled = entry.find("enabled");
    return enabled != entry.end() && enabled->is_boolean() && !enabled->get<bool>();
}

} // namespace

McpFileLock& pi_mcp_lock() {
    static McpFileLock lock;
    return lock;
}

// Gives back a reduced copy holding only the shared spec keys; the caller's spec is untouched, so
// `plan_pi_mcp_text` can still take Pi's own keys from it.
Result<Json> prepare_pi_mcp_spec(const Json& spec) {
    TRY_VOID(validate_mcp_server_spec(spec));
    if (spec.value("type", Json()) == "sse")
        return AppError::mcp_validation("Pi 不支持 SSE 连接方式的 MCP 服务器，请改用 HTTP（streamable HTTP）");
    Json clean = spec;
    shared::json_keep_members(clean, shared::kMcpSpecKeys);
    return clean;
}

Result<void> validate_pi_mcp_server(std::string_view name, const Json& spec) {
    // `all_of` is true for an empty range, so the empty name needs its own test.
    if (name.empty() || !std::all_of(name.begin(), name.end(), pi_name_char))
        return AppError::mcp_validation(fmt::format("Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：{}", name));
    // Run for its checks alone; the prepared copy is dropped.
    TRY_VOID(prepare_pi_mcp_spec(spec));
    return ok();
}

Result<void> check_pi_mcp_name_against_file(std::string_view name, const Json& servers) {
    if (!servers.is_object()) return ok();
    for (const auto& [key, entry] : servers.items())
        if (pi_names_are_twins(name, key)) return pi_twin_error(name, key);
    return ok();
}

Result<void> check_pi_mcp_name_against_enabled(std::string_view name, const StoredMcpServers& stored) {
    // Rows not enabled for Pi may have a twin name, since only enabled ones would meet in Pi.
    for (const auto& [id, server] : stored)
        if (server.apps.pi && pi_names_are_twins(name, id)) return pi_twin_error(name, id);
    return ok();
}

Result<std::optional<fs::path>> get_pi_mcp_json_path() {
    const fs::path dir = TRY(pi::resolve_pi_agent_dir());
    std::error_code ec;
    // With the `error_code` overload a directory that cannot be examined does not throw but counts
    // as absent, giving none.
    if (!fs::is_directory(dir, ec)) return std::optional<fs::path>();
    return std::optional<fs::path>(dir / "mcp.json");
}

Result<Json> parse_pi_mcp_json(const std::optional<std::string>& bytes) {
    return shared::parse_mcp_json_root(bytes, {false, "Invalid Pi MCP JSON", "Invalid Pi mcpServers object"});
}

Result<Json> read_pi_mcp_json(const fs::path& path) { return parse_pi_mcp_json(TRY(shared::read_mcp_file(path))); }

// Works on text alone and touches no file. `spec` is used for Enable only, where none becomes a
// null spec that still has to pass validation.
Result<std::optional<std::string>> plan_pi_mcp_text(const std::optional<std::string>& current, std::string_view name,
                                                    McpWriteMode mode, const std::optional<Json>& spec) {
    Json root = TRY(parse_pi_mcp_json(current));
    // A reference into `root`: the edits below must go through it to show up in the text rendered
    // at the end.
    Json& servers = shared::ensure_mcp_servers(root);
    const std::string key(name);
    switch (mode) {
    case McpWriteMode::Disable: {
        auto entry = servers.find(key);
        // Disabling adds no entry: where there is none, or one that is not an object, the file
        // stays as it is.
        if (entry == servers.end() || !entry->is_object()) return std::optional<std::string>();
        (*entry)["enabled"] = false;
        break;
    }
    case McpWriteMode::Remove:
        if (!shared::json_remove_member(servers, key)) return std::optional<std::string>();
        break;
    case McpWriteMode::Enable: {
        const Json given = spec.value_or(Json());
        TRY_VOID(validate_pi_mcp_server(name, given));
        TRY_VOID(check_pi_mcp_name_against_file(name, servers));
        Json clean = TRY(prepare_pi_mcp_spec(given));
        Json entry = Json::object();
        if (auto existing = servers.find(key); existing != servers.end()) {
            if (!existing->is_object()) return AppError::config("Invalid Pi MCP entry");
            // An entry already in the file is the base, so Pi's own settings in it win and those
            // in `given` are ignored. Only a new entry takes them from `given`.
            entry = *existing;
        } else {
            for (auto pi_key : kPiOnlyKeys)
                if (auto value = given.find(pi_key); value != given.end()) entry[std::string(pi_key)] = *value;
        }
        // The old spec keys go before the new ones are merged; otherwise a key that the new spec
        // no longer has would stay in the entry.
        shared::json_remove_members(entry, shared::kMcpSpecKeys);
        shared::json_merge_members(entry, clean);
        entry["enabled"] = true;
        servers[key] = std::move(entry);
        break;
    }
    }
    return std::optional<std::string>(TRY(shared::render_mcp_json(root)));
}

// Takes no lock: the callers here hold the guard across this read, plan and write.
Result<void> write_pi_mcp_servers(const fs::path& path, std::string_view name, McpWriteMode mode,
                                  const std::optional<Json>& spec) {
    auto current = TRY(shared::read_mcp_file(path));
    auto text = TRY(plan_pi_mcp_text(current, name, mode, spec));
    if (!text) return ok();
    return config::write_file_with_parent_dirs(path, *text);
}

// A missing spec means switch off, not delete: the entry stays in the file with `enabled` false.
Result<void> sync_pi_mcp_server(std::string_view name, const std::optional<Json>& spec) {
    auto guard = TRY(pi_mcp_lock().acquire());
    auto path = TRY(get_pi_mcp_json_path());
    // Without Pi a bad name or an SSE server is still refused: it would fail once Pi is there.
    if (!path) return spec ? validate_pi_mcp_server(name, *spec) : ok();
    return write_pi_mcp_servers(*path, name, spec ? McpWriteMode::Enable : McpWriteMode::Disable, spec);
}

Result<void> remove_disabled_pi_mcp_entry(std::string_view name, const Json& stored_spec) {
    auto guard = TRY(pi_mcp_lock().acquire());
    auto path = TRY(get_pi_mcp_json_path());
    if (!path) return ok();
    auto current = TRY(shared::read_mcp_file(*path));
    if (!current) return ok();
    Json root = TRY(parse_pi_mcp_json(current));
    const Json& servers = shared::ensure_mcp_servers(root);
    auto entry = servers.find(std::string(name));
    // An entry that is on, or that differs from the stored spec, is left in place and the call
    // still succeeds.
    if (entry == servers.end() || !pi_entry_switched_off(*entry)) return ok();
    if (!shared::json_values_match(shared::comparable_mcp_spec(*entry), shared::comparable_mcp_spec(stored_spec)))
        return ok();
    // Reads the file anew; the guard taken above is still held, so no other holder of this lock
    // can write between the comparison and the removal.
    return write_pi_mcp_servers(*path, name, McpWriteMode::Remove, std::nullopt);
}

Result<std::size_t> import_mcp_from_pi(database::DatabaseHandle& db) {
    auto guard = TRY(pi_mcp_lock().acquire());
    const fs::path dir = TRY(pi::resolve_pi_agent_dir());
    Json root = TRY(read_pi_mcp_json(dir / "mcp.json"));
    auto stored = TRY(database::dao::query_all_mcp_servers(db));
    // This copy stays fixed through the loop, so the check against enabled servers does not depend
    // on what earlier passes imported.
    const StoredMcpServers as_loaded = stored;
    const Json& servers = shared::ensure_mcp_servers(root);
    std::size_t count = 0;
    std::vector<std::string> skipped;
    for (const auto& [name, entry] : servers.items()) {
        Json spec = shared::infer_mcp_transport_type(entry);
        // A refused entry is noted and passed over, so one bad server does not stop the import of
        // the rest.
        if (!validate_pi_mcp_server(name, spec)) {
            skipped.push_back(fmt::format("'{}': not accepted by Pi", name));
            continue;
        }
        std::optional<std::string> twin;
        // Both sides of a pair are skipped: with `a-b` and `a_b` in the file, each finds the other
        // and neither is imported.
        for (const auto& [other, ignored] : servers.items())
            if (pi_names_are_twins(name, other)) {
                twin = other;
                break;
            }
        if (twin) {
            skipped.push_back(fmt::format("'{}': same Pi server name as '{}'", name, *twin));
            continue;
        }
        const bool enabled = !pi_entry_switched_off(entry);
        // An entry that is switched off skips this check and can be imported beside an enabled
        // twin.
        if (enabled && !check_pi_mcp_name_against_enabled(name, as_loaded)) {
            skipped.push_back(fmt::format("'{}': same Pi server name as an enabled server", name));
            continue;
        }
        // The on or off state travels as the separate `enabled` argument, so it must not stay in
        // the stored spec as well.
        shared::json_remove_member(spec, "enabled");
        if (TRY(shared::store_imported_mcp_server(db, stored, name, std::move(spec), AppType::Pi, enabled,
                                                  shared::comparable_mcp_spec, skipped)))
            ++count;
    }
    return shared::mcp_import_outcome(count, "Pi", skipped);
}

Result<std::vector<std::filesystem::path>> pi_mcp_files() {
    auto dir = resolve_pi_agent_dir();
    if (!dir) return std::unexpected(dir.error());
    return std::vector<std::filesystem::path>{*dir / "mcp.json"};
}

Result<McpChainPart> plan_pi_mcp_chain_change(const McpChainChange& change) {
    const bool enabling = change.mode == McpWriteMode::Enable;
    // Comes before the path lookup, so a clash with an enabled server is refused even when Pi's
    // directory does not exist.
    if (enabling && change.stored) TRY_VOID(check_pi_mcp_name_against_enabled(change.id, *change.stored));
    McpChainPart part;
    auto path = TRY(get_pi_mcp_json_path());
    if (!path) {
        if (enabling) TRY_VOID(validate_pi_mcp_server(change.id, change.spec.value_or(Json())));
        return part;
    }
    // Captures `change` by value so the planner does not rely on the caller's object staying
    // alive. It plans from the text handed to it, not from a read made here.
    part.groups.push_back(shared::single_file_group(*path, [change](const std::optional<std::string>& current) {
        return plan_pi_mcp_text(current, change.id, change.mode, change.spec);
    }));
    return part;
}

} // namespace quvix::clients::pi
