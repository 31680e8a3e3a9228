#include "services/quvix_deploy/managed_key.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "clients/registry.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/universal_store.h"
#include "core/text/unicode.h"
#include "database/backup.h"
#include "database/dao/custom_icons.h"
#include "database/dao/providers.h"
#include "live/mode/client_config_lock.h"
#include "services/provider/live_providers.h"
#include "services/provider/universal.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/group_clients.h"
#include "services/quvix_console/key_writes.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_groups/default_models.h"
#include "services/quvix_groups/group_provider.h"
#include "services/quvix_groups/operation_lock.h"
#include "settings/accessors.h"

// The deployment's answers, written by the record codec: every optional key is written, null
// when it has no value, as the page reads them.
namespace quvix::core::codec {
namespace {
using services::quvix_deploy::QuvixAppReadiness;
using services::quvix_deploy::QuvixDeploymentAction;
using services::quvix_deploy::QuvixDeploymentReadiness;
using services::quvix_deploy::QuvixDeploymentResult;

const RecordCodec<QuvixAppReadiness>& app_readiness_codec() {
    static const RecordCodec<QuvixAppReadiness> codec = [] {
        using R = QuvixAppReadiness;
        RecordCodec<R> c("QuvixAppReadiness");
        c.required("appId", &R::appId)
            .custom("state", Presence::Required, nullptr,
                    [](const R& r) -> std::optional<Json> {
                        return Json(std::string(services::quvix_deploy::quvix_readiness_state_name(r.state)));
                    })
            .required("configured", &R::configured)
            .required("expectedProviderId", &R::expectedProviderId)
            .optional("currentProviderId", &R::currentProviderId)
            .optional("issue", &R::issue)
            .required("repairable", &R::repairable);
        return c;
    }();
    return codec;
}

const RecordCodec<QuvixDeploymentAction>& deployment_action_codec() {
    static const RecordCodec<QuvixDeploymentAction> codec = [] {
        using R = QuvixDeploymentAction;
        RecordCodec<R> c("QuvixDeploymentAction");
        c.required("appId", &R::appId)
            .required("success", &R::success)
            .required("code", &R::code)
            .optional("message", &R::message);
        return c;
    }();
    return codec;
}
} // namespace

template <> struct Codec<QuvixAppReadiness> {
    static ReadResult<QuvixAppReadiness> read(const Json& v) { return app_readiness_codec().read(v); }
    static Json write(const QuvixAppReadiness& r) { return app_readiness_codec().write(r); }
};
template <> struct Codec<QuvixDeploymentAction> {
    static ReadResult<QuvixDeploymentAction> read(const Json& v) { return deployment_action_codec().read(v); }
    static Json write(const QuvixDeploymentAction& r) { return deployment_action_codec().write(r); }
};

namespace {
const RecordCodec<QuvixDeploymentReadiness>& deployment_readiness_codec() {
    static const RecordCodec<QuvixDeploymentReadiness> codec = [] {
        using R = QuvixDeploymentReadiness;
        RecordCodec<R> c("QuvixDeploymentReadiness");
        c.required("providerConfigured", &R::providerConfigured)
            .optional("selectedGroup", &R::selectedGroup)
            .required("apps", &R::apps);
        return c;
    }();
    return codec;
}
} // namespace

template <> struct Codec<QuvixDeploymentReadiness> {
    static ReadResult<QuvixDeploymentReadiness> read(const Json& v) { return deployment_readiness_codec().read(v); }
    static Json write(const QuvixDeploymentReadiness& r) { return deployment_readiness_codec().write(r); }
};

namespace {
const RecordCodec<QuvixDeploymentResult>& deployment_result_codec() {
    static const RecordCodec<QuvixDeploymentResult> codec = [] {
        using R = QuvixDeploymentResult;
        RecordCodec<R> c("QuvixDeploymentResult");
        c.required("success", &R::success)
            .optional("backupFilename", &R::backupFilename)
            .required("actions", &R::actions)
            .required("readiness", &R::readiness);
        return c;
    }();
    return codec;
}
} // namespace

template <> struct Codec<QuvixDeploymentResult> {
    static ReadResult<QuvixDeploymentResult> read(const Json& v) { return deployment_result_codec().read(v); }
    static Json write(const QuvixDeploymentResult& r) { return deployment_result_codec().write(r); }
};
} // namespace quvix::core::codec

