#pragma once
// The official Node.js LTS package for Windows, as far as it is read on any host: the newest LTS
// release of the distribution's index that publishes the x64 MSI, its digest from the release's
// SHASUMS256.txt, and one source's download verified against it. The package is only ever run
// by the Windows installer path; a digest that does not match refuses the package.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "network/http_client.h"

namespace quvix::services::tools {

inline constexpr std::string_view kNodeArchitecture = "x64";
inline constexpr std::string_view kNodeMsiAsset = "win-x64-msi";

// At least two characters, "v" first, then only ASCII letters, digits, ".", "-", "_".
bool is_safe_node_version(std::string_view version);
// One release of the distribution's index.json. `lts` is kept as it is (null included): true
// or a non-empty text marks a long-term-support release.
struct NodeReleaseMetadata {
    std::string version;
    Json lts;
    std::vector<std::string> files;
};
// The whole index, an array of releases; one release that does not read fails it, with the
// reader's text.
std::expected<std::vector<NodeReleaseMetadata>, std::string> read_node_release_index(std::string_view text);
// The first release of the index (in document order) that is LTS and lists the asset.
std::optional<std::string> find_lts_release_with_asset(const std::vector<NodeReleaseMetadata>& index,
                                                       std::string_view asset);
// "node-<version>-x64.msi".
std::string node_msi_file_name(std::string_view version);
// The lower-case digest the checksum list gives for the file name; none when no line does.
std::optional<std::string> find_expected_digest(std::string_view shasums, std::string_view file_name);

struct VerifiedNodePackage {
    std::string version;
    std::string file_name;
    std::string bytes;
};
// One source (a `/dist`-shaped base address): index, package and checksum list downloaded,
// the package's SHA-256 checked.
std::expected<VerifiedNodePackage, std::string> fetch_verified_node_package(const network::HttpClient& client,
                                                                            std::string_view base);

} // namespace quvix::services::tools
