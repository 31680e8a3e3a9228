#include "services/quvix_console/console_pass_through.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "core/codec/json.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/form_query.h"
#include "network/http_client.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_console {

namespace {

struct PassThroughRoute {
    std::string_view method;
    std::string_view path;
};

// Exact paths, compared byte for byte with the whole path.
constexpr PassThroughRoute kPassThroughExact[] = {
    {"GET", "/user/self"},
    {"GET", "/user/platform-quotas"},
    {"GET", "/data/self"},
    {"GET", "/log/self/stat"},
    {"GET", "/pricing"},
    {"GET", "/perf-metrics/monitor-v2"},
    {"GET", "/usage"},
    {"GET", "/usage/stats"},
    {"GET", "/usage/dashboard/trend"},
    {"GET", "/usage/dashboard/models"},
    {"GET", "/usage/dashboard/groups"},
    {"GET", "/usage/dashboard/endpoints"},
    {"GET", "/usage/dashboard/snapshot-v2"},
    {"GET", "/usage/errors"},
    {"GET", "/notice"},
    {"GET", "/redeem/history"},
    {"GET", "/tickets"},
    {"GET", "/tickets/templates"},
    {"GET", "/tickets/prefill"},
    {"GET", "/tickets/unread-summary"},
    {"GET", "/invoices/summary"},
    {"GET", "/invoices"},
    {"GET", "/invoices/templates"},
    {"GET", "/invoices/sources"},
    {"GET", "/affiliate"},
    {"GET", "/user/topup/info"},
    {"GET", "/user/codepay/orders"},
    {"GET", "/user/topup/self"},
    {"GET", "/user/aff"},
    {"GET", "/user/totp/status"},
    {"GET", "/user/totp/verification-method"},
    {"GET", "/user/passkeys"},
    {"GET", "/subscriptions"},
    {"GET", "/subscriptions/active"},
    {"GET", "/subscriptions/progress"},
    {"GET", "/subscriptions/summary"},
    {"POST", "/redeem"},
    {"POST", "/tickets"},
    {"POST", "/invoices"},
    {"POST", "/user/topup"},
    {"POST", "/user/codepay"},
    {"POST", "/user/aff/bind"},
    {"POST", "/affiliate/bind"},
    {"POST", "/user/aff/transfer"},
    {"POST", "/invoices/templates"},
    {"POST", "/affiliate/transfer"},
    {"POST", "/user/notify-email/verify"},
    {"POST", "/user/aff/bind-bonus/claim"},
    {"POST", "/affiliate/bind-bonus/claim"},
    {"POST", "/user/notify-email/send-code"},
    {"POST", "/user/account-bindings/email"},
    {"POST", "/user/passkeys/register/begin"},
    {"POST", "/user/passkeys/register/finish"},
    {"POST", "/usage/dashboard/api-keys-usage"},
    {"POST", "/user/account-bindings/email/send-code"},
    {"PUT", "/user"},
    {"PUT", "/user/password"},
    {"PUT", "/user/notify-email/toggle"},
    {"DELETE", "/user/notify-email"},
};

// Segment patterns: {n} a signed 64-bit decimal, {id} letters, digits, '-' and '_'.
constexpr PassThroughRoute kPassThroughPatterns[] = {
    {"GET", "user/api-keys/{n}/usage/daily"},
    {"GET", "usage/errors/{n}"},
    {"GET", "subscriptions/{n}/progress"},
    {"GET", "usage/{n}"},
    {"GET", "invoices/{n}"},
    {"GET", "tickets/{n}"},
    {"POST", "tickets/{n}/messages"},
    {"POST", "tickets/{n}/reopen"},
    {"POST", "tickets/{n}/close"},
    {"POST", "invoices/{n}/cancel"},
    {"POST", "subscriptions/{n}/reset"},
    {"POST", "user/totp/setup"},
    {"POST", "user/totp/enable"},
    {"POST", "user/totp/disable"},
    {"POST", "user/totp/step-up"},
    {"POST", "user/totp/send-code"},
    {"PUT", "invoices/templates/{n}"},
    {"PUT", "tickets/{n}/status"},
    {"DELETE", "invoices/templates/{n}"},
    {"DELETE", "user/passkeys/{n}"},
    {"DELETE", "user/account-bindings/email"},
    {"DELETE", "user/account-bindings/wechat"},
    {"DELETE", "user/account-bindings/linuxdo"},
    {"DELETE", "user/account-bindings/dingtalk"},
    {"DELETE", "user/account-bindings/oidc"},
    {"DELETE", "user/codepay/order/{id}"},
    {"PATCH", "subscriptions/{n}/auto-reset"},
    {"PATCH", "user/passkeys/{n}"},
};

bool pass_through_number(std::string_view segment) {
    // One sign at most: "+-5" is no number.
    if (segment.starts_with('+')) {
        segment.remove_prefix(1);
        if (segment.starts_with('-')) return false;
    }
    if (segment.empty()) return false;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), value);
    return ec == std::errc() && end == segment.data() + segment.size();
}

