/*
 * Builds HTTP clients for the proxy setting in force and keeps one of them, with a record of its
 * URL, for the whole process. A proxy URL passes through effective, which turns blank into none,
 * then apply_proxy_to_options, which checks it, and build_with, which adds the pinned hosts and
 * builds. Initialisation and update hand over to each other depending on whether the client cell
 * is already set. Requests to loopback targets get a client without a proxy, and proxy URLs are
 * masked before they reach a log line or an error text.
 */
#include "network/shared_client.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::network {

namespace {
std::shared_ptr<spdlog::logger> client_logger() { return core::log::log_target("quvix_lib::network::http_client"); }

// What a poisoned lock says of itself in the log lines.
constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// A URL blank after trimming (Unicode white space) counts as none; a non-blank one is used
// exactly as given.
std::optional<std::string_view> effective(std::optional<std::string_view> url) {
    // The result is a view into the caller's text, which must outlive it.
    if (!url || core::text::is_blank(*url)) return std::nullopt;
    return url;
}

std::string describe(std::optional<std::string_view> url) {
    return url ? mask_proxy_url(*url) : std::string("direct connection");
}

using detail::client_cell;
using detail::url_cell;

// Validates a proxy URL and turns it into client options (steps shared by every builder).
Result<void> apply_proxy_to_options(ClientOptions& options, std::optional<std::string_view> url) {
    // No URL is a valid setting, not an error: the client then follows the system proxy.
    if (!url) {
        client_logger()->debug("[GlobalProxy] Following system proxy (no explicit proxy configured)");
        options.proxy_mode = ProxyMode::System;
        return {};
    }
    const Url parsed = TRY_MAP(parse_url(*url), [&](const std::string& reason) {
        return AppError::message(fmt::format("Invalid proxy URL '{}': {}", mask_proxy_url(*url), reason));
    });
    const std::string& scheme = parsed.scheme;
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h")
        return AppError::message(
            fmt::format("Invalid proxy scheme '{}' in URL '{}'. Supported: http, https, socks5, socks5h", scheme,
                        mask_proxy_url(*url)));
    if (!parsed.has_host())
        return AppError::message(fmt::format("Invalid proxy URL '{}': {}", mask_proxy_url(*url), "empty host"));
    options.proxy_mode = ProxyMode::Explicit;
    options.proxy_url = std::string(trim_ascii_ws(*url)); // the applied record keeps the text as given
    client_logger()->debug("[GlobalProxy] Proxy configured: {}", mask_proxy_url(*url));
    return {};
}

using detail::pinned_hosts_cell;

ClientResult build_with(ClientOptions options) {
    {
        // The pins are copied under a shared lock that ends with this block, so the build below
        // does not hold up a writer. They are added after any overrides the caller has set.
        auto& pins = pinned_hosts_cell();
        std::shared_lock lock(pins.lock);
        options.connect_to_overrides.insert(options.connect_to_overrides.end(), pins.connect_to.begin(),
                                            pins.connect_to.end());
    }
    auto client = HttpClient::build(std::move(options));
    if (!client) return AppError::message(fmt::format("Failed to build HTTP client: {}", client.error().display()));
    return client;
}

} // namespace

ClientResult build_http_client_with_proxy(std::optional<std::string_view> proxy_url) {
    ClientOptions options;
    TRY_VOID(apply_proxy_to_options(options, effective(proxy_url)));
    return build_with(std::move(options));
}

VoidResult check_proxy_url(std::optional<std::string_view> proxy_url) {
    ClientOptions options;
    return apply_proxy_to_options(options, effective(proxy_url));
}

// Builds a complete client and drops it, so a failure of the HTTP stack is reported as well as a
// bad URL. The shared cells are not touched.
VoidResult validate_proxy_url(std::optional<std::string_view> proxy_url) {
    TRY_VOID(build_http_client_with_proxy(proxy_url));
    return {};
}

