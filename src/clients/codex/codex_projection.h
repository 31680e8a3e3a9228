#pragma once
// How a Codex provider becomes the provider-owned part of Codex's `config.toml`: the
// projection of a provider's settings (route, carried model settings, authentication) and
// the transform step that rewrites a live document for one projection while keeping every
// key, table and comment the provider does not own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "clients/shared/toml_strings.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "format/live_document.h"

namespace quvix::clients::codex {

// The top-level keys of `config.toml` that belong to the current provider, in writing order.
inline constexpr const char* kCodexRouteKeys[] = {"model_provider",
                                                  "openai_base_url",
                                                  "model",
                                                  "review_model",
                                                  "model_reasoning_effort",
                                                  "plan_mode_reasoning_effort",
                                                  "disable_response_storage",
                                                  "model_catalog_json",
                                                  "experimental_bearer_token",
                                                  "base_url",
                                                  "wire_api"};

inline constexpr const char* kCustomProviderKey = "custom";
inline constexpr const char* kManagedCatalogFileName = "quvix-model-catalog.json";
inline constexpr const char* kMakerProviderKey = "quvix-official";

enum class CodexAuthMode : std::uint8_t { EnvKey = 0, Bearer = 1, ProviderAuth = 2, Keyless = 3 };

struct RouteOfficial {};
struct RouteCustom {
    format::toml::Table table;
    CodexAuthMode mode = CodexAuthMode::Keyless;
};
struct RouteBuiltIn {
    std::string id;
    std::optional<format::toml::Table> table;
};
struct RouteUnrouted {};
// The route of a set-up taken over from the user's own files: their provider table under its
// own name, as they wrote it (its key stays where they kept it). With `login_route` the set-up
// signs in with Codex's own login (their relay asks for it): the relay is named again only while
// this device's file still defines it, and its table is left as the file has it, so the login is
// never sent to a relay this device does not know.
struct RouteUserOwn {
    std::string id;
    format::toml::Item table;
    bool login_route = false;
};

using CodexRoute = std::variant<RouteOfficial, RouteCustom, RouteBuiltIn, RouteUnrouted, RouteUserOwn>;

struct CodexProjection {
    std::vector<std::pair<std::string, format::toml::Value>> model_settings;
    std::vector<std::pair<format::KeyPath, format::toml::Value>> nested_settings;
    std::vector<std::pair<std::string, format::toml::Value>> optional_settings;
    CodexRoute route;
};

struct TargetOfficial {};
struct TargetOfficialUnified {};
struct TargetCustom {
    format::toml::Table table;
};
struct TargetBuiltIn {
    std::string id;
    std::optional<format::toml::Table> table;
};
struct TargetUnrouted {};
struct TargetUserOwn {
    std::string id;
    format::toml::Item table;
    bool login_route = false;
    // A login route whose relay the file no longer defines is the official route, unified or not.
    bool unified_fallback = false;
};

using CodexRouteTarget =
    std::variant<TargetOfficial, TargetOfficialUnified, TargetCustom, TargetBuiltIn, TargetUnrouted, TargetUserOwn>;

// The provider key a target writes as `model_provider`; none for Official and Unrouted.
std::optional<std::string> route_target_provider_key(const CodexRouteTarget& target);

struct CodexConfigTransform {
    CodexRouteTarget target;
    std::vector<std::pair<std::string, format::toml::Value>> model_settings;
    std::vector<std::pair<format::KeyPath, format::toml::Value>> nested_settings;
    std::vector<std::pair<std::string, format::toml::Value>> optional_settings;
    std::vector<std::pair<std::string, format::toml::Value>> strip_settings;
    std::vector<std::pair<std::string, std::string>> known_routes; // (provider key, base URL)
    bool managed_catalog = false;

    format::LiveResult<void> operator()(const std::string& path, format::toml::Document& doc) const;
};

Result<CodexProjection> project_codex_provider(const Json& settings, bool official, bool account_backed);
std::string render_codex_canonical_config(const CodexProjection& projection);

// ---- a set-up taken over from the user's own files -----------------------------------------

// The member of an imported provider's settings that keeps what the user's own files held, so
// that switching back gives them back as they were: `auth.json` holds the file's exact text
// (absent when there was no file). It is a secret like the key in `auth`.
inline constexpr const char* kCodexUserFilesMember = "userFiles";
inline constexpr const char* kCodexUserAuthFile = "auth.json";
// The members of a card's settings that hold the sign-in of the device it was made on: the
// ChatGPT tokens and their refresh time, an agent identity, and the user's own files (the copy
// of that device's `auth.json`). The API key (`OPENAI_API_KEY`) travels with the card.
inline constexpr const char* kCodexCardSignIns[] = {"/auth/tokens", "/auth/last_refresh", "/auth/agent_identity",
                                                    "/userFiles"};

bool keeps_user_codex_files(const Json& settings);
// The exact text the user's `auth.json` had, when the settings keep it.
std::optional<std::string> user_codex_auth_file_text(const Json& settings);
// A copy of a provider table (standard or inline) as a standard table, its values undecorated.
std::optional<format::toml::Table> standard_provider_table(const format::toml::Item& item);

// ---- shared small operations -------------------------------------------------------------

std::optional<std::string> resolve_codex_api_key(const Json& settings, const format::toml::Table* table,
                                                 const format::toml::Document& document);
bool headers_have_authorization(const format::toml::Item* item);
bool is_rjdsb_tdpzowf_provider_table(const format::toml::Item& item);
bool is_managed_codex_catalog_path(std::string_view text);
bool config_points_at_managed_catalog(std::string_view config_text);
format::toml::Table build_codex_openai_provider_table();
const format::toml::Value* toml_value_at_path(const format::toml::Table& table, const format::KeyPath& path);
bool is_known_codex_route(const std::vector<std::pair<std::string, std::string>>& known_routes, std::string_view key,
                          const format::toml::Item& entry);
// Drops `desktop.enabled-reasoning-efforts` when it is exactly the list older versions wrote
// (and `desktop` with it when nothing else is left there); any other list is the user's.
void remove_legacy_desktop_reasoning_efforts(format::toml::Document& doc);
// A route key held by neither list belongs to the previous provider's route.
bool is_stale_codex_route_key(std::string_view key, const std::vector<std::string>& first_kept,
                              const std::vector<std::string>& second_kept);
// The trimmed `model_provider` of one `profiles` entry (plain or inline table), when not blank.
std::optional<std::string> profile_model_provider(const format::toml::Item& profile);
// The refusal of a switch whose active profile `profile` sets `key` and so would keep routing
// requests away from the provider just written: the page's keyed texts and the log's line.
format::LiveError codex_profile_route_error(std::string_view profile, std::string_view key);
std::string codex_model_catalog_json_value(const std::string& directory, const format::toml::Document& doc);

} // namespace quvix::clients::codex
