#include "services/mcp/mcp_service.h"

#include <algorithm>

#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "clients/client.h"
#include "clients/client_orders.h"
#include "clients/registry.h"
#include "config/atomic_write.h"
#include "config/key_value_store.h"
#include "core/log/logging.h"
#include "services/mcp/mcp_chain.h"
#include "services/mcp/mcp_import.h"

namespace quvix::services::mcp {
namespace {

using database::dao::McpServerList;

std::shared_ptr<spdlog::logger> mcp_log() { return core::log::log_target("quvix_lib::services::mcp"); }

const clients::McpTarget* mcp_of(AppType app) { return clients::client_module(app).mcp(); }

// Claude Desktop and OpenClaw take no MCP servers.
bool takes_mcp(AppType app) { return mcp_of(app) != nullptr; }
bool is_chained(AppType app) {
    const clients::McpTarget* mcp = mcp_of(app);
    return mcp && mcp->mcp_file_group() == clients::McpFileGroup::Chained;
}
// Written by its own writer after the row, without roll-back.
bool is_direct(AppType app) { return takes_mcp(app) && !is_chained(app); }

bool checks_own_mcp_entries(const clients::ClientModule& module) {
    return module.mcp() && module.mcp()->mcp_file_group() == clients::McpFileGroup::Chained &&
           module.mcp()->checks_own_entries();
}

// The variant name log lines print for a client ("GrokBuild", "OpenCode").
std::string_view variant_name(AppType app) { return clients::client_module(app).log_name(); }

const McpServer* find_server(const McpServerList& servers, std::string_view id) {
    for (const auto& [key, server] : servers)
        if (key == id) return &server;
    return nullptr;
}

void log_skipped(AppType app, bool removal) {
    const clients::ClientModule& module = clients::client_module(app);
    if (const std::string_view note = module.mcp_skip_note(removal); !note.empty())
        mcp_log()->debug("{}", note);
    else
        mcp_log()->debug("{} takes no Quvix MCP servers, skipping {}", module.display_name(),
                         removal ? "remove" : "sync");
}

// The definitions a direct client's own file holds, by id, as its importer reads them.
Result<McpServerMap> client_mcp_definitions(AppType app) {
    std::optional<McpServerMap> found;
    const clients::McpTarget* target = clients::client_module(app).mcp();
    if (!target) return McpServerMap{};
    TRY(target->import_mcp_servers_into(found));
    return found ? std::move(*found) : McpServerMap{};
}

// The client's file holds an entry of this id that is not the stored definition: the
// client's own server of the same name, which the service did not write there.
bool holds_other_definition(AppType app, const McpServerMap& theirs, const McpServer& stored) {
    auto it = theirs.find(stored.id);
    return it != theirs.end() && !client_holds_mcp_definition(app, stored.id, it->second.server, stored.server);
}

// The client's file already holds the stored definition under its id, as the program writes it
// or in the user's own form of it.
bool holds_stored_definition(AppType app, const McpServerMap& theirs, const McpServer& stored) {
    auto it = theirs.find(stored.id);
    return it != theirs.end() && client_holds_mcp_definition(app, stored.id, it->second.server, stored.server);
}

// A chained client's file holds the server exactly as the program writes it there: planning
// that write over the file's current bytes changes nothing, while planning the entry's removal
// does. Anything that cannot be planned or read proves nothing.
// The same content: the same bytes, or, for JSON files, the same values whatever the members'
// order and layout (a rewrite of another entry may have laid the file out anew).
bool same_file_content(const std::optional<std::string>& planned, const std::optional<std::string>& current) {
    if (planned == current) return true;
    if (!planned || !current) return false;
    const auto a = nlohmann::json::parse(*planned, nullptr, false);
    const auto b = nlohmann::json::parse(*current, nullptr, false);
    return !a.is_discarded() && !b.is_discarded() && a == b;
}

bool chained_file_holds_programs_entry(const clients::McpTarget& target, const McpServer& server,
                                       const McpServerList& stored) {
    auto changes_file = [&](clients::McpChainChange change) -> std::optional<bool> {
        auto part = target.plan_mcp_chain_change(change);
        if (!part) return std::nullopt;
        for (const auto& group : part->groups) {
            std::vector<std::optional<std::string>> current;
            for (const auto& path : group.paths) {
                auto text = config::read_file_if_exists_bounded(path);
                if (!text) return std::nullopt;
                current.push_back(std::move(*text));
            }
            auto planned = group.plan(current);
            if (!planned || planned->size() != current.size()) return std::nullopt;
            for (std::size_t i = 0; i < current.size(); ++i)
                if ((*planned)[i] && !same_file_content((*planned)[i], current[i])) return true;
        }
        return false;
    };
    clients::McpChainChange write;
    write.id = server.id;
    write.mode = McpWriteMode::Enable;
    write.spec = server.server;
    write.expected_spec = server.server;
    write.stored = &stored;
    const auto rewritten = changes_file(write);
    if (!rewritten || *rewritten) return false;
    clients::McpChainChange removal;
    removal.id = server.id;
    removal.mode = McpWriteMode::Remove;
    removal.expected_spec = server.server;
    removal.stored = &stored;
    const auto removed = changes_file(removal);
    return removed && *removed;
}

} // namespace

namespace {

// As the page receives it: `error` only for a client that failed.
struct McpAppSyncSent {
    std::string app;
    bool ok = true;
    std::optional<std::string> error;
};

} // namespace

Json mcp_app_sync_result_json(const McpAppSyncResult& result) {
    static const core::codec::RecordCodec<McpAppSyncSent> codec = [] {
        using R = McpAppSyncSent;
        core::codec::RecordCodec<R> c("McpAppSyncResult");
        c.required("app", &R::app).required("ok", &R::ok).optional("error", &R::error, core::codec::Omit::IfNone);
        return c;
    }();
    return codec.write(McpAppSyncSent{std::string(app_type_as_str(result.app)), result.ok,
                                      result.ok ? std::nullopt : std::optional<std::string>(result.error)});
}

Result<database::dao::McpServerList> list_mcp_servers(database::DatabaseHandle& db) {
    return database::dao::query_all_mcp_servers(db);
}

Result<McpUpsertOutcome> upsert_mcp_server_in_config(database::DatabaseHandle& db, AppType app, const std::string& id,
                                                     const Json& spec, bool sync_other_side) {
    auto servers = TRY(database::dao::query_all_mcp_servers(db));
    McpServer server;
    bool found = false;
    for (const auto& [key, stored] : servers)
        if (key == id) {
            server = stored;
            found = true;
        }
    if (!found) {
        server.id = id;
        auto name = spec.is_object() ? spec.find("name") : spec.end();
        server.name = spec.is_object() && name != spec.end() && name->is_string() ? name->get<std::string>() : id;
    }
    server.server = spec;
    mcp_apps_set_enabled(server.apps, app, true);
    if (sync_other_side)
        for (const clients::ClientModule* other : clients::modules_in(clients::ClientOrder::McpOtherSide))
            mcp_apps_set_enabled(server.apps, other->app(), true);
    return upsert_managed_mcp_server_reporting(db, server);
}

Result<void> write_mcp_server_to_app(const McpServer& server, AppType app) {
    if (!takes_mcp(app)) {
        log_skipped(app, false);
        return {};
    }
    return mcp_of(app)->write_mcp_server(server.id, server.server);
}

Result<void> remove_mcp_server_from_app(const std::string& id, AppType app) {
    if (!takes_mcp(app)) {
        log_skipped(app, true);
        return {};
    }
    return mcp_of(app)->remove_mcp_server(id);
}

Result<McpUpsertOutcome> upsert_managed_mcp_server_reporting(database::DatabaseHandle& db, const McpServer& server) {
    auto servers = TRY(database::dao::query_all_mcp_servers(db));
    std::optional<McpServer> stored;
    if (const auto* found = find_server(servers, server.id)) stored = *found;
    McpApps previous = stored ? stored->apps : McpApps{};
    // A client that checks its own entries (Oh My Pi) keeps a switched-off server's entry;
    // while the file still holds the stored definition that way, a changed definition is
    // written there too (still switched off).
    bool own_entry_decision = false;
    for (const clients::ClientModule* module : clients::clients_where(checks_own_mcp_entries)) {
        const AppType app = module->app();
        if (mcp_apps_is_enabled(server.apps, app) || mcp_apps_is_enabled(previous, app) ||
            (stored && module->mcp()->keeps_mcp_server_switched_off(server.id, stored->server)))
            own_entry_decision = true;
    }
    // The chained clients and the row change as one step; nothing below runs when it fails.
    TRY_VOID(chained_upsert_mcp_server(db, server, stored, own_entry_decision));
    McpUpsertOutcome outcome;
    auto note = [&](AppType app, Result<void> step) {
        if (!step)
            outcome.not_written.emplace_back(app, std::move(step).error());
        else if (clients::client_module(app).config_present())
            outcome.written.push_back(app);
    };
    for (AppType app : all_app_types())
        if (is_chained(app) && (mcp_apps_is_enabled(previous, app) || mcp_apps_is_enabled(server.apps, app)))
            note(app, {});
    // The row is saved: each direct client is brought in line on its own, and one that fails
    // stops none of the others.
    for (AppType app : all_app_types())
        if (is_direct(app) && mcp_apps_is_enabled(previous, app) && !mcp_apps_is_enabled(server.apps, app))
            note(app, remove_mcp_server_from_app(server.id, app));
    for (AppType app : mcp_apps_enabled_list(server.apps))
        if (is_direct(app)) note(app, write_mcp_server_to_app(server, app));
    for (const auto& [app, error] : outcome.not_written)
        mcp_log()->warn("MCP 服务器 '{}' 已保存，但写入 {} 失败: {}", server.id, variant_name(app), error.display());
    return outcome;
}

Result<void> upsert_managed_mcp_server(database::DatabaseHandle& db, const McpServer& server) {
    auto outcome = TRY(upsert_managed_mcp_server_reporting(db, server));
    if (!outcome.not_written.empty()) return std::move(outcome.not_written.front().second);
    return {};
}

Result<bool> delete_managed_mcp_server(database::DatabaseHandle& db, const std::string& id) {
    auto servers = TRY(database::dao::query_all_mcp_servers(db));
    const auto* found = find_server(servers, id);
    if (!found) return false;
    McpServer stored = *found;
    // The row is the program's only record of where it wrote the server: it stays, with the
    // direct clients' flags alone, until each of their files has lost the entry, so that a
    // delete stopped by one client's file is finished by the next one.
    std::optional<McpServer> direct_only;
    for (AppType app : mcp_apps_enabled_list(stored.apps)) {
        if (!is_direct(app)) continue;
        if (!direct_only) {
            direct_only = stored;
            direct_only->apps = McpApps{};
        }
        mcp_apps_set_enabled(direct_only->apps, app, true);
    }
    TRY_VOID(chained_delete_mcp_server(db, stored, direct_only));
    // Clients that keep a switched-off server's entry: the entry left by an earlier switch-off
    // goes with the server (only when it still holds the stored definition).
    for (AppType app : all_app_types())
        if (is_chained(app) && !mcp_apps_is_enabled(stored.apps, app))
            mcp_of(app)->clean_up_switched_off_mcp_entry(id, stored.server);
    if (!direct_only) return true;
    // Every direct client is tried, past the failure of another; the row then keeps only
    // those whose file still holds the entry.
    McpServer left = *direct_only;
    left.apps = McpApps{};
    std::vector<std::string> failures;
    for (AppType app : mcp_apps_enabled_list(direct_only->apps)) {
        auto removed = remove_mcp_server_from_app(id, app);
        if (removed) continue;
        mcp_apps_set_enabled(left.apps, app, true);
        failures.push_back(fmt::format("{}: {}", app_type_as_str(app), removed.error().display()));
        mcp_log()->warn("删除 MCP 服务器 '{}' 时从 {} 移除失败: {}", id, variant_name(app), removed.error().display());
    }
    if (failures.empty()) {
        TRY_VOID(database::dao::delete_mcp_server_row(db, id));
        return true;
    }
    const std::string joined = fmt::format("{}", fmt::join(failures, "; "));
    auto kept = database::dao::upsert_mcp_server_row(db, left);
    if (!kept) mcp_log()->warn("删除 MCP 服务器 '{}' 未完成，记录其余应用也失败: {}", id, kept.error().display());
    // The page reads the clients out of this text and says it in its own language; each
    // client's part is "<client>: <why>".
    return AppError::message(fmt::format(
        "MCP 服务器 '{}' 已从其他应用移除，但以下应用的文件未能改动（修好后再删除一次即可）: {}", id, joined));
}

Result<void> set_managed_mcp_server_enabled(database::DatabaseHandle& db, const std::string& id, AppType app,
                                            bool enabled) {
    if (!is_chained(app)) {
        if (takes_mcp(app)) {
            auto servers = TRY(database::dao::query_all_mcp_servers(db));
            const auto* found = find_server(servers, id);
            // A client not linked to the server may hold its own server of that name; it is
            // neither taken away nor overwritten by the stored definition.
            // A file that cannot be read holds nothing to keep; its writer reports it as before.
            auto theirs = found && !mcp_apps_is_enabled(found->apps, app) ? client_mcp_definitions(app)
                                                                          : Result<McpServerMap>(McpServerMap{});
            if (found && theirs && holds_other_definition(app, *theirs, *found)) {
                if (!enabled) return {};
                return AppError::message(
                    fmt::format("{} already has its own MCP server '{}' with another definition; it was left unchanged",
                                variant_name(app), id));
            }
        }
        auto changed = TRY(database::dao::set_mcp_server_app_flag(db, id, app, enabled));
        if (!changed) return {};
        if (enabled) return write_mcp_server_to_app(*changed, app);
        return remove_mcp_server_from_app(id, app);
    }
    auto servers = TRY(database::dao::query_all_mcp_servers(db));
    const auto* found = find_server(servers, id);
    if (!found) return {};
    TRY_VOID(chained_set_mcp_server_flag(db, *found, app, enabled));
    return {};
}

Result<void> set_mcp_server_enabled_locked(const app::AppState& state, const std::string& id, AppType app,
                                           bool enabled) {
    auto* db = TRY(app::require_database(state));
    auto guard = app::lock_client_config(state, app_type_as_str(app));
    return set_managed_mcp_server_enabled(*db, id, app, enabled);
}

Result<std::map<std::string, Json>> get_mcp_servers_for_app(database::DatabaseHandle& db, AppType app) {
    auto servers = TRY(database::dao::query_all_mcp_servers(db));
    std::map<std::string, Json> out;
    for (auto& [id, server] : servers)
        if (mcp_apps_is_enabled(server.apps, app)) out.emplace(id, std::move(server.server));
    return out;
}

Result<void> sync_loaded_mcp_servers_to_app(const McpServerList& servers, AppType app) {
    if (!takes_mcp(app)) return {};
    // Ids grouped by the error they failed with, groups in the order first met.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    // A direct client's file, read once: its own servers that share a stored name are left
    // where they are, and entries that already hold their definition are not rewritten.
    std::optional<Result<McpServerMap>> theirs;
    for (const auto& [id, server] : servers) {
        Result<void> step;
        if (is_direct(app) && !theirs) theirs = client_mcp_definitions(app);
        if (mcp_apps_is_enabled(server.apps, app)) {
            // An entry that already holds the definition is left as it is: rewriting it would
            // change its form only, and for the user's own entry what the client does (Gemini's
            // writer adds a timeout shorter than the client's default).
            if (is_direct(app) && *theirs && holds_stored_definition(app, **theirs, server)) continue;
            step = write_mcp_server_to_app(server, app);
        } else if (is_direct(app)) {
            if (!*theirs || !holds_other_definition(app, **theirs, server)) step = remove_mcp_server_from_app(id, app);
        }
        if (step) continue;
        auto text = step.error().display();
        mcp_log()->warn("同步 MCP 服务器 '{}' 到 {} 失败: {}", id, variant_name(app), text);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == text; });
        if (group == groups.end()) group = groups.insert(groups.end(), {text, {}});
        group->second.push_back(id);
    }
    if (groups.empty()) return {};
    std::vector<std::string> parts;
    for (const auto& [text, ids] : groups) parts.push_back(fmt::format("{}: {}", fmt::join(ids, ", "), text));
    return AppError::message(
        fmt::format("部分 MCP 服务器同步到 {} 失败: {}", app_type_as_str(app), fmt::join(parts, "; ")));
}