VoidResult init_global_http_client(std::optional<std::string_view> proxy_url_in) {
    auto proxy_url = effective(proxy_url_in);
    // Built before any lock is taken: if this fails, both cells are still as they were and
    // initialisation can be tried again.
    auto client = TRY(build_http_client_with_proxy(proxy_url));
    {
        auto& cell = client_cell();
        std::unique_lock lock(cell.lock);
        // The lock has to be released before the update, which takes the same lock; a shared_mutex
        // is not recursive. The client built above is dropped, and the update builds its own.
        if (cell.set) {
            lock.unlock();
            client_logger()->warn("[GlobalProxy] [GP-003] Already initialized, updating instead: {}",
                                  describe(proxy_url));
            return update_global_http_client(proxy_url);
        }
        detail::change_locked_cell(cell, [&] { cell.client = std::move(client); });
        // Set only after the change has gone through: if storing the client throws, the cell is
        // poisoned but does not count as initialised.
        cell.set = true;
    }
    {
        auto& cell = url_cell();
        std::unique_lock lock(cell.lock);
        if (!cell.set) {
            detail::change_locked_cell(cell, [&] {
                cell.url = proxy_url ? std::optional<std::string>(std::string(*proxy_url)) : std::nullopt;
            });
            cell.set = true;
        }
    }
    client_logger()->info("[GlobalProxy] Initialized: {}", describe(proxy_url));
    return {};
}

VoidResult update_global_http_client(std::optional<std::string_view> proxy_url_in) {
    auto proxy_url = effective(proxy_url_in);
    auto client = TRY(build_http_client_with_proxy(proxy_url));
    {
        auto& cell = client_cell();
        std::unique_lock lock(cell.lock);
        // An update that comes before initialisation becomes the initialisation. The lock is
        // released first because init_global_http_client takes it again.
        if (!cell.set) {
            lock.unlock();
            return init_global_http_client(proxy_url);
        }
        // The old client stays in the poisoned cell, but get_shared_http_client no longer hands it
        // out, and further updates end here too.
        if (cell.poisoned) {
            lock.unlock();
            client_logger()->error("[GlobalProxy] [GP-001] Failed to acquire write lock: {}", kPoisonedLockText);
            return AppError::message("Failed to update proxy: lock poisoned");
        }
        // Requests holding a copy of the old client finish with it.
        detail::change_locked_cell(cell, [&] { cell.client = std::move(client); });
    }
    {
        auto& cell = url_cell();
        std::unique_lock lock(cell.lock);
        if (cell.set && cell.poisoned) {
            lock.unlock();
            // The new client is in place already; only the record of its URL is behind.
            client_logger()->error("[GlobalProxy] [GP-002] Failed to acquire URL write lock: {}", kPoisonedLockText);
            return AppError::message("Failed to update proxy URL record: lock poisoned");
        }
        if (cell.set)
            detail::change_locked_cell(cell, [&] {
                cell.url = proxy_url ? std::optional<std::string>(std::string(*proxy_url)) : std::nullopt;
            });
    }
    client_logger()->info("[GlobalProxy] Applied: {}", describe(proxy_url));
    return {};
}

// Reports no error to its caller. An unset or poisoned cell leads to a new system-proxy client on
// each call, and if that cannot be built, to the library's default client. The shared lock is gone
// before the fallback is built.
HttpClient get_shared_http_client() {
    {
        auto& cell = client_cell();
        std::shared_lock lock(cell.lock);
        if (cell.set && !cell.poisoned && cell.client) return *cell.client;
    }
    client_logger()->warn("[GlobalProxy] [GP-004] Client not initialized, using fallback");
    if (auto c = build_http_client_with_proxy(std::nullopt)) return *c;
    return HttpClient::library_default();
}

// Loopback requests share one direct client that later proxy changes do not affect. It takes in
// the pinned hosts present at the first loopback call; pins set afterwards do not reach it.
HttpClient get_http_client_for_url(std::string_view url) {
    if (!is_loopback_url(url)) return get_shared_http_client();
    static std::once_flag once;
    static std::optional<HttpClient> loopback;
    // Concurrent first callers wait here until the client is ready. Both branches fill `loopback`,
    // which is why it can be dereferenced below without a test.
    std::call_once(once, [] {
        ClientOptions options;
        options.proxy_mode = ProxyMode::Direct;
        auto c = build_with(std::move(options));
        if (c) {
            loopback = std::move(*c);
        } else {
            client_logger()->warn("[GlobalProxy] Failed to build direct client: {}", c.error().display());
            loopback = HttpClient::library_default();
        }
    });
    return *loopback;
}

ClientResult build_no_redirect_http_client() {
    ClientOptions options;
    options.redirects = RedirectPolicy::Never;
    // The proxy comes from the URL record, not from the shared client. An unset or poisoned record
    // reads as none, which means the system proxy. `applied` must stay alive while `url` is used,
    // since `url` is a view into it.
    auto applied = read_global_proxy_url_record();
    std::optional<std::string_view> url;
    if (applied) url = effective(std::string_view(*applied));
    TRY_VOID(apply_proxy_to_options(options, url));
    return build_with(std::move(options));
}

