#include "services/quvix_groups/group_switch.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "clients/shared/current_provider.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "services/provider/live_providers.h"
#include "services/provider/live_settings.h"
#include "services/provider/upsert_switch.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/key_writes.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_groups/device_state.h"
#include "services/quvix_groups/group_client_write.h"
#include "services/quvix_groups/group_provider.h"
#include "services/quvix_groups/group_records.h"
#include "services/quvix_groups/group_settings.h"
#include "services/quvix_groups/operation_lock.h"

namespace quvix::services::quvix_groups {

namespace console = quvix_console;
namespace dao = database::dao;

std::mutex& detail::switch_instant_mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::chrono::steady_clock::time_point>& detail::switch_last_instant() {
    static std::optional<std::chrono::steady_clock::time_point> at;
    return at;
}

namespace {

constexpr const char* kSwitchLogTarget = "quvix_lib::commands::quvix_account";
constexpr const char* kCodexAutoSwitchGroup = "Codex Auto";

using detail::switch_instant_mutex;
using detail::switch_last_instant;

AppError switch_text(std::string text) { return AppError::message(std::move(text)); }
AppError shown_error(const AppError& e) { return AppError::message(format_app_error(e)); }

// Waits until three seconds have passed since the previous switch passed this point.
void wait_switch_spacing() {
    const auto hooks = quvix_group_hooks();
    std::chrono::steady_clock::duration wait;
    {
        std::lock_guard lock(switch_instant_mutex());
        wait = quvix_switch_cooldown_remaining(switch_last_instant(), hooks.now());
    }
    if (wait > std::chrono::steady_clock::duration::zero()) hooks.sleep(wait);
    const auto now = hooks.now();
    std::lock_guard lock(switch_instant_mutex());
    switch_last_instant() = now;
}

std::optional<CodexAutoPreference> read_preference(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    auto read = core::codec::codex_auto_preference_codec().read(*value);
    if (!read) return std::nullopt;
    return *read;
}

// The key as the console holds it, and the update that puts it back into its group: the group
// an undo must restore.
struct KeyRecord {
    Json record;
    Json restore_body;
};
Result<KeyRecord> read_key_record(const console::StoredQuvixSession& session, const std::string& key_id) {
    const Json reply = TRY(console::send_quvix_console_request(session, fmt::format("/api/token/{}", key_id)));
    const Json* record = console::console_response_items(reply, key_id);
    if (!record) return std::unexpected(switch_text("Quvix 未返回该访问凭证详情"));
    if (!record->contains("group") || !(*record)["group"].is_string())
        return std::unexpected(switch_text("Quvix 未返回原分组，无法安全切换"));
    const std::string previous_group = (*record)["group"].get<std::string>();
    Json restore_body = TRY(console::build_console_key_update_body(*record, key_id, previous_group, std::nullopt));
    return KeyRecord{*record, std::move(restore_body)};
}

// Whether the client's current provider is the group's card of this key and its live settings
// already use the key with a model the group serves: then only the records change.
bool client_already_runs_on_key(AppType app, const Provider& current, const std::string& key_id,
                                const std::string& installation_id, const std::string& key_value,
                                const console::QuvixGroup& selected) {
    if (!is_quvix_group_provider_bound_to_key(current, app, key_id, installation_id, key_value)) return false;
    auto live = provider::read_live_settings(app);
    return live && live_settings_use_key(app, *live, key_value) &&
           is_live_model_in_quvix_group(app, &*live, selected) && is_claude_openai_model_mapped(app, &*live, selected);
}

// Codex Auto's preference: the one asked for, else the card's, else the key's, else economy.
CodexAutoPreference choose_codex_auto_preference(std::optional<CodexAutoPreference> asked, const Provider& provider,
                                                 const Json& record) {
    std::optional<CodexAutoPreference> chosen = asked;
    if (!chosen && provider.meta) chosen = provider.meta->codexAutoPreference;
    if (!chosen)
        chosen = read_preference(record.contains("codex_auto_preference") ? &record["codex_auto_preference"] : nullptr);
    return chosen.value_or(CodexAutoPreference::EconomyQuality);
}

// The local side of a switch whose key moved; true when the client must restart.
// `client` is the name the switch was asked under, `app_key` the client's own key.
Result<bool> switch_client_locally(const app::AppState& state, AppType app, const clients::QuvixGroupTarget& target,
                                   std::string_view client, const std::string& app_key, const Provider& provider,
                                   bool records_only) {
    if (target.takes_quvix_group_records()) return apply_quvix_group_provider_to_client(state, app, provider);
    if (records_only) {
        {
            auto guard = clients::shared::settle_client_config_for_app(state, app);
            if (!guard) return std::unexpected(shown_error(guard.error()));
            TRY_VOID(store_switched_quvix_group_provider(state, client, provider, app_key));
            TRY_VOID(update_local_current_quvix_group(state, app, provider.id));
        }
        // The follow-up takes the client's lock itself (it is not re-entrant).
        if (auto followed = target.follow_quvix_group_records_switch(state); !followed)
            core::log::log_target(kSwitchLogTarget)
                ->warn("刷新 Quvix Codex 模型目录失败: {}", followed.error().display());
        return false;
    }
    if (auto switched = provider::upsert_and_switch_provider(state, app, provider); !switched)
        return std::unexpected(shown_error(switched.error()));
    return true;
}

// After a local failure: the group's card goes back to what was read before the move (or
// away when there was none) and the key back into its group; the message says what failed.
AppError undo_switch(database::DatabaseHandle& db, const console::StoredQuvixSession& session,
                     const std::string& app_key, const std::optional<Provider>& kept_row,
                     const std::string& provider_id, const std::string& key_id, const Json& restore_body,
                     std::string message) {
    auto card = kept_row ? dao::upsert_provider_row(db, app_key, *kept_row, dao::ReplaceEndpoints::No)
                         : dao::delete_provider_row(db, app_key, provider_id);
    auto remote = console::switch_console_key_group(session, key_id, restore_body);
    if (!card) message += fmt::format("; 恢复本地分组卡失败: {}", format_app_error(card.error()));
    if (!remote) message += fmt::format("; 恢复 Quvix 原分组失败: {}", remote.error().display());
    return switch_text(std::move(message));
}

} // namespace

const core::codec::RecordCodec<QuvixGroupSwitchResult>& quvix_group_switch_result_codec() {
    static const core::codec::RecordCodec<QuvixGroupSwitchResult> c = [] {
        core::codec::RecordCodec<QuvixGroupSwitchResult> r("QuvixGroupSwitchResult");
        r.required("appId", &QuvixGroupSwitchResult::appId)
            .required("group", &QuvixGroupSwitchResult::group)
            .required("keyId", &QuvixGroupSwitchResult::keyId)
            .required("providerId", &QuvixGroupSwitchResult::providerId)
            .required("providerName", &QuvixGroupSwitchResult::providerName)
            .required("requiresClientRestart", &QuvixGroupSwitchResult::requiresClientRestart)
            .required("activatedManagedKey", &QuvixGroupSwitchResult::activatedManagedKey);
        return r;
    }();
    return c;
}

Result<QuvixGroupSwitchResult> run_quvix_managed_group_switch(const app::AppState& state, std::string_view app_id,
                                                              std::int64_t group_id,
                                                              std::optional<CodexAutoPreference> preference) {
    const std::string client = core::text::ascii_lower(core::text::trim_white_space(app_id));
    auto app = parse_app_type(client);
    if (!app) return std::unexpected(shown_error(app.error()));
    if (is_hidden_quvix_group_client(*app)) return std::unexpected(switch_text(kHiddenClientText));
    // A client named by an alias passes here and then finds no group that fits that name.
    const clients::QuvixGroupTarget& target = *clients::client_module(*app).quvix_group_target();

    std::lock_guard operation(quvix_group_operation_lock());
    wait_switch_spacing();
    const auto session = TRY([]() -> Result<console::StoredQuvixSession> {
        try {
            return console::load_required_quvix_session();
        } catch (const std::exception& e) {
            return std::unexpected(switch_text(fmt::format("读取 Quvix 会话任务失败: {}", e.what())));
        }
    }());
    auto& db = *TRY(app::require_database(state));
    const std::string key(app_type_as_str(*app));

    const auto catalog = TRY(console::fetch_quvix_groups_with_pricing(session));
    const auto found = std::find_if(catalog.begin(), catalog.end(), [&](const auto& g) { return g.id == group_id; });
    if (found == catalog.end()) return std::unexpected(switch_text("所选 Quvix 分组已不可用，请刷新后重试"));
    const console::QuvixGroup* selected = &*found;
    if (!is_quvix_group_supported_for_client(*selected, client))
        return std::unexpected(switch_text(fmt::format("分组 {} 不支持部署到当前应用", selected->name)));

    QuvixDeviceState device = TRY(load_quvix_device_state());
    const std::string key_name = quvix_device_key_name(device.installationId, client);
    std::vector<Json> keys = TRY(console::list_quvix_console_keys(session));

    std::optional<Provider> current;
    if (auto id = provider::current_provider_id_for_app(state, *app); id && !id->empty())
        if (auto row = dao::query_provider_by_id(db, *id, key); row && *row) current = **row;
    std::vector<console::QuvixGroup> usable;
    for (const auto& g : catalog)
        if (is_quvix_group_supported_for_client(g, client)) usable.push_back(g);
    const console::QuvixGroup* home = find_group_provider_entry(usable, current ? &*current : nullptr);
    const auto device_key =
        TRY(ensure_quvix_device_key(session, client, home ? *home : *selected, usable, device, keys));
    const std::string& key_id = device_key.keyId;

    const KeyRecord key_record = TRY(read_key_record(session, key_id));
    const Json* record = &key_record.record;
    const Json& restore_body = key_record.restore_body;

    const std::string key_value = TRY(console::reveal_quvix_console_key_value(session, key_id));
    const bool records_only =
        current && client_already_runs_on_key(*app, *current, key_id, device.installationId, key_value, *selected);

    Provider fresh = TRY(build_quvix_group_provider(client, key_value, *selected));
    apply_quvix_group_to_provider(fresh, key_id, device.installationId, client);
    const std::string provider_id = fresh.id, provider_name = fresh.name;
    auto stored_row = dao::query_provider_by_id(db, provider_id, key);
    if (!stored_row) return std::unexpected(shown_error(stored_row.error()));
    Provider provider = *stored_row ? TRY(merge_quvix_group_provider(*app, **stored_row, fresh)) : fresh;

    Json body = TRY(console::build_console_key_update_body(*record, key_id, selected->name, key_name));
    body["auto_groups"] = Json::array();
    if (selected->name == kCodexAutoSwitchGroup) {
        const CodexAutoPreference chosen = choose_codex_auto_preference(preference, provider, *record);
        if (!provider.meta) provider.meta = ProviderMeta{};
        provider.meta->codexAutoPreference = chosen;
        body["codex_auto_preference"] = std::string(to_string(chosen));
        body["cross_group_retry"] = true;
    } else {
        body["cross_group_retry"] = false;
    }

    if (auto moved = console::switch_console_key_group(session, key_id, body); !moved) {
        const std::string e = moved.error().display();
        if (auto back = console::switch_console_key_group(session, key_id, restore_body); !back)
            return std::unexpected(
                switch_text(fmt::format("{}; 远端状态不确定，恢复原分组也失败: {}", e, back.error().display())));
        return std::unexpected(switch_text(e));
    }

    // The local side; its failure undoes both sides. The group's own card goes back to what was
    // read before the move (a group client's entry row is put back by its own write).
    const std::optional<Provider> kept_row = *stored_row ? **stored_row : std::optional<Provider>();
    auto local = switch_client_locally(state, *app, target, client, key, provider, records_only);
    if (!local)
        return std::unexpected(
            undo_switch(db, session, key, kept_row, provider_id, key_id, restore_body, local.error().display()));

    core::log::log_target(kSwitchLogTarget)->info("Quvix managed group selected for {}", client);
    return QuvixGroupSwitchResult{.appId = client,
                                  .group = *selected,
                                  .keyId = key_id,
                                  .providerId = provider_id,
                                  .providerName = provider_name,
                                  .requiresClientRestart = *local,
                                  .activatedManagedKey = !records_only};
}

} // namespace quvix::services::quvix_groups
