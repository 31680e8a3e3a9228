#pragma once
// The proxy the installers of an install or update run get (HTTP_PROXY, HTTPS_PROXY and their
// lower-case forms): the user's global proxy, else the first proxy variable of this process's
// environment, else, for an update of Claude Code only, a local proxy listening on port 10808.
// Only http and https addresses come out (a socks5 address is handed on as http, the form npm
// reads); anything else is dropped, and nothing the page sends is ever read. The address may
// carry credentials: every text that leaves the run for a log or the page goes through
// `redact_installer_proxy` first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/tools/lifecycle.h"

namespace quvix::services::tools {

// The local port a Claude Code update looks at when no proxy is configured anywhere.
inline constexpr std::uint16_t kLocalInstallerProxyPort = 10808;

// Where the choice looks. Each member left empty reads the real source: the applied global
// proxy, the process environment (a value that is not valid text counts as unset), and a TCP
// connection to 127.0.0.1.
struct InstallerProxySources {
    std::function<std::optional<std::string>()> global_proxy;
    std::function<std::optional<std::string>(std::string_view name)> env;
    std::function<bool(std::uint16_t port, std::chrono::milliseconds timeout)> port_accepts;
};

// The text trimmed; none when empty, unparsable, holding a control character, or of a scheme
// other than http, https, socks5 and socks5h. http and https stay as they are; socks5 and
// socks5h become "http://" followed by everything after the first "://".
std::optional<std::string> normalize_installer_proxy(std::string_view text);

// "http://127.0.0.1:<port>" when a connection to that port is accepted within 250 ms.
std::optional<std::string> probe_local_proxy_port(std::uint16_t port, const InstallerProxySources& sources = {});

// The installer proxy of one run, or none (the installers then get no proxy variables of the
// application's making). Never fails; the choice is logged with the address masked.
std::optional<std::string> select_installer_proxy(bool update, bool claude_selected,
                                                  const InstallerProxySources& sources = {});

// `text` with every appearance of the proxy's credentials replaced: the whole address by its
// masked form, its user information by "***". Unchanged without a proxy or credentials.
std::string redact_installer_proxy(std::string_view text, const std::optional<std::string>& proxy);

// A sink passing every stage message and output line through `redact_installer_proxy`.
ToolLifecycleReporter redacting_installer_proxy(ToolLifecycleReporter inner, std::optional<std::string> proxy);

} // namespace quvix::services::tools
