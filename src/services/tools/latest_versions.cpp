/*
 * Asks the place a client tool is published for its newest version, and judges whether an npm
 * release can be installed on this machine. The tool's facts choose the source, and for two of the
 * source kinds a second one is tried when the first yields nothing. Requests are bounded in time
 * and size, and their documents are read through small helpers that accept JSON of any shape.
 * Failures end as an empty optional, so a caller cannot tell an unreachable source from one that
 * names no version. The platform checks work on already parsed release data and send nothing. No
 * state is kept here between calls.
 */
#include "services/tools/latest_versions.h"

#include <chrono>

#include <fmt/format.h>

#include "config/test_mode.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/form_query.h"
#include "network/shared_client.h"
#include "platform/host_platform.h"
#include "services/tools/tool_versions.h"

namespace quvix::services::tools {

namespace {

constexpr std::chrono::seconds kSourceTimeout{15};
// A dist-tags or release document is a few kilobytes; a full package document can be large.
constexpr std::uint64_t kSourceBodyLimit = 8ull * 1024 * 1024;

// Escapes only the slash, so a scoped name stays one path segment: "@scope/name" becomes
// "@scope%2fname". Other characters pass through unchanged, so the name must already be fit for a
// URL.
std::string escaped_package(std::string_view package) {
    std::string out;
    for (char c : package) {
        if (c == '/')
            out += "%2f";
        else
            out += c;
    }
    return out;
}

// A source's document as JSON, none when it is not JSON. Only a few members are read from it;
// any other may hold whatever well-formed value (a number beyond a double, a text with a lone
// surrogate escape) without hiding the ones that are read.
std::optional<Json> source_document(std::string_view body) {
    auto parsed = parse_json_keeping_any_value(body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// A test run of the real program asks nothing past loopback.
bool source_allowed(std::string_view url) {
    return !config::test_no_outside_requests() || network::is_loopback_url(url);
}

// Transport failure, a refused address and a body that is not JSON all give none. The response
// status is not looked at: an error answer written in JSON comes back as a document, and callers
// end with none when the members they read are missing from it.
std::optional<Json> get_json(const network::HttpClient& client, std::string url, network::HeaderList headers = {}) {
    // Checked before the move below, which leaves `url` unspecified.
    if (!source_allowed(url)) return std::nullopt;
    network::HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.timeout = kSourceTimeout;
    request.max_body_bytes = kSourceBodyLimit;
    auto response = client.send(request);
    if (!response) return std::nullopt;
    return source_document(response->body);
}

// Tests for an object first, so callers may pass a nested value of any type; a missing member and
// one that is not text both read as none.
std::optional<std::string> string_member(const Json& doc, std::string_view key) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> fetch_npm_latest_version(const network::HttpClient& client, const clients::ToolFacts& tool,
                                                    const std::optional<std::string>& installed) {
    const auto package = tool.npm_package();
    if (!package) return std::nullopt;
    auto doc = get_json(client, npm_dist_tags_url(network::vendor_endpoints().npm_registry, *package));
    if (!doc) return std::nullopt;
    return latest_from_dist_tags(*doc, tool.extra_dist_tags(), installed);
}

std::optional<std::string> fetch_github_latest_release_version(const network::HttpClient& client,
                                                               const clients::ToolFacts& tool) {
    const auto repo = tool.release_repository();
    if (!repo) return std::nullopt;
    // GitHub's API refuses requests that carry no User-Agent, so the header has to stay.
    auto doc =
        get_json(client, fmt::format("{}/repos/{}/releases/latest", network::vendor_endpoints().github_api_base, *repo),
                 {{"User-Agent", "quvix"}, {"Accept", "application/vnd.github+json"}});
    if (!doc) return std::nullopt;
    return latest_from_github_release(*doc);
}

std::optional<std::string> package_index_latest(const network::HttpClient& client, const clients::ToolFacts& tool,
                                                const std::optional<std::string>& installed) {
    const auto project = tool.package_index_project();
    if (!project) return std::nullopt;
    auto doc =
        get_json(client, fmt::format("{}/pypi/{}/json", network::vendor_endpoints().python_package_index, *project));
    if (!doc || !doc->is_object()) return std::nullopt;
    // `info` may be any JSON value; string_member turns one that is not an object into none.
    auto info = doc->find("info");
    if (info == doc->end()) return std::nullopt;
    // The index's own version stands as published (its scheme is the project's); only one
    // older than what is installed is no newer release.
    auto version = string_member(*info, "version");
    if (!version) return std::nullopt;
    return drop_stale_latest(*version, installed);
}

std::optional<std::string> updater_manifest_latest(const network::HttpClient& client) {
    const std::string base = network::vendor_endpoints().agy_updater_base;
    if (base.empty()) return std::nullopt;
    network::HttpRequest request;
    // On Windows the updater publishes one x64 manifest (Arm64 machines run that build too);
    // elsewhere the host's own system and processor name it.
    const bool windows = npm_host_os() == "win32";
    // Gives "windows_amd64" on every Windows host, "linux_amd64" on x64 Linux and "darwin_arm64"
    // on an Arm64 Mac. The npm words "win32" and "x64" must be translated, while "darwin", "linux"
    // and "arm64" are used as they are.
    request.url = fmt::format("{}/manifests/{}_{}.json", base, windows ? "windows" : npm_host_os(),
                              windows || npm_host_cpu() == "x64" ? "amd64" : npm_host_cpu());
    request.timeout = kSourceTimeout;
    request.max_body_bytes = kSourceBodyLimit;
    if (!source_allowed(request.url)) return std::nullopt;
    auto response = client.send(request);
    // Unlike get_json, this rejects 4xx and 5xx answers before their body is parsed.
    if (!response || (response->status >= 400 && response->status <= 599)) return std::nullopt;
    auto doc = source_document(response->body);
    if (!doc) return std::nullopt;
    auto version = string_member(*doc, "version");
    if (!version) return std::nullopt;
    return plausible_version(*version);
}

// Entries that are not text are skipped. A missing member gives an empty list, which
// npm_platform_list_allows takes as no restriction.
std::vector<std::string> string_list(const Json& doc, std::string_view key) {
    std::vector<std::string> out;
    if (!doc.is_object()) return out;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) return out;
    for (const auto& entry : *it)
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    return out;
}

} // namespace

// The registry is joined as given, so it should come without a trailing slash.
std::string npm_dist_tags_url(std::string_view registry, std::string_view package) {
    return fmt::format("{}/-/package/{}/dist-tags", registry, escaped_package(package));
}

std::string npm_release_url(std::string_view registry, std::string_view package, std::string_view version) {
    // The version is the registry's own answer: escaped, so a "/" or "?" in it cannot name
    // another path or query of the registry.
    return fmt::format("{}/{}/{}", registry, escaped_package(package), network::percent_encode_component(version));
}

// The extra tags count only for a user already ahead of `latest`. With `latest` 1.4.0, installed
// 1.5.0 and an extra tag at 1.6.0 the answer is 1.6.0; with installed 1.3.0 it stays 1.4.0. The
// answer can still be older than what is installed, when no extra tag has caught up.
std::optional<std::string> latest_from_dist_tags(const Json& tags, std::span<const std::string_view> extra_tags,
                                                 const std::optional<std::string>& installed) {
    auto latest = string_member(tags, "latest");
    if (!latest || !installed) return latest;
    const auto ahead = compare_tool_versions(*installed, *latest);
    // Versions that cannot be compared count as not ahead, so `latest` stands.
    if (!ahead || *ahead <= 0 || extra_tags.empty()) return latest;
    std::string best = *latest;
    for (std::string_view tag : extra_tags) {
        auto candidate = string_member(tags, tag);
        if (!candidate) continue;
        // `best` starts at `latest` and is replaced only by something strictly newer, so the
        // result never falls below `latest`. A tag that cannot be compared is passed over.
        if (auto c = compare_tool_versions(*candidate, best); c && *c > 0) best = *candidate;
    }
    return best;
}

std::optional<std::string> latest_from_github_release(const Json& release) {
    if (!release.is_object()) return std::nullopt;
    // The release's title is tried first; one without a plausible version falls through to the tag
    // instead of ending the search.
    if (auto name = string_member(release, "name"))
        if (auto v = plausible_version(extract_version_text(core::text::trim_white_space(*name)))) return v;
    auto tag = string_member(release, "tag_name");
    if (!tag) return std::nullopt;
    std::string_view t = *tag;
    // Drops a single lower-case "v", so "v1.2.3" is judged as "1.2.3". `t` only views `tag`, which
    // has to outlive it.
    if (t.starts_with('v')) t.remove_prefix(1);
    return plausible_version(t);
}

// An exclusion wins wherever it stands in the list: {"linux", "!linux"} refuses "linux".
// {"!win32"} admits "darwin" because nothing positive is listed, while {"darwin", "linux"} refuses
// "win32".
bool npm_platform_list_allows(const std::vector<std::string>& list, std::string_view value) {
    bool any_positive = false;
    bool listed = false;
    for (const auto& entry : list) {
        if (entry.starts_with('!')) {
            if (std::string_view(entry).substr(1) == value) return false;
            continue;
        }
        any_positive = true;
        listed = listed || entry == value;
    }
    return !any_positive || listed;
}

std::string_view npm_host_os() {
    switch (platform::host_os()) {
    case platform::HostOs::Windows:
        return "win32";
    case platform::HostOs::Macos:
        return "darwin";
    case platform::HostOs::Linux:
    // An unrecognised system is treated as Linux.
    case platform::HostOs::Unknown:
        break;
    }
    return "linux";
}

// Decided when the program is compiled, not by asking the machine: an x64 build run under
// emulation on an Arm64 machine still answers "x64", as does a build for any other processor.
std::string_view npm_host_cpu() {
#if defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#else
    return "x64";
#endif
}

bool npm_platforms_fit_install_host(const std::vector<std::string>& os, const std::vector<std::string>& cpu) {
    // On Windows the tool commands install the x64 build (Arm64 machines run it too); elsewhere
    // npm installs for the machine itself.
    const bool windows = npm_host_os() == "win32";
    // Both lists must admit the host. A release with cpu {"x64"} fits Windows on Arm64 but not
    // Linux on Arm64; one with cpu {"arm64"} alone fits no Windows host.
    return npm_platform_list_allows(os, npm_host_os()) &&
           npm_platform_list_allows(cpu, windows ? std::string_view("x64") : npm_host_cpu());
}

bool fits_install_host(const NpmRelease& release) { return npm_platforms_fit_install_host(release.os, release.cpu); }

// Fitness comes before version: a candidate that does not fit never wins, and one that fits
// replaces a missing or unfit current release even if its version is lower. Only when both fit are
// versions compared, and equal or incomparable ones give false.
bool is_newer_installable_release(const std::optional<NpmRelease>& candidate,
                                  const std::optional<NpmRelease>& current) {
    if (!candidate || !fits_install_host(*candidate)) return false;
    if (!current || !fits_install_host(*current)) return true;
    const auto c = compare_tool_versions(current->version, candidate->version);
    return c && *c < 0;
}

// The second source of a pair is asked only after the first gave none, so a first answer stands
// even if the second would name something newer. `installed` reaches the npm and package index
// lookups; the release and manifest lookups answer without regard to it.
std::optional<std::string> fetch_latest_version(const network::HttpClient& client, const clients::ToolFacts& tool,
                                                const std::optional<std::string>& installed) {
    switch (tool.latest_source()) {
    case clients::ToolLatestSource::Npm:
        return fetch_npm_latest_version(client, tool, installed);
    case clients::ToolLatestSource::NpmThenRelease:
        if (auto v = fetch_npm_latest_version(client, tool, installed)) return v;
        return fetch_github_latest_release_version(client, tool);
    case clients::ToolLatestSource::ReleaseThenPackageIndex:
        if (auto v = fetch_github_latest_release_version(client, tool)) return v;
        return package_index_latest(client, tool, installed);
    case clients::ToolLatestSource::UpdaterManifest:
        return updater_manifest_latest(client);
    }
    // Reached only for a value outside the cases above. The switch has no default, which lets
    // compilers warn when a new source is left unhandled.
    return std::nullopt;
}

std::optional<std::string> fetch_npm_latest_tag(const network::HttpClient& client, std::string_view package) {
    auto tags = get_json(client, npm_dist_tags_url(network::vendor_endpoints().npm_registry, package));
    if (!tags) return std::nullopt;
    // Returned exactly as the registry wrote it, with no plausibility check and no look at other
    // tags.
    return string_member(*tags, "latest");
}

std::optional<std::string> fetch_release_node_range(const network::HttpClient& client, std::string_view package,
                                                    std::string_view version) {
    // A "." or ".." left as it is would be read as a step of the path and ask another of the
    // registry's documents than this release's.
    if (version == "." || version == "..") return std::nullopt;
    auto doc = get_json(client, npm_release_url(network::vendor_endpoints().npm_registry, package, version));
    if (!doc || !doc->is_object()) return std::nullopt;
    auto engines = doc->find("engines");
    if (engines == doc->end()) return std::nullopt;
    // `engines` need not be an object; any other shape reads as no range.
    auto node = string_member(*engines, "node");
    if (!node) return std::nullopt;
    std::string range(core::text::trim_white_space(*node));
    if (range.empty()) return std::nullopt;
    return range;
}

// Never fails: a document that is not an object gives an empty version and two empty lists. Since
// empty lists admit every host, such a release passes fits_install_host, so fitness alone does not
// show that a release was read.
NpmRelease npm_release_of(const Json& doc) {
    return {string_member(doc, "version").value_or(""), string_list(doc, "os"), string_list(doc, "cpu")};
}

} // namespace quvix::services::tools
