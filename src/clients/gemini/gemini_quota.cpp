#include "clients/gemini/gemini_quota.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "clients/gemini/oauth_credentials.h"
#include "clients/shared/vendor_http.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/form_query.h"
#include "network/http_client.h"
#include "records/quota_answer.h"
#include "settings/store.h"

namespace quvix::clients::gemini {

using clients::shared::redact_secret;
using clients::shared::reword_read_failure;
using clients::shared::usage_vendor_origins;
using clients::shared::vendor_send;
using clients::shared::VendorReply;

namespace {

struct GeminiBucketForm {
    std::optional<double> remainingFraction;
    std::optional<std::string> resetTime;
    std::optional<std::string> modelId;
};
struct GeminiQuotaForm {
    std::vector<GeminiBucketForm> buckets;
};
struct GeminiLoadForm {
    std::optional<Json> project;
};

const core::codec::RecordCodec<GeminiBucketForm>& gemini_bucket_codec() {
    static const core::codec::RecordCodec<GeminiBucketForm> c = [] {
        core::codec::RecordCodec<GeminiBucketForm> r("GeminiBucketInfo");
        r.optional("remainingFraction", &GeminiBucketForm::remainingFraction)
            .optional("resetTime", &GeminiBucketForm::resetTime)
            .optional("modelId", &GeminiBucketForm::modelId);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<GeminiQuotaForm>& gemini_quota_codec() {
    static const core::codec::RecordCodec<GeminiQuotaForm> c = [] {
        core::codec::RecordCodec<GeminiQuotaForm> r("GeminiQuotaResponse");
        r.custom(
            "buckets", core::codec::Presence::Optional,
            [](GeminiQuotaForm& out, const Json& v) -> std::optional<core::codec::ReadError> {
                if (v.is_null()) return std::nullopt;
                if (!v.is_array()) return core::codec::invalid_type(v, "a sequence");
                for (std::size_t i = 0; i < v.size(); ++i) {
                    auto bucket = gemini_bucket_codec().read(v[i]);
                    if (!bucket) return core::codec::within(std::move(bucket).error(), v, i);
                    out.buckets.push_back(std::move(*bucket));
                }
                return std::nullopt;
            },
            nullptr);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<GeminiLoadForm>& gemini_load_codec() {
    static const core::codec::RecordCodec<GeminiLoadForm> c = [] {
        core::codec::RecordCodec<GeminiLoadForm> r("GeminiLoadCodeAssistResponse");
        r.custom(
            "cloudaicompanionProject", core::codec::Presence::Optional,
            [](GeminiLoadForm& out, const Json& v) -> std::optional<core::codec::ReadError> {
                if (!v.is_null()) out.project = v;
                return std::nullopt;
            },
            nullptr);
        return r;
    }();
    return c;
}

int gemini_tier_rank(std::string_view name) {
    if (name == "gemini_pro") return 0;
    if (name == "gemini_flash") return 1;
    if (name == "gemini_flash_lite") return 2;
    return 3;
}

std::string replace_prefix(std::string text, std::string_view from, std::string_view to) {
    if (text.starts_with(from)) return std::string(to) + text.substr(from.size());
    return text;
}

SubscriptionQuota gemini_failed(CredentialStatus status, std::string message) {
    return new_subscription_quota_error("gemini", status, std::move(message));
}

// One Code Assist request; a quota is a failed answer that ends the query.
struct CodeAssistStep {
    std::string name;          // "loadCodeAssist" or "retrieveUserQuota"
    std::string read_failure;  // prefix of an unreadable body
    std::string parse_failure; // prefix of an undecodable body
    std::string auth_template; // filled with the status
};

using CodeAssistStop = std::expected<SubscriptionQuota, std::string>;

std::expected<std::string, CodeAssistStop> code_assist_post(const CodeAssistStep& step, const std::string& token,
                                                            std::string body) {
    network::HttpRequest request;
    request.method = "POST";
    request.url = usage_vendor_origins().google_code_assist + "/v1internal:" + step.name;
    request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    auto reply = vendor_send(std::move(request), token);
    if (!reply) {
        std::string text =
            replace_prefix(std::move(reply.error()), "Network error: ", fmt::format("Network error ({}): ", step.name));
        return std::unexpected<CodeAssistStop>(
            std::unexpected(reword_read_failure(std::move(text), step.read_failure)));
    }
    const std::string status = network::format_status(reply->status);
    switch (reply->kind) {
    case VendorReply::Kind::AuthRejected:
        return std::unexpected(
            gemini_failed(CredentialStatus::Expired, fmt::format(fmt::runtime(step.auth_template), status)));
    case VendorReply::Kind::HttpError:
        return std::unexpected(gemini_failed(CredentialStatus::Valid,
                                             fmt::format("{} failed (HTTP {}): {}", step.name, status, reply->text)));
    case VendorReply::Kind::NotJson:
    case VendorReply::Kind::Json:
        break;
    }
    return std::move(reply->body);
}

} // namespace

std::string gemini_model_family_key(std::string_view model_id) {
    if (model_id.find("flash-lite") != std::string_view::npos) return "gemini_flash_lite";
    if (model_id.find("flash") != std::string_view::npos) return "gemini_flash";
    if (model_id.find("pro") != std::string_view::npos) return "gemini_pro";
    return std::string(model_id);
}

bool gemini_tier_rank_less(const QuotaTier& a, const QuotaTier& b) {
    return gemini_tier_rank(a.name) < gemini_tier_rank(b.name);
}

std::optional<std::string> gemini_project_id(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_object()) return std::nullopt;
    // `id` wins when present, even when it is not usable.
    auto id = value.find("id");
    if (id != value.end()) return id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt;
    auto project = value.find("projectId");
    if (project != value.end() && project->is_string()) return project->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> agy_tier_display_name(std::string_view load_code_assist_reply) {
    auto reply = parse_json(load_code_assist_reply);
    if (!reply || !reply->is_object()) return std::nullopt;
    auto text_of = [](const Json& tier, std::string_view key) -> std::optional<std::string> {
        auto it = tier.find(key);
        if (it == tier.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto adjusted = [](std::string name, const std::optional<std::string>& id) {
        std::string_view suffix;
        if (id == "g1-ultra-tier") suffix = "20x";
        if (id == "g1-ultra-lite-tier") suffix = "5x";
        const std::string lower = core::text::ascii_lower(name);
        if (!suffix.empty() && lower.find("ultra") != std::string::npos && lower.find("5x") == std::string::npos &&
            lower.find("20x") == std::string::npos)
            name += " " + std::string(suffix);
        return name;
    };
    auto non_blank_name = [&](const Json& tier) -> std::optional<std::string> {
        auto name = text_of(tier, "name");
        if (!name) return std::nullopt;
        std::string trimmed(core::text::trim_white_space(*name));
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    };
    if (auto paid = reply->find("paidTier"); paid != reply->end() && paid->is_object())
        if (auto name = non_blank_name(*paid)) return adjusted(*name, text_of(*paid, "id"));
    if (auto current = reply->find("currentTier"); current != reply->end() && current->is_object()) {
        auto id = text_of(*current, "id");
        if (!id) return std::nullopt;
        if (*id == "standard-tier") return std::string("Paid");
        if (*id == "free-tier") return std::string("Free");
        if (auto name = non_blank_name(*current)) return adjusted(*name, id);
    }
    return std::nullopt;
}

std::expected<SubscriptionQuota, std::string> fetch_gemini_quota(const std::string& access_token) {
    const CodeAssistStep load{"loadCodeAssist",
                              "Failed to read loadCodeAssist response: ", "Failed to parse loadCodeAssist response: ",
                              "Authentication failed (HTTP {}). Please re-login with Gemini CLI."};
    auto load_body =
        code_assist_post(load, access_token, R"({"metadata":{"ideType":"GEMINI_CLI","pluginType":"GEMINI"}})");
    if (!load_body) return std::move(load_body.error());
    auto load_reply = core::codec::read_record_from_text(*load_body, gemini_load_codec());
    if (!load_reply)
        return gemini_failed(CredentialStatus::Valid,
                             load.parse_failure + redact_secret(load_reply.error().text(), access_token));

    Json quota_request = Json::object();
    if (load_reply->project)
        if (auto project = gemini_project_id(*load_reply->project)) quota_request["project"] = *project;
    const CodeAssistStep quota_step{"retrieveUserQuota", "Failed to read quota response: ",
                                    "Failed to parse quota response: ", "Authentication failed (HTTP {})."};
    auto quota_body = code_assist_post(quota_step, access_token, to_json_compact(quota_request));
    if (!quota_body) return std::move(quota_body.error());
    auto quota_reply = core::codec::read_record_from_text(*quota_body, gemini_quota_codec());
    if (!quota_reply)
        return gemini_failed(CredentialStatus::Valid,
                             quota_step.parse_failure + redact_secret(quota_reply.error().text(), access_token));

    // One entry per family in the order first met: the lowest remaining share and its reset.
    struct Family {
        std::string key;
        double remaining;
        std::optional<std::string> reset;
    };
    std::vector<Family> families;
    for (const auto& bucket : quota_reply->buckets) {
        const std::string key = gemini_model_family_key(bucket.modelId.value_or("unknown"));
        double remaining = bucket.remainingFraction.value_or(1.0);
        remaining = std::clamp(remaining, 0.0, 1.0);
        if (remaining != remaining) remaining = 1.0; // NaN cannot come from JSON, but stay sane
        auto it = std::find_if(families.begin(), families.end(), [&](const Family& f) { return f.key == key; });
        if (it == families.end()) {
            families.push_back({key, remaining, bucket.resetTime});
        } else if (remaining < it->remaining) {
            it->remaining = remaining;
            if (bucket.resetTime) it->reset = bucket.resetTime;
        }
    }
    SubscriptionQuota quota;
    quota.tool = "gemini";
    quota.credentialStatus = CredentialStatus::Valid;
    quota.success = true;
    for (auto& f : families) {
        QuotaTier tier;
        tier.name = f.key;
        tier.utilization = (1.0 - f.remaining) * 100.0;
        tier.resetsAt = std::move(f.reset);
        quota.tiers.push_back(std::move(tier));
    }
    std::stable_sort(quota.tiers.begin(), quota.tiers.end(), gemini_tier_rank_less);
    quota.planName = agy_tier_display_name(*load_body);
    quota.queriedAt = now_unix_millis();
    return quota;
}

std::optional<GoogleOAuthClient> gemini_oauth_client() {
    if (auto forced = detail::gemini_oauth_client.get()) return forced;
    const auto current = settings::read_settings_snapshot();
    auto pick = [](const std::optional<std::string>& value, const char* fallback) {
        return value && !core::text::is_blank(*value) ? std::string(core::text::trim_white_space(*value))
                                                      : std::string(fallback);
    };
    return GoogleOAuthClient{pick(current.gemini_oauth_client_id, kGeminiCliOAuthClientId),
                             pick(current.gemini_oauth_client_secret, kGeminiCliOAuthClientSecret)};
}

std::string gemini_oauth_token_host() {
    const auto current = settings::read_settings_snapshot();
    if (current.gemini_oauth_token_host && !core::text::is_blank(*current.gemini_oauth_token_host)) {
        std::string host(core::text::trim_white_space(*current.gemini_oauth_token_host));
        while (host.ends_with('/')) host.pop_back();
        // The refresh token goes there: only over TLS.
        if (host.starts_with("https://")) return host;
    }
    return usage_vendor_origins().google_oauth;
}

namespace detail {
core::OverrideCell<GoogleOAuthClient> gemini_oauth_client;
} // namespace detail

std::optional<std::string> refresh_google_access_token(const std::string& refresh_token) {
    auto client = gemini_oauth_client();
    if (!client) return std::nullopt;
    network::HttpRequest request;
    request.method = "POST";
    request.url = gemini_oauth_token_host() + "/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "client_id=" + network::percent_encode_component(client->client_id) +
                   "&client_secret=" + network::percent_encode_component(client->client_secret) +
                   "&refresh_token=" + network::percent_encode_component(refresh_token) + "&grant_type=refresh_token";
    // Nothing of a failed refresh is kept or shown: the caller falls back to the old token.
    // A refusal's body is never read.
    auto reply = vendor_send(std::move(request), refresh_token,
                             [](const network::HttpResponse& head) { return head.status < 200 || head.status > 299; });
    if (!reply || reply->kind != VendorReply::Kind::Json || !reply->json.is_object()) return std::nullopt;
    auto token = reply->json.find("access_token");
    if (token == reply->json.end() || !token->is_string()) return std::nullopt;
    return token->get<std::string>();
}

std::expected<SubscriptionQuota, std::string> query_gemini_subscription_quota() {
    const auto credentials = clients::gemini::read_gemini_credentials();
    switch (credentials.status) {
    case CredentialStatus::Valid:
        if (credentials.access_token) return fetch_gemini_quota(*credentials.access_token);
        break;
    case CredentialStatus::NotFound:
        return new_subscription_quota_not_found("gemini");
    case CredentialStatus::ParseError:
        return gemini_failed(CredentialStatus::ParseError, credentials.message.value_or("Failed to parse credentials"));
    case CredentialStatus::Expired:
    case CredentialStatus::RefreshPending:
        break;
    }
    if (credentials.refresh_token)
        if (auto fresh = refresh_google_access_token(*credentials.refresh_token)) return fetch_gemini_quota(*fresh);
    SubscriptionQuota expired =
        gemini_failed(CredentialStatus::Expired, credentials.message.value_or("Gemini OAuth token has expired"));
    if (!credentials.access_token) return expired;
    auto answer = fetch_gemini_quota(*credentials.access_token);
    if (!answer || answer->success) return answer;
    return expired;
}

} // namespace quvix::clients::gemini
