#include "services/quvix_console/account.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/form_query.h"
#include "network/shared_client.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/console_reply.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_console {

namespace {

AppError account_failure(std::string text) { return AppError::message(std::move(text)); }

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool holds_white_space(std::string_view text) {
    for (char32_t c : core::text::decode_utf8(text))
        if (is_unicode_white_space(c)) return true;
    return false;
}

network::HttpRequest account_request(std::string method, std::string url) {
    network::HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.timeout = quvix_console_hooks().attempt_timeout;
    req.max_body_bytes = 1u << 20;
    req.redirects = network::RedirectPolicy::Never;
    // Sign-in and sign-out are sent once: a lost reply must not become a second login.
    req.reuse = network::ConnectionReuse::FreshOnly;
    return req;
}

// The reply's body as JSON, or why it could not be read: the transport's text for a body that
// broke off, the parser's for one that is not JSON.
std::expected<Json, std::string> read_reply_json(const QuvixConsoleExchange& exchanged) {
    if (exchanged.body_failure) return std::unexpected(*exchanged.body_failure);
    auto parsed = parse_json(exchanged.reply.body);
    if (!parsed) return std::unexpected(parsed.error().message);
    return std::move(*parsed);
}

Result<Json> save_and_answer(const StoredQuvixSession& session) {
    TRY_VOID(save_stored_quvix_session_task(session));
    return serialize_quvix_account_status(session.email);
}

} // namespace

Result<Json> login_quvix_account(std::string_view email_in, std::string_view password,
                                 std::optional<std::string_view> turnstile_token) {
    const std::string email(core::text::trim_white_space(email_in));
    if (email.empty() || password.empty()) return std::unexpected(account_failure("邮箱和密码不能为空"));
    std::string url = TRY(quvix_console_url("/api/user/login"));
    if (turnstile_token && !core::text::trim_white_space(*turnstile_token).empty())
        url += "?turnstile=" + network::form_urlencode_component(core::text::trim_white_space(*turnstile_token));
    auto req = account_request("POST", url);
    Json body = Json::object();
    body["username"] = email;
    body["password"] = std::string(password);
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = to_json_compact(body);
    auto sent = exchange_with_quvix_console(req);
    if (!sent) {
        if (auto proxy = network::read_global_proxy_url_record())
            return std::unexpected(account_failure(fmt::format(
                "登录 Quvix 失败：无法通过代理 {} 连接服务器，请在“设置 → 代理 → 出站代理”重新检测或清除代理",
                network::mask_proxy_url(*proxy))));
        return std::unexpected(account_failure(sent.error().is_timeout()
                                                   ? "登录 Quvix 失败：服务器响应超时，请检查网络后重试"
                                                   : "登录 Quvix 失败：无法连接服务器，请检查网络后重试"));
    }
    const network::HttpResponse& head = sent->reply;
    auto reply = read_reply_json(*sent);
    if (!reply) return std::unexpected(account_failure(fmt::format("解析 Quvix 登录响应失败: {}", reply.error())));
    if (any_true_by_keys(*reply, {"requires_2fa", "requiresTwoFactor", "two_factor_required"}))
        return std::unexpected(account_failure("此账号启用了两步验证，请先在 Quvix 网页完成登录"));
    if (console_response_failed(head.status, *reply))
        return std::unexpected(account_failure(extract_console_error_message(*reply, "Quvix 登录失败")));
    auto session = TRY(build_quvix_session_from_reply(email, *reply, head.headers, std::nullopt));
    return save_and_answer(session);
}