namespace quvix::services::quvix_deploy {

namespace {

namespace dao = database::dao;
namespace console = quvix_console;

constexpr std::string_view kTollgateName = "Quvix AI";

std::string shown_text(const AppError& e) { return e.display(); }
AppError plain(std::string text) { return AppError::message(std::move(text)); }

const clients::ProviderLive* universal_live_of(std::string_view app_key) {
    auto app = parse_app_type(app_key);
    if (!app) return nullptr;
    const clients::ProviderLive* live = clients::client_module(*app).provider_live();
    return live && live->policy().takes_universal_providers ? live : nullptr;
}

std::string trimmed_url(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    return url;
}

// Whether the client's own files still send its requests where the generated provider says,
// with its key: a file edited by hand, deleted or moved to another endpoint is not.
bool live_matches_provider(const clients::ProviderLive& live, const Provider& expected) {
    auto settings = live.read_live_settings();
    if (!settings) return false;
    auto [want_url, want_key] = live.endpoint_and_key(expected.settingsConfig);
    auto [have_url, have_key] = live.endpoint_and_key(*settings);
    return trimmed_url(want_url) == trimmed_url(have_url) && want_key == have_key;
}

// The group operations' lock, held for the whole deployment: the endpoint switch and the group
// features rewrite the same rows and files. Each client's own lock is taken by its switch.
std::unique_lock<std::mutex> lock_deployment() { return std::unique_lock(quvix_groups::quvix_group_operation_lock()); }

Result<std::optional<std::string>> create_deployment_snapshot(database::DatabaseHandle& db) {
    auto backup = database::create_db_safety_backup(db);
    if (!backup) return plain(fmt::format("创建部署快照失败: {}", shown_text(backup.error())));
    if (!*backup) return std::optional<std::string>();
    return std::optional<std::string>(core::text::path_to_utf8((*backup)->filename()));
}

// Every app in order. A client that cannot be written (its last write unfinished included) is
// reported in its action and the next one goes on: each client's own write is whole (the live
// engine), and an earlier client keeps its deployment, which readiness and repair then show and
// mend.
Result<QuvixDeploymentResult> deploy_quvix_tollgate_to_apps(const app::AppState& state,
                                                            const std::vector<std::string>& apps,
                                                            std::optional<std::string> backup) {
    QuvixDeploymentResult result;
    result.backupFilename = std::move(backup);
    result.success = true;
    for (const auto& key : apps) {
        const AppType app = TRY(parse_app_type(key));
        auto synced = [&]() -> Result<void> {
            const auto guard = TRY(clients::shared::settle_client_config_for_app(state, app));
            return provider::sync_universal_provider_to_app_locked(state, kQuvixTollgateId, app);
        }();
        if (!synced) {
            result.success = false;
            result.actions.push_back({key, false, "syncFailed", shown_text(synced.error())});
            continue;
        }
        result.actions.push_back({key, true, "providerSynced", std::nullopt});
    }
    result.readiness = TRY(compute_quvix_deployment_readiness(state));
    return result;
}

Result<std::optional<UniversalProvider>> lookup_tollgate(database::DatabaseHandle& db) {
    auto found = clients::shared::find_universal_provider(db, kQuvixTollgateId);
    if (!found) return plain(shown_text(found.error()));
    return std::move(*found);
}

// ---- the console key of the deployment ------------------------------------------------------

// The group id of a key record: `group_id` (or `groupId` when `group_id` is absent), else the
// `id` of a `group` object.
std::optional<std::int64_t> deployed_key_group_id(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const char* id_member = record.contains("group_id") ? "group_id" : "groupId";
    if (auto it = record.find(id_member); it != record.end())
        if (auto id = console::json_value_as_i64(*it)) return id;
    if (auto group = record.find("group"); group != record.end() && group->is_object())
        if (auto id = group->find("id"); id != group->end()) return console::json_value_as_i64(*id);
    return std::nullopt;
}

} // namespace

// ---- readiness -----------------------------------------------------------------------------------

std::string_view quvix_readiness_state_name(QuvixReadinessState state) {
    switch (state) {
    case QuvixReadinessState::NotInstalled:
        return "notInstalled";
    case QuvixReadinessState::NotConfigured:
        return "notConfigured";
    case QuvixReadinessState::ReadyToDeploy:
        return "readyToDeploy";
    case QuvixReadinessState::Deploying:
        return "deploying";
    case QuvixReadinessState::Verifying:
        return "verifying";
    case QuvixReadinessState::Ready:
        return "ready";
    case QuvixReadinessState::NeedsRepair:
        return "needsRepair";
    case QuvixReadinessState::Conflict:
        return "conflict";
    }
    return "notConfigured";
}

Json write_quvix_deployment_readiness(const QuvixDeploymentReadiness& readiness) {
    return core::codec::Codec<QuvixDeploymentReadiness>::write(readiness);
}

std::vector<std::string> quvix_deploy_app_keys() {
    std::vector<std::string> keys;
    for (const clients::ClientModule* module : clients::all_client_modules())
        if (const auto* live = module->provider_live(); live && live->policy().takes_universal_providers)
            keys.emplace_back(module->key());
    return keys;
}

bool universal_provider_app_enabled(const UniversalProvider& provider, std::string_view app_key) {
    const clients::ProviderLive* live = universal_live_of(app_key);
    return live && live->universal_enabled(provider.apps);
}

std::string quvix_tollgate_copy_id(std::string_view app_key) {
    return universal_generated_provider_id(app_key, kQuvixTollgateId);
}

Result<QuvixDeploymentReadiness> compute_quvix_deployment_readiness(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    const std::optional<UniversalProvider> provider = TRY(lookup_tollgate(db));
    QuvixDeploymentReadiness out;
    if (provider) {
        out.providerConfigured = !core::text::trim_white_space(provider->apiKey).empty() && provider->group.has_value();
        out.selectedGroup = provider->group;
    }
    for (const auto& key : quvix_deploy_app_keys()) {
        const AppType app = TRY(parse_app_type(key));
        auto providers = provider::collect_live_provider_ids(state, app);
        if (!providers) return plain(shown_text(providers.error()));
        auto current_text = provider::current_provider_id_for_app(state, app);
        if (!current_text) return plain(shown_text(current_text.error()));
        const std::optional<std::string> current =
            current_text->empty() ? std::nullopt : std::optional<std::string>(std::move(*current_text));

        QuvixAppReadiness entry;
        entry.appId = key;
        entry.expectedProviderId = quvix_tollgate_copy_id(key);
        entry.currentProviderId = current;
        entry.configured = out.providerConfigured && universal_provider_app_enabled(*provider, key);
        auto find = [&](const std::string& id) {
            return std::find_if(providers->begin(), providers->end(), [&](const auto& e) { return e.first == id; });
        };
        const auto expected = find(entry.expectedProviderId);
        auto set = [&](QuvixReadinessState s, std::optional<std::string> issue, bool repairable) {
            entry.state = s;
            entry.issue = std::move(issue);
            entry.repairable = repairable;
        };
        if (!entry.configured) {
            set(QuvixReadinessState::NotConfigured, "providerNotConfigured", false);
        } else if (expected == providers->end()) {
            set(QuvixReadinessState::NeedsRepair, "generatedProviderMissing", true);
        } else if (!current) {
            set(QuvixReadinessState::ReadyToDeploy, "providerNotSelected", true);
        } else if (*current == entry.expectedProviderId) {
            // Selected: ready while the client's own files still carry the provider's endpoint
            // and key, else a repair writes them again.
            if (live_matches_provider(clients::provider_live_of(app), expected->second))
                set(QuvixReadinessState::Ready, std::nullopt, true);
            else
                set(QuvixReadinessState::NeedsRepair, "liveConfigMismatch", true);
        } else if (find(*current) != providers->end()) {
            set(QuvixReadinessState::Conflict, "anotherProviderSelected", true);
        } else {
            set(QuvixReadinessState::NeedsRepair, "currentProviderMissing", true);
        }
        out.apps.push_back(std::move(entry));
    }
    return out;
}

// ---- deployment ------------------------------------------------------------------------------

core::codec::ReadResult<QuvixDeploymentRequest> read_quvix_deployment_request(const Json& value) {
    static const core::codec::RecordCodec<QuvixDeploymentRequest> codec = [] {
        using R = QuvixDeploymentRequest;
        core::codec::RecordCodec<R> c("QuvixDeploymentRequest");
        c.required("apiKey", &R::apiKey)
            .custom(
                "group", core::codec::Presence::Required,
                [](R& r, const Json& v) -> std::optional<core::codec::ReadError> {
                    auto group = console::quvix_group_from_json(v);
                    if (!group) return std::move(group).error();
                    r.group = std::move(*group);
                    return std::nullopt;
                },
                [](const R& r) -> std::optional<Json> { return console::quvix_group_to_json(r.group); })
            .required("apps", &R::apps);
        return c;
    }();
    return codec.read(value);
}

Json write_quvix_deployment_result(const QuvixDeploymentResult& result) {
    return core::codec::Codec<QuvixDeploymentResult>::write(result);
}

Result<std::vector<std::string>> normalize_deploy_apps(const std::vector<std::string>& requested) {
    const std::set<std::string> wanted(requested.begin(), requested.end());
    std::vector<std::string> apps;
    for (const auto& key : quvix_deploy_app_keys())
        if (wanted.contains(key)) apps.push_back(key);
    if (apps.empty()) return plain("请至少选择一个支持一键部署的应用");
    if (apps.size() != wanted.size()) return plain("部署请求包含不支持的应用");
    return apps;
}

Result<QuvixDeploymentResult> build_quvix_tollgate_provider(const app::AppState& state, std::string_view api_key,
                                                            const QuvixGroup& group,
                                                            const std::vector<std::string>& requested) {
    const std::string key(core::text::trim_white_space(api_key));
    if (key.empty()) return plain("API Key 不能为空");
    const auto apps = TRY(normalize_deploy_apps(requested));
    auto clients = console::list_quvix_group_clients(group);
    if (!clients) return plain(shown_text(clients.error()));
    for (const auto& app : apps)
        if (std::find(clients->begin(), clients->end(), app) == clients->end())
            return plain(fmt::format("分组 {} 仅支持部署到 {}，请调整目标应用", group.name, fmt::join(*clients, "、")));

    auto& db = *TRY(app::require_database(state));
    const auto operation = lock_deployment();
    auto backup = TRY(create_deployment_snapshot(db));

    std::optional<UniversalProvider> stored = TRY(lookup_tollgate(db));
    UniversalProvider provider = stored
                                     ? std::move(*stored)
                                     : new_universal_provider(std::string(kQuvixTollgateId), std::string(kTollgateName),
                                                              std::string(kQuvixTollgateProviderType), "", "");
    UniversalProviderApps flags;
    for (const auto& app : apps)
        if (const clients::ProviderLive* live = universal_live_of(app)) live->enable_universal(flags);
    provider.apiKey = key;
    provider.models = quvix_groups::default_models_for_quvix_group(group, flags);
    provider.group = console::quvix_group_to_json(group);
    provider.apps = flags;
    if (auto saved = provider::save_universal_provider(state, provider); !saved) {
        // The save is one write: nothing of it to undo when it fails.
        return plain(shown_text(saved.error()));
    }
    return deploy_quvix_tollgate_to_apps(state, apps, std::move(backup));
}

Result<QuvixDeploymentResult> repair_quvix_tollgate_deployment(const app::AppState& state,
                                                               const std::vector<std::string>& requested) {
    const auto apps = TRY(normalize_deploy_apps(requested));
    auto& db = *TRY(app::require_database(state));
    const std::optional<UniversalProvider> stored = TRY(lookup_tollgate(db));
    if (!stored) return plain("请先连接 Quvix 账号或导入 API Key");
    if (core::text::trim_white_space(stored->apiKey).empty() || !stored->group)
        return plain("Quvix API Key 或分组尚未配置");
    for (const auto& app : apps)
        if (!universal_provider_app_enabled(*stored, app)) return plain(fmt::format("{} 尚未加入当前 Quvix 部署", app));

    const auto operation = lock_deployment();
    auto backup = TRY(create_deployment_snapshot(db));
    return deploy_quvix_tollgate_to_apps(state, apps, std::move(backup));
}

// ---- a key of the signed-in account ----------------------------------------------------------

Result<QuvixDeploymentResult> deploy_quvix_account_key(const app::AppState& state, const std::string& key_id,
                                                       const std::vector<std::string>& apps) {
    // The id goes into the console path as it is: only a decimal id, so that no text of the
    // page can point the request (and the session with it) at another console page.
    if (auto id = console::validate_console_key_id(key_id); !id || *id != key_id) return plain("访问凭证编号无效");
    const auto session = TRY(console::load_required_quvix_session());
    const Json reply = TRY(console::send_quvix_console_request(session, "/api/token/" + key_id));
    std::optional<Json> record;
    for (auto& candidate : console::find_console_key_record(reply)) {
        const auto id = candidate.is_object() && candidate.contains("id") ? console::console_id_text(candidate["id"])
                                                                          : std::optional<std::string>();
        if (id == key_id) {
            record = std::move(candidate);
            break;
        }
    }
    if (!record) return plain("Quvix Key 详情响应缺少目标 Key");
    const std::string value = TRY(console::reveal_quvix_console_key_value(session, key_id));
    const auto group_id = deployed_key_group_id(*record);
    if (!group_id) return plain("该 Key 尚未绑定分组");
    std::optional<QuvixGroup> own;
    if (auto it = record->find("group"); it != record->end()) own = console::parse_quvix_group_entry(*it);

    // The account's list describes the group best; without it the key's own description serves.
    const auto groups = console::fetch_quvix_groups_with_pricing(session).value_or(std::vector<QuvixGroup>{});
    const auto listed = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id == *group_id; });
    std::optional<QuvixGroup> group = listed != groups.end() ? std::optional(*listed) : own;
    if (!group) return plain("无法解析该 Key 绑定的真实分组");
    return build_quvix_tollgate_provider(state, value, *group, apps);
}

