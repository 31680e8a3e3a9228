/*
 * Edits, checks, parses and imports JSON files that hold an mcpServers object. The member helpers
 * take an object apart into a list of pairs and rebuild it, which is how they control member
 * order. An import walks the parsed root, turns each entry into a spec, validates it and either
 * stores it as a new server or compares it with the stored one of the same id. Entries it cannot
 * take are collected along the way and reported together at the end, after the others have been
 * written. The last function wraps a one-file edit as a file group whose plan gets checked text.
 */
#include "clients/shared/mcp_json_file.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "database/dao/mcp_servers.h"
#include "format/parse_budget.h"
#include "records/mcp_spec.h"

namespace quvix::clients::shared {

namespace {

// Moves the values out, so the object is left with hollow members and must be reassigned from
// mcp_json_object_of() before anyone reads it again.
std::vector<std::pair<std::string, Json>> mcp_json_members(Json& object) {
    std::vector<std::pair<std::string, Json>> members;
    members.reserve(object.size());
    for (auto& [key, value] : object.items()) members.emplace_back(key, std::move(value));
    return members;
}

Json mcp_json_object_of(std::vector<std::pair<std::string, Json>>& members) {
    Json out = Json::object();
    for (auto& [key, value] : members) out[key] = std::move(value);
    return out;
}

// The parser may hold the same whole number as signed or unsigned, so those two kinds are compared
// by value: signed 5 equals unsigned 5. 1 and 1.0 differ, because one is a float.
bool mcp_numbers_match(const Json& a, const Json& b) {
    const bool a_float = a.is_number_float(), b_float = b.is_number_float();
    if (a_float != b_float) return false;
    if (a_float) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
        const Json& u = a.is_number_unsigned() ? a : b;
        const Json& s = a.is_number_unsigned() ? b : a;
        const auto sv = s.get<std::int64_t>();
        // The sign is tested before the cast; otherwise -1 would turn into the largest unsigned
        // 64-bit value and could match it.
        return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
}

} // namespace

bool json_remove_member(Json& object, std::string_view key) { return json_take_member(object, key).has_value(); }

// The last member fills the gap: taking b from {a, b, c, d} leaves {a, d, c}. The object is
// rebuilt, so references and iterators into it do not survive a successful call.
std::optional<Json> json_take_member(Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    const auto index = static_cast<std::size_t>(std::distance(object.begin(), it));
    auto members = mcp_json_members(object);
    Json taken = std::move(members[index].second);
    // When the taken member is itself the last one there is nothing to move, and pop_back() alone
    // removes it.
    if (index + 1 != members.size()) members[index] = std::move(members.back());
    members.pop_back();
    object = mcp_json_object_of(members);
    return taken;
}

void json_remove_members(Json& object, std::span<const std::string_view> keys) {
    for (auto key : keys) json_remove_member(object, key);
}

void json_keep_members(Json& object, std::span<const std::string_view> keys) {
    if (!object.is_object()) return;
    auto members = mcp_json_members(object);
    std::erase_if(members, [&](const auto& member) {
        return std::find(keys.begin(), keys.end(), std::string_view(member.first)) == keys.end();
    });
    object = mcp_json_object_of(members);
}

void json_merge_members(Json& into, const Json& from) {
    if (!from.is_object()) return;
    for (const auto& [key, value] : from.items()) into[key] = value;
}

bool json_values_match(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) return mcp_numbers_match(a, b);
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // The sizes are equal and keys are unique, so finding each member of a in b is enough; b
        // cannot hold an extra one.
        for (const auto& [key, value] : a.items()) {
            auto other = b.find(key);
            if (other == b.end() || !json_values_match(value, *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_values_match(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

void normalize_mcp_entry_type(Json& entry) {
    if (!entry.is_object()) return;
    auto type = entry.find("type");
    // An existing type is final, whatever its value: only the streamable-http spelling is
    // rewritten, and the url and command are not consulted.
    if (type != entry.end()) {
        if (type->is_string() && *type == "streamable-http") *type = "http";
        return;
    }
    if (entry.contains("url"))
        entry["type"] = "http";
    else if (entry.contains("command"))
        entry["type"] = "stdio";
}

Json infer_mcp_transport_type(const Json& entry) {
    Json copy = entry;
    normalize_mcp_entry_type(copy);
    return copy;
}

namespace {
// The type is normalised before the comparison, so a url server with no type counts as http: asked
// for http it gives none, asked for sse it gives a copy with type sse. Types other than http and
// sse also give none.
std::optional<Json> url_server_read_back_as(const Json& spec, std::string_view kind) {
    if (!spec.is_object() || !spec.contains("url")) return std::nullopt;
    Json read = infer_mcp_transport_type(spec);
    auto type = read.find("type");
    if (type == read.end() || !type->is_string() || (*type != "http" && *type != "sse") || *type == kind)
        return std::nullopt;
    *type = std::string(kind);
    return read;
}
} // namespace

std::optional<Json> url_mcp_server_read_back_as_http(const std::string&, const Json& spec) {
    return url_server_read_back_as(spec, "http");
}
std::optional<Json> url_mcp_server_read_back_as_sse(const std::string&, const Json& spec) {
    return url_server_read_back_as(spec, "sse");
}

// The type is inferred before other keys are dropped, so two entries that differ only in an
// implied type or in extra members compare equal. {"url": "u", "note": 1} becomes {"url": "u",
// "type": "http"}.
Json comparable_mcp_spec(const Json& entry) {
    Json spec = infer_mcp_transport_type(entry);
    json_keep_members(spec, kMcpSpecKeys);
    return spec;
}

Result<std::string> render_mcp_json(const Json& root) {
    try {
        // The strict handler throws on a string that is not valid UTF-8; the catch below turns
        // that into an error result.
        return root.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return AppError::config(e.what());
    }
}

Result<void> check_mcp_file_text(const std::filesystem::path& path, const std::optional<std::string>& bytes) {
    if (bytes && !core::text::is_valid_utf8(*bytes))
        return app_error_io(path, IoError::custom("stream did not contain valid UTF-8"));
    return {};
}

Result<std::optional<std::string>> read_mcp_file(const std::filesystem::path& path) {
    auto bytes = TRY(config::read_file_if_exists_bounded(path));
    TRY_VOID(check_mcp_file_text(path, bytes));
    return bytes;
}

// A root without mcpServers is accepted as it stands; callers that write to it add the member
// through ensure_mcp_servers().
Result<Json> parse_mcp_json_root(const std::optional<std::string>& bytes, const McpJsonShape& shape) {
    auto empty_root = [] {
        Json root = Json::object();
        root["mcpServers"] = Json::object();
        return root;
    };
    if (!bytes) return empty_root();
    if (shape.blank_is_empty && core::text::is_blank(*bytes)) return empty_root();
    // The budget check runs on the raw text, so a document it refuses is never handed to the
    // parser.
    auto admitted = format::admit_parse(*bytes, format::ParsedFormat::Json);
    if (!admitted) return AppError::config(std::string(shape.invalid_json) + ": " + admitted.error());
    auto parsed = parse_json(*bytes);
    if (!parsed) return AppError::config(std::string(shape.invalid_json));
    // Looking up a key in a root that is not an object gives end(), so the type test can follow in
    // the same condition.
    auto servers = parsed->find("mcpServers");
    if (!parsed->is_object() || (servers != parsed->end() && !servers->is_object()))
        return AppError::config(std::string(shape.invalid_servers));
    return std::move(*parsed);
}

// The reference points into the root. Taking or removing a root member rebuilds the object and
// leaves the reference dangling, so fetch it again afterwards.
Json& ensure_mcp_servers(Json& root) {
    if (!root.contains("mcpServers")) root["mcpServers"] = Json::object();
    return root["mcpServers"];
}

Result<bool> store_imported_mcp_server(database::DatabaseHandle& db, database::dao::McpServerList& stored,
                                       const std::string& id, Json spec, AppType app, bool enabled,
                                       const std::function<Json(const Json& spec)>& comparison_form,
                                       std::vector<std::string>& skipped) {
    auto existing = std::find_if(stored.begin(), stored.end(), [&](const auto& row) { return row.first == id; });
    if (existing == stored.end()) {
        McpServer server;
        server.id = id;
        server.name = id;
        server.server = std::move(spec);
        mcp_apps_set_enabled(server.apps, app, enabled);
        // The row is written before the server joins the list, so a failed write leaves no server
        // in the list that the database lacks.
        TRY_VOID(database::dao::upsert_mcp_server_row(db, server));
        stored.emplace_back(id, std::move(server));
        return true;
    }
    McpServer& server = existing->second;
    // Both sides pass through the same form, so differences that form removes are no conflict. On
    // a match the stored definition is kept and just the client's flag is set, or cleared when
    // enabled is false.
    if (!json_values_match(comparison_form(server.server), comparison_form(spec))) {
        skipped.push_back(fmt::format("'{}': conflicts with an existing server", id));
        return false;
    }
    mcp_apps_set_enabled(server.apps, app, enabled);
    TRY_VOID(database::dao::upsert_mcp_server_row(db, server));
    return false;
}

// With any skipped entry the count survives only inside the message: two added and one refused
// gives an error that starts with "Imported 2", although those servers were already stored.
Result<std::size_t> mcp_import_outcome(std::size_t count, std::string_view label,
                                       const std::vector<std::string>& skipped) {
    if (skipped.empty()) return count;
    return AppError::invalid_input(
        fmt::format("Imported {} {} MCP servers; skipped {}. Native configurations were preserved.", count, label,
                    fmt::join(skipped, "; ")));
}

Result<std::size_t> import_mcp_json_servers(database::DatabaseHandle& db, const Json& root,
                                            const McpJsonImport& import) {
    auto stored = TRY(database::dao::query_all_mcp_servers(db));
    auto servers = root.find("mcpServers");
    if (servers == root.end() || !servers->is_object()) return std::size_t{0};
    std::size_t count = 0;
    std::vector<std::string> skipped;
    for (const auto& [id, entry] : servers->items()) {
        Json spec = import.to_spec(entry);
        // An invalid entry is noted and the loop goes on, whereas a database error below ends the
        // import at once.
        if (!validate_mcp_server_spec(spec)) {
            skipped.push_back(fmt::format("'{}': invalid transport configuration", id));
            continue;
        }
        const bool enabled = import.enabled(id, entry);
        // Removed from the spec alone, after the enabled callback has seen the untouched entry, so
        // the marker can still decide the flag yet reaches neither the comparison nor the stored
        // definition.
        if (import.marker_key) json_remove_member(spec, *import.marker_key);
        if (TRY(store_imported_mcp_server(db, stored, id, std::move(spec), import.app, enabled, import.comparison_form,
                                          skipped)))
            ++count;
    }
    return mcp_import_outcome(count, import.label, skipped);
}

} // namespace quvix::clients::shared

#include "clients/mcp_chain_part.h"

namespace quvix::clients::shared {

// The group has one path, so its plan expects exactly one element in the current contents and
// returns exactly one; an empty list would break the front() calls.
live::UndoableFileGroup
single_file_group(std::filesystem::path path,
                  std::function<Result<std::optional<std::string>>(const std::optional<std::string>& current)> plan) {
    live::UndoableFileGroup group;
    group.paths.push_back(std::move(path));
    group.plan =
        [path = group.paths.front(), plan = std::move(plan)](
            const std::vector<std::optional<std::string>>& current) -> Result<std::vector<std::optional<std::string>>> {
        // Checked before the caller's function runs, which therefore sees either valid UTF-8 or
        // none for a file that does not exist.
        TRY_VOID(check_mcp_file_text(path, current.front()));
        return std::vector<std::optional<std::string>>{TRY(plan(current.front()))};
    };
    return group;
}

} // namespace quvix::clients::shared
