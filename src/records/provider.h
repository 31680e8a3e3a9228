#pragma once
// The provider record: one configured endpoint of one client app, with the metadata kept
// beside it. The same written form serves the web interface (command arguments and
// results), the `providers` table (the metadata as compact JSON text in its own column)
// and the provider sets of the legacy `config.json`.
//
// Member names are the record's keys, so the code reads like the documents it handles.
// Reading drops keys the records do not know: a metadata object written back holds only
// the keys below, in their declared order.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "records/usage_script.h"

namespace quvix {

// ---- enumerations -------------------------------------------------------------------
// Declaration order is the order in which an unknown-variant message lists the names.

enum class AuthBindingSource : std::uint8_t { ProviderConfig, ManagedAccount };
enum class ClaudeDesktopMode : std::uint8_t { Direct, Proxy };
enum class OpenCodeConfigFormat : std::uint8_t { V1, V2 };
enum class CodexAutoPreference : std::uint8_t { EconomyQuality, StableQuality, Availability, LowestPrice };

std::string_view to_string(AuthBindingSource v);
std::string_view to_string(ClaudeDesktopMode v);
std::string_view to_string(OpenCodeConfigFormat v);
std::string_view to_string(CodexAutoPreference v);

// ---- records inside the metadata ------------------------------------------------------

// One extra endpoint of a provider, kept under its URL in `custom_endpoints`.
struct CustomEndpoint {
    std::string url;
    std::int64_t addedAt = 0; // milliseconds since the Unix epoch
    std::optional<std::int64_t> lastUsed;
    bool operator==(const CustomEndpoint&) const = default;
};

// One model that Claude Desktop offers with a provider.
struct ClaudeDesktopModelRoute {
    std::string model;
    std::optional<std::string> labelOverride;
    std::optional<bool> supports1m; // only true counts
    bool operator==(const ClaudeDesktopModelRoute&) const = default;
};

// How reasoning options are passed to a Codex provider that speaks the chat API. The texts
// are taken as given; the request builder decides what they mean.
struct CodexChatReasoningConfig {
    std::optional<bool> supportsThinking;
    std::optional<bool> supportsEffort;
    std::optional<std::string> thinkingParam;
    std::optional<std::string> effortParam;
    std::optional<std::string> effortValueMode;
    std::optional<std::string> outputFormat;
    bool operator==(const CodexChatReasoningConfig&) const = default;
};

// The signed-in account a provider uses. It names an account only when `source` is
// ManagedAccount: a binding left at ProviderConfig names none, whatever else it holds.
struct AuthBinding {
    AuthBindingSource source = AuthBindingSource::ProviderConfig;
    std::optional<std::string> authProvider;
    std::optional<std::string> accountId;
    bool operator==(const AuthBinding&) const = default;
};

// ---- metadata ---------------------------------------------------------------------------

// Everything about a provider that is not the client's own settings. Every key is
// optional; none and absent are one state, so a key read as null disappears when written.
// false, 0 and "" are values and are kept.
struct ProviderMeta {
    std::map<std::string, CustomEndpoint> custom_endpoints; // keyed by URL
    std::optional<bool> commonConfigEnabled;
    std::optional<ClaudeDesktopMode> claudeDesktopMode;
    std::map<std::string, ClaudeDesktopModelRoute> claudeDesktopModelRoutes;
    std::optional<UsageScript> usage_script;
    std::optional<bool> endpointAutoSelect;
    std::optional<bool> isPartner;
    std::optional<std::string> partnerPromotionKey;
    std::optional<std::string> costMultiplier; // decimal text
    std::optional<std::string> pricingModelSource;
    std::optional<std::string> limitDailyUsd;   // decimal text
    std::optional<std::string> limitMonthlyUsd; // decimal text
    std::optional<std::string> apiFormat;
    std::optional<std::string> codexCopilotApiFormat;
    std::optional<AuthBinding> authBinding;
    std::optional<std::string> apiKeyField;
    std::optional<bool> isFullUrl;
    std::optional<std::string> promptCacheKey;
    std::optional<std::string> promptCacheRouting;
    std::optional<bool> codexFastMode;
    std::optional<CodexChatReasoningConfig> codexChatReasoning;
    std::optional<std::string> claudeReasoningEffort;
    std::optional<bool> impersonateClaudeCode;
    std::optional<std::uint64_t> maxOutputTokens;
    std::optional<std::string> customUserAgent;
    std::optional<bool> liveConfigManaged;
    std::optional<OpenCodeConfigFormat> opencodeConfigFormat;
    std::optional<std::string> providerType;
    std::optional<std::int64_t> quvixGroupId;
    std::optional<std::string> quvixGroupName;
    std::optional<CodexAutoPreference> codexAutoPreference;
    std::optional<std::string> quvixPlatform;
    std::optional<std::string> quvixManagedKeyId;
    std::optional<std::string> quvixManagedInstallationId;
    std::optional<std::string> quvixManagedKeyName;
    std::optional<std::string> githubAccountId; // older form of a Copilot account binding

    bool operator==(const ProviderMeta&) const = default;

    // The written form: present keys in declared order, empty maps left out.
    Json to_json() const;
    // Lenient conveniences for callers that treat unreadable metadata as none; use
    // codec::read_provider_meta / read_provider_meta_text to learn why it failed.
    static std::optional<ProviderMeta> from_json(const Json& value);
    static std::optional<ProviderMeta> from_text(std::string_view text);

