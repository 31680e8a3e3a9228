/*
 * Manages the outgoing proxy: reads, saves and tests its URL, and finds a local proxy at start-up.
 * Setting a URL passes through validation, the settings store and then the shared HTTP client, in
 * that order. At start-up, apply_saved_proxy_at_startup sets the client up first, holding back a
 * saved local address; detect_local_proxy_at_startup then tries the system's, the saved and the
 * built-in candidates in turn and saves and applies the first that reaches the managed service.
 * The user may change the setting while that runs, so the store is read again before detection
 * writes to it.
 */
#include "network/global_proxy.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/http_client.h"
#include "network/shared_client.h"
#include "network/url.h"

namespace quvix::network {

namespace {
std::shared_ptr<spdlog::logger> logger() { return core::log::log_target("quvix_lib::commands::global_proxy"); }
// The start-up step's failure lines belong to the application set-up.
std::shared_ptr<spdlog::logger> setup_logger() { return core::log::log_target("quvix_lib"); }

using ProxyClock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time does not distort the result.
std::uint64_t elapsed_ms(ProxyClock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(ProxyClock::now() - start).count());
}

std::string masked_or_none(const std::optional<std::string>& url) {
    return url ? mask_proxy_url(*url) : std::string("None");
}

// Whether the saved value still equals the value first read; a failed read counts as a
// change when there was a value and as no change when there was none.
bool setting_unchanged(ProxySettingStore& store, const std::optional<std::string>& initial) {
    // Two empty values are equal, while a value cleared or replaced since the first read is a
    // change. With a first value, a failed read makes the caller leave the setting alone.
    auto now = store.read_global_proxy_url();
    if (!now) return !initial.has_value();
    return *now == initial;
}

// Reachable means that a request sent through the candidate came back with a status from 200 to
// 299. An open port that is no proxy, or a proxy that answers with an error status, does not pass.
// The time limits are short because candidates are tried one after another.
bool candidate_reachable(const std::string& candidate, const std::string& status_url) {
    auto parsed = parse_url(candidate);
    if (!parsed || !parsed->has_host()) return false;
    ClientOptions options;
    options.proxy_mode = ProxyMode::Explicit;
    options.proxy_url = std::string(trim_ascii_ws(candidate));
    options.connect_timeout = std::chrono::seconds(2);
    options.total_timeout = std::chrono::seconds(5);
    auto client = HttpClient::build(std::move(options));
    if (!client) return false;
    HttpRequest request;
    request.url = status_url;
    auto response = client->send(request);
    return response && response->status >= 200 && response->status <= 299;
}

} // namespace

// ---- records ----------------------------------------------------------------------------

Json to_json(const ProxyTestResult& r) {
    // The codec is built on the first call and reused; initialisation of a function's static
    // variable is thread-safe. The quoted names are the JSON keys, so renaming one changes what
    // readers of the record see, while the C++ fields can be renamed freely. The two functions
    // below work the same way.
    static const core::codec::RecordCodec<ProxyTestResult> c = [] {
        core::codec::RecordCodec<ProxyTestResult> rc("ProxyTestResult");
        rc.required("success", &ProxyTestResult::success)
            .required("latencyMs", &ProxyTestResult::latency_ms)
            .optional("error", &ProxyTestResult::error);
        return rc;
    }();
    return c.write(r);
}

Json to_json(const DetectedLocalProxy& r) {
    static const core::codec::RecordCodec<DetectedLocalProxy> c = [] {
        core::codec::RecordCodec<DetectedLocalProxy> rc("DetectedLocalProxy");
        rc.required("url", &DetectedLocalProxy::url)
            .required("proxyType", &DetectedLocalProxy::proxy_type)
            .required("port", &DetectedLocalProxy::port);
        return rc;
    }();
    return c.write(r);
}

