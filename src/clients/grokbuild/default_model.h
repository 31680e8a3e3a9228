#pragma once
// The default model entry of a Grok Build `config.toml`: `models.default` names a table
// under `model`, which carries the endpoint and how its key is found.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quvix::clients::grokbuild {

struct GrokBuildDefaultModel {
    std::string key; // the entry `models.default` names, trimmed
    std::string model;
    std::string base_url; // trailing slashes removed
    std::string name;
    std::string api_backend;
    std::int64_t context_window = 0;
    std::optional<std::string> api_key; // trimmed; an empty one counts as absent
    std::optional<std::string> env_key; // likewise
    bool operator==(const GrokBuildDefaultModel&) const = default;
};

// None when the text is not TOML, a table or required member is missing, or a member has
// another type. Changes nothing, never fails.
std::optional<GrokBuildDefaultModel> grok_build_default_model_config(std::string_view toml_text);

// (base URL, key) of the default model: its `api_key`, else the trimmed value of the
// environment variable its `env_key` names. None when either is missing or blank.
std::optional<std::pair<std::string, std::string>> grok_build_endpoint_and_key(std::string_view toml_text);

} // namespace quvix::clients::grokbuild
