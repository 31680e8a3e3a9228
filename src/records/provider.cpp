#include "records/provider.h"

namespace quvix {

namespace {
template <class E> std::string_view enum_name(const core::codec::EnumCodec<E>& c, E v) { return c.name(v); }
} // namespace

std::string_view to_string(AuthBindingSource v) { return enum_name(core::codec::auth_binding_source_codec(), v); }
std::string_view to_string(ClaudeDesktopMode v) { return enum_name(core::codec::claude_desktop_mode_codec(), v); }
std::string_view to_string(OpenCodeConfigFormat v) { return enum_name(core::codec::opencode_config_format_codec(), v); }
std::string_view to_string(CodexAutoPreference v) { return enum_name(core::codec::codex_auto_preference_codec(), v); }

Json ProviderMeta::to_json() const { return core::codec::provider_meta_codec().write(*this); }

std::optional<ProviderMeta> ProviderMeta::from_json(const Json& value) {
    auto r = core::codec::read_provider_meta(value);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::optional<ProviderMeta> ProviderMeta::from_text(std::string_view text) {
    auto r = core::codec::read_provider_meta_text(text);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::optional<std::string> ProviderMeta::managed_account_id(std::string_view auth_provider) const {
    if (!authBinding || authBinding->source != AuthBindingSource::ManagedAccount) return std::nullopt;
    if (authBinding->authProvider != auth_provider) return std::nullopt;
    return authBinding->accountId;
}

std::optional<std::string> ProviderMeta::bound_account_id(std::string_view auth_provider) const {
    // A binding for this sign-in decides, even one that names no account: the older Copilot
    // field only stands in where no such binding exists.
    if (authBinding && authBinding->source == AuthBindingSource::ManagedAccount &&
        authBinding->authProvider == auth_provider)
        return authBinding->accountId;
    if (auth_provider == "github_copilot") return githubAccountId;
    return std::nullopt;
}

} // namespace quvix

namespace quvix::core::codec {

const EnumCodec<AuthBindingSource>& auth_binding_source_codec() {
    static const EnumCodec<AuthBindingSource> c({
        {AuthBindingSource::ProviderConfig, "provider_config", {}},
        {AuthBindingSource::ManagedAccount, "managed_account", {}},
    });
    return c;
}

const EnumCodec<ClaudeDesktopMode>& claude_desktop_mode_codec() {
    static const EnumCodec<ClaudeDesktopMode> c({
        {ClaudeDesktopMode::Direct, "direct", {}},
        {ClaudeDesktopMode::Proxy, "proxy", {}},
    });
    return c;
}

const EnumCodec<OpenCodeConfigFormat>& opencode_config_format_codec() {
    static const EnumCodec<OpenCodeConfigFormat> c({
        {OpenCodeConfigFormat::V1, "v1", {}},
        {OpenCodeConfigFormat::V2, "v2", {}},
    });
    return c;
}

const EnumCodec<CodexAutoPreference>& codex_auto_preference_codec() {
    static const EnumCodec<CodexAutoPreference> c({
        {CodexAutoPreference::EconomyQuality, "economy_quality", {}},
        {CodexAutoPreference::StableQuality, "stable_quality", {}},
        {CodexAutoPreference::Availability, "availability", {}},
        {CodexAutoPreference::LowestPrice, "lowest_price", {}},
    });
    return c;
}

const RecordCodec<CustomEndpoint>& custom_endpoint_codec() {
    static const RecordCodec<CustomEndpoint> codec = [] {
        using R = CustomEndpoint;
        RecordCodec<R> c("CustomEndpoint");
        c.required("url", &R::url).required("addedAt", &R::addedAt).optional("lastUsed", &R::lastUsed, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<ClaudeDesktopModelRoute>& claude_desktop_model_route_codec() {
    static const RecordCodec<ClaudeDesktopModelRoute> codec = [] {
        using R = ClaudeDesktopModelRoute;
        RecordCodec<R> c("ClaudeDesktopModelRoute");
        c.required("model", &R::model)
            .optional("labelOverride", &R::labelOverride, Omit::IfNone)
            .optional("supports1m", &R::supports1m, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<CodexChatReasoningConfig>& codex_chat_reasoning_config_codec() {
    static const RecordCodec<CodexChatReasoningConfig> codec = [] {
        using R = CodexChatReasoningConfig;
        RecordCodec<R> c("CodexChatReasoningConfig");
        c.optional("supportsThinking", &R::supportsThinking, Omit::IfNone)
            .optional("supportsEffort", &R::supportsEffort, Omit::IfNone)
            .optional("thinkingParam", &R::thinkingParam, Omit::IfNone)
            .optional("effortParam", &R::effortParam, Omit::IfNone)
            .optional("effortValueMode", &R::effortValueMode, Omit::IfNone)
            .optional("outputFormat", &R::outputFormat, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<AuthBinding>& auth_binding_codec() {
    static const RecordCodec<AuthBinding> codec = [] {
        using R = AuthBinding;
        RecordCodec<R> c("AuthBinding");
        // Only an absent source takes the default; a null one is refused by the enumeration.
        c.defaulted("source", &R::source, AuthBindingSource::ProviderConfig)
            .optional("authProvider", &R::authProvider, Omit::IfNone)
            .optional("accountId", &R::accountId, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<ProviderMeta>& provider_meta_codec() {
    static const RecordCodec<ProviderMeta> codec = [] {
        using R = ProviderMeta;
        RecordCodec<R> c("ProviderMeta");
        // The two maps have no "none": absent is empty, null is refused, empty is not written.
        c.defaulted("custom_endpoints", &R::custom_endpoints, {}, Omit::IfEmpty)
            .optional("commonConfigEnabled", &R::commonConfigEnabled, Omit::IfNone)
            .optional("claudeDesktopMode", &R::claudeDesktopMode, Omit::IfNone)
            .defaulted("claudeDesktopModelRoutes", &R::claudeDesktopModelRoutes, {}, Omit::IfEmpty)
            .optional("usage_script", &R::usage_script, Omit::IfNone)
            .optional("endpointAutoSelect", &R::endpointAutoSelect, Omit::IfNone)
            .optional("isPartner", &R::isPartner, Omit::IfNone)
            .optional("partnerPromotionKey", &R::partnerPromotionKey, Omit::IfNone)
            .optional("costMultiplier", &R::costMultiplier, Omit::IfNone)
            .optional("pricingModelSource", &R::pricingModelSource, Omit::IfNone)
            .optional("limitDailyUsd", &R::limitDailyUsd, Omit::IfNone)
            .optional("limitMonthlyUsd", &R::limitMonthlyUsd, Omit::IfNone)
            .optional("apiFormat", &R::apiFormat, Omit::IfNone)
            .optional("codexCopilotApiFormat", &R::codexCopilotApiFormat, Omit::IfNone)
            .optional("authBinding", &R::authBinding, Omit::IfNone)
            .optional("apiKeyField", &R::apiKeyField, Omit::IfNone)
            .optional("isFullUrl", &R::isFullUrl, Omit::IfNone)
            .optional("promptCacheKey", &R::promptCacheKey, Omit::IfNone)
            .optional("promptCacheRouting", &R::promptCacheRouting, Omit::IfNone)
            .optional("codexFastMode", &R::codexFastMode, Omit::IfNone)
            .optional("codexChatReasoning", &R::codexChatReasoning, Omit::IfNone)
            .optional("claudeReasoningEffort", &R::claudeReasoningEffort, Omit::IfNone)
            .optional("impersonateClaudeCode", &R::impersonateClaudeCode, Omit::IfNone)
            .optional("maxOutputTokens", &R::maxOutputTokens, Omit::IfNone)
            .optional("customUserAgent", &R::customUserAgent, Omit::IfNone)
            .optional("liveConfigManaged", &R::liveConfigManaged, Omit::IfNone)
            .optional("opencodeConfigFormat", &R::opencodeConfigFormat, Omit::IfNone)
            .optional("providerType", &R::providerType, Omit::IfNone)
            .optional("quvixGroupId", &R::quvixGroupId, Omit::IfNone)
            .optional("quvixGroupName", &R::quvixGroupName, Omit::IfNone)
            .optional("codexAutoPreference", &R::codexAutoPreference, Omit::IfNone)
            .optional("quvixPlatform", &R::quvixPlatform, Omit::IfNone)
            .optional("quvixManagedKeyId", &R::quvixManagedKeyId, Omit::IfNone)
            .optional("quvixManagedInstallationId", &R::quvixManagedInstallationId, Omit::IfNone)
            .optional("quvixManagedKeyName", &R::quvixManagedKeyName, Omit::IfNone)
            .optional("githubAccountId", &R::githubAccountId, Omit::IfNone);
        return c;
    }();
    return codec;
}

namespace {
// A position in the user's order: an unsigned 64-bit size, named "usize" in messages.
std::optional<ReadError> read_sort_index(std::optional<std::uint64_t>& out, const Json& v) {
    auto r = Codec<std::uint64_t>::read_as(v, "usize");
    if (!r) return std::move(r).error();
    out = *r;
    return std::nullopt;
}

std::optional<Json> write_sort_index(const std::optional<std::uint64_t>& v) {
    if (!v) return std::nullopt;
    return Json(*v);
}
} // namespace

const RecordCodec<Provider>& provider_codec() {
    static const RecordCodec<Provider> codec = [] {
        using R = Provider;
        RecordCodec<R> c("Provider");
        c.required("id", &R::id)
            .required("name", &R::name)
            .required("settingsConfig", &R::settingsConfig)
            .optional("websiteUrl", &R::websiteUrl, Omit::IfNone)
            .optional("category", &R::category, Omit::IfNone)
            .optional("createdAt", &R::createdAt, Omit::IfNone)
            .custom(
                "sortIndex", Presence::Optional, [](R& r, const Json& v) { return read_sort_index(r.sortIndex, v); },
                [](const R& r) { return write_sort_index(r.sortIndex); }, [](R& r) { r.sortIndex.reset(); })
            .optional("notes", &R::notes, Omit::IfNone)
            .optional("meta", &R::meta, Omit::IfNone)
            .optional("icon", &R::icon, Omit::IfNone)
            .optional("iconColor", &R::iconColor, Omit::IfNone)
            .defaulted("inFailoverQueue", &R::inFailoverQueue, false);
        return c;
    }();
    return codec;
}

const RecordCodec<ProviderManager>& provider_manager_codec() {
    static const RecordCodec<ProviderManager> codec = [] {
        using R = ProviderManager;
        RecordCodec<R> c("ProviderManager");
        c.required("providers", &R::providers).required("current", &R::current);
        return c;
    }();
    return codec;
}

const RecordCodec<ProviderSortUpdate>& provider_sort_update_codec() {
    static const RecordCodec<ProviderSortUpdate> codec = [] {
        using R = ProviderSortUpdate;
        RecordCodec<R> c("ProviderSortUpdate");
        c.required("id", &R::id)
            .custom(
                "sortIndex", Presence::Required,
                [](R& r, const Json& v) -> std::optional<ReadError> {
                    auto n = Codec<std::uint64_t>::read_as(v, "usize");
                    if (!n) return std::move(n).error();
                    r.sortIndex = *n;
                    return std::nullopt;
                },
                [](const R& r) -> std::optional<Json> { return Json(r.sortIndex); });
        return c;
    }();
    return codec;
}

ReadResult<ProviderMeta> read_provider_meta(const Json& v) { return provider_meta_codec().read(v); }

std::expected<ProviderMeta, JsonError> read_provider_meta_text(std::string_view text) {
    return read_record_from_text(text, provider_meta_codec());
}

} // namespace quvix::core::codec
