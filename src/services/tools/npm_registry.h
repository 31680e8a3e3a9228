#pragma once
// Which npm registry an install uses: the official one, or the public mirror when it answers
// more than 350 ms faster; both are pinged at once with a client of their own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "network/http_client.h"

namespace quvix::services::tools {

struct RegistryProbe {
    std::string id; // "official" or "mirror"
    std::string url;
    bool reachable = false;
    std::optional<std::uint64_t> latency_ms; // none whenever not reachable
    bool operator==(const RegistryProbe&) const = default;
};

// A probe from its four values, as the environment check measured them.
RegistryProbe new_registry_probe(std::string id, std::string url, bool reachable,
                                 std::optional<std::uint64_t> latency_ms);

// The address to install from (see the header comment).
std::string choose_npm_registry(const RegistryProbe& official, const RegistryProbe& mirror);

// GET <url>/-/ping; reachable on a 2xx head, with the time until it arrived.
RegistryProbe probe_npm_registry(const network::HttpClient& client, std::string id, std::string url);

// The registry's document of a package's newest release, as far as the choice reads it.
struct NpmPackageLatest {
    std::string version;
    std::vector<std::string> os;  // empty when absent
    std::vector<std::string> cpu; // empty when absent
    bool operator==(const NpmPackageLatest&) const = default;
};
// The reader's error text names the key at fault ("missing field `version`" …).
std::expected<NpmPackageLatest, std::string> read_npm_package_latest(std::string_view body);

// GET <url>/<package>/latest (each "/" of the name as "%2F"); none on a transport error, a
// status from 400 to 599, or a body that does not read.
std::optional<NpmPackageLatest> probe_npm_package_latest(const network::HttpClient& client, std::string_view url,
                                                         std::string_view package);

// The official registry wins over a faster mirror when it has a release of the package for
// this machine's installs (Grok Build's, whose mirror copies lag) that the mirror lacks, or has only in an
// older version.
bool prefer_official_registry_for_grok(const std::optional<NpmPackageLatest>& official,
                                       const std::optional<NpmPackageLatest>& mirror);

struct NpmRegistryChoice {
    std::vector<RegistryProbe> probes; // official, mirror
    std::string recommended;
};
// Both registries of the endpoint table; fails only when the probe client cannot be built.
// With a package to verify, a mirror recommended while the official registry answers is
// checked once more against the package's newest release on both.
Result<NpmRegistryChoice> probe_npm_registries(const std::optional<std::string>& verify_package = std::nullopt);

} // namespace quvix::services::tools

namespace quvix::core::codec {
template <> struct Codec<quvix::services::tools::RegistryProbe> {
    static Json write(const quvix::services::tools::RegistryProbe& probe);
};
} // namespace quvix::core::codec
