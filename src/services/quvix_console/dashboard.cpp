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

// The dashboard as the page reads it: every key always, a figure that is absent or not finite
// as null.
struct QuvixDashboard {
    bool connected = false;
    std::optional<std::string> email;
    std::optional<double> balance;
    std::optional<double> quota_per_unit;
    std::optional<double> frozen_balance;
    std::optional<double> total_recharged;
    std::optional<double> concurrency;
    std::optional<double> rpm_limit;
    std::uint64_t key_count = 0;
    std::uint64_t active_key_count = 0;
};

auto dashboard_figure(std::optional<double> QuvixDashboard::*member) {
    return [member](const QuvixDashboard& d) -> std::optional<Json> {
        const auto& v = d.*member;
        return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
    };
}

const core::codec::RecordCodec<QuvixDashboard>& dashboard_codec() {
    using core::codec::Presence;
    using R = QuvixDashboard;
    static const core::codec::RecordCodec<R> c = [] {
        core::codec::RecordCodec<R> r("QuvixDashboard");
        r.required("connected", &R::connected)
            .optional("email", &R::email)
            .custom("balance", Presence::Optional, nullptr, dashboard_figure(&R::balance))
            .custom("quotaPerUnit", Presence::Optional, nullptr, dashboard_figure(&R::quota_per_unit))
            .custom("frozenBalance", Presence::Optional, nullptr, dashboard_figure(&R::frozen_balance))
            .custom("totalRecharged", Presence::Optional, nullptr, dashboard_figure(&R::total_recharged))
            .custom("concurrency", Presence::Optional, nullptr, dashboard_figure(&R::concurrency))
            .custom("rpmLimit", Presence::Optional, nullptr, dashboard_figure(&R::rpm_limit))
            .required("keyCount", &R::key_count)
            .required("activeKeyCount", &R::active_key_count);
        return r;
    }();
    return c;
}

Json disconnected_dashboard() { return dashboard_codec().write(QuvixDashboard{}); }

std::optional<double> user_figure(const Json& source, const char* key) {
    if (!source.is_object()) return std::nullopt;
    auto it = source.find(key);
    if (it == source.end()) return std::nullopt;
    return json_number_or_numeric_text(&*it);
}

} // namespace

Result<Json> get_quvix_dashboard() {
    const auto stored = TRY(read_stored_quvix_session_task());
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
    QuvixDashboard d;
    d.connected = true;
    d.email = find_first_string_by_keys(*source, {"email", "username"});
    d.balance = balance;
    d.quota_per_unit = q;
    d.frozen_balance = user_figure(*source, "frozen_balance");
    d.total_recharged = recharged;
    d.concurrency = user_figure(*source, "concurrency");
    d.rpm_limit = user_figure(*source, "rpm_limit");
    d.key_count = key_count;
    d.active_key_count = active;
    return dashboard_codec().write(d);
}

} // namespace quvix::services::quvix_console
