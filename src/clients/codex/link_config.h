#pragma once
// Codex's form of a provider link. A link may carry a `config.toml`; it comes from outside, so
// only fixed lists of keys are read from it, the keys with which Codex would run a command or
// read credentials from this computer are refused, and a brand-new file is written that holds
// the imported provider and the model settings alone.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/link_import.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "format/toml/toml_document.h"

namespace quvix::clients::codex {

struct CodexLinkConfig {
    // Plain copies of the whitelisted keys of the selected provider; none without one.
    std::optional<format::toml::Table> provider;
    std::vector<std::pair<std::string, format::toml::Value>> topLevel;
    std::vector<std::pair<std::array<std::string, 2>, format::toml::Value>> nested;
    bool usesEnvKey = false;
};

// The `config.toml` text a link's configuration carries: its `config` string, or the whole
// object in JSON form written as TOML; none otherwise.
Result<std::optional<std::string>> codex_config_text_from_link(const Json& config);
Result<CodexLinkConfig> read_codex_link_config(std::string_view text);
std::optional<std::string> codex_link_base_url(const CodexLinkConfig& info);
std::optional<std::string> codex_link_model(const CodexLinkConfig& info);
// The new file: the `custom` provider named `name` at `base_url`, model `model`, the bearer
// token (when the link's provider had one) replaced by `api_key`.
Result<std::string> build_codex_link_config(const CodexLinkConfig& info, std::string_view name,
                                            std::string_view base_url, std::string_view model,
                                            std::string_view api_key);

const LinkImport& codex_link_import();

} // namespace quvix::clients::codex
