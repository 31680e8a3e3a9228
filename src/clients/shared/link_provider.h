#pragma once
// The pieces of a provider link's client form that several clients share: the fill rules of
// an embedded configuration, the homepage derived from an endpoint, the common provider entry
// of the additive clients, the Gemini environment, and the JSON/TOML conversions and plain
// copies the Codex-style configurations are rebuilt with.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "clients/link_import.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "format/toml/toml_document.h"

namespace quvix::clients::shared {

// The member `key` of `object` when `object` is an object holding a string there.
const std::string* json_string_member(const Json& object, std::string_view key);
// `field` takes `value` (when it is a string) if `field` is absent or empty.
void fill_if_absent_or_empty(std::optional<std::string>& field, const Json* value);
// `field` takes `value` (when it is a string) only if `field` is absent.
void fill_if_absent(std::optional<std::string>& field, const Json* value);
// The member `key` of `object`, null when `object` is no object or lacks it.
const Json* json_member(const Json& object, std::string_view key);

// "https://" and the endpoint's host, without a leading "api." or "api-"; none when the
// endpoint is no URL with a host.
std::optional<std::string> derive_homepage_from_api_host(std::string_view endpoint);
// The first address of a link's endpoint list (its comma-separated pieces, trimmed, empty ones
// passed over): a homepage is derived from it, as the import derives it from its first endpoint,
// never from the whole list ("https://relay.example,http" of two addresses).
std::string_view first_listed_endpoint(std::string_view endpoint);
// An absent or empty homepage from a present, non-empty endpoint: derived from its first
// listed address, else `fallback` (none: stays absent).
void fill_homepage_from_endpoint(LinkProviderFields& fields, std::optional<std::string_view> fallback);

// The key, endpoint and homepage of a plain provider entry (`apiKey`/`api_key`/
// `options.apiKey`/`provider.api_key`, `baseUrl`/`base_url`/`options.baseURL`/
// `provider.base_url`). Never fails.
void merge_common_provider_config(LinkProviderFields& fields, const Json& config);
// Gemini's environment keys; the homepage falls back to the Google AI developer site.
void merge_gemini_env(LinkProviderFields& fields, const Json& env);

// Claude's `settings.json` env block (Claude Code and Claude Desktop).
Result<void> merge_claude_env(LinkProviderFields& fields, const Json& config);
// {"env": …}: the embedded JSON env (when the link gave one) with the link's key, endpoint and
// models set over it.
Json claude_link_settings(const LinkSettingsInput& input);

// The settings env object of Gemini from a link.
Json gemini_link_env(const LinkProviderFields& fields, std::string_view first_endpoint);

// mcode's and DeepSeek Harness's provider entry: a custom kind with one model.
Result<Json> custom_kind_link_settings(std::string_view client_key, const LinkSettingsInput& input);

// The link's model trimmed; "{key} providers need a model; add 'model' to the link" when
// there is none.
Result<std::string> require_deeplink_model(std::string_view client_key, const LinkProviderFields& fields);

// The default websites of the vendors whose endpoints give no homepage.
inline constexpr std::string_view kAnthropicWebsite = "https://www.anthropic.com";
inline constexpr std::string_view kGoogleAiWebsite = "https://ai.google.dev";
inline constexpr std::string_view kOpenAiWebsite = "https://openai.com";

// ---- TOML ---------------------------------------------------------------------------------

// A JSON object as a TOML document text (objects as tables, arrays as arrays, objects inside
// arrays inline); null, and a root that is no object, have no TOML form.
std::expected<std::string, std::string> json_to_toml_text(const Json& value);
// The copy of an item without its comments and surrounding white space; values keep their
// own written form.
format::toml::Item plain_toml_copy(const format::toml::Item& item);
format::toml::Value plain_toml_value(const format::toml::Value& value);

} // namespace quvix::clients::shared