Json to_json(const UpstreamProxyStatus& r) {
    static const core::codec::RecordCodec<UpstreamProxyStatus> c = [] {
        core::codec::RecordCodec<UpstreamProxyStatus> rc("UpstreamProxyStatus");
        rc.required("enabled", &UpstreamProxyStatus::enabled).optional("proxyUrl", &UpstreamProxyStatus::proxy_url);
        return rc;
    }();
    return c.write(r);
}

// ---- in-memory store --------------------------------------------------------------------

Result<std::optional<std::string>> InMemoryProxySettingStore::read_global_proxy_url() {
    // The lock covers the failure switch and the value together. A simulated read failure is an
    // error, which callers can tell from an empty setting.
    std::lock_guard lock(m_mutex);
    if (m_fail_reads) return AppError::database("settings table unavailable");
    return m_value;
}

Result<void> InMemoryProxySettingStore::write_global_proxy_url(std::optional<std::string_view> url) {
    std::lock_guard lock(m_mutex);
    if (m_fail_writes) return AppError::database("settings table unavailable");
    if (url && !core::text::is_blank(*url))
        m_value = std::string(core::text::trim_white_space(*url));
    else
        m_value.reset();
    return {};
}

// ---- tables -----------------------------------------------------------------------------

const std::vector<LocalProxyPort>& local_proxy_port_table() {
    // Each row holds a port, the type usually found there and whether the port serves both types.
    // A row marked true makes probe_local_proxy_ports report two entries.
    static const std::vector<LocalProxyPort> table{
        {7890, "http", true},  {7891, "socks5", false}, {1080, "socks5", false}, {8080, "http", false},
        {8888, "http", false}, {3128, "http", false},   {10808, "http", true},   {10809, "http", false},
    };
    return table;
}

const std::vector<std::string>& built_in_proxy_candidates() {
    // The order is the order of trial, and detection stops at the first that works: on port 10808
    // HTTP is tried before SOCKS. With socks5h the proxy resolves host names, not this machine.
    static const std::vector<std::string> candidates{
        "http://127.0.0.1:10808",   "socks5h://127.0.0.1:10808", "http://127.0.0.1:10809",   "http://127.0.0.1:7890",
        "socks5h://127.0.0.1:7890", "socks5h://127.0.0.1:7891",  "socks5h://127.0.0.1:1080", "http://127.0.0.1:8080",
    };
    return candidates;
}

// ---- helpers ----------------------------------------------------------------------------

bool is_local_proxy_url(std::string_view text) {
    // Text that does not parse or has no host counts as not local, which the start-up code treats
    // like a remote address.
    auto url = parse_url(text);
    if (!url || !url->has_host()) return false;
    switch (url->host_kind) {
    case HostKind::Ipv4:
        return url->ipv4[0] == 127;
    case HostKind::Ipv6: {
        const std::array<std::uint16_t, 8> one{0, 0, 0, 0, 0, 0, 0, 1};
        return url->ipv6 == one;
    }
    case HostKind::Domain:
    case HostKind::Opaque:
        if (core::text::eq_ignore_ascii_case(url->host, "localhost")) return true;
        // socks5 URLs keep their host as a name; an address written there is still an address.
        if (auto v4 = parse_dotted_ipv4(url->host)) return (*v4)[0] == 127;
        return false;
    case HostKind::None:
        return false;
    }
    return false;
}

std::optional<std::string> parse_system_proxy_entry(std::string_view entry, std::string_view default_scheme) {
    std::string_view t = core::text::trim_white_space(entry);
    if (t.empty()) return std::nullopt;
    std::string candidate =
        t.find("://") != std::string_view::npos ? std::string(t) : fmt::format("{}://{}", default_scheme, t);
    auto parsed = parse_url(candidate);
    if (!parsed || !parsed->has_host()) return std::nullopt;
    return candidate;
}

