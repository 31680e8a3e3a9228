#pragma once
// The model catalogue this program writes for Codex (`quvix-model-catalog.json`) when a
// provider declares its models: one entry per model in Codex's model-information format,
// built from Codex's own entry when Codex ships the model, else from a built-in template.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/codex/codex_config.h"
#include "core/codec/json.h"

namespace quvix::clients::codex {

struct CatalogModelSpec {
    std::string model;
    std::optional<std::string> display_name;
    std::optional<std::uint64_t> context_window;
    std::optional<bool> supports_parallel_tool_calls;
    std::optional<std::vector<std::string>> input_modalities;
    std::optional<std::string> base_instructions;
    std::optional<std::vector<std::string>> reasoning_levels;
    std::optional<std::string> default_reasoning_level;
    bool operator==(const CatalogModelSpec&) const = default;
};

// `modelCatalog.models` of provider settings: unusable entries and repeated ids skipped.
std::vector<CatalogModelSpec> parse_provider_model_catalog(const Json& settings);

bool is_text_only_model(std::string_view model_id, const std::optional<std::vector<std::string>>& modalities);

// The shipped entry whose slug is the longest prefix of the id (the later one on a tie),
// also tried on the part after a single "vendor/" segment.
std::optional<Json> find_shipped_model(std::string_view model_id, const Json& shipped);

// The catalogue for a provider's settings, its rendered `config.toml` text and its format,
// with `shipped` the entries the installed Codex ships (not read for the Anthropic format);
// none when the provider declares no model. Never fails on user data.
std::optional<Json> build_codex_model_catalog_json(const Json& settings, std::string_view config_text,
                                                   CodexApiFormat format, const Json& shipped);

// The entry the shipped rule gives for `slug` from Codex's own entry (Responses format, no
// window, no display name): what a catalogue written from that entry holds.
Json expected_shipped_catalog_entry(std::string_view slug, const Json& shipped);

// The catalogue this program wrote into Codex's directory, turned back into the provider
// form `modelCatalog`. None for anything but the program's own readable catalogue inside the
// Codex directory (the reason is logged); an error only when `config.toml` cannot be read.
Result<std::optional<Json>> read_codex_live_model_catalog();

// The catalogue file's text: members sorted at every depth, two-space indent.
std::string render_codex_model_catalog(const Json& catalog);

// Built-in data, exposed for tests.
const Json& native_responses_template();
const Json& classic_tool_template();
const Json& deepseek_official_catalog();

} // namespace quvix::clients::codex
