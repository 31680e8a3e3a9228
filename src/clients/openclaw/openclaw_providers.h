#pragma once
// OpenClaw's model providers: `models.providers` of `openclaw.json`, one entry per provider
// id. Writes go through the section writer, so the rest of the file is kept.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/openclaw/openclaw_config.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::openclaw {

struct OpenClawModelCost {
    double input = 0;
    double output = 0;
    Json extra = Json::object();
};

struct OpenClawModelEntry {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> alias;
    std::optional<OpenClawModelCost> cost;
    std::optional<std::uint32_t> contextWindow;
    Json extra = Json::object();
};

struct OpenClawProviderConfig {
    std::optional<std::string> baseUrl;
    std::optional<std::string> apiKey;
    std::optional<std::string> api;
    std::vector<OpenClawModelEntry> models;
    std::map<std::string, std::string> headers;
    Json extra = Json::object();
};

// The typed record of one entry, or the reason it does not fit.
std::expected<OpenClawProviderConfig, std::string> parse_openclaw_provider_config(const Json& entry);

} // namespace quvix::clients::openclaw

namespace quvix::core::codec {
template <> struct Codec<clients::openclaw::OpenClawModelCost> {
    static ReadResult<clients::openclaw::OpenClawModelCost> read(const Json& v);
    static Json write(const clients::openclaw::OpenClawModelCost& r);
};
template <> struct Codec<clients::openclaw::OpenClawModelEntry> {
    static ReadResult<clients::openclaw::OpenClawModelEntry> read(const Json& v);
    static Json write(const clients::openclaw::OpenClawModelEntry& r);
};
template <> struct Codec<clients::openclaw::OpenClawProviderConfig> {
    static ReadResult<clients::openclaw::OpenClawProviderConfig> read(const Json& v);
    static Json write(const clients::openclaw::OpenClawProviderConfig& r);
};
} // namespace quvix::core::codec

namespace quvix::clients::openclaw {

// `models.providers` as stored (a copy); an empty object when any level is missing or not an object.
Result<Json> read_openclaw_live_providers();
// Every entry that fits the record, in file order; the others are logged and left out.
Result<std::vector<std::pair<std::string, OpenClawProviderConfig>>> read_openclaw_provider_configs();
Result<Json> build_openclaw_provider_json(const OpenClawProviderConfig& config);

Result<OpenClawWriteOutcome> write_openclaw_provider_to_config(const std::string& id, const Json& entry);
Result<OpenClawWriteOutcome> write_openclaw_provider_config(const std::string& id,
                                                            const OpenClawProviderConfig& config);
// Writes nothing when the id is not in the file.
Result<OpenClawWriteOutcome> remove_openclaw_provider_from_config(const std::string& id);

} // namespace quvix::clients::openclaw
