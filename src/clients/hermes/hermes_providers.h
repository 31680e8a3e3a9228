#pragma once
// Providers kept in Hermes' `config.yaml`: the `custom_providers` list the application
// writes, the hand-edited `providers` dictionary it only reads, the `model` section that
// names the current provider, and `auxiliary.title_generation.model` kept in step with it.
// Every operation reads the file afresh; writes go through the section writer of
// hermes_config.h, so every byte outside the written section is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/hermes/hermes_config.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::hermes {

// Live providers in order: `custom_providers` entries first, then dictionary entries.
using HermesLiveProviders = std::vector<std::pair<std::string, Json>>;

// The `model` section. Keys other than the five named ones are carried over in read order.
struct HermesModelConfig {
    std::optional<std::string> default_model; // `default`
    std::optional<std::string> provider;
    std::optional<std::string> base_url;
    std::optional<std::uint64_t> context_length;
    std::optional<std::uint64_t> max_tokens;
    Json extra = Json::object();
};
Json hermes_model_config_to_json(const HermesModelConfig& config);

} // namespace quvix::clients::hermes

namespace quvix::core::codec {
template <> struct Codec<clients::hermes::HermesModelConfig> {
    static ReadResult<clients::hermes::HermesModelConfig> read(const Json& v);
    static Json write(const clients::hermes::HermesModelConfig& r);
};
} // namespace quvix::core::codec

namespace quvix::clients::hermes {

Result<HermesLiveProviders> read_hermes_live_providers();
Result<std::optional<Json>> find_hermes_provider_by_key(std::string_view key);

// Each returns the backup made by its write, or none.
Result<std::optional<std::string>> write_hermes_provider_to_config(const std::string& key, Json settings);
Result<std::optional<std::string>> remove_hermes_provider_from_config(const std::string& key);
Result<std::optional<std::string>> switch_hermes_live_provider(const std::string& key, const Json& settings);

Result<std::optional<HermesModelConfig>> read_hermes_model_config();
Result<std::optional<std::string>> write_hermes_model_config(const HermesModelConfig& config);
Result<void> sync_hermes_title_generation_model(const std::optional<std::string>& new_model,
                                                const std::optional<std::string>& released_model);

// Steps of the above, exposed for their callers and tests.
void normalize_hermes_provider_keys(Json& value);
void hermes_models_map_to_list(Json& value);
std::optional<std::string> get_title_generation_model(const Json& value);
Result<bool> is_managed_title_model(std::string_view model, const std::optional<std::string>& released_model);
Result<void> ensure_not_in_providers_dict(const Json& document, std::string_view key, std::string_view action);

// The parsed document of `config.yaml` (the service's name for the loader).
inline Result<Json> read_hermes_config_yaml() { return load_hermes_config(); }

} // namespace quvix::clients::hermes