Result<Json> connect_quvix_access_token(std::string_view access_token) {
    const std::string token(core::text::trim_white_space(access_token));
    if (token.empty() || holds_white_space(token))
        return std::unexpected(account_failure("请输入有效的 Quvix 访问令牌"));
    auto req = account_request("GET", TRY(quvix_console_url("/api/user/self")));
    req.reuse = network::ConnectionReuse::Allowed; // a read
    req.headers.emplace_back("Authorization", "Bearer " + token);
    auto sent = exchange_with_quvix_console(req);
    if (!sent)
        return std::unexpected(account_failure(sent.error().is_timeout()
                                                   ? "Quvix 控制台响应超时，已自动重试，请稍后刷新"
                                                   : "暂时无法连接 Quvix 控制台，已自动重试，请检查网络后刷新"));
    auto reply = read_reply_json(*sent);
    if (!reply) return std::unexpected(account_failure("Quvix 访问令牌验证响应异常"));
    if (console_response_failed(sent->reply.status, *reply))
        return std::unexpected(account_failure(extract_console_error_message(*reply, "Quvix 访问令牌验证失败")));
    const Json* subject = &*reply;
    if (reply->is_object())
        if (auto data = reply->find("data"); data != reply->end()) subject = &*data;
    std::optional<std::string> name;
    if (subject->is_object())
        for (const char* key : {"email", "username"})
            if (auto it = subject->find(key);
                it != subject->end() && it->is_string() &&
                !core::text::trim_white_space(it->get_ref<const std::string&>()).empty()) {
                name = std::string(core::text::trim_white_space(it->get_ref<const std::string&>()));
                break;
            }
    if (!name) return std::unexpected(account_failure("Quvix 未返回账号信息，无法连接访问令牌"));
    StoredQuvixSession session;
    session.email = *name;
    session.access_token = token;
    session.personal_access_token = true;
    return save_and_answer(session);
}

Result<Json> get_quvix_account_status() {
    auto stored = TRY(read_stored_quvix_session_task());
    return serialize_quvix_account_status(stored ? std::optional<std::string>(stored->email) : std::nullopt);
}

Result<void> logout_quvix_account() {
    auto stored = TRY(read_stored_quvix_session_task());
    if (stored && !stored->personal_access_token) {
        const std::string base = quvix_console_base_url();
        auto req = account_request("POST", TRY(quvix_console_url("/api/user/auth/logout")));
        req.headers.emplace_back("Authorization", "Bearer " + stored->access_token);
        req.headers.emplace_back("Origin", base);
        req.headers.emplace_back("Referer", base + "/");
        if (stored->refresh_cookie) req.headers.emplace_back("Cookie", *stored->refresh_cookie);
        if (stored->session_id) req.headers.emplace_back("X-Auth-Session", *stored->session_id);
        req.body = std::string();
        req.body_mode = network::BodyMode::HeadersOnly;
        if (auto sent = quvix_console_hooks().http().send(req); !sent)
            core::log::log_target("quvix_lib::commands::quvix_account")
                ->warn("Failed to invalidate Quvix remote session: {}", sent.error().message);
    }
    return delete_stored_quvix_session_task();
}

Result<void> request_quvix_password_reset(std::string_view email_in) {
    const std::string email(core::text::trim_white_space(email_in));
    if (email.empty() || email.find('@') == std::string::npos)
        return std::unexpected(account_failure("请输入有效的邮箱地址"));
    auto req = account_request("GET", TRY(quvix_console_url("/api/reset_password?email=" +
                                                            network::form_urlencode_component(email) + "&turnstile=")));
    req.reuse = network::ConnectionReuse::Allowed;
    auto sent = exchange_with_quvix_console(req);
    if (!sent) return std::unexpected(account_failure(fmt::format("连接 Quvix 服务失败: {}", sent.error().message)));
    auto reply = read_reply_json(*sent);
    if (!reply) return std::unexpected(account_failure(fmt::format("解析 Quvix 响应失败: {}", reply.error())));
    const std::uint16_t status = sent->reply.status;
    if (console_response_failed(status, *reply))
        return std::unexpected(
            account_failure(extract_console_error_message(*reply, console_status_failure_text(status))));
    return {};
}

} // namespace quvix::services::quvix_console
