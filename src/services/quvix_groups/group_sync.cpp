#include "services/quvix_groups/group_sync.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "clients/client_orders.h"
#include "clients/registry.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "services/provider/live_providers.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_groups/device_state.h"
#include "services/quvix_groups/group_client_write.h"
#include "services/quvix_groups/group_provider.h"
#include "services/quvix_groups/group_records.h"
#include "services/quvix_groups/operation_lock.h"
#include "settings/accessors.h"

namespace quvix::services::quvix_groups {

namespace console = quvix_console;
namespace dao = database::dao;

std::mutex& detail::sync_results_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, detail::SyncOutcome>& detail::sync_results() {
    static std::map<std::string, SyncOutcome> results;
    return results;
}

namespace {

constexpr const char* kCodexAutoGroupName = "Codex Auto";

using detail::sync_results;
using detail::sync_results_mutex;
using detail::SyncOutcome;

AppError shown(const AppError& e) { return AppError::message(format_app_error(e)); }

// One group's outcome and the whole sync, as the page reads them; only written.
struct QuvixGroupSyncItem {
    console::QuvixGroup group;
    std::string provider_id;
    std::string provider_name;
    bool key_created = false;
    bool imported = false;
    std::optional<std::string> error;
};

struct QuvixGroupSyncResult {
    std::vector<console::QuvixGroup> catalog;
    std::vector<QuvixGroupSyncItem> groups;
    std::uint64_t created_key_count = 0;
    std::uint64_t imported_count = 0;
    std::uint64_t failed_count = 0;
};

Json group_list_json(const std::vector<console::QuvixGroup>& groups) {
    Json out = Json::array();
    for (const auto& g : groups) out.push_back(console::quvix_group_to_json(g));
    return out;
}

const core::codec::RecordCodec<QuvixGroupSyncItem>& sync_item_codec() {
    using core::codec::Presence;
    using R = QuvixGroupSyncItem;
    static const core::codec::RecordCodec<R> c = [] {
        core::codec::RecordCodec<R> r("QuvixGroupSyncItem");
        r.custom("group", Presence::Required, nullptr,
                 [](const R& i) -> std::optional<Json> { return console::quvix_group_to_json(i.group); })
            .required("providerId", &R::provider_id)
            .required("providerName", &R::provider_name)
            .required("keyCreated", &R::key_created)
            .required("imported", &R::imported)
            .optional("error", &R::error);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<QuvixGroupSyncResult>& sync_result_codec() {
    using core::codec::Presence;
    using R = QuvixGroupSyncResult;
    static const core::codec::RecordCodec<R> c = [] {
        core::codec::RecordCodec<R> r("QuvixGroupSyncResult");
        r.custom("catalog", Presence::Required, nullptr,
                 [](const R& v) -> std::optional<Json> { return group_list_json(v.catalog); })
            .custom("groups", Presence::Required, nullptr,
                    [](const R& v) -> std::optional<Json> {
                        Json items = Json::array();
                        for (const auto& i : v.groups) items.push_back(sync_item_codec().write(i));
                        return items;
                    })
            .required("createdKeyCount", &R::created_key_count)
            .required("importedCount", &R::imported_count)
            .required("failedCount", &R::failed_count);
        return r;
    }();
    return c;
}

QuvixGroupSyncItem sync_entry(const console::QuvixGroup& group, std::string_view client, bool key_created,
                              const std::optional<std::string>& error) {
    return QuvixGroupSyncItem{group,
                              quvix_group_provider_id(client, group.id),
                              format_label_with_multiplier(group),
                              key_created,
                              !error.has_value(),
                              error};
}

std::optional<CodexAutoPreference> read_codex_auto_preference(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    auto read = core::codec::codex_auto_preference_codec().read(value);
    if (!read) return std::nullopt;
    return *read;
}

std::optional<std::string> current_id_of(const app::AppState& state, AppType app) {
    auto id = provider::current_provider_id_for_app(state, app);
    if (!id || id->empty()) return std::nullopt;
    return *id;
}

// Rows of a group the service renumbered (same name, new id) copied to the new id; the
// current mark follows the copy.
Result<void> rekey_renumbered_rows(const app::AppState& state, AppType app, std::string_view client,
                                   const std::vector<console::QuvixGroup>& usable,
                                   const std::optional<std::string>& current) {
    auto& db = *TRY(app::require_database(state));
    const std::string key(app_type_as_str(app));
    auto rows = dao::query_providers_of_app(db, key);
    if (!rows) return std::unexpected(shown(rows.error()));
    for (const auto& [id, row] : *rows) {
        if (!is_quvix_group_provider(row) || !row.meta->quvixGroupName) continue;
        const console::QuvixGroup* group = nullptr;
        for (const auto& g : usable)
            if (g.name == *row.meta->quvixGroupName) {
                group = &g;
                break;
            }
        if (!group) continue;
        const std::string new_id = quvix_group_provider_id(client, group->id);
        if (id == new_id || id == quvix_group_client_target_id(key)) continue;
        auto existing = dao::query_provider_by_id(db, new_id, key);
        if (!existing) return std::unexpected(shown(existing.error()));
        if (!*existing) {
            Provider copy = row;
            copy.id = new_id;
            copy.meta->quvixGroupId = group->id;
            if (auto up = dao::upsert_provider_row(db, key, copy, dao::ReplaceEndpoints::No); !up)
                return std::unexpected(shown(up.error()));
        }
        if (current && *current == id) {
            if (auto m = dao::mark_provider_current(db, key, new_id); !m) return std::unexpected(shown(m.error()));
            if (auto s = settings::set_current_provider_id(app, new_id); !s) return std::unexpected(shown(s.error()));
        }
    }
    return {};
}

// The client's current card, unless it is a group card another device's install manages.
std::optional<Provider> current_card_of_this_device(const app::AppState& state, database::DatabaseHandle& db,
                                                    AppType app, const std::string& installation_id) {
    const std::optional<std::string> current_id = current_id_of(state, app);
    if (!current_id) return std::nullopt;
    auto row = dao::query_provider_by_id(db, *current_id, std::string(app_type_as_str(app)));
    if (!row || !*row) return std::nullopt;
    const auto& meta = (*row)->meta;
    if (meta && meta->quvixManagedInstallationId && *meta->quvixManagedInstallationId != installation_id)
        return std::nullopt;
    return **row;
}

// The console's record of the key `key_id` while it is in the Codex Auto group; null otherwise.
const Json* codex_auto_key_record(const std::vector<Json>& keys, const std::string& key_id) {
    for (const auto& record : keys)
        if (record.is_object() && record.contains("id") && console::console_id_text(record["id"]) == key_id &&
            record.value("group", Json()) == Json(kCodexAutoGroupName))
            return &record;
    return nullptr;
}

// For a client that takes the group records: the card of the group the console holds the key in
// is applied to the client.
Result<void> apply_key_group_to_client(const console::StoredQuvixSession& session, const app::AppState& state,
                                       database::DatabaseHandle& db, const std::vector<console::QuvixGroup>& catalog,
                                       AppType app, const std::string& client, const std::string& key_id) {
    const Json reply = TRY(console::send_quvix_console_request(session, fmt::format("/api/token/{}", key_id)));
    const Json* record = console::console_response_items(reply, key_id);
    if (!record) return std::unexpected(AppError::message("Quvix 未返回该访问凭证详情"));
    const console::QuvixGroup* bound = nullptr;
    if (record->contains("group") && (*record)["group"].is_string())
        for (const auto& g : catalog)
            if (g.name == (*record)["group"].get<std::string>() && is_quvix_group_supported_for_client(g, client)) {
                bound = &g;
                break;
            }
    if (!bound) return std::unexpected(AppError::message("Quvix 访问凭证的当前分组不可用于该应用"));
    auto row =
        dao::query_provider_by_id(db, quvix_group_provider_id(client, bound->id), std::string(app_type_as_str(app)));
    if (!row) return std::unexpected(shown(row.error()));
    if (*row) TRY(apply_quvix_group_provider_to_client(state, app, std::move(**row)));
    return {};
}

// Deletes this device's group cards of the client that no usable group stands for any more
// (never the current one).
Result<void> drop_stale_group_cards(database::DatabaseHandle& db, AppType app, const std::set<std::string>& expected,
                                    const std::optional<std::string>& current_id, const std::string& installation_id) {
    const std::string key(app_type_as_str(app));
    auto rows = dao::query_providers_of_app(db, key);
    if (!rows) return std::unexpected(shown(rows.error()));
    for (const auto& [id, row] : *rows)
        if (is_stale_quvix_group_provider(row, expected, current_id, installation_id))
            if (auto d = dao::delete_provider_row(db, key, id); !d) return std::unexpected(shown(d.error()));
    return {};
}

} // namespace

Result<Json> run_quvix_group_sync(const console::StoredQuvixSession& session, const app::AppState& state,
                                  const std::vector<std::string>& apps, bool refresh_models) {
    const auto catalog = TRY(console::fetch_quvix_groups_with_pricing(session));
    std::vector<Json> keys = TRY(console::list_quvix_console_keys(session));
    QuvixDeviceState device = TRY(load_quvix_device_state());
    auto& db = *TRY(app::require_database(state));

    std::vector<QuvixGroupSyncItem> entries;
    std::size_t created_keys = 0, imported = 0, failed = 0;
    for (const std::string& client : apps) {
        std::vector<console::QuvixGroup> usable;
        for (const auto& g : catalog)
            if (is_quvix_group_supported_for_client(g, client)) usable.push_back(g);
        std::set<std::string> expected;
        for (const auto& g : usable) expected.insert(quvix_group_provider_id(client, g.id));
        auto app = parse_app_type(client);
        if (!app) return std::unexpected(shown(app.error()));

        TRY_VOID(rekey_renumbered_rows(state, *app, client, usable, current_id_of(state, *app)));

        const std::optional<Provider> current = current_card_of_this_device(state, db, *app, device.installationId);
        const console::QuvixGroup* chosen = find_group_provider_entry(usable, current ? &*current : nullptr);
        if (!chosen) continue;

        auto device_key = ensure_quvix_device_key(session, client, *chosen, usable, device, keys);
        if (!device_key) {
            for (const auto& g : usable) {
                entries.push_back(sync_entry(g, client, false, device_key.error().display()));
                ++failed;
            }
            continue;
        }
        if (device_key->created) ++created_keys;
        auto key_value = console::reveal_quvix_console_key_value(session, device_key->keyId);
        const std::string key_name = quvix_device_key_name(device.installationId, client);

        bool all_imported = true;
        for (const auto& group : usable) {
            std::optional<std::string> error;
            if (!key_value) {
                error = key_value.error().display();
            } else if (auto built = build_quvix_group_provider(client, *key_value, group); !built) {
                error = built.error().display();
            } else {
                Provider p = std::move(*built);
                apply_quvix_group_to_provider(p, device_key->keyId, device.installationId, client);
                p.meta->quvixManagedKeyName = key_name;
                if (group.name == kCodexAutoGroupName)
                    if (const Json* record = codex_auto_key_record(keys, device_key->keyId))
                        p.meta->codexAutoPreference =
                            read_codex_auto_preference(record->value("codex_auto_preference", Json()));
                QuvixModelSync sync{refresh_models, client, *key_value, group};
                if (auto stored = store_quvix_group_provider(state, client, std::move(p), sync); !stored)
                    error = stored.error().display();
            }
            entries.push_back(sync_entry(group, client, device_key->created, error));
            if (error) {
                ++failed;
                all_imported = false;
            } else {
                ++imported;
            }
        }
        if (!all_imported) continue;

        const clients::QuvixGroupTarget* target = clients::client_module(*app).quvix_group_target();
        if (target && target->takes_quvix_group_records())
            TRY_VOID(apply_key_group_to_client(session, state, db, catalog, *app, client, device_key->keyId));

        const std::optional<std::string> current_after =
            current ? std::optional<std::string>(current->id) : std::nullopt;
        TRY_VOID(drop_stale_group_cards(db, *app, expected, current_after, device.installationId));
    }

    QuvixGroupSyncResult result;
    result.catalog = catalog;
    result.groups = std::move(entries);
    result.created_key_count = created_keys;
    result.imported_count = imported;
    result.failed_count = failed;
    return sync_result_codec().write(result);
}

Result<Json> sync_quvix_account_groups(const app::AppState& state, std::string_view app_id, bool refresh_models) {
    const std::string normalized = core::text::ascii_lower(core::text::trim_white_space(app_id));
    std::vector<std::string> apps;
    if (normalized == "all") {
        // A client this platform lacks (Claude Desktop on Linux) is left out: its write could
        // only fail, and it would end the run for the clients after it.
        for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::QuvixGroupApps))
            if (const auto* target = module->quvix_group_target(); target && target->quvix_group_available())
                apps.emplace_back(module->key());
    } else {
        auto app = parse_app_type(normalized);
        if (!app) return std::unexpected(shown(app.error()));
        if (is_hidden_quvix_group_client(*app)) return std::unexpected(AppError::message(kHiddenClientText));
        apps.push_back(normalized);
    }

    std::lock_guard operation(quvix_group_operation_lock());
    const auto session = TRY(console::load_required_quvix_session());
    std::lock_guard results_lock(sync_results_mutex());
    const auto now = quvix_group_hooks().now();
    std::erase_if(sync_results(), [&](const auto& entry) {
        const auto life = entry.second.outcome ? std::chrono::seconds(30) : std::chrono::seconds(60);
        return now - entry.second.at >= life;
    });
    const std::string key = fmt::format("{}:{}:{}:{}", console::quvix_console_base_url(), session.access_token,
                                        normalized, refresh_models ? "true" : "false");
    if (auto it = sync_results().find(key); it != sync_results().end()) return it->second.outcome;
    auto outcome = run_quvix_group_sync(session, state, apps, refresh_models);
    // The entry's life starts when its outcome is known, not when the sync began.
    sync_results()[key] = SyncOutcome{quvix_group_hooks().now(), outcome};
    return outcome;
}

} // namespace quvix::services::quvix_groups
