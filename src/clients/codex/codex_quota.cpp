#include "clients/codex/codex_quota.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/cli_credentials.h"
#include "clients/shared/vendor_http.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "network/http_client.h"
#include "records/quota_answer.h"

namespace quvix::clients::codex {

using clients::shared::redact_secret;
using clients::shared::reword_read_failure;
using clients::shared::usage_vendor_origins;
using clients::shared::vendor_get;
using clients::shared::vendor_send;
using clients::shared::VendorReply;

namespace {

constexpr std::chrono::milliseconds kResetCreditsTimeout{8'000};

struct CodexWindowForm {
    std::optional<double> used_percent;
    std::optional<std::int64_t> limit_window_seconds;
    std::optional<std::int64_t> reset_at;
};
struct CodexRateLimitForm {
    std::optional<CodexWindowForm> primary_window;
    std::optional<CodexWindowForm> secondary_window;
};
struct CodexUsageForm {
    std::optional<std::string> plan_type;
    std::optional<CodexRateLimitForm> rate_limit;
    std::optional<Json> credits;
};
struct CodexResetCreditEntryForm {
    std::optional<std::string> status;
    std::optional<std::string> expires_at;
};
struct CodexResetCreditsForm {
    std::vector<CodexResetCreditEntryForm> credits;
};

// A nested record read with its own codec; null counts as absent.
template <class R, class Member>
core::codec::RecordCodec<R>& nested_optional(core::codec::RecordCodec<R>& outer, std::string key, Member member,
                                             const auto& inner_codec) {
    return outer.custom(
        std::move(key), core::codec::Presence::Optional,
        [member, &inner_codec](R& out, const Json& v) -> std::optional<core::codec::ReadError> {
            if (v.is_null()) return std::nullopt;
            auto inner = inner_codec().read(v);
            if (!inner) return std::move(inner).error();
            out.*member = std::move(*inner);
            return std::nullopt;
        },
        nullptr);
}

const core::codec::RecordCodec<CodexWindowForm>& codex_window_codec() {
    static const core::codec::RecordCodec<CodexWindowForm> c = [] {
        core::codec::RecordCodec<CodexWindowForm> r("CodexRateLimitWindow");
        r.optional("used_percent", &CodexWindowForm::used_percent)
            .optional("limit_window_seconds", &CodexWindowForm::limit_window_seconds)
            .optional("reset_at", &CodexWindowForm::reset_at);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<CodexRateLimitForm>& codex_rate_limit_codec() {
    static const core::codec::RecordCodec<CodexRateLimitForm> c = [] {
        core::codec::RecordCodec<CodexRateLimitForm> r("CodexRateLimit");
        nested_optional(r, "primary_window", &CodexRateLimitForm::primary_window, codex_window_codec);
        nested_optional(r, "secondary_window", &CodexRateLimitForm::secondary_window, codex_window_codec);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<CodexUsageForm>& codex_usage_codec() {
    static const core::codec::RecordCodec<CodexUsageForm> c = [] {
        core::codec::RecordCodec<CodexUsageForm> r("CodexUsageResponse");
        nested_optional(r, "rate_limit", &CodexUsageForm::rate_limit, codex_rate_limit_codec);
        r.custom(
            "credits", core::codec::Presence::Optional,
            [](CodexUsageForm& out, const Json& v) -> std::optional<core::codec::ReadError> {
                if (!v.is_null()) out.credits = v;
                return std::nullopt;
            },
            nullptr);
        // The one member a short array form may leave off.
        r.defaulted("plan_type", &CodexUsageForm::plan_type, std::optional<std::string>());
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<CodexResetCreditEntryForm>& codex_reset_entry_codec() {
    static const core::codec::RecordCodec<CodexResetCreditEntryForm> c = [] {
        core::codec::RecordCodec<CodexResetCreditEntryForm> r("CodexResetCreditEntry");
        r.optional("status", &CodexResetCreditEntryForm::status)
            .optional("expires_at", &CodexResetCreditEntryForm::expires_at);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<CodexResetCreditsForm>& codex_reset_credits_codec() {
    static const core::codec::RecordCodec<CodexResetCreditsForm> c = [] {
        core::codec::RecordCodec<CodexResetCreditsForm> r("CodexResetCreditsResponse");
        r.custom(
            "credits", core::codec::Presence::Defaulted,
            [](CodexResetCreditsForm& out, const Json& v) -> std::optional<core::codec::ReadError> {
                // Unlike the other members, a null list is not an absent one.
                if (!v.is_array()) return core::codec::invalid_type(v, "a sequence");
                for (std::size_t i = 0; i < v.size(); ++i) {
                    auto entry = codex_reset_entry_codec().read(v[i]);
                    if (!entry) return core::codec::within(std::move(entry).error(), v, i);
                    out.credits.push_back(std::move(*entry));
                }
                return std::nullopt;
            },
            nullptr, [](CodexResetCreditsForm& out) { out.credits.clear(); });
        return r;
    }();
    return c;
}

std::string codex_title_case_pieces(std::string_view text) {
    std::string out;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        // The first character by the full Unicode mapping, the rest as it is.
        const std::size_t first = std::max<std::size_t>(1, core::text::utf8_sequence_length(piece, 0));
        out += core::text::to_upper(std::string_view(piece).substr(0, first));
        out += std::string_view(piece).substr(first);
        piece.clear();
    };
    for (char c : text) {
        if (c == '_' || c == '-')
            flush();
        else
            piece += c;
    }
    flush();
    return out;
}

// An RFC 3339 text in UTC written with "+00:00" instead of "Z".
std::string codex_utc_text(core::text::Instant instant) {
    std::string s = core::text::format_rfc3339_utc(instant);
    if (!s.empty() && s.back() == 'Z') s.replace(s.size() - 1, 1, "+00:00");
    return s;
}

network::HeaderList chatgpt_headers(const std::string& token, const std::optional<std::string>& account_id, bool beta) {
    network::HeaderList headers{
        {"Authorization", "Bearer " + token}, {"User-Agent", "codex-cli"}, {"Accept", "application/json"}};
    if (beta) headers.emplace_back("OpenAI-Beta", "codex-1");
    if (account_id) headers.emplace_back("ChatGPT-Account-Id", *account_id);
    return headers;
}

} // namespace

std::optional<std::string> codex_plan_display_name(std::string_view plan_type) {
    const std::string_view trimmed = core::text::trim_white_space(plan_type);
    if (trimmed.empty()) return std::nullopt;
    const std::string plan = core::text::ascii_lower(trimmed);
    static const std::pair<std::string_view, std::string_view> kNames[] = {
        {"go", "Go"},
        {"free", "Free"},
        {"plus", "Plus"},
        {"pro", "Pro 200"},
        {"prolite", "Pro 100"},
        {"promax", "Pro 500"},
        {"team", "Business"},
        {"business", "Enterprise"},
        {"self_serve_business_usage_based", "Business"},
        {"self_serve_business_prolite", "Business Premium"},
        {"ent26", "Enterprise"},
        {"edu", "Edu"},
        {"edu_pro", "Edu Pro"},
        {"edu_plus", "Edu Plus"},
    };
    for (const auto& [type, name] : kNames)
        if (plan == type) return std::string(name);
    if (plan == "unknown") return std::nullopt;
    if (plan.size() >= 10 && plan.starts_with("enterprise")) return std::string("Enterprise");
    return codex_title_case_pieces(plan);
}

std::string codex_window_name(std::int64_t seconds) {
    if (seconds == 18'000) return "five_hour";
    if (seconds == 604'800) return "seven_day";
    if (seconds == 2'592'000) return "30_day";
    const std::int64_t hours = seconds / 3600;
    if (seconds < 86'400) return fmt::format("{}_hour", hours);
    return fmt::format("{}_day", hours / 24);
}

std::optional<double> codex_credits_balance(const Json& credits) {
    if (!credits.is_object()) return std::nullopt;
    auto has = credits.find("has_credits");
    if (has == credits.end() || !has->is_boolean() || !has->get<bool>()) return std::nullopt;
    if (auto unlimited = credits.find("unlimited");
        unlimited != credits.end() && unlimited->is_boolean() && unlimited->get<bool>())
        return std::nullopt;
    auto balance = credits.find("balance");
    if (balance == credits.end()) return std::nullopt;
    std::optional<double> value;
    if (balance->is_number()) {
        value = balance->get<double>();
    } else if (balance->is_string()) {
        const std::string_view s = core::text::trim_white_space(balance->get_ref<const std::string&>());
        double parsed = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
        if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) value = parsed;
    }
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

std::optional<std::optional<core::text::Instant>> available_credit_expiry(const std::optional<std::string>& time_text,
                                                                          std::chrono::system_clock::time_point now) {
    const std::optional<core::text::Instant> at = time_text ? core::text::parse_rfc3339(*time_text) : std::nullopt;
    if (!at) return std::optional<core::text::Instant>();
    if (*at > now) return std::optional<core::text::Instant>(*at);
    return std::nullopt;
}

std::optional<ResetCredits> parse_codex_reset_credits(std::string_view body,
                                                      std::chrono::system_clock::time_point now) {
    auto reply = core::codec::read_record_from_text(body, codex_reset_credits_codec());
    if (!reply) return std::nullopt;
    std::vector<core::text::Instant> dated;
    std::size_t undated = 0;
    for (const auto& entry : reply->credits) {
        if (entry.status != "available") continue;
        auto expiry = available_credit_expiry(entry.expires_at, now);
        if (!expiry) continue;
        if (*expiry)
            dated.push_back(**expiry);
        else
            ++undated;
    }
    std::stable_sort(dated.begin(), dated.end());
    ResetCredits out;
    for (const auto& at : dated) out.expiresAt.emplace_back(codex_utc_text(at));
    out.expiresAt.insert(out.expiresAt.end(), undated, std::nullopt);
    return out;
}

std::expected<SubscriptionQuota, std::string> fetch_codex_usage(const std::string& access_token,
                                                                const std::optional<std::string>& account_id,
                                                                std::string_view tool, std::string_view relogin_text) {
    auto reply = vendor_get(usage_vendor_origins().chatgpt_backend + "/backend-api/wham/usage",
                            chatgpt_headers(access_token, account_id, false), access_token);
    if (!reply) return std::unexpected(reword_read_failure(std::move(reply.error()), "Failed to read API response: "));
    const std::string status = network::format_status(reply->status);
    const std::string tool_name(tool);
    switch (reply->kind) {
    case VendorReply::Kind::AuthRejected:
        return new_subscription_quota_error(tool_name, CredentialStatus::Expired,
                                            fmt::format("{} (HTTP {})", relogin_text, status));
    case VendorReply::Kind::HttpError:
        return new_subscription_quota_error(tool_name, CredentialStatus::Valid,
                                            fmt::format("API error (HTTP {}): {}", status, reply->text));
    case VendorReply::Kind::NotJson:
    case VendorReply::Kind::Json:
        break;
    }
    auto usage = core::codec::read_record_from_text(reply->body, codex_usage_codec());
    if (!usage)
        return new_subscription_quota_error(tool_name, CredentialStatus::Valid,
                                            "Failed to parse API response: " +
                                                redact_secret(usage.error().text(), access_token));
    SubscriptionQuota quota;
    quota.tool = tool_name;
    quota.credentialStatus = CredentialStatus::Valid;
    quota.success = true;
    if (usage->rate_limit) {
        for (const auto* window : {&usage->rate_limit->primary_window, &usage->rate_limit->secondary_window}) {
            if (!*window || !(*window)->used_percent) continue;
            const CodexWindowForm& w = **window;
            QuotaTier tier;
            tier.name = w.limit_window_seconds ? codex_window_name(*w.limit_window_seconds) : "unknown";
            tier.utilization = *w.used_percent;
            // A window nobody used yet has no reset ahead of it.
            if (*w.used_percent != 0 && w.reset_at) tier.resetsAt = unix_seconds_to_rfc3339(*w.reset_at);
            quota.tiers.push_back(std::move(tier));
        }
    }
    if (usage->credits) quota.creditsBalance = codex_credits_balance(*usage->credits);
    if (usage->plan_type) quota.planName = codex_plan_display_name(*usage->plan_type);
    quota.queriedAt = now_unix_millis();
    return quota;
}

std::optional<ResetCredits> fetch_codex_reset_credits(const std::string& access_token,
                                                      const std::optional<std::string>& account_id) {
    network::HttpRequest request;
    request.method = "GET";
    request.url = usage_vendor_origins().chatgpt_backend + "/backend-api/wham/rate-limit-reset-credits";
    request.headers = chatgpt_headers(access_token, account_id, true);
    request.timeout = kResetCreditsTimeout;
    // A refusal is only logged: its body is never read.
    auto reply = vendor_send(std::move(request), access_token,
                             [](const network::HttpResponse& head) { return head.status < 200 || head.status > 299; });
    if (!reply) return std::nullopt;
    if (reply->kind == VendorReply::Kind::AuthRejected || reply->kind == VendorReply::Kind::HttpError) {
        core::log::log_target("quvix_lib::services::subscription")
            ->debug("Codex reset credits query failed: HTTP {}", network::format_status(reply->status));
        return std::nullopt;
    }
    return parse_codex_reset_credits(reply->body, std::chrono::system_clock::now());
}

std::expected<SubscriptionQuota, std::string>
query_codex_usage_with_reset_credits(const std::string& access_token, const std::optional<std::string>& account_id,
                                     std::string_view tool, std::string_view relogin_text) {
    // The reset credits only add detail; they are asked at the same time so the query lasts
    // no longer than the slower of the two.
    auto reset = std::async(std::launch::async, [&] { return fetch_codex_reset_credits(access_token, account_id); });
    auto usage = fetch_codex_usage(access_token, account_id, tool, relogin_text);
    auto credits = reset.get();
    if (usage && usage->success) usage->resetCredits = std::move(credits);
    return usage;
}

namespace {

constexpr std::string_view kCodexRelogin = "Authentication failed. Please re-login with Codex CLI.";

} // namespace

std::expected<SubscriptionQuota, std::string> query_codex_cli_quota() {
    const auto credentials = clients::codex::read_codex_cli_credentials();
    switch (credentials.status) {
    case CredentialStatus::Valid:
        if (credentials.token)
            return query_codex_usage_with_reset_credits(*credentials.token, credentials.account_id, "codex",
                                                        kCodexRelogin);
        break;
    case CredentialStatus::NotFound:
        return new_subscription_quota_not_found("codex");
    case CredentialStatus::ParseError:
        return new_subscription_quota_error("codex", CredentialStatus::ParseError,
                                            credentials.message.value_or("Failed to parse credentials"));
    case CredentialStatus::Expired:
    case CredentialStatus::RefreshPending:
        break;
    }
    // A stale token may still work; if it does not, the staleness is the answer.
    SubscriptionQuota stale = new_subscription_quota_error(
        "codex", CredentialStatus::Expired, credentials.message.value_or("Codex OAuth token may be stale"));
    if (!credentials.token) return stale;
    auto answer =
        query_codex_usage_with_reset_credits(*credentials.token, credentials.account_id, "codex", kCodexRelogin);
    if (!answer || answer->success) return answer;
    return stale;
}

} // namespace quvix::clients::codex
