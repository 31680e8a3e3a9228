#pragma once
// Which npm registry an install uses: the official one, or the public mirror when it answers
// more than 350 ms faster; both are pinged at once with a client of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "network/http_client.h"

namespace quvix::services::tools {

struct NpmRegistryProbe {
    std::string id; // "official" or "mirror"
    std::string url;
    bool reachable = false;
    std::optional<std::uint64_t> latency_ms; // none whenever not reachable
    bool operator==(const NpmRegistryProbe&) const = default;
};

Json npm_registry_probe_json(const NpmRegistryProbe& probe);

// The address to install from (see the header comment).
std::string choose_npm_registry(const NpmRegistryProbe& official, const NpmRegistryProbe& mirror);

// GET <url>/-/ping; reachable on a 2xx head, with the time until it arrived.
NpmRegistryProbe probe_npm_registry(const network::HttpClient& client, std::string id, std::string url);

struct NpmRegistryChoice {
    std::vector<NpmRegistryProbe> probes; // official, mirror
    std::string recommended;
};
// Both registries of the endpoint table; fails only when the probe client cannot be built.
Result<NpmRegistryChoice> probe_npm_registries();

} // namespace quvix::services::tools
