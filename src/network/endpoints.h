#pragma once
// The one table of vendor endpoints the network utilities call. Production uses the
// defaults; tests point entries at stub servers on 127.0.0.1 (or at names that a test
// proxy maps to 127.0.0.1) with ScopedVendorEndpoints.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quvix::network {

struct VendorEndpoints {
    // Tried in order by the proxy test: an HTTP echo service, a search engine's home page,
    // an AI vendor's API root.
    std::vector<std::string> proxy_test_targets{"https://httpbin.org/get", "https://www.google.com",
                                                "https://api.openai.com/v1"};
    // The managed service's primary base address; start-up proxy detection probes
    // `managed_service_base + "/api/status"`.
    std::string managed_service_base{"https://api.quvixhub.com"};
    // The managed service's hk host, the base of its legacy "hk" entry point: never written
    // any more, but URLs on it still count as the managed service's, so the endpoint switch
    // moves them and link imports recognise them.
    std::string managed_service_hk_base{"https://hk.quvixhub.com"};
    // Default bases of the vendor APIs, used where a provider names only its SDK package.
    std::string openai_api_base{"https://api.openai.com/v1"};
    std::string anthropic_api_base{"https://api.anthropic.com"};
    std::string google_api_base{"https://generativelanguage.googleapis.com"};
    // The Copilot API: its domain (marks a Claude base URL as Copilot-backed) and default base.
    std::string copilot_api_domain{"githubcopilot.com"};
    std::string copilot_api_base{"https://api.githubcopilot.com"};
    std::string github_domain{"github.com"};
    // The ChatGPT sign-in service: authorize page, device-code endpoints and the token
    // endpoint ("/oauth/token") of the Codex sign-in.
    std::string chatgpt_auth_issuer{"https://auth.openai.com"};
    // The code host's web origin: skill repositories are downloaded from it as branch
    // archives, and their documents are linked on it.
    std::string github_web_origin{"https://github.com"};
    // The public skills directory's search endpoint (path /api/search).
    std::string skills_directory_search{"https://skills.sh/api/search"};
    // The maker service's two API entry points (the `quvixEndpoint` setting picks one) and
    // its public web site, written into the built-in managed-key provider.
    std::string quvix_api_base_cf{"https://apicf.quvixhub.io"};
    std::string quvix_api_base_cn{"https://apicn.quvixhub.io"};
    std::string quvix_website{"https://quvixhub.com"};
    // Where the application's own newer builds are offered: the maker's download page, and the
    // release repository whose releases carry the portable Windows package.
    std::string quvix_download_page{"https://quvixhub.com/download"};
    std::string quvix_release_repository{"https://github.com/quvixhub/quvixhub"};
    // The maker service's web console: its JSON API carries sign-in, keys, groups and image
    // jobs. Only its own session token is ever sent there.
    std::string quvix_console_base{"https://c.quvixhub.io"};
    // The public IP geolocation service (GeoJS) the Quvix page asks about one address at a time
    // (path /v1/ip/geo/<address>.json).
    std::string ip_geolocation_base{"https://get.geojs.io"};
    // The public model catalogue the page fills the price table from.
    std::string models_dev_catalogue{"https://models.dev/api.json"};
    // The two exchange-rate services, asked in this order: US-dollar rates as one JSON
    // object of rates, and a daily feed keyed by lower-case currency code.
    std::string open_exchange_rates{"https://open.er-api.com/v6/latest/USD"};
    std::string daily_usd_rates{"https://www.floatrates.com/daily/usd.json"};
    // Where the client tools' newest versions are read: the public npm registry (dist-tags and
    // release documents), the code host's REST API (latest releases) and the Python package
    // index. The Antigravity CLI's updater manifest has no public address known to this build:
    // empty, its newest version stays unknown.
    std::string npm_registry{"https://registry.npmjs.org"};
    // The public npm mirror an install uses when it answers more than 350 ms faster.
    std::string npm_mirror_registry{"https://registry.npmmirror.com"};
    // Where a Windows host without npm fetches the official Node.js LTS package (the
    // distribution's `/dist` tree) and the mirror beside the mirror npm registry, tried in this
    // order unless the run uses that mirror registry.
    std::string node_dist_base{"https://nodejs.org/dist"};
    std::string node_mirror_base{"https://npmmirror.com/mirrors/node"};
    // VS Code's update service: a Windows host without winget downloads the user installer
    // from its "/latest/<asset>/stable" path.
    std::string vscode_update_base{"https://update.code.visualstudio.com"};
    std::string github_api_base{"https://api.github.com"};
    std::string python_package_index{"https://pypi.org"};
    std::string agy_updater_base{};
    // The Homebrew formulae API (cask documents, path /api/cask/<name>.json).
    std::string homebrew_formulae_api{"https://formulae.brew.sh"};
    // The origin of Claude Code's release bucket, whose "claude-code-releases/latest" names the
    // newest build its own updater downloads (the client's own download host). Emptied, the
    // update's source check is skipped when that updater goes first.
    std::string claude_release_origin{"https://downloads.claude.ai"};
    // Where the vendors publish their command-line installers (an origin per vendor, the
    // script's path being the tool's own fact). A vendor missing here has no installer address
    // known to this build: its tool is installed through npm, or by hand.
    std::vector<std::pair<std::string, std::string>> install_script_origins{
        {"anthropic", "https://claude.ai"},
        {"opencode", "https://opencode.ai"},
        {"github-raw", "https://raw.githubusercontent.com"},
    };
};

// A copy of the table in force.
VendorEndpoints vendor_endpoints();
// Changes whenever the table in force is replaced, so that a reader may keep what it derived
// from the table (parsed host names) until then.
std::uint64_t vendor_endpoints_generation();

// Replaces the table for the life of the object, then restores the previous one.
class ScopedVendorEndpoints {
  public:
    explicit ScopedVendorEndpoints(VendorEndpoints endpoints);
    ~ScopedVendorEndpoints();
    ScopedVendorEndpoints(const ScopedVendorEndpoints&) = delete;
    ScopedVendorEndpoints& operator=(const ScopedVendorEndpoints&) = delete;

  private:
    VendorEndpoints m_previous;
};

} // namespace quvix::network
