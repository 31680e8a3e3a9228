#pragma once
// The system proxy configuration that a client without an explicit proxy follows: the
// proxy environment variables (http_proxy, https_proxy, all_proxy, no_proxy, and their
// upper-case forms) and, where the system has one, the Windows Internet Settings proxy.
// A client takes one snapshot when it is built and decides per request from it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "network/url.h"

namespace quvix::network {

// The current user's Internet Settings proxy values, as read from the registry.
struct InternetSettingsProxy {
    std::optional<std::uint32_t> proxy_enable;
    std::optional<std::string> proxy_server;
    std::optional<std::string> proxy_override;
};

inline constexpr std::string_view kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Reads the three values through the platform registry; not_supported off Windows.
Result<InternetSettingsProxy> read_internet_settings_proxy();

class SystemProxyConfig {
  public:
    using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

    // From the environment, through `lookup` (the process environment when empty).
    static SystemProxyConfig from_environment(const EnvLookup& lookup = {});
    // From Windows Internet Settings: used only when ProxyEnable is non-zero.
    static SystemProxyConfig from_internet_settings(const InternetSettingsProxy& settings);
    // What a client follows: the environment when it names any proxy, else the Internet
    // Settings where the system has them, else nothing (direct).
    static SystemProxyConfig detect();

    // The proxy URL for a target, or nothing for a direct connection.
    std::optional<std::string> proxy_for(const Url& target) const;
    bool empty() const { return !m_http && !m_https && !m_all; }

  private:
    struct Bypass {
        std::string pattern;      // lower case; may hold '*' wildcards
        bool local_names = false; // "<local>": names without a dot
        bool everything = false;  // "*"
    };
    bool bypassed(const Url& target) const;

    std::optional<std::string> m_http;
    std::optional<std::string> m_https;
    std::optional<std::string> m_all;
    std::vector<Bypass> m_bypass;
};

} // namespace quvix::network
