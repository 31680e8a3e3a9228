#include "clients/copilot/signin/copilot_records.h"

#include "core/codec/json.h"

namespace quvix::clients::copilot::signin {

namespace {

using core::codec::Presence;
using core::codec::ReadError;
using core::codec::RecordCodec;

const RecordCodec<GitHubUser>& github_user_codec() {
    static const RecordCodec<GitHubUser> c = [] {
        RecordCodec<GitHubUser> r("GitHubUser");
        r.required("login", &GitHubUser::login)
            .required("id", &GitHubUser::id)
            .optional("avatar_url", &GitHubUser::avatar_url);
        return r;
    }();
    return c;
}

// `github_domain` is absent in files of older releases: an empty text here, filled with the
// public domain once read.
const RecordCodec<GitHubAccountData>& github_account_codec() {
    static const RecordCodec<GitHubAccountData> c = [] {
        RecordCodec<GitHubAccountData> r("GitHubAccountData");
        r.required("github_token", &GitHubAccountData::github_token)
            .custom(
                "user", Presence::Required,
                [](GitHubAccountData& a, const Json& v) -> std::optional<ReadError> {
                    auto user = github_user_codec().read(v);
                    if (!user) return std::move(user).error();
                    a.user = std::move(*user);
                    return std::nullopt;
                },
                [](const GitHubAccountData& a) -> std::optional<Json> { return github_user_codec().write(a.user); })
            .required("authenticated_at", &GitHubAccountData::authenticated_at)
            .defaulted("github_domain", &GitHubAccountData::github_domain);
        return r;
    }();
    return c;
}

const RecordCodec<CopilotAuthStore>& copilot_store_codec() {
    static const RecordCodec<CopilotAuthStore> c = [] {
        RecordCodec<CopilotAuthStore> r("CopilotAuthStore");
        r.defaulted("version", &CopilotAuthStore::version)
            .custom(
                "accounts", Presence::Defaulted,
                [](CopilotAuthStore& s, const Json& v) -> std::optional<ReadError> {
                    if (!v.is_object()) return core::codec::invalid_type(v, "a map");
                    core::codec::ObjectEntries entries(v);
                    for (std::size_t i = 0; i < entries.size(); ++i) {
                        auto entry = entries[i];
                        auto account = github_account_codec().read(*entry.value);
                        if (!account) return core::codec::within(std::move(account).error(), v, i);
                        // A map: an account id given twice keeps its later account.
                        s.accounts.insert_or_assign(std::string(entry.key), std::move(*account));
                    }
                    return std::nullopt;
                },
                [](const CopilotAuthStore& s) -> std::optional<Json> {
                    Json o = Json::object();
                    for (const auto& [id, a] : s.accounts) o[id] = github_account_codec().write(a);
                    return o;
                },
                [](CopilotAuthStore& s) { s.accounts.clear(); })
            .optional("default_account_id", &CopilotAuthStore::default_account_id, core::codec::Omit::IfNone)
            .optional("github_token", &CopilotAuthStore::github_token, core::codec::Omit::IfNone)
            .optional("authenticated_at", &CopilotAuthStore::authenticated_at, core::codec::Omit::IfNone);
        return r;
    }();
    return c;
}

template <class T> Parsed<T> read_copilot_text(std::string_view text, const RecordCodec<T>& c) {
    auto r = core::codec::read_record_from_text(text, c);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
}

} // namespace

Parsed<CopilotAuthStore> parse_copilot_store(std::string_view text, const std::string& default_domain) {
    // One reading for both forms: a file that does not read as the store (an account of it
    // damaged included) is unreadable whatever its version. An old single-account file then
    // keeps only its token; what else it holds is dropped.
    auto store = read_copilot_text(text, copilot_store_codec());
    if (!store) return store;
    if (store->version <= 1) {
        CopilotAuthStore legacy;
        legacy.version = store->version;
        legacy.github_token = std::move(store->github_token);
        return legacy;
    }
    for (auto& [id, account] : store->accounts)
        if (account.github_domain.empty()) account.github_domain = default_domain;
    return store;
}

std::string copilot_store_text(const std::map<std::string, GitHubAccountData>& accounts,
                               const std::optional<std::string>& default_id) {
    CopilotAuthStore store;
    store.version = 3;
    store.accounts = accounts;
    store.default_account_id = default_id;
    return to_json_pretty(copilot_store_codec().write(store));
}

Parsed<GitHubUser> parse_github_user(std::string_view text) { return read_copilot_text(text, github_user_codec()); }

const RecordCodec<GitHubDeviceCodeResponse>& github_device_code_codec() {
    static const RecordCodec<GitHubDeviceCodeResponse> c = [] {
        RecordCodec<GitHubDeviceCodeResponse> r("GitHubDeviceCodeResponse");
        r.required("device_code", &GitHubDeviceCodeResponse::device_code)
            .required("user_code", &GitHubDeviceCodeResponse::user_code)
            .required("verification_uri", &GitHubDeviceCodeResponse::verification_uri)
            .required("expires_in", &GitHubDeviceCodeResponse::expires_in)
            .required("interval", &GitHubDeviceCodeResponse::interval);
        return r;
    }();
    return c;
}

Parsed<GitHubDeviceCodeResponse> parse_github_device_code(std::string_view text) {
    return read_copilot_text(text, github_device_code_codec());
}

Parsed<GitHubOAuthResponse> parse_github_oauth_response(std::string_view text) {
    static const RecordCodec<GitHubOAuthResponse> c = [] {
        RecordCodec<GitHubOAuthResponse> r("GitHubOAuthResponse");
        r.optional("access_token", &GitHubOAuthResponse::access_token)
            .optional("token_type", &GitHubOAuthResponse::token_type)
            .optional("scope", &GitHubOAuthResponse::scope)
            .optional("error", &GitHubOAuthResponse::error)
            .optional("error_description", &GitHubOAuthResponse::error_description);
        return r;
    }();
    return read_copilot_text(text, c);
}

Parsed<CopilotTokenResponse> parse_copilot_token_response(std::string_view text) {
    static const RecordCodec<CopilotTokenResponse> c = [] {
        RecordCodec<CopilotTokenResponse> r("CopilotTokenResponse");
        r.required("token", &CopilotTokenResponse::token)
            .required("expires_at", &CopilotTokenResponse::expires_at)
            .optional("refresh_in", &CopilotTokenResponse::refresh_in);
        return r;
    }();
    return read_copilot_text(text, c);
}

namespace {

struct QuotaDetail {
    std::int64_t entitlement = 0;
    std::int64_t remaining = 0;
    double percent_remaining = 0;
    bool unlimited = false;
    std::optional<bool> has_quota;
};
struct QuotaSnapshots {
    QuotaDetail chat, completions, premium_interactions;
};
struct CopilotEndpointsReply {
    std::string api;
    std::optional<std::string> telemetry;
};
struct UsageReply {
    std::string copilot_plan;
    std::optional<std::string> access_type_sku;
    std::string quota_reset_date;
    QuotaSnapshots quota_snapshots;
    std::optional<CopilotEndpointsReply> endpoints;
};

const RecordCodec<QuotaDetail>& quota_detail_codec() {
    static const RecordCodec<QuotaDetail> c = [] {
        RecordCodec<QuotaDetail> r("QuotaDetail");
        r.required("entitlement", &QuotaDetail::entitlement)
            .required("remaining", &QuotaDetail::remaining)
            .required("percent_remaining", &QuotaDetail::percent_remaining)
            .required("unlimited", &QuotaDetail::unlimited)
            .defaulted("has_quota", &QuotaDetail::has_quota, std::optional<bool>{}, core::codec::Omit::IfNone);
        return r;
    }();
    return c;
}

template <class R, class T>
RecordCodec<R>& nested_field(RecordCodec<R>& r, std::string key, T R::*member, const RecordCodec<T>& inner) {
    return r.custom(
        std::move(key), Presence::Required,
        [member, &inner](R& out, const Json& v) -> std::optional<ReadError> {
            auto value = inner.read(v);
            if (!value) return std::move(value).error();
            out.*member = std::move(*value);
            return std::nullopt;
        },
        [member, &inner](const R& in) -> std::optional<Json> { return inner.write(in.*member); });
}

const RecordCodec<QuotaSnapshots>& quota_snapshots_codec() {
    static const RecordCodec<QuotaSnapshots> c = [] {
        RecordCodec<QuotaSnapshots> r("QuotaSnapshots");
        nested_field(r, "chat", &QuotaSnapshots::chat, quota_detail_codec());
        nested_field(r, "completions", &QuotaSnapshots::completions, quota_detail_codec());
        nested_field(r, "premium_interactions", &QuotaSnapshots::premium_interactions, quota_detail_codec());
        return r;
    }();
    return c;
}

const RecordCodec<CopilotEndpointsReply>& copilot_endpoints_codec() {
    static const RecordCodec<CopilotEndpointsReply> c = [] {
        RecordCodec<CopilotEndpointsReply> r("CopilotEndpoints");
        r.required("api", &CopilotEndpointsReply::api)
            .defaulted("telemetry", &CopilotEndpointsReply::telemetry, std::optional<std::string>{});
        return r;
    }();
    return c;
}

const RecordCodec<UsageReply>& usage_reply_codec() {
    static const RecordCodec<UsageReply> c = [] {
        RecordCodec<UsageReply> r("CopilotUsageResponse");
        r.required("copilot_plan", &UsageReply::copilot_plan)
            .defaulted("access_type_sku", &UsageReply::access_type_sku, std::optional<std::string>{},
                       core::codec::Omit::IfNone)
            .required("quota_reset_date", &UsageReply::quota_reset_date);
        nested_field(r, "quota_snapshots", &UsageReply::quota_snapshots, quota_snapshots_codec());
        r.custom(
            "endpoints", Presence::Defaulted,
            [](UsageReply& out, const Json& v) -> std::optional<ReadError> {
                if (v.is_null()) return std::nullopt;
                auto e = copilot_endpoints_codec().read(v);
                if (!e) return std::move(e).error();
                out.endpoints = std::move(*e);
                return std::nullopt;
            },
            [](const UsageReply& in) -> std::optional<Json> {
                return in.endpoints ? copilot_endpoints_codec().write(*in.endpoints) : Json(nullptr);
            },
            [](UsageReply& out) { out.endpoints.reset(); });
        return r;
    }();
    return c;
}

struct ModelsItem {
    std::string id, name, vendor;
    bool model_picker_enabled = false;
    std::vector<std::string> supported_endpoints;
    std::optional<Json> capabilities;
};
struct ModelsReply {
    std::vector<ModelsItem> data;
};

} // namespace

Parsed<CopilotUsageResponse> parse_copilot_usage_response(std::string_view text) {
    auto reply = read_copilot_text(text, usage_reply_codec());
    if (!reply) return std::unexpected(reply.error());
    CopilotUsageResponse out;
    out.copilot_plan = reply->copilot_plan;
    out.quota_reset_date = reply->quota_reset_date;
    out.premium_entitlement = reply->quota_snapshots.premium_interactions.entitlement;
    out.premium_remaining = reply->quota_snapshots.premium_interactions.remaining;
    if (reply->endpoints) out.api_endpoint = reply->endpoints->api;
    out.json = usage_reply_codec().write(*reply);
    return out;
}

Parsed<std::vector<CopilotModel>> parse_copilot_models_response(std::string_view text) {
    static const RecordCodec<ModelsItem> item_codec = [] {
        RecordCodec<ModelsItem> r("CopilotModelsResponseItem");
        r.required("id", &ModelsItem::id)
            .required("name", &ModelsItem::name)
            .required("vendor", &ModelsItem::vendor)
            .required("model_picker_enabled", &ModelsItem::model_picker_enabled)
            .defaulted("supported_endpoints", &ModelsItem::supported_endpoints)
            .defaulted("capabilities", &ModelsItem::capabilities, std::optional<Json>{});
        return r;
    }();
    static const RecordCodec<ModelsReply> reply_codec = [] {
        RecordCodec<ModelsReply> r("CopilotModelsResponse");
        r.custom(
            "data", Presence::Required,
            [](ModelsReply& out, const Json& v) -> std::optional<ReadError> {
                if (!v.is_array()) return core::codec::invalid_type(v, "a sequence");
                std::size_t i = 0;
                for (const auto& e : v) {
                    auto item = item_codec.read(e);
                    if (!item) return core::codec::within(std::move(item).error(), v, i);
                    out.data.push_back(std::move(*item));
                    ++i;
                }
                return std::nullopt;
            },
            nullptr);
        return r;
    }();
    auto reply = read_copilot_text(text, reply_codec);
    if (!reply) return std::unexpected(reply.error());
    std::vector<CopilotModel> models;
    models.reserve(reply->data.size());
    for (auto& item : reply->data) {
        CopilotModel base{std::move(item.id),     std::move(item.name),
                          std::move(item.vendor), item.model_picker_enabled,
                          std::nullopt,           std::move(item.supported_endpoints),
                          std::nullopt,           std::nullopt};
        models.push_back(to_copilot_model(item.capabilities.value_or(Json()), std::move(base)));
    }
    return models;
}

const core::codec::EnumCodec<CopilotReasoningEffort>& copilot_reasoning_effort_codec() {
    using E = CopilotReasoningEffort;
    static const core::codec::EnumCodec<E> c({
        {E::None, "none", {}},
        {E::Minimal, "minimal", {}},
        {E::Low, "low", {}},
        {E::Medium, "medium", {}},
        {E::High, "high", {}},
        {E::Xhigh, "xhigh", {}},
        {E::Max, "max", {}},
        {E::Ultra, "ultra", {}},
    });
    return c;
}

const RecordCodec<CopilotModel>& copilot_model_codec() {
    static const RecordCodec<CopilotModel> c = [] {
        using R = CopilotModel;
        using core::codec::Omit;
        RecordCodec<R> r("CopilotModel");
        r.required("id", &R::id)
            .required("name", &R::name)
            .required("vendor", &R::vendor)
            .required("model_picker_enabled", &R::model_picker_enabled)
            .optional("context_window", &R::context_window, Omit::IfNone)
            .defaulted("supported_endpoints", &R::supported_endpoints, {}, Omit::IfEmpty)
            .optional("supports_parallel_tool_calls", &R::supports_parallel_tool_calls, Omit::IfNone)
            .optional("reasoning_effort", &R::reasoning_effort, Omit::IfNone);
        return r;
    }();
    return c;
}

} // namespace quvix::clients::copilot::signin