Result<void> sync_all_mcp_to_app(database::DatabaseHandle& db, AppType app) {
    auto servers = TRY(database::dao::query_all_mcp_servers(db));
    return sync_loaded_mcp_servers_to_app(servers, app);
}

Result<void> sync_all_mcp_to_all_apps(database::DatabaseHandle& db) {
    auto servers = TRY(database::dao::query_all_mcp_servers(db));
    std::vector<std::string> failures;
    for (AppType app : all_app_types()) {
        auto synced = sync_loaded_mcp_servers_to_app(servers, app);
        if (synced) continue;
        auto text = synced.error().display();
        mcp_log()->warn("同步 MCP 到 {} 失败: {}", variant_name(app), text);
        failures.push_back(fmt::format("{}: {}", app_type_as_str(app), text));
    }
    if (failures.empty()) return {};
    return AppError::message(fmt::format("部分应用 MCP 同步失败: {}", fmt::join(failures, "; ")));
}

namespace {

// The program's entries a replacement of the database dropped while a client's file could not
// be changed (a locked file, one that did not parse): kept on this device, outside the
// database the next restore or download replaces, until a later replacement takes them out.
// By client, then server id, with the definition the program wrote there.
constexpr std::string_view kClientFilesStore = "mcp_client_files.json";
constexpr std::string_view kOwedRemovalsKey = "owedRemovals";

Json read_owed_removals(const std::shared_ptr<config::KeyValueStore>* store) {
    if (!store) return Json::object();
    auto owed = (*store)->get(kOwedRemovalsKey);
    return owed && owed->is_object() ? *owed : Json::object();
}

} // namespace