Result<std::optional<std::string>> create_quvix_account_key(std::string_view name, std::int64_t group_id,
                                                            std::string_view app_id) {
    const std::string app(core::text::trim_white_space(app_id));
    if (auto parsed = parse_app_type(app); parsed && quvix_groups::is_hidden_quvix_group_client(*parsed))
        return plain(quvix_groups::kHiddenClientText);
    const std::string key_name(core::text::trim_white_space(name));
    if (key_name.empty()) return plain("Key 名称不能为空");
    const auto session = TRY(console::load_required_quvix_session());
    const auto groups = TRY(console::fetch_quvix_groups_with_pricing(session));
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id == group_id; });
    if (group == groups.end()) return plain("所选 Quvix 分组已不可用，请刷新后重试");
    const auto clients = TRY(console::list_quvix_group_clients(*group));
    if (std::find(clients.begin(), clients.end(), app) == clients.end())
        return plain(fmt::format("分组 {} 不支持部署到当前应用", group->name));
    const Json reply = TRY(console::create_quvix_console_key_confirmed(
        session, "/api/token/", console::build_quvix_key_create_body(key_name, *group)));
    for (const auto& candidate : console::find_console_key_record(reply))
        if (candidate.is_object() && candidate.contains("id"))
            if (auto id = console::console_id_text(candidate["id"])) return id;
    return std::optional<std::string>();
}

} // namespace quvix::services::quvix_deploy
