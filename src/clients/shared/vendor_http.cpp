#include "clients/shared/vendor_http.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "config/test_mode.h"
#include "core/text/unicode.h"
#include "network/shared_client.h"

namespace quvix::clients::shared {

namespace {

// A balance or quota reply is a few hundred bytes; anything past this is not one.
constexpr std::size_t kVendorReplyMaxBytes = 4u * 1024 * 1024;

// Shorter "keys" are placeholders, not secrets; blanking them would only garble the text.
constexpr std::size_t kMinRedactedSecret = 6;

std::mutex g_vendor_origins_mutex;
std::optional<UsageVendorOrigins> g_vendor_origins_override;

std::string vendor_origin_or_default(const std::string& replacement, const std::string& fixed) {
    return network::is_loopback_url(replacement) ? replacement : fixed;
}

} // namespace

UsageVendorOrigins usage_vendor_origins() {
    const UsageVendorOrigins fixed;
    std::lock_guard lock(g_vendor_origins_mutex);
    if (!g_vendor_origins_override) return fixed;
    const UsageVendorOrigins& o = *g_vendor_origins_override;
    UsageVendorOrigins out;
    out.deepseek = vendor_origin_or_default(o.deepseek, fixed.deepseek);
    out.stepfun = vendor_origin_or_default(o.stepfun, fixed.stepfun);
    out.siliconflow_mainland = vendor_origin_or_default(o.siliconflow_mainland, fixed.siliconflow_mainland);
    out.siliconflow_international =
        vendor_origin_or_default(o.siliconflow_international, fixed.siliconflow_international);
    out.openrouter = vendor_origin_or_default(o.openrouter, fixed.openrouter);
    out.novita = vendor_origin_or_default(o.novita, fixed.novita);
    out.zhipu_mainland = vendor_origin_or_default(o.zhipu_mainland, fixed.zhipu_mainland);
    out.zhipu_international = vendor_origin_or_default(o.zhipu_international, fixed.zhipu_international);
    out.kimi_coding = vendor_origin_or_default(o.kimi_coding, fixed.kimi_coding);
    out.minimax_mainland = vendor_origin_or_default(o.minimax_mainland, fixed.minimax_mainland);
    out.minimax_international = vendor_origin_or_default(o.minimax_international, fixed.minimax_international);
    out.opencode = vendor_origin_or_default(o.opencode, fixed.opencode);
    out.volcengine_openapi = vendor_origin_or_default(o.volcengine_openapi, fixed.volcengine_openapi);
    out.command_code = vendor_origin_or_default(o.command_code, fixed.command_code);
    out.anthropic_api = vendor_origin_or_default(o.anthropic_api, fixed.anthropic_api);
    out.chatgpt_backend = vendor_origin_or_default(o.chatgpt_backend, fixed.chatgpt_backend);
    out.google_code_assist = vendor_origin_or_default(o.google_code_assist, fixed.google_code_assist);
    out.google_oauth = vendor_origin_or_default(o.google_oauth, fixed.google_oauth);
    out.grok_web = vendor_origin_or_default(o.grok_web, fixed.grok_web);
    out.timeout = o.timeout.count() > 0 ? std::min(o.timeout, fixed.timeout) : fixed.timeout;
    return out;
}

ScopedUsageVendorOrigins::ScopedUsageVendorOrigins(UsageVendorOrigins origins) {
    std::lock_guard lock(g_vendor_origins_mutex);
    m_previous = g_vendor_origins_override;
    g_vendor_origins_override = std::move(origins);
}

ScopedUsageVendorOrigins::~ScopedUsageVendorOrigins() {
    std::lock_guard lock(g_vendor_origins_mutex);
    g_vendor_origins_override = std::move(m_previous);
}

std::string redact_secret(std::string text, std::string_view secret) {
    secret = core::text::trim_white_space(secret);
    if (secret.size() < kMinRedactedSecret) return text;
    std::size_t at = 0;
    while ((at = text.find(secret, at)) != std::string::npos) {
        text.replace(at, secret.size(), "***");
        at += 3;
    }
    return text;
}

std::string reword_read_failure(std::string text, std::string_view prefix) {
    constexpr std::string_view kRead = "Failed to read response: ";
    if (text.starts_with(kRead)) return std::string(prefix) + text.substr(kRead.size());
    return text;
}

std::optional<double> json_field_as_f64(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (!it->is_string()) return std::nullopt;
    std::string_view s = it->get_ref<const std::string&>();
    // A plus sign is as good as none; from_chars takes only the minus.
    if (s.starts_with('+') && s.size() > 1 && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

bool head_refuses_key(const network::HttpResponse& head) { return head.status == 401 || head.status == 403; }

std::expected<VendorReply, std::string> vendor_get(const std::string& url, network::HeaderList headers,
                                                   std::string_view secret) {
    network::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = std::move(headers);
    return vendor_send(std::move(request), secret);
}

std::expected<VendorReply, std::string> vendor_send(network::HttpRequest request, std::string_view secret,
                                                    const VendorHeadSuffices& head_suffices) {
    const std::string& url = request.url;
    // Vendors quote the key they were sent; it never goes further than this.
    auto fail = [&](std::string_view prefix, std::string_view cause) {
        return std::unexpected(std::string(prefix) + redact_secret(std::string(cause), secret));
    };
    // A test run of the program keeps every request on this machine.
    if (config::test_no_outside_requests() && !network::is_loopback_url(url))
        return fail("Network error: ", "requests past loopback are turned off in this test run");

    const auto limit = usage_vendor_origins().timeout;
    request.timeout = request.timeout && request.timeout->count() > 0 ? std::min(*request.timeout, limit) : limit;

    std::optional<std::uint16_t> status;
    std::string body;
    bool too_large = false;
    network::StreamHandler handler;
    network::HeaderList headers;
    handler.on_head = [&](const network::HttpResponse& head) {
        status = head.status;
        headers = head.headers;
        return !(head_suffices && head_suffices(head));
    };
    handler.on_data = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > kVendorReplyMaxBytes) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    request.max_body_bytes = kVendorReplyMaxBytes;
    auto sent = network::get_shared_http_client().send_streaming(request, handler);
    // No reply at all is a network error; a reply whose body breaks off, also by the time
    // limit running out while it is read, is an unreadable body below.
    if (!sent && !status) return fail("Network error: ", sent.error().message);
    if (!sent && sent.error().kind == network::TransportErrorKind::BodyTooLarge) {
        too_large = true;
        sent = network::HttpResponse{};
    }

    VendorReply reply;
    reply.status = *status;
    reply.headers = std::move(headers);
    const bool body_unreadable = !sent || too_large;
    const std::string read_cause =
        !sent ? sent.error().message : fmt::format("the reply is larger than {} bytes", kVendorReplyMaxBytes);
    if (reply.status < 200 || reply.status > 299) {
        reply.kind =
            reply.status == 401 || reply.status == 403 ? VendorReply::Kind::AuthRejected : VendorReply::Kind::HttpError;
        reply.text = body_unreadable ? std::string() : redact_secret(core::text::to_valid_utf8(body), secret);
        if (body_unreadable)
            reply.unread_cause = redact_secret(read_cause, secret);
        else
            reply.body = std::move(body);
        return reply;
    }
    if (body_unreadable) return fail("Failed to read response: ", read_cause);
    reply.body = body;
    auto parsed = parse_json(body);
    if (!parsed) {
        reply.kind = VendorReply::Kind::NotJson;
        reply.text = parsed.error().text();
        return reply;
    }
    reply.kind = VendorReply::Kind::Json;
    reply.json = std::move(*parsed);
    return reply;
}

} // namespace quvix::clients::shared
