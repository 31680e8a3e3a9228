#include "clients/grokbuild/grokbuild_quota.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "clients/grokbuild/credentials.h"
#include "clients/shared/vendor_http.h"
#include "core/codec/protobuf_fields.h"
#include "core/text/ascii.h"
#include "core/text/percent.h"
#include "core/text/unicode.h"
#include "network/http_client.h"
#include "records/quota_answer.h"

namespace quvix::clients::grokbuild {

using clients::shared::redact_secret;
using clients::shared::reword_read_failure;
using clients::shared::usage_vendor_origins;
using clients::shared::vendor_send;
using clients::shared::VendorReply;

namespace {

constexpr std::int64_t kRenewalLow = 1'700'000'000;
constexpr std::int64_t kRenewalHigh = 2'100'000'000;
constexpr std::size_t kApiErrorBodyChars = 400;

struct GrpcFrame {
    bool trailer = false;
    std::string_view payload;
};

// The frames of a body; `exact` tells whether they cover it to the last byte.
std::vector<GrpcFrame> grpc_frames(std::string_view body, bool& exact) {
    std::vector<GrpcFrame> frames;
    std::size_t at = 0;
    exact = true;
    while (body.size() - at >= 5) {
        const auto flags = static_cast<unsigned char>(body[at]);
        std::uint32_t length = 0;
        for (int i = 1; i <= 4; ++i) length = (length << 8) | static_cast<unsigned char>(body[at + i]);
        if (length > body.size() - at - 5) {
            exact = false;
            return frames;
        }
        frames.push_back({(flags & 0x80) != 0, body.substr(at + 5, length)});
        at += 5 + length;
    }
    if (at != body.size()) exact = false;
    return frames;
}

bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

std::optional<std::int64_t> parse_grpc_code(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // One sign at most: "+4" is 4, "+-4" no number.
    std::string_view digits = text;
    const bool plus = digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || (plus && digits.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool has_text(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < n; ++count) {
        const auto lead = static_cast<unsigned char>(text[at]);
        at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return text.substr(0, std::min(at, text.size()));
}

SubscriptionQuota grok_failed(std::string_view tool, CredentialStatus status, std::string message) {
    return new_subscription_quota_error(std::string(tool), status, std::move(message));
}

std::int64_t now_whole_seconds() {
    const auto s =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    return s > 0 ? s : 0;
}

} // namespace

std::string percent_decode_lossy(std::string_view text) {
    return core::text::to_valid_utf8(core::text::percent_decode(text));
}

std::map<std::string, std::string> parse_grpc_web_trailers(std::string_view body) {
    std::map<std::string, std::string> out;
    bool exact = true;
    for (const auto& frame : grpc_frames(body, exact)) {
        if (!frame.trailer || !core::text::is_valid_utf8(frame.payload)) continue;
        std::string_view rest = frame.payload;
        while (true) {
            const std::size_t lf = rest.find('\n');
            std::string_view line = rest.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
                std::string name = core::text::to_lower(core::text::trim_white_space(line.substr(0, colon)));
                out[std::move(name)] = percent_decode_lossy(core::text::trim_white_space(line.substr(colon + 1)));
            }
            if (lf == std::string_view::npos) break;
            rest.remove_prefix(lf + 1);
        }
    }
    return out;
}

std::expected<GrokBillingUsage, std::string> parse_grok_billing_reply(std::string_view body, std::int64_t now_seconds) {
    bool exact = true;
    std::vector<std::string_view> payloads;
    for (const auto& frame : grpc_frames(body, exact))
        if (!frame.trailer) payloads.push_back(frame.payload);
    if (!exact) payloads.clear();
    if (payloads.empty()) {
        const auto first = body.empty() ? 0u : static_cast<unsigned char>(body[0]);
        const unsigned wire = first & 7;
        if (body.empty() || first < 8 || !(wire == 0 || wire == 1 || wire == 2 || wire == 5))
            return std::unexpected(std::string("Grok billing response contained no protobuf payload"));
        payloads.push_back(body);
    }

    struct Found {
        std::size_t payload;
        core::codec::ProtobufFields fields;
    };
    std::vector<Found> scanned;
    bool any_fixed32 = false;
    // Each payload numbers its own 32-bit fields from 0.
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        Found f{i, {}};
        core::codec::scan_protobuf_fields(payloads[i], 0, {}, 0, f.fields);
        any_fixed32 = any_fixed32 || !f.fields.fixed32s.empty();
        scanned.push_back(std::move(f));
    }

