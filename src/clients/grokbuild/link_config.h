#pragma once
// Grok Build's form of a provider link. A link's `config.toml` is read through fixed key
// lists: the keys with which Grok would run a credential provider or read credentials from
// this computer are refused, and a new file holding only the imported model table is written.

#include <optional>
#include <string>
#include <string_view>

#include "clients/link_import.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "format/toml/toml_document.h"

namespace quvix::clients::grokbuild {

struct GrokBuildLinkConfig {
    format::toml::Table table; // plain copies of the whitelisted keys
    std::string tableName;
    std::optional<std::string> model;
    std::optional<std::string> baseUrl;
    std::optional<std::string> apiKey;
    bool hasEnvKey = false;
};

// The link configuration's `config` text, or the whole value written as TOML.
Result<std::string> grok_build_config_text_from_link(const Json& config);
Result<GrokBuildLinkConfig> read_grokbuild_link_config(std::string_view text);
std::string build_grokbuild_link_config(const GrokBuildLinkConfig& info, std::string_view name, std::string_view model,
                                        std::string_view base_url, std::string_view api_key);

const LinkImport& grokbuild_link_import();

} // namespace quvix::clients::grokbuild
