#include "clients/agy/signin/account_quota.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "clients/agy/agy_quota.h"
#include "clients/agy/legacy_launcher.h"
#include "clients/agy/signin/client_login.h"
#include "clients/agy/signin/google_oauth.h"
#include "clients/agy/signin/login_merge.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/shared_client.h"
#include "platform/process.h"
#include "records/quota_answer.h"

namespace quvix::clients::agy::signin {

namespace {

constexpr auto kAgyTokenMargin = std::chrono::seconds(120);
constexpr std::string_view kAgyFallbackCliVersion = "1.4.6";

// One refresh per account at a time: a mutex per (manager, account id).
std::shared_ptr<std::mutex> agy_refresh_gate(const AgyAccountManager& manager, const std::string& id) {
    static std::mutex table_mutex;
    static std::map<std::pair<const void*, std::string>, std::shared_ptr<std::mutex>> table;
    std::lock_guard lock(table_mutex);
    auto& gate = table[{&manager, id}];
    if (!gate) gate = std::make_shared<std::mutex>();
    return gate;
}

std::string agy_trimmed(std::string_view text) { return std::string(core::text::trim_white_space(text)); }

const Json* agy_member(const Json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}
std::optional<std::string> agy_text(const Json& o, const char* key) {
    const Json* v = agy_member(o, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}
std::optional<std::string> agy_nonempty_trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto t = agy_trimmed(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

std::string agy_quota_first_chars(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < count; ++chars) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string agy_cli_version() {
    auto& cache = detail::agy_cli_version_cache();
    std::lock_guard lock(cache.mutex);
    if (cache.version) return *cache.version;
    std::string version(kAgyFallbackCliVersion);
    if (auto program = clients::agy::find_real_agy_executable()) {
        platform::SpawnOptions options;
        options.program = *program;
        options.args = {"--version"};
        options.stdin_data = std::string();
        options.timeout = std::chrono::seconds(5);
        options.max_output_bytes = 64 * 1024;
        if (auto run = platform::run_process(options); run && run->success())
            if (auto parsed = parse_agy_cli_version(run->stdout_data)) version = *parsed;
    }
    cache.version = version;
    return version;
}

bool agy_is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

} // namespace

std::string fmt_agy_quota_error(const AgyQuotaError& error) {
    switch (error.kind) {
    case AgyQuotaError::Kind::Unauthorized:
        return "Google rejected the sign-in (401)";
    case AgyQuotaError::Kind::NotEligible:
        return error.text;
    case AgyQuotaError::Kind::Http:
        return fmt::format("Google returned {}: {}", error.status, error.text);
    case AgyQuotaError::Kind::Network:
        return "network error: " + error.text;
    case AgyQuotaError::Kind::UnexpectedResponse:
        return "unexpected quota response";
    }
    return "unexpected quota response";
}

AgyCloudCodeReply post_agy_cloudcode(const std::string& access_token, std::string_view method, const Json& body) {
    network::HttpRequest request;
    request.method = "POST";
    request.url = agy_google_endpoints().cloudcode_base + ":" + std::string(method);
    request.headers = {{"Authorization", "Bearer " + access_token},
                       {"User-Agent", "tandro/1.0.55 (antigravity/cli/" + agy_cli_version() + ")"},
                       {"Content-Type", "application/json"}};
    request.body = body.dump();
    request.timeout = std::chrono::seconds(20);
    request.redirects = network::RedirectPolicy::Never;
    request.max_body_bytes = kAgyCloudCodeReplyLimit;
    auto reply = network::get_shared_http_client().send(request);
    AgyCloudCodeReply out;
    if (!reply) {
        out.error = reply.error().kind == network::TransportErrorKind::BodyTooLarge
                        ? AgyQuotaError{AgyQuotaError::Kind::UnexpectedResponse, 0, {}}
                        : AgyQuotaError{AgyQuotaError::Kind::Network, 0, reply.error().message};
        return out;
    }
    if (reply->body.size() > kAgyCloudCodeReplyLimit) {
        out.error = AgyQuotaError{AgyQuotaError::Kind::UnexpectedResponse, 0, {}};
        return out;
    }
    out.status = reply->status;
    out.body = std::move(reply->body);
    return out;
}

AgyCloudCodeReply agy_load_code_assist(const std::string& access_token) {
    return post_agy_cloudcode(access_token, "loadCodeAssist", Json{{"metadata", {{"ideType", "ANTIGRAVITY"}}}});
}

std::expected<std::vector<QuotaTier>, AgyQuotaError>
agy_retrieve_user_quota_summary(const std::string& access_token, const std::optional<std::string>& project) {
    Json body = Json::object();
    if (project) body["project"] = *project;
    auto reply = post_agy_cloudcode(access_token, "retrieveUserQuotaSummary", body);
    if (reply.error) return std::unexpected(*reply.error);
    if (reply.status == 401) return std::unexpected(AgyQuotaError{AgyQuotaError::Kind::Unauthorized, 401, {}});
    if (!agy_is_2xx(reply.status))
        return std::unexpected(
            AgyQuotaError{AgyQuotaError::Kind::Http, reply.status, agy_quota_error_message(reply.body)});
    auto windows = parse_agy_quota_summary(reply.body);
    if (!windows) return std::unexpected(AgyQuotaError{AgyQuotaError::Kind::UnexpectedResponse, 0, {}});
    return std::move(*windows);
}

std::expected<AgyQuota, AgyQuotaError> fetch_agy_quota(const std::string& access_token) {
    auto assist = agy_load_code_assist(access_token);
    if (!assist.error && assist.status == 401)
        return std::unexpected(AgyQuotaError{AgyQuotaError::Kind::Unauthorized, 401, {}});
    if (!assist.error && agy_is_2xx(assist.status)) {
        if (auto reason = agy_ineligible_reason(assist.body))
            return std::unexpected(AgyQuotaError{AgyQuotaError::Kind::NotEligible, 0, *reason});
        auto plan = agy_tier_display_name(assist.body);
        auto windows = agy_retrieve_user_quota_summary(access_token, agy_project_id(assist.body));
        if (!windows) return std::unexpected(windows.error());
        return AgyQuota{std::move(*windows), std::move(plan)};
    }
    // loadCodeAssist failed otherwise: the quota is asked for without a project or tier.
    auto windows = agy_retrieve_user_quota_summary(access_token, std::nullopt);
    if (windows) return AgyQuota{std::move(*windows), std::nullopt};
    if (windows.error().kind == AgyQuotaError::Kind::Http && windows.error().status == 403) {
        auto again = agy_load_code_assist(access_token);
        if (!again.error && agy_is_2xx(again.status))
            if (auto reason = agy_ineligible_reason(again.body))
                return std::unexpected(AgyQuotaError{AgyQuotaError::Kind::NotEligible, 0, *reason});
    }
    return std::unexpected(windows.error());
}

std::expected<std::string, AgyRefreshFailure> refresh_agy_account_token(AgyAccountManager& manager,
                                                                        const std::string& account_id,
                                                                        const std::optional<std::string>& stale) {
    using Kind = AgyRefreshFailure::Kind;
    auto gate = agy_refresh_gate(manager, account_id);
    std::lock_guard one_refresh(*gate);

    std::optional<AgyRefreshFailure> failure;
    std::string sent;
    std::optional<std::string> reused;
    (void)manager.with_store_locked([&](StoreFile& store, const auto&) -> Result<void> {
        auto it = store.accounts.find(account_id);
        if (it == store.accounts.end()) {
            failure = AgyRefreshFailure{Kind::NotFound, {}};
            return {};
        }
        // A refresh that finished while this one waited at the gate left a token to reuse
        // (any valid one but the token the caller saw refused).
        if (auto fresh = agy_credential_fresh_access_token(it->second.credential, kAgyTokenMargin,
                                                           std::chrono::system_clock::now());
            fresh && (!stale || *fresh != *stale)) {
            reused = std::move(fresh);
            return {};
        }
        auto refresh = agy_credential_refresh_token(it->second.credential);
        if (!refresh || refresh->empty()) {
            failure = AgyRefreshFailure{Kind::RequiresReauth, {}};
            return {};
        }
        sent = *refresh;
        return {};
    });
    if (failure) return std::unexpected(*failure);
    if (reused) return *reused;

    auto reply = refresh_google_token(sent);
    if (!reply && reply.error().kind != AgyAccountError::Kind::LoginExpired)
        return std::unexpected(AgyRefreshFailure{Kind::Failed, reply.error().display()});

    (void)manager.with_store_locked([&](StoreFile& store, const auto& save) -> Result<void> {
        auto it = store.accounts.find(account_id);
        const bool same = it != store.accounts.end() && agy_credential_refresh_token(it->second.credential) == sent;
        if (same) {
            if (reply)
                apply_agy_token_refresh(it->second.credential, *reply);
            else
                it->second.requires_reauth = true;
        }
        // Saved while the lock is held, before the new token is handed out; a failed save
        // is logged by the store and keeps the change in memory.
        (void)save();
        return {};
    });
    if (!reply) return std::unexpected(AgyRefreshFailure{Kind::RequiresReauth, {}});
    return reply->access_token;
}

std::expected<AgyQuota, AgyRefreshFailure> refresh_agy_account_and_quota(AgyAccountManager& manager,
                                                                         const std::string& account_id) {
    using Kind = AgyRefreshFailure::Kind;
    std::optional<AgyRefreshFailure> failure;
    std::optional<std::string> token;
    (void)manager.with_store_locked([&](StoreFile& store, const auto& save) -> Result<void> {
        if (agy_client_login_readable())
            if (auto login = read_agy_cli_login(store); login)
                if (merge_current_agy_login(store, *login, false).changed) (void)save();
        auto it = store.accounts.find(account_id);
        if (it == store.accounts.end()) {
            failure = AgyRefreshFailure{Kind::NotFound, {}};
            return {};
        }
        if (it->second.requires_reauth) {
            failure = AgyRefreshFailure{Kind::RequiresReauth, {}};
            return {};
        }
        token =
            agy_credential_fresh_access_token(it->second.credential, kAgyTokenMargin, std::chrono::system_clock::now());
        return {};
    });
    if (failure) return std::unexpected(*failure);
    if (!token) {
        auto fresh = refresh_agy_account_token(manager, account_id);
        if (!fresh) return std::unexpected(fresh.error());
        token = std::move(*fresh);
    }
    auto quota = fetch_agy_quota(*token);
    if (quota) return std::move(*quota);
    if (quota.error().kind != AgyQuotaError::Kind::Unauthorized)
        return std::unexpected(AgyRefreshFailure{Kind::Failed, fmt_agy_quota_error(quota.error())});
    auto again = refresh_agy_account_token(manager, account_id, token);
    if (!again) return std::unexpected(again.error());
    auto retried = fetch_agy_quota(*again);
    if (retried) return std::move(*retried);
    return std::unexpected(AgyRefreshFailure{Kind::Failed, fmt_agy_quota_error(retried.error())});
}

std::optional<LoadCodeAssistResponse> agy_load_reply(std::string_view body) {
    auto reply = core::codec::read_text_as<LoadCodeAssistResponse>(body);
    if (!reply) return std::nullopt;
    return std::move(*reply);
}

std::optional<std::string> agy_project_id(std::string_view body) {
    auto reply = agy_load_reply(body);
    if (!reply || !reply->project) return std::nullopt;
    const Json* project = &*reply->project;
    if (project->is_string()) return agy_nonempty_trimmed(project->get<std::string>());
    if (project->is_object()) {
        if (auto id = agy_nonempty_trimmed(agy_text(*project, "id"))) return id;
        return agy_nonempty_trimmed(agy_text(*project, "projectId"));
    }
    return std::nullopt;
}

std::string agy_paid_tier_label(std::string_view name, const std::optional<std::string>& id) {
    std::string_view suffix;
    if (id == "g1-ultra-tier")
        suffix = "20x";
    else if (id == "g1-ultra-lite-tier")
        suffix = "5x";
    else
        return std::string(name);
    const std::string lower = core::text::ascii_lower(name);
    if (lower.find("ultra") != std::string::npos && lower.find("5x") == std::string::npos &&
        lower.find("20x") == std::string::npos)
        return std::string(name) + " " + std::string(suffix);
    return std::string(name);
}

std::optional<std::string> agy_tier_display_name(std::string_view body) {
    auto reply = agy_load_reply(body);
    if (!reply) return std::nullopt;
    if (const auto& paid = reply->paid_tier; paid && paid->is_object())
        if (auto name = agy_nonempty_trimmed(agy_text(*paid, "name")))
            return agy_paid_tier_label(*name, agy_text(*paid, "id"));
    const Json* current = reply->current_tier ? &*reply->current_tier : nullptr;
    if (!current || !current->is_object()) return std::nullopt;
    auto id = agy_text(*current, "id");
    if (!id) return std::nullopt;
    if (*id == "standard-tier") return "Paid";
    if (*id == "free-tier") return "Free";
    if (auto name = agy_nonempty_trimmed(agy_text(*current, "name"))) return agy_paid_tier_label(*name, id);
    return std::nullopt;
}

std::optional<std::string> agy_ineligible_reason(std::string_view body) {
    auto reply = agy_load_reply(body);
    if (!reply) return std::nullopt;
    const auto& current = reply->current_tier;
    bool free_available = current && agy_text(*current, "id") == "free-tier";
    if (reply->allowed_tiers)
        for (const auto& tier : *reply->allowed_tiers)
            if (tier.id == "free-tier") free_available = true;
    if (reply->gcp_managed == true) free_available = true;
    const auto& ineligible = reply->ineligible_tiers;
    if (!free_available && ineligible)
        for (const auto& tier : *ineligible)
            if (tier.tier_id == "free-tier")
                if (auto reason = agy_nonempty_trimmed(tier.reason_message)) return reason;
    if (!current && ineligible)
        for (const auto& tier : *ineligible)
            if (auto reason = agy_nonempty_trimmed(tier.reason_message)) return reason;
    return std::nullopt;
}

std::string agy_quota_error_message(std::string_view body) {
    auto read = core::codec::read_text_as<ErrorBody>(body);
    if (!read || !read->error || !read->error->message) return {};
    return agy_quota_first_chars(*read->error->message, 200);
}

std::optional<std::vector<QuotaTier>> parse_agy_quota_summary(std::string_view body) {
    auto summary = core::codec::read_text_as<SummaryResponse>(body);
    if (!summary) return std::nullopt;
    // Cloud Code names the bucket members in camel case; the window builder reads the
    // client's own report, which uses snake case.
    Json converted = Json::array();
    for (const auto& group : summary->groups) {
        Json buckets = Json::array();
        for (const auto& bucket : group.buckets) {
            Json b = Json::object();
            if (bucket.bucket_id) b["id"] = *bucket.bucket_id;
            if (bucket.remaining_fraction) b["remaining_fraction"] = *bucket.remaining_fraction;
            if (bucket.reset_time) b["reset_time"] = *bucket.reset_time;
            buckets.push_back(std::move(b));
        }
        converted.push_back(Json{{"buckets", std::move(buckets)}});
    }
    return clients::agy::collect_agy_quota_tiers(converted);
}

std::optional<std::string> parse_agy_cli_version(std::string_view output) {
    const std::string text = core::text::to_valid_utf8(output);
    std::string_view rest = text;
    // Words are split at every character of the White_Space property, not only ASCII blanks:
    // the text is valid UTF-8 here, so one lead byte gives the length of its character.
    const auto space_at = [](std::string_view t, std::size_t pos) -> std::size_t {
        const auto c = static_cast<unsigned char>(t[pos]);
        const std::string_view one = t.substr(pos, c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1);
        return core::text::is_blank(one) ? one.size() : 0;
    };
    while (!rest.empty()) {
        while (!rest.empty())
            if (const std::size_t n = space_at(rest, 0))
                rest.remove_prefix(n);
            else
                break;
        std::size_t end = 0;
        while (end < rest.size() && !space_at(rest, end)) {
            const auto c = static_cast<unsigned char>(rest[end]);
            end += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        }
        end = std::min(end, rest.size());
        std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        while (!word.empty() && word.front() == 'v') word.remove_prefix(1);
        if (word.empty() || word.front() < '0' || word.front() > '9' || word.find('.') == std::string_view::npos)
            continue;
        bool digits = true;
        for (char c : word)
            if (!((c >= '0' && c <= '9') || c == '.')) digits = false;
        if (digits) return std::string(word);
    }
    return std::nullopt;
}

SubscriptionQuota agy_subscription_quota(const std::expected<AgyQuota, AgyRefreshFailure>& outcome) {
    using ::quvix::new_subscription_quota_error;
    if (!outcome) {
        switch (outcome.error().kind) {
        case AgyRefreshFailure::Kind::NotFound:
            return new_subscription_quota_not_found("agy");
        case AgyRefreshFailure::Kind::RequiresReauth:
            return new_subscription_quota_error("agy", CredentialStatus::Expired, "Antigravity sign-in expired");
        case AgyRefreshFailure::Kind::Failed:
            return new_subscription_quota_error("agy", CredentialStatus::Valid, outcome.error().text);
        }
    }
    SubscriptionQuota q;
    q.tool = "agy";
    q.credentialStatus = CredentialStatus::Valid;
    q.success = true;
    q.tiers = outcome->windows;
    q.planName = outcome->plan_name;
    q.queriedAt = now_unix_millis();
    return q;
}

namespace detail {
AgyCliVersionCache& agy_cli_version_cache() {
    static AgyCliVersionCache cache;
    return cache;
}
} // namespace detail

} // namespace quvix::clients::agy::signin

namespace quvix::core::codec {
namespace {
using namespace clients::agy::signin;

const RecordCodec<AllowedTier>& allowed_tier_codec() {
    static const RecordCodec<AllowedTier> c = [] {
        RecordCodec<AllowedTier> r("AllowedTier");
        r.optional("id", &AllowedTier::id);
        return r;
    }();
    return c;
}

const RecordCodec<IneligibleTier>& ineligible_tier_codec() {
    static const RecordCodec<IneligibleTier> c = [] {
        RecordCodec<IneligibleTier> r("IneligibleTier");
        r.optional("tierId", &IneligibleTier::tier_id).optional("reasonMessage", &IneligibleTier::reason_message);
        return r;
    }();
    return c;
}

// The two tier lists may be left off the end of the array form; the other four may not.
const RecordCodec<LoadCodeAssistResponse>& load_code_assist_codec() {
    static const RecordCodec<LoadCodeAssistResponse> c = [] {
        RecordCodec<LoadCodeAssistResponse> r("LoadCodeAssistResponse");
        r.optional("cloudaicompanionProject", &LoadCodeAssistResponse::project)
            .optional("currentTier", &LoadCodeAssistResponse::current_tier)
            .optional("paidTier", &LoadCodeAssistResponse::paid_tier)
            .optional_defaulted("allowedTiers", &LoadCodeAssistResponse::allowed_tiers)
            .optional_defaulted("ineligibleTiers", &LoadCodeAssistResponse::ineligible_tiers)
            .optional("gcpManaged", &LoadCodeAssistResponse::gcp_managed);
        return r;
    }();
    return c;
}

const RecordCodec<SummaryBucket>& summary_bucket_codec() {
    static const RecordCodec<SummaryBucket> c = [] {
        RecordCodec<SummaryBucket> r("SummaryBucket");
        r.optional("bucketId", &SummaryBucket::bucket_id)
            .optional("remainingFraction", &SummaryBucket::remaining_fraction)
            .optional("resetTime", &SummaryBucket::reset_time);
        return r;
    }();
    return c;
}

// `buckets` and `groups` default to empty but refuse null.
const RecordCodec<SummaryGroup>& summary_group_codec() {
    static const RecordCodec<SummaryGroup> c = [] {
        RecordCodec<SummaryGroup> r("SummaryGroup");
        r.defaulted("buckets", &SummaryGroup::buckets);
        return r;
    }();
    return c;
}

const RecordCodec<SummaryResponse>& summary_response_codec() {
    static const RecordCodec<SummaryResponse> c = [] {
        RecordCodec<SummaryResponse> r("SummaryResponse");
        r.defaulted("groups", &SummaryResponse::groups);
        return r;
    }();
    return c;
}

const RecordCodec<ErrorDetail>& error_detail_codec() {
    static const RecordCodec<ErrorDetail> c = [] {
        RecordCodec<ErrorDetail> r("ErrorDetail");
        r.optional("message", &ErrorDetail::message);
        return r;
    }();
    return c;
}

const RecordCodec<ErrorBody>& error_body_codec() {
    static const RecordCodec<ErrorBody> c = [] {
        RecordCodec<ErrorBody> r("ErrorBody");
        r.optional("error", &ErrorBody::error);
        return r;
    }();
    return c;
}

} // namespace

#define QUVIX_AGY_REPLY_CODEC(T, codec)                                                                                \
    ReadResult<T> Codec<T>::read(const Json& v) { return codec().read(v); }                                            \
    Json Codec<T>::write(const T& r) { return codec().write(r); }
QUVIX_AGY_REPLY_CODEC(AllowedTier, allowed_tier_codec)
QUVIX_AGY_REPLY_CODEC(IneligibleTier, ineligible_tier_codec)
QUVIX_AGY_REPLY_CODEC(LoadCodeAssistResponse, load_code_assist_codec)
QUVIX_AGY_REPLY_CODEC(SummaryBucket, summary_bucket_codec)
QUVIX_AGY_REPLY_CODEC(SummaryGroup, summary_group_codec)
QUVIX_AGY_REPLY_CODEC(SummaryResponse, summary_response_codec)
QUVIX_AGY_REPLY_CODEC(ErrorDetail, error_detail_codec)
QUVIX_AGY_REPLY_CODEC(ErrorBody, error_body_codec)
#undef QUVIX_AGY_REPLY_CODEC

} // namespace quvix::core::codec
