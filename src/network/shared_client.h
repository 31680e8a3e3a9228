#pragma once
// The process-wide HTTP client that carries the user's global proxy, and the builders of
// every client variant the application uses:
//
//   shared client     applied proxy URL (none: system proxy), follows redirects
//   fallback client   system proxy; built anew whenever the shared one is unavailable
//   loopback client   no proxy at all; one per process, built on first use
//   no-redirect       applied proxy URL at build time, never follows redirects
//   per-target        loopback target: no proxy; others: as no-redirect
//
// Two cells hold the state: the shared client and the proxy URL applied to it, each set
// once by start-up initialisation and then only replaced, under its own read/write lock.
// The two locks are never held together; a reader can briefly see the new client with
// the old URL. Building happens outside the locks. Errors are message errors.

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/http_client.h"

namespace quvix::network {

using ClientResult = Result<HttpClient>;
using VoidResult = Result<void>;

VoidResult init_global_http_client(std::optional<std::string_view> proxy_url);
VoidResult update_global_http_client(std::optional<std::string_view> proxy_url);
HttpClient get_shared_http_client();
HttpClient get_http_client_for_url(std::string_view url);
ClientResult build_no_redirect_http_client();
ClientResult build_http_client_for_url(std::string_view url);
ClientResult build_http_client_with_proxy(std::optional<std::string_view> proxy_url);
// The proxy URL's own checks (scheme, host), without building a client: a failure here is the
// proxy's, not the HTTP stack's.
VoidResult check_proxy_url(std::optional<std::string_view> proxy_url);
VoidResult validate_proxy_url(std::optional<std::string_view> proxy_url);
std::optional<std::string> read_global_proxy_url_record();

bool is_loopback_url(std::string_view url);
struct Url;
// The same test on an already parsed URL.
bool is_loopback_host(const Url& url);
// "scheme://host[:port]" without credentials, path or query; an unparsable text is cut to
// 20 bytes (on a character boundary) and followed by "...".
std::string mask_proxy_url(std::string_view proxy_url);

// Whether a connect-to pin sends its host to 127.0.0.1, the only target a test may pin.
bool is_loopback_connect_to_pin(std::string_view pin);

namespace detail {

// The shared client and the proxy it applied, each set once by start-up. A cell whose writer
// left by an exception while holding its lock is poisoned for good: updates are refused,
// readers of the client fall back, readers of the URL get none.
struct SharedClientCell {
    std::shared_mutex lock;
    bool set = false;
    bool poisoned = false;
    std::optional<HttpClient> client;
};
struct AppliedProxyUrlCell {
    std::shared_mutex lock;
    bool set = false;
    bool poisoned = false;
    std::optional<std::string> url;
};
SharedClientCell& client_cell();
AppliedProxyUrlCell& url_cell();

// Runs `change` with the cell's write lock held (the caller holds it); an exception leaving it
// poisons the cell and goes on.
template <class Cell, class Change> void change_locked_cell(Cell& cell, Change&& change) {
    try {
        std::forward<Change>(change)();
    } catch (...) {
        cell.poisoned = true;
        throw;
    }
}

// Host names pinned to another address ("host:port:address:port", curl's connect-to form) in
// every client built from now on: only a test run whose vendor stub stands in for names that
// must be reached on port 443 has any; the program a user runs leaves the list empty.
struct PinnedHostsCell {
    std::shared_mutex lock;
    std::vector<std::string> connect_to;
};
PinnedHostsCell& pinned_hosts_cell();

} // namespace detail

} // namespace quvix::network