// The target is examined only now, so the client suits this URL and not others. With redirects
// off, a direct client made for a loopback target is not led on to another host.
ClientResult build_http_client_for_url(std::string_view url) {
    if (!is_loopback_url(url)) return build_no_redirect_http_client();
    ClientOptions options;
    options.redirects = RedirectPolicy::Never;
    options.proxy_mode = ProxyMode::Direct;
    return build_with(std::move(options));
}

// None has three meanings that a caller cannot tell apart: not initialised, poisoned, or
// initialised without an explicit proxy.
std::optional<std::string> read_global_proxy_url_record() {
    auto& cell = url_cell();
    std::shared_lock lock(cell.lock);
    if (!cell.set || cell.poisoned) return std::nullopt;
    return cell.url;
}

// Text that does not parse counts as not loopback, so get_http_client_for_url answers it with the
// shared client.
bool is_loopback_url(std::string_view text) {
    auto url = parse_url(core::text::trim_white_space(text));
    return url && is_loopback_host(*url);
}

bool is_loopback_host(const Url& parsed) {
    const Url* url = &parsed;
    if (!url->has_host()) return false;
    switch (url->host_kind) {
    case HostKind::Ipv4:
        return url->ipv4[0] == 127;
    case HostKind::Ipv6: {
        const auto& a = url->ipv6;
        bool zero_prefix = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0;
        if (zero_prefix && a[5] == 0 && a[6] == 0 && a[7] == 1) return true;  // ::1
        if (zero_prefix && a[5] == 0xFFFF && (a[6] >> 8) == 127) return true; // ::ffff:127.x.y.z
        return false;
    }
    case HostKind::Domain:
    case HostKind::Opaque: {
        std::string_view name = url->host;
        // Trailing dots only mark a name as fully qualified, so "localhost." and "app.localhost."
        // are loopback too.
        std::string_view stripped = name;
        while (!stripped.empty() && stripped.back() == '.') stripped.remove_suffix(1);
        if (core::text::eq_ignore_ascii_case(stripped, "localhost")) return true;
        if (ascii_lower(stripped).ends_with(".localhost")) return true;
        // An address can also arrive here as plain host text; the brackets come off first, so
        // "[::1]" is parsed as "::1".
        std::string_view bare = name;
        while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
        while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
        if (auto v4 = parse_dotted_ipv4(bare)) return (*v4)[0] == 127;
        if (auto v6 = parse_ipv6(bare)) {
            const std::array<std::uint16_t, 8> one{0, 0, 0, 0, 0, 0, 0, 1};
            return *v6 == one;
        }
        return false;
    }
    case HostKind::None:
        return false;
    }
    return false;
}

std::string mask_proxy_url(std::string_view text) {
    if (auto url = parse_url(text)) {
        std::string host = url->has_host() ? url->host : "?";
        if (url->port) return fmt::format("{}://{}:{}", url->scheme, host, *url->port);
        return fmt::format("{}://{}", url->scheme, host);
    }
    // Text that does not parse may still hold credentials ("http://user:pw@host:99999"):
    // whatever precedes the last '@' of the authority is dropped before the text is shown.
    std::string kept(text);
    std::size_t authority = kept.find("://");
    authority = authority == std::string::npos ? 0 : authority + 3;
    std::size_t authority_end = kept.find_first_of("/?#", authority);
    // The search stops at the end of the authority, so an '@' in the path or query is not mistaken
    // for the end of the credentials.
    std::size_t at = kept.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
    if (at != std::string::npos && at >= authority) kept.erase(authority, at + 1 - authority);
    text = kept;
    // Text of at most 20 bytes is returned whole, without the dots. This also guarantees that
    // text[20] exists for the test below.
    if (text.size() <= 20) return std::string(text);
    // If a three-byte character fills bytes 19 to 21, byte 20 is a continuation byte and the cut
    // moves back to 19.
    std::size_t cut = 20;
    // Back up to the start of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}...", text.substr(0, cut));
}

bool is_loopback_connect_to_pin(std::string_view pin) {
    const auto target = pin.find(":127.0.0.1:");
    return target != std::string_view::npos && pin.find(':') < target;
}

namespace detail {

// A function-local static is constructed on first use, even when several threads arrive at once,
// so the cell is ready for callers that run during static initialisation.
SharedClientCell& client_cell() {
    static SharedClientCell cell;
    return cell;
}

AppliedProxyUrlCell& url_cell() {
    static AppliedProxyUrlCell cell;
    return cell;
}

PinnedHostsCell& pinned_hosts_cell() {
    static PinnedHostsCell cell;
    return cell;
}

} // namespace detail

} // namespace quvix::network