bool pass_through_id(std::string_view segment) {
    if (segment.empty()) return false;
    for (char c : segment)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

std::vector<std::string_view> pass_through_segments(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    if (path.ends_with('/')) path.remove_suffix(1);
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (true) {
        std::size_t slash = path.find('/', pos);
        out.push_back(path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return out;
}

bool pass_through_pattern_matches(std::string_view pattern, const std::vector<std::string_view>& segments) {
    const auto parts = pass_through_segments(pattern);
    if (parts.size() != segments.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "{n}") {
            if (!pass_through_number(segments[i])) return false;
        } else if (parts[i] == "{id}") {
            if (!pass_through_id(segments[i])) return false;
        } else if (parts[i] != segments[i]) {
            return false;
        }
    }
    return true;
}

// An HTTP method token: one or more of the token characters.
bool pass_through_method_token(std::string_view method) {
    if (method.empty()) return false;
    for (char c : method)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

// Surrounding white space of any kind, Unicode's included, as the page may paste it.
std::string pass_through_trim(std::string_view text) { return std::string(core::text::trim_white_space(text)); }

} // namespace

bool is_quvix_console_path_allowed(std::string_view method, std::string_view path) {
    if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE" && method != "PATCH") return false;
    for (const auto& route : kPassThroughExact)
        if (route.method == method && route.path == path) return true;
    const auto segments = pass_through_segments(path);
    for (const auto& route : kPassThroughPatterns)
        if (route.method == method && pass_through_pattern_matches(route.path, segments)) return true;
    return false;
}

const core::codec::RecordCodec<QuvixConsoleRequest>& quvix_console_request_codec() {
    static const auto codec = [] {
        core::codec::RecordCodec<QuvixConsoleRequest> c("QuvixConsoleRequest");
        c.required("method", &QuvixConsoleRequest::method)
            .required("path", &QuvixConsoleRequest::path)
            .defaulted("query", &QuvixConsoleRequest::query)
            .optional("body", &QuvixConsoleRequest::body);
        return c;
    }();
    return codec;
}

Result<Json> quvix_console_request(const QuvixConsoleRequest& request) {
    const auto session = TRY(load_required_quvix_session());
    std::string method = pass_through_trim(request.method);
    method = core::text::ascii_upper(method);
    if (!pass_through_method_token(method)) return AppError::message("不支持的控制台请求方法");

    const std::string path = pass_through_trim(request.path);
    if (path.empty() || !path.starts_with('/') || path.find("//") != std::string::npos ||
        path.find('?') != std::string::npos || path.find('#') != std::string::npos)
        return AppError::message("控制台请求地址无效");
    if (!is_quvix_console_path_allowed(method, path)) return AppError::message("当前页面不允许访问此控制台接口");

    std::string target = "/api" + path;
    std::string pairs;
    for (const auto& [key, value] : request.query) {
        if (!pairs.empty()) pairs += '&';
        pairs += network::form_urlencode_component(key) + "=" + network::form_urlencode_component(value);
    }
    if (!pairs.empty()) target += "?" + pairs;
    return send_quvix_console_pass_through(session, method, target, request.body);
}

constexpr std::uint64_t kMaxIpLocationReplyBytes = 64 * 1024;

Result<Json> lookup_quvix_ip_location(std::string_view ip_text) {
    const std::string ip = pass_through_trim(ip_text);
    std::string canonical;
    bool local = false;
    if (auto v4 = network::parse_dotted_ipv4(ip)) {
        canonical = fmt::format("{}.{}.{}.{}", (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
        local = (*v4)[0] == 127 || canonical == "0.0.0.0";
    } else if (network::parse_ipv6(ip)) {
        auto url = network::parse_url("http://[" + ip + "]/");
        if (!url || url->host.size() < 2) return AppError::message("IP 地址格式无效");
        canonical = url->host.substr(1, url->host.size() - 2);
        local = canonical == "::" || canonical == "::1";
    } else {
        return AppError::message("IP 地址格式无效");
    }
    if (local) return AppError::message("本地 IP 无需查询归属地");

    network::HttpRequest req;
    req.method = "GET";
    req.url = network::vendor_endpoints().ip_geolocation_base + "/v1/ip/geo/" + canonical + ".json";
    req.timeout = std::chrono::milliseconds(10'000);
    // A location is a few fields: a reply past this is not one, and is never held whole.
    req.max_body_bytes = kMaxIpLocationReplyBytes;
    auto sent = network::get_shared_http_client().send(req);
    if (!sent && sent.error().kind == network::TransportErrorKind::BodyTooLarge)
        return AppError::message("IP 归属地服务返回内容异常");
    if (!sent) return AppError::message("查询 IP 归属地失败: " + sent.error().message);
    auto parsed = parse_json(sent->body);
    if (!parsed) return AppError::message("IP 归属地服务返回内容异常");
    if (sent->status < 200 || sent->status > 299)
        return AppError::message(
            fmt::format("查询 IP 归属地失败: {} {}", sent->status, network::status_reason_phrase(sent->status)));
    return std::move(*parsed);
}

} // namespace quvix::services::quvix_console
