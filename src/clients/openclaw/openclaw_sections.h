#pragma once
// The settings sections of `openclaw.json` besides the providers: the agents' defaults (default
// model and model catalogue), `env` and `tools`, as records that carry every key they do not
// name back to the file in its order; their readers, their writers (each one section write,
// so the rest of the file keeps its bytes) and the health scan of the file on disk.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/openclaw/openclaw_config.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::openclaw {

// The keys a section record does not name, with their values, in file order (an object).
using OpenClawExtraKeys = Json;

struct OpenClawDefaultModel {
    std::string primary;
    std::vector<std::string> fallbacks;
    OpenClawExtraKeys extra = Json::object();
    bool operator==(const OpenClawDefaultModel&) const = default;
};

struct OpenClawModelCatalogEntry {
    std::optional<std::string> alias;
    OpenClawExtraKeys extra = Json::object();
    bool operator==(const OpenClawModelCatalogEntry&) const = default;
};

// Model reference -> entry, in file order.
using OpenClawModelCatalog = std::vector<std::pair<std::string, OpenClawModelCatalogEntry>>;

struct OpenClawAgentsDefaults {
    std::optional<OpenClawDefaultModel> model;
    std::optional<OpenClawModelCatalog> models;
    OpenClawExtraKeys extra = Json::object();
    bool operator==(const OpenClawAgentsDefaults&) const = default;
};

struct OpenClawToolsConfig {
    std::optional<std::string> profile;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    OpenClawExtraKeys extra = Json::object();
    bool operator==(const OpenClawToolsConfig&) const = default;
};

// `env` is a free map: every key and value is kept as it is.
using OpenClawEnvConfig = Json;

} // namespace quvix::clients::openclaw

namespace quvix::core::codec {

template <> struct Codec<clients::openclaw::OpenClawDefaultModel> {
    static ReadResult<clients::openclaw::OpenClawDefaultModel> read(const Json& v);
    static Json write(const clients::openclaw::OpenClawDefaultModel& r);
};
template <> struct Codec<clients::openclaw::OpenClawModelCatalogEntry> {
    static ReadResult<clients::openclaw::OpenClawModelCatalogEntry> read(const Json& v);
    static Json write(const clients::openclaw::OpenClawModelCatalogEntry& r);
};
template <> struct Codec<clients::openclaw::OpenClawModelCatalog> {
    static ReadResult<clients::openclaw::OpenClawModelCatalog> read(const Json& v);
    static Json write(const clients::openclaw::OpenClawModelCatalog& r);
};
template <> struct Codec<clients::openclaw::OpenClawAgentsDefaults> {
    static ReadResult<clients::openclaw::OpenClawAgentsDefaults> read(const Json& v);
    static Json write(const clients::openclaw::OpenClawAgentsDefaults& r);
};
template <> struct Codec<clients::openclaw::OpenClawToolsConfig> {
    static ReadResult<clients::openclaw::OpenClawToolsConfig> read(const Json& v);
    static Json write(const clients::openclaw::OpenClawToolsConfig& r);
};
// The environment section: any object.
ReadResult<Json> read_openclaw_env_config(const Json& v);

} // namespace quvix::core::codec

namespace quvix::clients::openclaw {

Result<OpenClawEnvConfig> get_openclaw_env();
Result<OpenClawWriteOutcome> set_openclaw_env(const OpenClawEnvConfig& env);
Result<OpenClawToolsConfig> get_openclaw_tools();
Result<OpenClawWriteOutcome> set_openclaw_tools(const OpenClawToolsConfig& tools);
Result<std::optional<OpenClawDefaultModel>> read_openclaw_default_model();
Result<OpenClawWriteOutcome> write_openclaw_default_model(const OpenClawDefaultModel& model);
Result<std::optional<OpenClawModelCatalog>> get_openclaw_model_catalog();
Result<OpenClawWriteOutcome> set_openclaw_model_catalog(const OpenClawModelCatalog& catalog);
Result<std::optional<OpenClawAgentsDefaults>> get_openclaw_agents_defaults();
// Replaces `agents.defaults` whole, without the legacy `timeout` key.
Result<OpenClawWriteOutcome> set_openclaw_agents_defaults(const OpenClawAgentsDefaults& defaults);
// The health rules applied to the file as it is on disk; a file that is not JSON5 is one
// warning, a missing file none.
Result<std::vector<OpenClawHealthWarning>> scan_openclaw_config_health();

} // namespace quvix::clients::openclaw
