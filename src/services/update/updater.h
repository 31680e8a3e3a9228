#pragma once
// The shell's signed updater: looks for a newer version in the update manifest, downloads
// its package into memory, checks the package's minisign signature against the configured
// public key, and hands it to the platform's installer.
//
// The manifest is a JSON object served at the configured endpoint:
//   {"version": "1.2.3", "notes": "…", "pub_date": "…",
//    "platforms": {"windows-x86_64": {"url": "https://…", "signature": "<minisig text or its base64>"}}}
// A key of the platform and this program's installer kind ("windows-x86_64-nsis") goes before
// the platform's plain one.
// A version is newer when it is a greater semantic version than the running one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "network/http_client.h"

namespace quvix::services::update {

// How the updater sends a request: the application's HTTP client, or a test's stand-in that
// sees each request on its way. The handler gets the final response's head, then the body.
using HttpFetcher = std::function<network::HttpResult<network::HttpResponse>(const network::HttpRequest&,
                                                                             const network::StreamHandler&)>;

// The application's: every request on a client built for it, so that a request without a
// proxy of its own follows the system proxy as it is at that moment.
HttpFetcher default_http_fetcher();

// A manifest is small; anything larger is not one.
inline constexpr std::uint64_t kMaxManifestBytes = 4 * 1024 * 1024;
// The package is held in memory until it is installed: a larger one is refused.
inline constexpr std::uint64_t kMaxPackageBytes = 512 * 1024 * 1024;
// A download that receives nothing for this long is given up, whatever its whole time-out.
inline constexpr std::chrono::seconds kPackageStallTimeout{60};

struct UpdaterConfig {
    std::vector<std::string> endpoints; // manifest addresses, tried in order
    std::string public_key;             // minisign public key (see minisign.h for its forms)
    std::string current_version;        // the running application's version
    std::string target;                 // this platform's key in the manifest
    // The installer kind that ships this program ("nsis"), empty for none: a manifest entry
    // for this platform and kind ("windows-x86_64-nsis") is taken before the platform's own.
    std::string installer;
};

// The built-in configuration: the endpoint and key given to the build (QUVIX_UPDATE_ENDPOINT,
// QUVIX_UPDATE_PUBLIC_KEY; without them no updater can be built), this version, platform and
// installer kind.
UpdaterConfig default_updater_config();

struct UpdateRecord {
    std::string version;
    std::string current_version;
    std::string target;
    std::string download_url;
    std::string signature; // the package's minisign signature
    std::string notes;
    std::string pub_date;
    std::string public_key; // the key the package must verify against
    std::optional<std::string> proxy;
    bool no_proxy = false;
    std::optional<std::chrono::seconds> timeout;
    std::vector<std::string> installer_args;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Called once per received piece: its length and the announced total, if any.
using DownloadChunkFn = std::function<void(std::size_t, std::optional<std::uint64_t>)>;

class Updater {
  public:
    // No newer version, or the update on offer.
    Result<std::optional<UpdateRecord>> check() const;
    // The whole package, its signature verified. Honours the record's proxy, no-proxy flag,
    // time-out and headers; bounded by kMaxPackageBytes and kPackageStallTimeout.
    Result<std::string> download(const UpdateRecord& record, const DownloadChunkFn& on_chunk,
                                 const std::function<void()>& on_finish) const;

  private:
    friend class UpdaterBuilder;
    UpdaterConfig m_config;
    HttpFetcher m_fetcher;
    std::optional<std::string> m_proxy;
    std::optional<std::chrono::seconds> m_timeout;
    std::vector<std::string> m_installer_args;
};

class UpdaterBuilder {
  public:
    UpdaterBuilder(UpdaterConfig config, HttpFetcher fetcher);
    UpdaterBuilder& installer_arg(std::string arg);
    UpdaterBuilder& proxy(std::string url);
    UpdaterBuilder& timeout(std::chrono::seconds timeout);
    // Fails when no endpoint is configured or the public key is not a minisign key.
    Result<Updater> build() const;

  private:
    Updater m_updater;
};

// Starts the platform's installer with the package; does not return when it succeeds.
Result<void> install_update(const UpdateRecord& record, std::string_view package);

// The announced length from a Content-Length value: decimal digits with an optional
// leading '+', fitting in 64 bits; anything else announces nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value);
// The file name the installer package is written under: the last path segment of its
// address, or a fixed name when that segment is empty or unsafe as a file name.
std::string update_package_file_name(const std::string& url);

// Semantic-version order: negative, zero or positive; none when either is no version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

} // namespace quvix::services::update