Result<void> remove_mcp_servers_dropped_by_replacement(database::DatabaseHandle& db, const McpServerList& before) {
    const auto after = TRY(database::dao::query_all_mcp_servers(db));
    auto opened = config::KeyValueStore::open(kClientFilesStore);
    if (!opened) mcp_log()->warn("读取待移除的 MCP 条目失败，只移除本次替换前的条目: {}", opened.error().display());
    const Json owed_before = read_owed_removals(opened ? &*opened : nullptr);
    Json owed_after = Json::object();
    std::vector<std::string> failures;
    for (AppType app : all_app_types()) {
        if (!takes_mcp(app)) continue;
        const std::string app_key(app_type_as_str(app));
        // What the replaced database had written here, then what an earlier replacement could
        // not take out; neither when the new database has the server here.
        std::vector<McpServer> dropped;
        auto consider = [&](const std::string& id, const Json& spec) {
            for (const McpServer& seen : dropped)
                if (seen.id == id) return;
            const McpServer* kept = find_server(after, id);
            if (kept && mcp_apps_is_enabled(kept->apps, app)) return;
            McpServer server;
            server.id = server.name = id;
            server.server = spec;
            mcp_apps_set_enabled(server.apps, app, true);
            dropped.push_back(std::move(server));
        };
        for (const auto& [id, server] : before)
            if (mcp_apps_is_enabled(server.apps, app)) consider(id, server.server);
        if (auto owed = owed_before.find(app_key); owed != owed_before.end() && owed->is_object())
            for (auto it = owed->begin(); it != owed->end(); ++it) consider(it.key(), it.value());
        if (dropped.empty()) continue;
        auto owe = [&](const McpServer& server, const AppError& why) {
            failures.push_back(fmt::format("{}: {}: {}", app_key, server.id, why.display()));
            owed_after[app_key][server.id] = server.server;
        };
        if (is_chained(app)) {
            for (const McpServer& server : dropped) {
                if (!chained_file_holds_programs_entry(*mcp_of(app), server, before)) {
                    mcp_log()->info("{} 中的 MCP 服务器 '{}' 不是程序写入时的样子，数据库替换后保留不动",
                                    variant_name(app), server.id);
                    continue;
                }
                if (auto removed = remove_mcp_server_from_app(server.id, app); !removed) {
                    owe(server, removed.error());
                    continue;
                }
                mcp_log()->info("数据库替换后从 {} 移除 MCP 服务器 '{}'", variant_name(app), server.id);
            }
            continue;
        }
        // A file that cannot be read proves nothing: nothing is taken out of it, and the next
        // replacement looks again.
        auto theirs = client_mcp_definitions(app);
        if (!theirs) {
            failures.push_back(fmt::format("{}: {}", app_key, theirs.error().display()));
            for (const McpServer& server : dropped) owed_after[app_key][server.id] = server.server;
            continue;
        }
        for (const McpServer& server : dropped) {
            auto entry = theirs->find(server.id);
            if (entry == theirs->end()) continue;
            if (!client_holds_mcp_definition(app, server.id, entry->second.server, server.server)) {
                mcp_log()->info("{} 中的 MCP 服务器 '{}' 已被手动修改，数据库替换后保留不动", variant_name(app),
                                server.id);
                continue;
            }
            if (auto removed = remove_mcp_server_from_app(server.id, app); !removed) {
                owe(server, removed.error());
                continue;
            }
            mcp_log()->info("数据库替换后从 {} 移除 MCP 服务器 '{}'", variant_name(app), server.id);
        }
    }
    if (opened && owed_after != owed_before) {
        if (owed_after.empty())
            (*opened)->remove(kOwedRemovalsKey);
        else
            (*opened)->set(kOwedRemovalsKey, owed_after);
        if (auto saved = (*opened)->save(); !saved)
            mcp_log()->warn("保存待移除的 MCP 条目失败，下次替换不会再移除它们: {}", saved.error().display());
    }
    if (failures.empty()) return {};
    return AppError::message(fmt::format("部分 MCP 服务器未能从应用中移除: {}", fmt::join(failures, "; ")));
}

Result<std::vector<AppType>> parse_mcp_resync_apps(const std::optional<std::vector<std::string>>& names) {
    std::vector<AppType> out;
    if (!names || names->empty()) {
        for (AppType app : all_app_types())
            if (takes_mcp(app)) out.push_back(app);
        return out;
    }
    for (const auto& name : *names) {
        auto app = TRY(parse_app_type(name));
        if (!takes_mcp(app)) return AppError::message(fmt::format("{} 不支持由 Tandro 管理 MCP", app_type_as_str(app)));
        if (std::find(out.begin(), out.end(), app) == out.end()) out.push_back(app);
    }
    return out;
}

McpAppSyncResult resync_mcp_for_app(database::DatabaseHandle& db, AppType app) {
    auto synced = sync_all_mcp_to_app(db, app);
    if (synced) return McpAppSyncResult{app, true, {}};
    auto text = synced.error().display();
    mcp_log()->warn("重新同步 MCP 到 {} 失败: {}", variant_name(app), text);
    return McpAppSyncResult{app, false, text};
}

} // namespace quvix::services::mcp
