#pragma once
// The newest published version of a client tool: read from its npm dist-tags, the latest
// release of its repository, the Python package index or the vendor's updater manifest, and
// the fitness of an npm release for this machine.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "core/codec/json.h"
#include "network/http_client.h"

namespace quvix::services::tools {

// `<registry>/-/package/<package with "/" as "%2f">/dist-tags`.
std::string npm_dist_tags_url(std::string_view registry, std::string_view package);
// `<registry>/<package with "/" as "%2f">/<version>`.
std::string npm_release_url(std::string_view registry, std::string_view package, std::string_view version);

// `latest`, or (for someone ahead of it) the newest of `latest` and the extra tags.
std::optional<std::string> latest_from_dist_tags(const Json& tags, std::span<const std::string_view> extra_tags,
                                                 const std::optional<std::string>& installed);
std::optional<std::string> latest_from_github_release(const Json& release);

// The npm rule for `os` and `cpu` lists ("!x" excludes x; no positive entry admits all).
bool npm_platform_list_allows(const std::vector<std::string>& list, std::string_view value);
// This host's values in npm's words ("linux"/"x64", "win32"/"arm64" ...).
std::string_view npm_host_os();
std::string_view npm_host_cpu();

struct NpmRelease {
    std::string version;
    std::vector<std::string> os;
    std::vector<std::string> cpu;
};
// The version, `os` and `cpu` of a release document (missing members read as empty).
NpmRelease npm_release_of(const Json& doc);
// Releases are judged for the installs the tool commands make on this machine: the x64 build on
// Windows, the machine's own system and processor elsewhere.
bool npm_platforms_fit_install_host(const std::vector<std::string>& os, const std::vector<std::string>& cpu);
bool fits_install_host(const NpmRelease& release);
bool is_newer_installable_release(const std::optional<NpmRelease>& candidate, const std::optional<NpmRelease>& current);

// The newest version by the tool's source; none when no source answers usefully.
std::optional<std::string> fetch_latest_version(const network::HttpClient& client, const clients::ToolFacts& tool,
                                                const std::optional<std::string>& installed);

// The `latest` dist-tag of an npm package; none on any failure (an error page has no usable tag).
std::optional<std::string> fetch_npm_latest_tag(const network::HttpClient& client, std::string_view package);

// The trimmed `engines.node` range of one published release; none when absent or unreadable.
std::optional<std::string> fetch_release_node_range(const network::HttpClient& client, std::string_view package,
                                                    std::string_view version);

} // namespace quvix::services::tools