    // The used share: a float in field 1 of some message, from 0 to 100, nearest the top; then
    // the one met first within its payload; then the one of the earlier payload (the walk's
    // order, kept by taking only a strictly better one).
    std::optional<double> percent;
    std::size_t best_depth = 0;
    std::uint64_t best_sequence = 0;
    for (const auto& f : scanned)
        for (const auto& entry : f.fields.fixed32s) {
            if (entry.path.empty() || entry.path.back() != 1) continue;
            const float value = entry.as_float();
            if (!std::isfinite(value) || value < 0 || value > 100) continue;
            const bool better = !percent || entry.path.size() < best_depth ||
                                (entry.path.size() == best_depth && entry.sequence < best_sequence);
            if (better) {
                percent = static_cast<double>(value);
                best_depth = entry.path.size();
                best_sequence = entry.sequence;
            }
        }

    // The renewal time: a plausible future Unix time, preferably the one at [1, 5, 1].
    const core::codec::ProtobufPath renewal_path{1, 5, 1};
    std::optional<std::int64_t> at_path;
    std::optional<std::int64_t> any;
    bool zero_usage = false;
    for (const auto& f : scanned)
        for (const auto& entry : f.fields.varints) {
            if (entry.path.size() >= 2 && entry.path[0] == 1 && entry.path[1] == 6) zero_usage = true;
            if (entry.path == core::codec::ProtobufPath{1, 8, 1} && (entry.value == 1 || entry.value == 2))
                zero_usage = true;
            if (entry.value < static_cast<std::uint64_t>(kRenewalLow) ||
                entry.value > static_cast<std::uint64_t>(kRenewalHigh))
                continue;
            const auto value = static_cast<std::int64_t>(entry.value);
            if (value <= now_seconds) continue;
            if (entry.path == renewal_path) at_path = at_path ? std::min(*at_path, value) : value;
            any = any ? std::min(*any, value) : value;
        }
    const std::optional<std::int64_t> reset_at = at_path ? at_path : any;
    if (percent) return GrokBillingUsage{reset_at, *percent};
    if (reset_at && zero_usage && !any_fixed32) return GrokBillingUsage{reset_at, 0};
    return std::unexpected(std::string("Could not locate usage percent in Grok billing response"));
}

std::expected<SubscriptionQuota, std::string> classify_grok_grpc_status(std::int64_t code, std::string_view message,
                                                                        std::string_view tool,
                                                                        std::string_view relogin_hint) {
    const std::string lower = core::text::to_lower(message);
    auto transient = [&]() -> std::expected<SubscriptionQuota, std::string> {
        return std::unexpected(fmt::format("Transient gRPC failure (grpc-status {}): {}", code, message));
    };
    auto rejection = [&] {
        return grok_failed(tool, CredentialStatus::Expired,
                           fmt::format("Grok credentials were rejected (grpc-status {}). {}", code, relogin_hint));
    };
    auto billing = [&] {
        return grok_failed(tool, CredentialStatus::Valid,
                           fmt::format("Grok billing RPC failed (grpc-status {}): {}", code, message));
    };
    switch (code) {
    case 4:
    case 14:
        return transient();
    case 1:
        if (has_text(lower, "timeout") || has_text(lower, "deadline") || has_text(lower, "expired")) return transient();
        return billing();
    case 7:
        if (has_text(lower, "bad-credentials") || has_text(lower, "unauthenticated") ||
            (has_text(lower, "oauth2") && has_text(lower, "could not be validated")) ||
            (has_text(lower, "access token") &&
             (has_text(lower, "invalid") || has_text(lower, "expired") || has_text(lower, "could not be validated"))))
            return rejection();
        return billing();
    case 9: {
        const std::string trimmed = core::text::to_lower(core::text::trim_white_space(message));
        if (trimmed == "no personal team" || trimmed == "no personal team.")
            return grok_failed(tool, CredentialStatus::Valid,
                               "Grok team usage is not available from the billing API yet");
        return billing();
    }
    case 16:
        return rejection();
    default:
        return billing();
    }
}

namespace {

// The gRPC status a reply's headers carry: its code when it counts, and its message ("" when
// missing or unusable).
struct GrpcHeaderStatus {
    std::optional<std::int64_t> code;
    std::string message;
};

GrpcHeaderStatus grpc_header_status(const network::HeaderList& headers) {
    GrpcHeaderStatus out;
    for (const auto& [name, value] : headers) {
        const std::string lower = core::text::ascii_lower(name);
        if (lower == "grpc-status" && !out.code && visible_ascii(value)) out.code = parse_grpc_code(value);
        if (lower == "grpc-message" && out.message.empty() && visible_ascii(value))
            out.message = percent_decode_lossy(value);
    }
    return out;
}

} // namespace

std::string grok_tier_name(std::optional<std::int64_t> reset_at, std::int64_t now_seconds) {
    if (!reset_at) return "credits";
    const double days = std::round(static_cast<double>(*reset_at - now_seconds) / 86'400.0);
    if (days >= 4 && days <= 12) return "weekly_limit";
    if (days >= 20 && days <= 45) return "monthly";
    return "credits";
}

std::expected<SubscriptionQuota, std::string>
query_grok_build_credits(std::string_view access_token, std::string_view tool, std::string_view relogin_hint) {
    const std::string origin = usage_vendor_origins().grok_web;
    const std::string token(access_token);
    network::HttpRequest request;
    request.method = "POST";
    request.url = origin + "/grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig";
    request.headers = {{"Authorization", "Bearer " + token},
                       {"Origin", origin},
                       {"Referer", origin + "/?_s=usage"},
                       {"Accept", "*/*"},
                       {"Content-Type", "application/grpc-web+proto"},
                       {"x-grpc-web", "1"},
                       {"x-user-agent", "connect-es/2.1.1"},
                       {"User-Agent", "quvix"}};
    request.body = std::string(5, '\0');
    // A refused token, a time-out answer, or a 2xx reply whose headers already carry a failing
    // gRPC status needs nothing of the body.
    auto head_suffices = [](const network::HttpResponse& head) {
        if (head.status == 401 || head.status == 403 || head.status == 408) return true;
        if (head.status < 200 || head.status > 299) return false;
        const auto code = grpc_header_status(head.headers).code;
        return code && *code != 0;
    };
    auto reply = vendor_send(std::move(request), token, head_suffices);
    if (!reply) return std::unexpected(reword_read_failure(std::move(reply.error()), "Failed to read API response: "));
    const std::string status = network::format_status(reply->status);
    if (reply->kind == VendorReply::Kind::AuthRejected)
        return grok_failed(tool, CredentialStatus::Expired,
                           fmt::format("Authentication failed (HTTP {}). {}", status, relogin_hint));
    if (reply->status == 408) return std::unexpected(fmt::format("Transient HTTP failure (HTTP {})", status));
    if (reply->kind == VendorReply::Kind::HttpError)
        return grok_failed(
            tool, CredentialStatus::Valid,
            fmt::format("API error (HTTP {}): {}", status, first_chars(reply->text, kApiErrorBodyChars)));

    const GrpcHeaderStatus header = grpc_header_status(reply->headers);
    if (header.code && *header.code != 0)
        return classify_grok_grpc_status(*header.code, redact_secret(header.message, token), tool, relogin_hint);

    const auto trailers = parse_grpc_web_trailers(reply->body);
    if (auto it = trailers.find("grpc-status"); it != trailers.end())
        if (auto code = parse_grpc_code(it->second); code && *code != 0) {
            auto message = trailers.find("grpc-message");
            return classify_grok_grpc_status(
                *code, redact_secret(message == trailers.end() ? "" : message->second, token), tool, relogin_hint);
        }

    const std::int64_t now = now_whole_seconds();
    auto usage = parse_grok_billing_reply(reply->body, now);
    if (!usage) return grok_failed(tool, CredentialStatus::Valid, "Failed to parse API response: " + usage.error());
    QuotaTier tier;
    tier.name = grok_tier_name(usage->reset_at, now);
    tier.utilization = std::clamp(usage->percent_used, 0.0, 100.0);
    if (usage->reset_at) tier.resetsAt = unix_seconds_to_rfc3339(*usage->reset_at);
    SubscriptionQuota quota;
    quota.tool = std::string(tool);
    quota.credentialStatus = CredentialStatus::Valid;
    quota.success = true;
    quota.tiers.push_back(std::move(tier));
    quota.queriedAt = now_unix_millis();
    return quota;
}

std::expected<SubscriptionQuota, std::string> query_grok_build_subscription_quota() {
    constexpr std::string_view kHint = "Please re-login with `grok login`.";
    const auto credentials = clients::grokbuild::read_grok_credentials();
    switch (credentials.status) {
    case CredentialStatus::Valid:
        if (credentials.access_token) return query_grok_build_credits(*credentials.access_token, "grokbuild", kHint);
        break;
    case CredentialStatus::NotFound:
        return new_subscription_quota_not_found("grokbuild");
    case CredentialStatus::ParseError:
        return grok_failed("grokbuild", CredentialStatus::ParseError,
                           credentials.message.value_or("Failed to parse Grok credentials"));
    case CredentialStatus::Expired:
    case CredentialStatus::RefreshPending:
        break;
    }
    const CredentialStatus status =
        credentials.status == CredentialStatus::Valid ? CredentialStatus::Expired : credentials.status;
    std::string message = credentials.message.value_or("Grok OAuth token has expired.");
    if (status == CredentialStatus::Expired) message += " " + std::string(kHint);
    SubscriptionQuota expired = grok_failed("grokbuild", status, std::move(message));
    if (!credentials.access_token) return expired;
    auto answer = query_grok_build_credits(*credentials.access_token, "grokbuild", kHint);
    if (!answer || answer->success) return answer;
    return expired;
}

} // namespace quvix::clients::grokbuild
