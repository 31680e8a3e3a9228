#include "services/quvix_console/dashboard.h"

#include <cmath>
#include <future>

#include "services/quvix_console/console_client.h"
#include "services/quvix_console/console_reply.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_console {

namespace {

constexpr double kDefaultQuotaPerUnit = 500000.0;
constexpr const char* kExpiredSessionText = "Quvix 登录已过期，请重新登录";

Json dashboard_figure(const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(); }

Json dashboard_value(bool connected, const Json& email, std::optional<double> balance,
                     std::optional<double> quota_per_unit, std::optional<double> frozen,
                     std::optional<double> recharged, std::optional<double> concurrency, std::optional<double> rpm,
                     std::uint64_t keys, std::uint64_t active) {
    Json o = Json::object();
    o["connected"] = connected;
    o["email"] = email;
    o["balance"] = dashboard_figure(balance);
    o["quotaPerUnit"] = dashboard_figure(quota_per_unit);
    o["frozenBalance"] = dashboard_figure(frozen);
    o["totalRecharged"] = dashboard_figure(recharged);
    o["concurrency"] = dashboard_figure(concurrency);
    o["rpmLimit"] = dashboard_figure(rpm);
    o["keyCount"] = keys;
    o["activeKeyCount"] = active;
    return o;
}

Json disconnected_dashboard() {
    return dashboard_value(false, Json(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, 0, 0);
}

std::optional<double> user_figure(const Json& source, const char* key) {
    if (!source.is_object()) return std::nullopt;
    auto it = source.find(key);
    if (it == source.end()) return std::nullopt;
    return json_number_or_numeric_text(&*it);
}

} // namespace

Result<Json> get_quvix_dashboard() {
    const auto stored = TRY(read_stored_quvix_session());
    if (!stored) return disconnected_dashboard();
    const StoredQuvixSession session = *stored;
    // The key and status pages are read beside the user page; each runs to its end whatever
    // the others do, and the single-renewal rule keeps their 401s to one renewal.
    auto keys_page = std::async(std::launch::async,
                                [session] { return send_quvix_console_request(session, "/api/token/?p=1&size=100"); });
    auto status_page =
        std::async(std::launch::async, [session] { return send_quvix_console_request(session, "/api/status"); });
    auto user = send_quvix_console_request(session, "/api/user/self");
    auto keys = keys_page.get();
    auto status = status_page.get();
    if (!user) {
        if (user.error().display() == kExpiredSessionText) return disconnected_dashboard();
        return std::unexpected(user.error());
    }

    std::uint64_t key_count = 0, active = 0;
    if (keys)
        for (const auto& record : find_console_key_record(*keys)) {
            ++key_count;
            if (is_console_key_enabled(record)) ++active;
        }
    double q = kDefaultQuotaPerUnit;
    if (status)
        if (auto found = find_first_integer_by_keys(*status, {"quota_per_unit", "QuotaPerUnit", "quotaPerUnit"});
            found && *found > 0)
            q = static_cast<double>(*found);

    const Json* source = &*user;
    if (user->is_object())
        if (auto data = user->find("data"); data != user->end()) source = &*data;
    const auto quota = user_figure(*source, "quota");
    const double used = user_figure(*source, "used_quota").value_or(0.0);
    auto balance = user_figure(*source, "balance");
    if (!balance && quota) balance = *quota / q;
    auto recharged = user_figure(*source, "total_recharged");
    if (!recharged && quota) recharged = (*quota + used) / q;
    const auto email = find_first_string_by_keys(*source, {"email", "username"});
    return dashboard_value(true, email ? Json(*email) : Json(), balance, q, user_figure(*source, "frozen_balance"),
                           recharged, user_figure(*source, "concurrency"), user_figure(*source, "rpm_limit"), key_count,
                           active);
}

} // namespace quvix::services::quvix_console
