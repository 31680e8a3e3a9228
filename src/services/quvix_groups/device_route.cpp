#include "services/quvix_groups/device_route.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "clients/client_orders.h"
#include "clients/registry.h"
#include "network/form_query.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_console/session_store.h"
#include "services/quvix_groups/device_state.h"

namespace quvix::services::quvix_groups {

namespace console = quvix_console;

namespace {

constexpr std::string_view kRouteGroups[] = {"Codex Pro", "Codex Max", "Codex Lite", "Codex Plus"};

std::int64_t route_comparison_time(const Json& entry) {
    const auto it = entry.find("created_at");
    if (it == entry.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return 0;
    return it->get<std::int64_t>();
}

// A client whose device key the route is asked for, under its own key: one the group
// features take, or a hidden client that once took group entries and may still hold a device
// key recorded then. Other hidden clients never had one.
bool route_client_accepted(std::string_view app_id) {
    auto app = parse_app_type(app_id);
    if (!app) return false;
    const auto& module = clients::client_module(*app);
    if (module.key() != app_id) return false;
    if (module.quvix_group_target()) return true;
    const auto former = clients::client_order(clients::ClientOrder::QuvixGroupModelsMember);
    return std::find(former.begin(), former.end(), *app) != former.end();
}

} // namespace

std::string form_encode_component(std::string_view text) { return network::form_urlencode_component(text); }

std::optional<Json> read_quvix_route_from_logs(const Json& reply, std::string_view key_id) {
    const Json& body = reply.is_object() && reply.contains("data") ? reply["data"] : reply;
    if (!body.is_object() || !body.contains("items") || !body["items"].is_array()) return std::nullopt;
    const Json* chosen = nullptr;
    for (const auto& entry : body["items"]) {
        if (!entry.is_object() || !entry.contains("token_id")) continue;
        if (console::console_id_text(entry["token_id"]) != key_id) continue;
        const auto type = entry.find("type");
        if (type == entry.end() || !type->is_number_integer() || type->get<std::int64_t>() != 2) continue;
        if (!chosen || route_comparison_time(entry) >= route_comparison_time(*chosen)) chosen = &entry;
    }
    if (!chosen) return std::nullopt;
    const auto group = chosen->find("group");
    if (group == chosen->end() || !group->is_string()) return std::nullopt;
    const std::string name = group->get<std::string>();
    if (std::find(std::begin(kRouteGroups), std::end(kRouteGroups), name) == std::end(kRouteGroups))
        return std::nullopt;
    const auto created = chosen->find("created_at");
    if (created == chosen->end() || !created->is_number_integer() ||
        (created->is_number_unsigned() && created->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        return std::nullopt;
    Json multiplier = nullptr;
    if (const auto other = chosen->find("other"); other != chosen->end()) {
        Json info = other->is_string() ? Json::parse(other->get<std::string>(), nullptr, false) : *other;
        if (info.is_object() && info.contains("group_ratio") && info["group_ratio"].is_number()) {
            const double ratio = info["group_ratio"].get<double>();
            if (std::isfinite(ratio)) multiplier = ratio;
        }
    }
    Json route = Json::object();
    route["group"] = name;
    route["requestedAt"] = created->get<std::int64_t>();
    route["rateMultiplier"] = multiplier;
    return route;
}

Result<Json> get_quvix_recent_device_route(std::string_view app_id) {
    if (!route_client_accepted(app_id)) return std::unexpected(AppError::message("不支持的应用"));
    // A read that ends by throwing is told by its own text alone.
    auto stored = TRY([]() -> Result<std::optional<console::StoredQuvixSession>> {
        try {
            return console::read_stored_quvix_session();
        } catch (const std::exception& e) {
            return std::unexpected(AppError::message(e.what()));
        }
    }());
    if (!stored) return std::unexpected(AppError::message("请先登录 Quvix 账号"));
    const QuvixDeviceState device = TRY(load_quvix_device_state());
    const auto key_id = find_quvix_device_key_id(device, normalize_quvix_account_key(stored->email), app_id);
    if (!key_id) return Json(nullptr);
    const Json reply = TRY(console::send_quvix_console_request(*stored, "/api/token/" + *key_id));
    const Json* record = console::console_response_items(reply, *key_id);
    if (!record) return std::unexpected(AppError::message("未返回 Key 详情"));
    if (!record->contains("group") || (*record)["group"] != Json("Codex Auto")) return Json(nullptr);
    if (!record->contains("name") || !(*record)["name"].is_string())
        return std::unexpected(AppError::message("未返回 Key 名称"));
    const std::string path = fmt::format("/api/log/self?p=1&size=20&type=2&token_name={}",
                                         form_encode_component((*record)["name"].get<std::string>()));
    const Json log = TRY(console::send_quvix_console_request(*stored, path));
    auto route = read_quvix_route_from_logs(log, *key_id);
    return route ? *route : Json(nullptr);
}

} // namespace quvix::services::quvix_groups