    // `authBinding.accountId` when the binding is ManagedAccount and its `authProvider`
    // equals `auth_provider` (exact comparison).
    std::optional<std::string> managed_account_id(std::string_view auth_provider) const;
    // The account this provider uses with the sign-in provider `auth_provider`: the account of a
    // managed binding for it (none when that binding names none); without such a binding, for
    // "github_copilot" only, the older `githubAccountId`.
    std::optional<std::string> bound_account_id(std::string_view auth_provider) const;
};

// ---- provider -----------------------------------------------------------------------------

struct Provider {
    std::string id; // unique within its app
    std::string name;
    Json settingsConfig; // any JSON value, null included, held unchanged
    std::optional<std::string> websiteUrl;
    std::optional<std::string> category;   // "official" marks a vendor sign-in provider
    std::optional<std::int64_t> createdAt; // milliseconds since the Unix epoch
    std::optional<std::uint64_t> sortIndex;
    std::optional<std::string> notes;
    std::optional<ProviderMeta> meta;
    std::optional<std::string> icon;
    std::optional<std::string> iconColor;
    bool inFailoverQueue = false;
    bool operator==(const Provider&) const = default;
};

// The provider set of one app in the legacy `config.json`: providers in file order.
struct ProviderManager {
    core::codec::OrderedMap<Provider> providers;
    std::string current;
    bool operator==(const ProviderManager&) const = default;
};

// One entry of a new order of an app's providers (read only).
struct ProviderSortUpdate {
    std::string id;
    std::uint64_t sortIndex = 0;
    bool operator==(const ProviderSortUpdate&) const = default;
};

} // namespace quvix

namespace quvix::core::codec {

const EnumCodec<AuthBindingSource>& auth_binding_source_codec();
const EnumCodec<ClaudeDesktopMode>& claude_desktop_mode_codec();
const EnumCodec<OpenCodeConfigFormat>& opencode_config_format_codec();
const EnumCodec<CodexAutoPreference>& codex_auto_preference_codec();

const RecordCodec<CustomEndpoint>& custom_endpoint_codec();
const RecordCodec<ClaudeDesktopModelRoute>& claude_desktop_model_route_codec();
const RecordCodec<CodexChatReasoningConfig>& codex_chat_reasoning_config_codec();
const RecordCodec<AuthBinding>& auth_binding_codec();
const RecordCodec<ProviderMeta>& provider_meta_codec();
const RecordCodec<Provider>& provider_codec();
const RecordCodec<ProviderManager>& provider_manager_codec();
const RecordCodec<ProviderSortUpdate>& provider_sort_update_codec();

// From a parsed value (a command argument, a column already parsed).
ReadResult<ProviderMeta> read_provider_meta(const Json& v);
// From JSON text, where a key given twice is seen and errors carry line and column.
std::expected<ProviderMeta, JsonError> read_provider_meta_text(std::string_view text);

#define QUVIX_PROVIDER_CODEC(T, codec_fn)                                                                              \
    template <> struct Codec<T> {                                                                                      \
        static ReadResult<T> read(const Json& v) { return codec_fn().read(v); }                                        \
        static Json write(const T& r) { return codec_fn().write(r); }                                                  \
    };
QUVIX_PROVIDER_CODEC(CustomEndpoint, custom_endpoint_codec)
QUVIX_PROVIDER_CODEC(ClaudeDesktopModelRoute, claude_desktop_model_route_codec)
QUVIX_PROVIDER_CODEC(CodexChatReasoningConfig, codex_chat_reasoning_config_codec)
QUVIX_PROVIDER_CODEC(AuthBinding, auth_binding_codec)
QUVIX_PROVIDER_CODEC(ProviderMeta, provider_meta_codec)
QUVIX_PROVIDER_CODEC(Provider, provider_codec)
QUVIX_PROVIDER_CODEC(ProviderManager, provider_manager_codec)
QUVIX_PROVIDER_CODEC(ProviderSortUpdate, provider_sort_update_codec)
#undef QUVIX_PROVIDER_CODEC

// The metadata's choices are names only: an object, even one naming a choice, is a value of
// the wrong kind.
#define QUVIX_PROVIDER_NAME_CODEC(E, codec_fn)                                                                         \
    template <> struct Codec<E> {                                                                                      \
        static ReadResult<E> read(const Json& v) {                                                                     \
            if (v.is_object()) return std::unexpected(invalid_type(v, "string or map"));                               \
            return codec_fn().read(v);                                                                                 \
        }                                                                                                              \
        static Json write(E e) { return codec_fn().write(e); }                                                         \
    };
QUVIX_PROVIDER_NAME_CODEC(AuthBindingSource, auth_binding_source_codec)
QUVIX_PROVIDER_NAME_CODEC(ClaudeDesktopMode, claude_desktop_mode_codec)
QUVIX_PROVIDER_NAME_CODEC(OpenCodeConfigFormat, opencode_config_format_codec)
QUVIX_PROVIDER_NAME_CODEC(CodexAutoPreference, codex_auto_preference_codec)
#undef QUVIX_PROVIDER_NAME_CODEC

} // namespace quvix::core::codec
