#pragma once
// Everything around the shared client that the user and the start-up see: reading,
// saving, testing and scanning for a global proxy, the start-up step that applies the
// saved proxy, and the start-up task that finds a working local proxy (system settings,
// the saved address, well-known local ports), saves and applies it, or clears a saved
// local proxy that no longer answers. Log lines carry the tag [GlobalProxy].

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "network/system_proxy.h"

namespace quvix::network {

struct ProxyTestResult {
    bool success = false;
    std::uint64_t latency_ms = 0;
    std::optional<std::string> error;
    bool operator==(const ProxyTestResult&) const = default;
};

struct DetectedLocalProxy {
    std::string url;
    std::string proxy_type; // "http" or "socks5"
    std::uint16_t port = 0;
    bool operator==(const DetectedLocalProxy&) const = default;
};

struct UpstreamProxyStatus {
    bool enabled = false;
    std::optional<std::string> proxy_url;
    bool operator==(const UpstreamProxyStatus&) const = default;
};

Json to_json(const ProxyTestResult& r);
Json to_json(const DetectedLocalProxy& r);
Json to_json(const UpstreamProxyStatus& r);

// Where the saved global proxy lives: the key `global_proxy_url` of the database's
// settings table. The database is not part of this module; whoever owns it provides this.
class ProxySettingStore {
  public:
    virtual ~ProxySettingStore() = default;
    virtual Result<std::optional<std::string>> read_global_proxy_url() = 0;
    // Stores the trimmed URL, or removes the key when the URL is absent or blank.
    virtual Result<void> write_global_proxy_url(std::optional<std::string_view> url) = 0;
};

// A store that keeps the value in memory (tests, and a process without a database).
class InMemoryProxySettingStore final : public ProxySettingStore {
  public:
    Result<std::optional<std::string>> read_global_proxy_url() override;
    Result<void> write_global_proxy_url(std::optional<std::string_view> url) override;

    // Makes the next reads or writes fail with a database error (fault injection).
    void fail_reads(bool fail) { m_fail_reads = fail; }
    void fail_writes(bool fail) { m_fail_writes = fail; }

  private:
    std::mutex m_mutex;
    std::optional<std::string> m_value;
    bool m_fail_reads = false;
    bool m_fail_writes = false;
};

struct LocalProxyPort {
    std::uint16_t port;
    std::string_view proxy_type;
    bool mixed; // the port also serves the other proxy type
};

// The ports `scan_local_proxies` probes, in order.
const std::vector<LocalProxyPort>& local_proxy_port_table();
// Appended to the start-up candidates, in order.
const std::vector<std::string>& built_in_proxy_candidates();

bool is_local_proxy_url(std::string_view url);
std::optional<std::string> parse_system_proxy_entry(std::string_view entry, std::string_view default_scheme);
// A proxy text read from the system as it is used: a tab becomes a space, and every other
// character below U+0020 and from U+007F to U+009F is dropped; everything else stays.
std::string sanitize_system_proxy_text(std::string_view text);
// The start-up candidates from the given Internet Settings values (none off Windows).
std::vector<std::string> collect_proxy_candidates(std::optional<std::string_view> saved_local_url,
                                                  const std::optional<InternetSettingsProxy>& system);
// The same, reading the Internet Settings through the platform registry.
std::vector<std::string> collect_proxy_candidates(std::optional<std::string_view> saved_local_url);

std::vector<DetectedLocalProxy>
probe_local_proxy_ports(const std::vector<LocalProxyPort>& table = local_proxy_port_table(),
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(100));

// Command bodies.
Result<std::optional<std::string>> get_global_proxy_url(ProxySettingStore& store);
Result<void> set_global_proxy_url(ProxySettingStore& store, std::string_view url);
Result<ProxyTestResult> test_proxy_url(std::string_view url);
UpstreamProxyStatus get_upstream_proxy_status();

// The start-up step: initialises the shared client from the saved setting and tells
// whether `detect_local_proxy_at_startup` should run.
bool apply_saved_proxy_at_startup(ProxySettingStore& store);

using CandidateSource = std::function<std::vector<std::string>(std::optional<std::string_view> saved_local_url)>;
// The start-up task; `candidates` defaults to collect_proxy_candidates.
void detect_local_proxy_at_startup(ProxySettingStore& store, const CandidateSource& candidates = {});

} // namespace quvix::network
