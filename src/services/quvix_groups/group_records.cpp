/*
 * Merges fresh group providers into the records a client already holds, saves them, and tells
 * which stored records belong to this device. Storing looks up the row by id, merges into it,
 * refreshes the models if asked, and then saves. Clients that take group records are written
 * straight to the database, while the others go through the checked provider update unless nothing
 * changed. The current group is kept in two places, the local settings and the database flag, and
 * a failure on the second brings the first back.
 */
#include "services/quvix_groups/group_records.h"

#include <fmt/format.h>

#include "clients/client_orders.h"
#include "clients/predicates.h"
#include "clients/registry.h"
#include "database/dao/providers.h"
#include "services/provider/update.h"
#include "services/quvix_groups/group_provider.h"
#include "services/quvix_groups/group_settings.h"
#include "settings/accessors.h"

namespace quvix::services::quvix_groups {

namespace dao = database::dao;

namespace {

// A client without a group target answers false and so follows the path of the projected clients.
bool takes_group_records(AppType app) {
    const auto* target = clients::client_module(app).quvix_group_target();
    return target && target->takes_quvix_group_records();
}

// The metadata keys the group owns: always the fresh values, absent ones clearing.
void take_group_meta(ProviderMeta& into, const ProviderMeta& fresh) {
    // Fields outside this list, such as liveConfigManaged and apiFormat, stay as stored unless the
    // calling merge handles them itself.
    into.costMultiplier = fresh.costMultiplier;
    into.providerType = fresh.providerType;
    into.quvixGroupId = fresh.quvixGroupId;
    into.quvixGroupName = fresh.quvixGroupName;
    into.quvixPlatform = fresh.quvixPlatform;
    // A fresh record not yet tied to a key clears the stored tie here, so the tie must be made
    // before merging.
    into.quvixManagedKeyId = fresh.quvixManagedKeyId;
    into.quvixManagedInstallationId = fresh.quvixManagedInstallationId;
    into.quvixManagedKeyName = fresh.quvixManagedKeyName;
}

// Encoding both sides lets two providers be compared by their written form, without a
// field-by-field list to maintain.
Json serialized(const Provider& p) { return core::codec::provider_codec().write(p); }

} // namespace

// Lays the fresh settings over the stored ones. "env" and "options" merge one level deep, other
// keys are replaced whole, and stored keys the fresh side lacks remain. Stored env {A:1, B:2} with
// models {x, y}, under fresh env {B:3} with models {z}, gives env {A:1, B:3} and models {z}.
Provider merge_quvix_group_provider_record(Provider fresh, const Provider* stored) {
    if (!stored) return fresh;
    // If either side is not an object there are no keys to merge by, and the fresh settings stand
    // as they are.
    if (stored->settingsConfig.is_object() && fresh.settingsConfig.is_object()) {
        Json merged = stored->settingsConfig;
        for (const auto& [key, value] : fresh.settingsConfig.items()) {
            if ((key == "env" || key == "options") && value.is_object() && merged.contains(key) &&
                merged[key].is_object()) {
                for (const auto& [k, v] : value.items()) merged[key][k] = v;
            } else {
                merged[key] = value;
            }
        }
        fresh.settingsConfig = std::move(merged);
    }
    // Creation time and position belong to the row, so an update does not move it in the list.
    fresh.createdAt = stored->createdAt;
    fresh.sortIndex = stored->sortIndex;
    // Here the stored metadata is the base and the group's own keys are written over it, so
    // unrelated metadata survives the update.
    ProviderMeta meta = stored->meta.value_or(ProviderMeta{});
    const ProviderMeta fresh_meta = fresh.meta.value_or(ProviderMeta{});
    take_group_meta(meta, fresh_meta);
    // These three fields move together or not at all, so a mode is not left paired with the format
    // and routes of another write.
    if (fresh_meta.claudeDesktopMode) {
        meta.claudeDesktopMode = fresh_meta.claudeDesktopMode;
        meta.apiFormat = fresh_meta.apiFormat;
        meta.claudeDesktopModelRoutes = fresh_meta.claudeDesktopModelRoutes;
    }
    fresh.meta = std::move(meta);
    return fresh;
}

// Projected clients need a merge of settings that knows the client's format and can fail. On this
// path the icon, its colour and the failover membership also stay with the stored row, whereas the
// record merge takes them from the fresh one.
Result<Provider> merge_quvix_group_provider(AppType app, const Provider& stored, const Provider& fresh) {
    if (takes_group_records(app)) return merge_quvix_group_provider_record(fresh, &stored);
    Json settings = stored.settingsConfig;
    TRY_VOID(merge_quvix_group_settings(app, settings, fresh.settingsConfig));
    Provider merged = fresh;
    merged.settingsConfig = std::move(settings);
    merged.createdAt = stored.createdAt;
    merged.sortIndex = stored.sortIndex;
    merged.icon = stored.icon;
    merged.iconColor = stored.iconColor;
    merged.inFailoverQueue = stored.inFailoverQueue;
    // With metadata on both sides the stored set is the base; with stored metadata alone it is
    // kept whole, including its group fields. Otherwise the value already copied from the fresh
    // record stands.
    if (stored.meta && fresh.meta) {
        ProviderMeta meta = *stored.meta;
        take_group_meta(meta, *fresh.meta);
        // The two fields follow opposite rules: a fresh preference replaces the stored one, while
        // a stored liveConfigManaged, even false, is kept and the fresh value just fills a gap.
        if (fresh.meta->codexAutoPreference) meta.codexAutoPreference = fresh.meta->codexAutoPreference;
        if (!meta.liveConfigManaged) meta.liveConfigManaged = fresh.meta->liveConfigManaged;
        merged.meta = std::move(meta);
    } else if (stored.meta) {
        merged.meta = stored.meta;
    }
    return merged;
}

// The provider type alone decides, not the id or name. A true answer also proves that meta is set,
// and the two tests below dereference it on that ground.
bool is_quvix_group_provider(const Provider& provider) {
    return provider.meta &&
           provider.meta->providerType == std::optional<std::string>(std::string(kQuvixGroupProviderType));
}

bool is_quvix_group_provider_bound_to_key(const Provider& provider, AppType app, std::string_view key_id,
                                          std::string_view installation_id, std::string_view key) {
    if (!is_quvix_group_provider(provider)) return false;
    // The key in the settings is compared besides the recorded ids, so a record whose key was
    // changed by hand no longer counts as bound.
    if (clients::extract_provider_endpoint_and_key(provider, app).second != key) return false;
    return provider.meta->quvixManagedKeyId && *provider.meta->quvixManagedKeyId == key_id &&
           provider.meta->quvixManagedInstallationId && *provider.meta->quvixManagedInstallationId == installation_id;
}

// Stale means made by this installation, not current and not in `keep`. A record with another
// installation's id, or with none, is not stale, so a cleanup on this device leaves it alone.
bool is_stale_quvix_group_provider(const Provider& provider, const std::set<std::string>& keep,
                                   const std::optional<std::string>& current_id, std::string_view installation_id) {
    if (!is_quvix_group_provider(provider)) return false;
    // The fixed entry of a client that takes group records ("quvix-<client>") is never stale;
    // the id must name one of those clients by its own key, not an alias.
    for (AppType app : clients::client_order(clients::ClientOrder::QuvixGroupOwnRecords))
        if (provider.id == quvix_group_client_target_id(app_type_as_str(app))) return false;
    if (current_id && provider.id == *current_id) return false;
    if (keep.contains(provider.id)) return false;
    return provider.meta->quvixManagedInstallationId && *provider.meta->quvixManagedInstallationId == installation_id;
}

Result<bool> is_stored_provider_unchanged(const app::AppState& state, AppType app, const Provider& provider) {
    auto& db = *TRY(app::require_database(state));
    auto stored = dao::query_provider_by_id(db, provider.id, app_type_as_str(app));
    // A failed lookup is treated like a missing row: the answer is "changed", and the caller goes
    // on to its write, which reports its own error.
    if (!stored || !*stored) return false;
    return serialized(**stored) == serialized(provider);
}

Result<void> store_quvix_group_provider(const app::AppState& state, std::string_view client, Provider provider,
                                        const QuvixModelSync& sync) {
    auto app = parse_app_type(client);
    if (!app) return std::unexpected(AppError::message(format_app_error(app.error())));
    auto& db = *TRY(app::require_database(state));
    const std::string key(app_type_as_str(*app));
    auto stored = dao::query_provider_by_id(db, provider.id, key);
    if (!stored) return std::unexpected(AppError::message(format_app_error(stored.error())));
    if (*stored) provider = TRY(merge_quvix_group_provider(*app, **stored, provider));
    // Follows the merge because the merge can carry over stored models. A second provider is built
    // from the sync's client, key and group, and its settings supply the models for the merged
    // record.
    if (sync.refresh_models) {
        const Provider fresh = TRY(build_quvix_group_provider(sync.client, sync.key, sync.group));
        TRY_VOID(sync_quvix_group_models(*app, provider.settingsConfig, fresh.settingsConfig));
    }
    if (takes_group_records(*app)) {
        if (auto up = dao::upsert_provider_row(db, key, provider, dao::ReplaceEndpoints::No); !up)
            return std::unexpected(AppError::message(format_app_error(up.error())));
        return {};
    }
    // Compared after merge and refresh, so syncing an unchanged group again skips the update.
    if (TRY(is_stored_provider_unchanged(state, *app, provider))) return {};
    if (auto up = provider::update_provider_checked(state, *app, std::nullopt, std::move(provider)); !up)
        return std::unexpected(AppError::message(format_app_error(up.error())));
    return {};
}

// Lookup and merge go by the parsed client, but the row is saved under row_client, which may
// differ. There is no model refresh and no comparison here, and the save goes straight to the
// database for both sorts of client.
Result<void> store_switched_quvix_group_provider(const app::AppState& state, std::string_view client, Provider provider,
                                                 std::string_view row_client) {
    auto app = parse_app_type(client);
    if (!app) return std::unexpected(AppError::message(format_app_error(app.error())));
    auto& db = *TRY(app::require_database(state));
    auto stored = dao::query_provider_by_id(db, provider.id, app_type_as_str(*app));
    if (!stored) return std::unexpected(AppError::message(format_app_error(stored.error())));
    if (*stored) provider = TRY(merge_quvix_group_provider(*app, **stored, provider));
    if (auto up = dao::upsert_provider_row(db, row_client, provider, dao::ReplaceEndpoints::No); !up)
        return std::unexpected(AppError::message(format_app_error(up.error())));
    return {};
}

Result<void> update_local_current_quvix_group(const app::AppState& state, AppType app, std::string_view id) {
    auto& db = *TRY(app::require_database(state));
    const std::string key(app_type_as_str(app));
    // Both old values are read before either mark changes, since the way back needs them.
    const std::optional<std::string> remembered = settings::get_current_provider_id(app);
    auto db_current = dao::query_current_provider_id(db, key);
    if (!db_current) return std::unexpected(AppError::message(format_app_error(db_current.error())));
    // If this fails, the database flag has not been touched yet, so no undo is tried.
    if (auto set = settings::set_current_provider_id(app, std::string(id)); !set)
        return std::unexpected(
            AppError::message(fmt::format("更新本地当前分组失败: {}", format_app_error(set.error()))));
    auto marked = dao::mark_provider_current(db, key, id);
    if (marked) return {};
    const std::string e1 = format_app_error(marked.error());
    if (auto back = settings::set_current_provider_id(app, remembered); !back)
        return std::unexpected(AppError::message(
            fmt::format("更新当前分组失败: {}; 恢复本地选择失败: {}", e1, format_app_error(back.error()))));
    // The flag is written back although marking failed, because a failure does not prove it
    // unchanged. With no earlier current provider it is cleared.
    auto restored =
        *db_current ? dao::mark_provider_current(db, key, **db_current) : dao::clear_current_provider_flag(db, key);
    if (!restored)
        return std::unexpected(AppError::message(
            fmt::format("更新当前分组失败: {}; 恢复数据库选择失败: {}", e1, format_app_error(restored.error()))));
    return std::unexpected(AppError::message(fmt::format("更新当前分组失败: {}", e1)));
}

// Gives what is left of a three-second wait after the last switch. Switched at 10 s and asked at
// 11 s, the answer is 2 s; from 13 s on, or with no earlier switch, it is zero.
std::chrono::steady_clock::duration
quvix_switch_cooldown_remaining(std::optional<std::chrono::steady_clock::time_point> previous,
                                std::chrono::steady_clock::time_point now) {
    if (!previous) return std::chrono::steady_clock::duration::zero();
    // Within three seconds of the clock's largest value the addition below would overflow, so no
    // wait is reported.
    if (*previous > std::chrono::steady_clock::time_point::max() - std::chrono::seconds(3))
        return std::chrono::steady_clock::duration::zero();
    const auto ready = *previous + std::chrono::seconds(3);
    return ready > now ? ready - now : std::chrono::steady_clock::duration::zero();
}

} // namespace quvix::services::quvix_groups
