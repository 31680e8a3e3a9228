#include "clients/shared/quvix_endpoint_rows.h"

#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "core/log/logging.h"
#include "database/dao/custom_icons.h"
#include "database/dao/providers.h"
#include "settings/accessors.h"

namespace quvix::clients::shared {

namespace {

constexpr const char* kQuvixEndpointExtrasKey = "quvixEndpoint";

std::shared_ptr<spdlog::logger> quvix_rows_log() {
    return core::log::log_target("quvix_lib::commands::quvix_endpoint");
}

// The record as the switch wrote it; none for anything else (the journal is a file the user's
// programs can write too).
std::optional<QuvixEndpointRows> read_quvix_endpoint_rows(const Json& extras) {
    const Json& body = extras.at(kQuvixEndpointExtrasKey);
    if (!body.is_object() || !body.contains("endpoint")) return std::nullopt;
    auto endpoint = core::codec::Codec<settings::QuvixEndpoint>::read(body["endpoint"]);
    if (!endpoint) return std::nullopt;
    const Json providers = body.value("providers", Json::array());
    const Json universal = body.value("universal", Json::array());
    if (!providers.is_array() || !universal.is_array()) return std::nullopt;
    QuvixEndpointRows rows;
    rows.endpoint = *endpoint;
    for (const Json& entry : universal) {
        if (!entry.is_string()) return std::nullopt;
        rows.universal.push_back(entry.get<std::string>());
    }
    for (const Json& entry : providers) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string())
            return std::nullopt;
        auto app = parse_app_type(entry[0].get<std::string>());
        if (!app) return std::nullopt;
        rows.providers.emplace_back(*app, entry[1].get<std::string>());
    }
    return rows;
}

} // namespace

Result<bool> rewrite_provider_endpoint_urls(Provider& provider, AppType app, settings::QuvixEndpoint endpoint) {
    const QuvixEndpointTarget* target = client_module(app).quvix_endpoint_target();
    bool changed = false;
    if (target) {
        if (target->skips_quvix_record(provider.settingsConfig)) return false;
        changed = TRY(target->rewrite_quvix_settings_urls(provider.settingsConfig, provider.name, endpoint));
    }
    if (provider.meta) {
        std::map<std::string, CustomEndpoint> rebuilt;
        for (const auto& [old_key, old_entry] : provider.meta->custom_endpoints) {
            std::string key = old_key;
            CustomEndpoint entry = old_entry;
            if (auto k = shared::rewrite_quvix_url(key, endpoint)) {
                key = std::move(*k);
                changed = true;
            }
            if (auto u = shared::rewrite_quvix_url(entry.url, endpoint)) {
                entry.url = std::move(*u);
                changed = true;
            }
            rebuilt.insert_or_assign(std::move(key), std::move(entry));
        }
        provider.meta->custom_endpoints = std::move(rebuilt);
        if (provider.meta->usage_script && provider.meta->usage_script->baseUrl)
            if (auto u = shared::rewrite_quvix_url(*provider.meta->usage_script->baseUrl, endpoint)) {
                provider.meta->usage_script->baseUrl = std::move(*u);
                changed = true;
            }
    }
    return changed;
}

Json quvix_endpoint_rows_extras(const QuvixEndpointRows& rows) {
    Json providers = Json::array();
    for (const auto& [app, id] : rows.providers) providers.push_back(Json::array({app_type_as_str(app), id}));
    Json body = Json::object();
    body["endpoint"] = core::codec::Codec<settings::QuvixEndpoint>::write(rows.endpoint);
    body["providers"] = std::move(providers);
    body["universal"] = rows.universal;
    Json extras = Json::object();
    extras[kQuvixEndpointExtrasKey] = std::move(body);
    return extras;
}

bool is_quvix_endpoint_extras(const Json& extras) {
    return extras.is_object() && extras.contains(kQuvixEndpointExtrasKey);
}

Result<void> commit_quvix_endpoint_extras(database::DatabaseHandle& db, const Json& extras) {
    const std::optional<QuvixEndpointRows> rows = read_quvix_endpoint_rows(extras);
    if (!rows) {
        // Failing would keep the record, and every later switch, stuck on it.
        quvix_rows_log()->error("切换入口的未完成记录无法识别，未改动任何记录和设置");
        return ok();
    }
    for (const std::string& id : rows->universal) {
        auto stored = TRY(database::dao::lookup_universal_provider(db, id));
        if (!stored || !stored->is_object()) continue; // deleted since: nothing to move
        if (shared::rewrite_quvix_url_at(*stored, "/baseUrl", rows->endpoint))
            TRY_VOID(database::dao::upsert_universal_provider_entry(db, *stored));
    }
    // The listing, not the single look-up: only it reads the custom endpoints, which the save
    // replaces.
    std::map<AppType, database::dao::ProviderList> listed;
    for (const auto& [app, id] : rows->providers) {
        const std::string app_key(app_type_as_str(app));
        auto known = listed.find(app);
        if (known == listed.end())
            known = listed.emplace(app, TRY(database::dao::query_providers_of_app(db, app_key))).first;
        for (auto& [stored_id, stored] : known->second) {
            if (stored_id != id) continue;
            auto changed = rewrite_provider_endpoint_urls(stored, app, rows->endpoint);
            if (!changed) {
                // Edited since into something that does not parse: the user's, left as it is,
                // like a client file another program changed.
                quvix_rows_log()->warn("[{}] {} 未切换入口，保持原样: {}", app_key, id, changed.error().display());
            } else if (*changed) {
                TRY_VOID(database::dao::upsert_provider_row(db, app_key, stored, database::dao::ReplaceEndpoints::Yes));
            }
            break;
        }
    }
    return settings::set_quvix_endpoint_setting(rows->endpoint);
}

} // namespace quvix::clients::shared