std::string sanitize_system_proxy_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            out.push_back(' ');
        } else if (c < 0x20 || c == 0x7F) {
            continue;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i; // U+0080..U+009F, written in UTF-8 as C2 80..C2 9F
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::vector<std::string> collect_proxy_candidates(std::optional<std::string_view> saved_local_url,
                                                  const std::optional<InternetSettingsProxy>& system) {
    // The order of insertion is the order of preference: system settings, then the saved address,
    // then the built-in list.
    std::vector<std::string> entries;
    // A missing enable value counts as switched off, like 0; a server left in the settings is then
    // ignored.
    if (system && system->proxy_enable && *system->proxy_enable != 0 && system->proxy_server) {
        // What the registry holds is typed by hand or written by other tools: control
        // characters in it are noise, not part of an address.
        const std::string cleaned = sanitize_system_proxy_text(*system->proxy_server);
        std::string_view server = core::text::trim_white_space(cleaned);
        if (!server.empty() && server.find('=') == std::string_view::npos) {
            if (auto e = parse_system_proxy_entry(server, "http")) entries.push_back(std::move(*e));
        } else if (!server.empty()) {
            std::size_t start = 0;
            for (std::size_t i = 0; i <= server.size(); ++i) {
                // The end of the text acts as a closing ";", so the last part is handled too.
                if (i != server.size() && server[i] != ';') continue;
                std::string_view part = server.substr(start, i - start);
                start = i + 1;
                auto eq = part.find('=');
                if (eq == std::string_view::npos) continue;
                std::string_view name = core::text::trim_white_space(part.substr(0, eq));
                std::string_view scheme;
                // The name tells which traffic uses the proxy, not how the proxy is spoken to, so
                // the "https" entry also gets the http scheme.
                if (core::text::eq_ignore_ascii_case(name, "socks"))
                    scheme = "socks5h";
                else if (core::text::eq_ignore_ascii_case(name, "http") ||
                         core::text::eq_ignore_ascii_case(name, "https"))
                    scheme = "http";
                else
                    continue;
                if (auto e = parse_system_proxy_entry(part.substr(eq + 1), scheme)) entries.push_back(std::move(*e));
            }
        }
    }
    if (saved_local_url) entries.emplace_back(*saved_local_url);
    for (const auto& c : built_in_proxy_candidates()) entries.push_back(c);

    // Removes repeats without regard to ASCII case. The first spelling stays in its place, so a
    // system entry equal to a built-in one keeps its earlier turn. Addresses that differ in scheme
    // stay separate, since one port may answer to one scheme and not the other.
    std::vector<std::string> unique;
    for (auto& e : entries) {
        bool seen = false;
        for (const auto& u : unique)
            if (core::text::eq_ignore_ascii_case(u, e)) seen = true;
        if (!seen) unique.push_back(std::move(e));
    }
    return unique;
}

std::vector<std::string> collect_proxy_candidates(std::optional<std::string_view> saved_local_url) {
    std::optional<InternetSettingsProxy> system;
    // If the system settings cannot be read, the list is built from the saved and built-in
    // addresses alone.
    if (auto s = read_internet_settings_proxy()) system = std::move(*s);
    return collect_proxy_candidates(saved_local_url, system);
}

std::vector<DetectedLocalProxy> probe_local_proxy_ports(const std::vector<LocalProxyPort>& table,
                                                        std::chrono::milliseconds timeout) {
    std::vector<DetectedLocalProxy> found;
    for (const auto& row : table) {
        // The reported type comes from the table row, not from what listens on the port.
        if (!loopback_port_accepts(row.port, timeout)) continue;
        auto entry = [&](std::string_view type) {
            return DetectedLocalProxy{fmt::format("{}://127.0.0.1:{}", type, row.port), std::string(type), row.port};
        };
        found.push_back(entry(row.proxy_type));
        if (row.mixed) found.push_back(entry(row.proxy_type == "http" ? "socks5" : "http"));
    }
    return found;
}

// ---- command bodies -----------------------------------------------------------------------

Result<std::optional<std::string>> get_global_proxy_url(ProxySettingStore& store) {
    auto saved = TRY(store.read_global_proxy_url());
    logger()->debug("[GlobalProxy] [GP-010] Read from database: {}", masked_or_none(saved));
    return saved;
}

Result<void> set_global_proxy_url(ProxySettingStore& store, std::string_view url) {
    // Used for the log line below alone, which records the length and this flag instead of the
    // URL.
    bool has_auth = url.find('@') != std::string_view::npos && (url.starts_with("http://") || url.starts_with("socks"));
    logger()->debug("[GlobalProxy] [GP-011] Received URL: length={}, has_auth={}", url.size(), has_auth);
    // A blank URL leaves this empty, which means a direct connection in the three steps below.
    std::optional<std::string_view> value;
    if (!core::text::is_blank(url)) value = url;
    // The order matters: a refused URL changes neither store nor client, and a failed write
    // returns before the client is touched.
    TRY_VOID(validate_proxy_url(value));
    TRY_VOID(store.write_global_proxy_url(value));
    TRY_VOID(update_global_http_client(value));
    logger()->info("[GlobalProxy] [GP-009] Configuration updated: {}",
                   value ? mask_proxy_url(*value) : std::string("direct connection"));
    return {};
}

Result<ProxyTestResult> test_proxy_url(std::string_view url) {
    // An error result means the URL could not be tried at all. A proxy that was tried and did not
    // work is a normal result with `success` false and the failure text.
    if (core::text::is_blank(url)) return AppError::message("Proxy URL is empty");
    const auto start = ProxyClock::now();
    const Url parsed = TRY_MAP(parse_url(url), [](const std::string& reason) {
        return AppError::message(fmt::format("Invalid proxy URL: {}", reason));
    });
    if (!parsed.has_host()) return AppError::message(fmt::format("Invalid proxy URL: {}", "empty host"));
    ClientOptions options;
    options.proxy_mode = ProxyMode::Explicit;
    options.proxy_url = std::string(trim_ascii_ws(url));
    options.total_timeout = std::chrono::seconds(10);
    options.connect_timeout = std::chrono::seconds(10);
    auto client = HttpClient::build(std::move(options));
    if (!client) return AppError::message(fmt::format("Failed to build client: {}", client.error().display()));

    std::optional<std::string> last_failure;
    // The loop refers to a member of the returned copy, which keeps the copy alive until the loop
    // ends; a table replaced meanwhile does not disturb a running test.
    for (const auto& target : vendor_endpoints().proxy_test_targets) {
        HttpRequest request;
        request.method = "HEAD";
        request.url = target;
        auto response = client->send(request);
        // An HTTP answer of any status ends the test as a success, unlike candidate_reachable,
        // which wants a 2xx. The time runs from the start of the test, so it includes targets that
        // failed earlier.
        if (response) {
            auto ms = elapsed_ms(start);
            logger()->debug("[GlobalProxy] Test successful: {} -> {} via {} ({}ms)", mask_proxy_url(url), target,
                            response->status, ms);
            return ProxyTestResult{true, ms, std::nullopt};
        }
        logger()->debug("[GlobalProxy] Test to {} failed: {}", target, response.error().message);
        last_failure = response.error().message;
    }
    auto ms = elapsed_ms(start);
    // The general text is used when the target list is empty, as a failed target would have left
    // its own message.
    std::string error = last_failure.value_or("All test targets failed");
    logger()->debug("[GlobalProxy] Test failed: {} -> {} ({}ms)", mask_proxy_url(url), error, ms);
    return ProxyTestResult{false, ms, std::move(error)};
}

UpstreamProxyStatus get_upstream_proxy_status() {
    // Reads the record kept with the shared client, not the settings store.
    auto applied = read_global_proxy_url_record();
    return UpstreamProxyStatus{applied.has_value(), std::move(applied)};
}

// ---- start-up -----------------------------------------------------------------------------

bool apply_saved_proxy_at_startup(ProxySettingStore& store) {
    // A failed read is treated as nothing saved, so start-up goes on with a direct connection.
    std::optional<std::string> saved;
    if (auto r = store.read_global_proxy_url()) saved = std::move(*r);
    const bool local = saved && is_local_proxy_url(*saved);
    // A local proxy is applied only once the start-up task has seen it answer.
    auto init = local || !saved ? init_global_http_client(std::nullopt) : init_global_http_client(*saved);
    // False means that a saved remote proxy is in force; true means that none is, because nothing
    // was saved, the address is local or the set-up failed.
    if (init) return local || !saved;

    setup_logger()->error("[GlobalProxy] [GP-005] Failed to initialize with saved config: {}", init.error().display());
    // An address the client cannot be built with is removed, so that the next start does not fail
    // on it again.
    if (saved) {
        setup_logger()->warn("[GlobalProxy] [GP-006] Clearing invalid proxy config from database");
        if (auto cleared = store.write_global_proxy_url(std::nullopt); !cleared)
            setup_logger()->error("[GlobalProxy] [GP-007] Failed to clear invalid config: {}",
                                  format_app_error(cleared.error()));
    }
    // Tried even when the clearing failed, and a failure here is logged without stopping start-up.
    if (auto direct = init_global_http_client(std::nullopt); !direct)
        setup_logger()->error("[GlobalProxy] [GP-008] Failed to initialize direct connection: {}",
                              direct.error().display());
    return true;
}

void detect_local_proxy_at_startup(ProxySettingStore& store, const CandidateSource& source) {
    std::optional<std::string> initial;
    // A failed read leaves `initial` empty, so detection runs as if nothing were saved.
    if (auto r = store.read_global_proxy_url()) initial = std::move(*r);
    if (initial && !is_local_proxy_url(*initial)) return; // the saved remote proxy is in force

    // A given source replaces the normal candidate list entirely; both receive the saved local
    // address, if there is one.
    auto candidates =
        source ? source(initial ? std::optional<std::string_view>(*initial) : std::nullopt)
               : collect_proxy_candidates(initial ? std::optional<std::string_view>(*initial) : std::nullopt);
    const std::string status_url = vendor_endpoints().managed_service_base + "/api/status";
    for (const auto& candidate : candidates) {
        if (!candidate_reachable(candidate, status_url)) continue;
        // Checked after the probe, which can take seconds, and right before the write, so that a
        // choice made during the probe is not overwritten.
        if (!setting_unchanged(store, initial)) return; // the user chose meanwhile
        // Saved before it is applied: if the write fails, the client keeps its present connection.
        if (auto saved = store.write_global_proxy_url(candidate); !saved) {
            logger()->warn("[GlobalProxy] Auto-detected proxy {} but could not persist it", mask_proxy_url(candidate));
            return;
        }
        if (auto applied = update_global_http_client(candidate); !applied) {
            logger()->warn("[GlobalProxy] Auto-detected proxy {} but could not apply it: {}", mask_proxy_url(candidate),
                           applied.error().display());
            return;
        }
        logger()->info("[GlobalProxy] Auto-detected and enabled local proxy {}{}", mask_proxy_url(candidate),
                       initial && candidate == *initial ? " (validated saved address)" : "");
        return;
    }
    // Reached when no candidate passed. A value in `initial` is local here, since a remote one
    // returned at the top. It is cleared if it is still the saved one, and the client goes direct
    // after the store accepted the change.
    if (initial && setting_unchanged(store, initial)) {
        if (auto cleared = store.write_global_proxy_url(std::nullopt); !cleared) {
            logger()->warn("[GlobalProxy] Could not clear stale local proxy: {}", format_app_error(cleared.error()));
        } else if (auto direct = update_global_http_client(std::nullopt); direct) {
            logger()->warn("[GlobalProxy] Cleared unreachable local proxy; using direct connection");
        } else {
            logger()->warn("[GlobalProxy] Could not restore direct connection: {}", direct.error().display());
        }
    }
    logger()->debug("[GlobalProxy] No reachable local proxy detected at startup");
}

} // namespace quvix::network
