/*
 * Finds a newer release, downloads its package, verifies it and hands it to the platform's
 * installer. A builder gathers configuration and options and gives out an Updater once endpoints,
 * key and fetcher are in place. check() asks the endpoints in order and packs what the later steps
 * need into an UpdateRecord; download() works from that record and returns the bytes only after
 * their signature holds. Installing does not verify again, so the order is check, download,
 * install. The helpers above these steps parse and compare semantic versions.
 */
#include "services/update/updater.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/codec/json.h"
#include "core/text/ascii.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "platform/installer.h"
#include "services/update/minisign.h"

#ifndef QUVIX_UPDATE_ENDPOINT
// The build can define the endpoint, the public key and the version; the values here apply where
// it does not.
#define QUVIX_UPDATE_ENDPOINT ""
#endif
#ifndef QUVIX_UPDATE_PUBLIC_KEY
#define QUVIX_UPDATE_PUBLIC_KEY ""
#endif
#ifndef QUVIX_VERSION
// Serves both as the version that manifests are compared with and as part of the User-Agent.
// Against 0.0.0, a release with any number above zero counts as newer.
#define QUVIX_VERSION "0.0.0"
#endif

namespace quvix::services::update {
namespace {

// The key reader's message, quoted in the error of the step that needed the key.
AppError invalid_public_key(const std::string& reason) {
    return AppError::message("invalid update public key: " + reason);
}

// Pre-release identifiers are kept as text, split at their dots; whether one is numeric is decided
// when comparing. Build metadata is not kept, so versions differing only in it are equal.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// Plain decimal digits without a leading zero: "0" and "10" pass, while "01", signs, an empty text
// and values beyond 64 bits give none.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<SemVer> parse_semver(std::string_view s) {
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
    // Cut before the hyphen is looked for, since metadata may contain one: "1.2.3+a-b" is a plain
    // 1.2.3, not a pre-release "b".
    if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus); // build metadata
    SemVer v;
    // Only the first hyphen separates, so "1.2.3-rc-1.2" has the identifiers "rc-1" and "2".
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        auto pre = s.substr(dash + 1);
        s = s.substr(0, dash);
        while (true) {
            auto dot = pre.find('.');
            auto id = pre.substr(0, dot);
            // Refuses "1.2.3-" and "1.2.3-a..b".
            if (id.empty()) return std::nullopt;
            v.pre.emplace_back(id);
            if (dot == std::string_view::npos) break;
            pre.remove_prefix(dot + 1);
        }
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = s.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto n = number(s.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        if (dot != std::string_view::npos) s.remove_prefix(dot + 1);
    }
    return v;
}

// Orders pre-releases as semantic versioning does, returning -1, 0 or 1. The first differing
// identifier decides: "rc.2" ranks below "rc.10" because 2 and 10 compare as numbers, where text
// order would say the opposite.
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // A version without pre-release identifiers ranks above one with them.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        auto na = number(a[i]), nb = number(b[i]);
        if (na && nb) {
            if (*na != *nb) return *na < *nb ? -1 : 1;
        } else if (na || nb) {
            return na ? -1 : 1; // numeric identifiers rank lower
        } else if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    // All shared identifiers are equal here, so the longer list ranks higher: "rc" comes before
    // "rc.1".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A missing member and one that is not a string both give an empty text, so the callers need only
// one test.
std::string field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    for (const auto& header : headers)
        if (core::text::eq_ignore_ascii_case(header.first, name)) return true;
    return false;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::optional<std::chrono::milliseconds> in_milliseconds(std::optional<std::chrono::seconds> timeout) {
    if (!timeout) return std::nullopt;
    return std::chrono::milliseconds(*timeout);
}

const std::string& user_agent() {
    static const std::string agent = fmt::format("quvixhub-updater/{}", QUVIX_VERSION);
    return agent;
}

} // namespace

// Takes the last segment of the URL's path as the file name. Query and fragment are cut first,
// since they may contain slashes: a path ending in "/app-1.2.exe?from=a/b" gives "app-1.2.exe".
// Percent escapes are left undecoded.
std::string update_package_file_name(const std::string& url) {
    auto end = url.find_first_of("?#");
    auto path = url.substr(0, end);
    auto slash = path.rfind('/');
    auto name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The address is not covered by the package's signature: a name that could leave the
    // temporary folder, or that Windows reads as a device or stream, is not used.
    const bool unsafe =
        name.empty() || name == "." || name == ".." || std::any_of(name.begin(), name.end(), [](unsigned char c) {
            // The parameter is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and
            // count as control characters. A forward slash needs no test, as the name starts after
            // the last one.
            return c < 0x20 || c == '\\' || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
                   c == '*';
        });
    return unsafe ? std::string("quvix-update-installer.exe") : name;
}

// The client is built anew for each request instead of being kept in the function. If building it
// fails, the library's default client sends the request.
HttpFetcher default_http_fetcher() {
    return [](const network::HttpRequest& request, const network::StreamHandler& handler) {
        auto client = network::build_http_client_with_proxy(std::nullopt);
        return (client ? *client : network::HttpClient::library_default()).send_streaming(request, handler);
    };
}

// One leading plus is accepted, so "+1024" is 1024, but "+" alone is not. None means the size is
// unknown: progress then has no total, and download() cannot refuse by announced size.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (!value.empty() && value[0] == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    for (char c : value)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
    return v;
}

// None when either text is not a semantic version, which keeps an unreadable version apart from an
// equal one. Otherwise -1, 0 or 1 for `a` below, equal to or above `b`.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_semver(a), vb = parse_semver(b);
    if (!va || !vb) return std::nullopt;
    // The most significant difference decides: for 1.10.0 against 1.9.5 the majors match, then 10
    // against 9 gives 1 and the patch is not looked at.
    for (auto [x, y] : {std::pair{va->major, vb->major}, {va->minor, vb->minor}, {va->patch, vb->patch}})
        if (x != y) return x < y ? -1 : 1;
    return compare_pre(va->pre, vb->pre);
}

// The key is carried as text and first parsed in build(). Target and installer kind later form the
// keys looked up in the manifest's platforms.
UpdaterConfig default_updater_config() {
    UpdaterConfig config;
    if (std::string_view(QUVIX_UPDATE_ENDPOINT).size() > 0) config.endpoints.emplace_back(QUVIX_UPDATE_ENDPOINT);
    config.public_key = QUVIX_UPDATE_PUBLIC_KEY;
    config.current_version = QUVIX_VERSION;
    config.target = platform::update_target();
    config.installer = platform::installer_kind();
    return config;
}

// The builder fills in an Updater of its own step by step. The setters check nothing; installer
// arguments add up in call order, while a second proxy or time-out replaces the first.
UpdaterBuilder::UpdaterBuilder(UpdaterConfig config, HttpFetcher fetcher) {
    m_updater.m_config = std::move(config);
    m_updater.m_fetcher = std::move(fetcher);
}

UpdaterBuilder& UpdaterBuilder::installer_arg(std::string arg) {
    m_updater.m_installer_args.push_back(std::move(arg));
    return *this;
}
UpdaterBuilder& UpdaterBuilder::proxy(std::string url) {
    m_updater.m_proxy = std::move(url);
    return *this;
}
UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::seconds timeout) {
    m_updater.m_timeout = timeout;
    return *this;
}

Result<Updater> UpdaterBuilder::build() const {
    // Checked here so that a wrong configuration fails before any request. The parsed key is
    // dropped, since download() reads it again from the record. The Updater is returned as a copy,
    // so the builder can be used again.
    if (m_updater.m_config.endpoints.empty()) return AppError::message("no update endpoint is configured");
    (void)TRY_MAP(parse_minisign_public_key(m_updater.m_config.public_key), invalid_public_key);
    if (!m_updater.m_fetcher) return AppError::message("no HTTP client");
    return m_updater;
}

// An empty optional means no newer version; an error means no endpoint gave a usable answer, with
// the reason of the last one tried. A failing endpoint does not end the search, it only leaves its
// reason behind.
Result<std::optional<UpdateRecord>> Updater::check() const {
    std::string last_error;
    for (const auto& endpoint : m_config.endpoints) {
        network::HttpRequest request;
        request.url = endpoint;
        request.headers.emplace_back("Accept", "application/json");
        request.headers.emplace_back("User-Agent", user_agent());
        request.proxy = m_proxy;
        request.timeout = in_milliseconds(m_timeout);
        request.max_body_bytes = kMaxManifestBytes;
        request.decompress = false;
        // Declared inside the loop, so part of an answer from a failed endpoint cannot mix with
        // the next one's.
        std::string body;
        network::StreamHandler handler;
        // An error page is not read.
        handler.on_head = [](const network::HttpResponse& head) { return is_success(head.status); };
        handler.on_data = [&](std::string_view chunk) {
            body.append(chunk);
            return true;
        };
        auto fetched = m_fetcher(request, handler);
        if (!fetched) {
            last_error = fetched.error().message;
            continue;
        }
        // The head handler refuses such a response, leaving the body empty. Without this test the
        // message would blame the JSON instead of the status.
        if (!is_success(fetched->status)) {
            last_error = "update endpoint answered with status: " + network::format_status(fetched->status);
            continue;
        }
        auto manifest = parse_json(body);
        if (!manifest || !manifest->is_object()) {
            last_error = "the update manifest is not a JSON object";
            continue;
        }
        const std::string version = field(*manifest, "version");
        auto order = compare_versions(version, m_config.current_version);
        if (!order) {
            last_error = "the update manifest has an invalid version: " + version;
            continue;
        }
        // A readable version that is equal or older settles the matter, and the remaining
        // endpoints are not asked.
        if (*order <= 0) return std::optional<UpdateRecord>{};
        auto platforms = manifest->find("platforms");
        const Json* entry = nullptr;
        std::string entry_key;
        if (platforms != manifest->end() && platforms->is_object()) {
            std::vector<std::string> keys;
            // The entry for this kind of installer is preferred, and the plain target is the
            // fallback: target "t" with installer "i" tries "t-i", then "t". An entry that is no
            // object counts as absent.
            if (!m_config.installer.empty()) keys.push_back(m_config.target + "-" + m_config.installer);
            keys.push_back(m_config.target);
            for (const auto& key : keys) {
                auto found = platforms->find(key);
                if (found == platforms->end() || !found->is_object()) continue;
                // Points into the manifest, so it is valid only within this round of the loop; the
                // record below copies the texts out.
                entry = &*found;
                entry_key = key;
                break;
            }
        }
        if (!entry) {
            last_error = "the update manifest has no package for " + m_config.target;
            continue;
        }
        UpdateRecord record;
        record.version = version;
        record.current_version = m_config.current_version;
        // The key that matched, which may include the installer kind, not just the configured
        // target.
        record.target = entry_key;
        record.download_url = field(*entry, "url");
        record.signature = field(*entry, "signature");
        record.notes = field(*manifest, "notes");
        record.pub_date = field(*manifest, "pub_date");
        // Key, proxy, time-out and installer arguments travel with the record, so download() takes
        // nothing but the fetcher from its Updater.
        record.public_key = m_config.public_key;
        record.proxy = m_proxy;
        record.timeout = m_timeout;
        record.installer_args = m_installer_args;
        // Tested before returning, so that a later endpoint with a complete entry can still
        // answer.
        if (record.download_url.empty() || record.signature.empty()) {
            last_error = "the update manifest's package entry lacks its url or signature";
            continue;
        }
        return std::optional<UpdateRecord>(std::move(record));
    }
    return AppError::message(last_error);
}

Result<std::string> Updater::download(const UpdateRecord& record, const DownloadChunkFn& on_chunk,
                                      const std::function<void()>& on_finish) const {
    // Parsed before the request, so a malformed key costs no download.
    const MinisignPublicKey key = TRY_MAP(parse_minisign_public_key(record.public_key), invalid_public_key);
    network::HttpRequest request;
    request.url = record.download_url;
    request.headers = record.headers;
    // The record's own headers win; a default is added only where no header of that name exists in
    // any ASCII case.
    if (!has_header(request.headers, "Accept")) request.headers.emplace_back("Accept", "application/octet-stream");
    if (!has_header(request.headers, "User-Agent")) request.headers.emplace_back("User-Agent", user_agent());
    // No proxy at all is "", a proxy of its own its URL, neither the system's proxy.
    request.proxy = record.no_proxy ? std::optional<std::string>("") : record.proxy;
    request.timeout = in_milliseconds(record.timeout);
    request.idle_timeout = kPackageStallTimeout;
    request.max_body_bytes = kMaxPackageBytes;
    // The bytes are verified as signed: no content coding is asked for or undone.
    request.decompress = false;

    std::optional<std::uint64_t> total;
    bool too_large = false;
    std::string bytes;
    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& head) {
        if (!is_success(head.status)) return false;
        // The head comes before the first piece of the body, so every progress call already has
        // the total, or none when the server sent no readable length.
        if (auto length = head.header("Content-Length")) total = parse_content_length(*length);
        // A package announced beyond the bound is refused before any of it is held.
        too_large = total && *total > kMaxPackageBytes;
        return !too_large;
    };
    handler.on_data = [&](std::string_view chunk) {
        bytes.append(chunk);
        // Reports the size of this piece, not a running sum; adding up is left to the receiver.
        if (on_chunk) on_chunk(chunk.size(), total);
        return true;
    };
    auto fetched = m_fetcher(request, handler);
    if (!fetched) return AppError::message(fetched.error().message);
    if (!is_success(fetched->status))
        return AppError::message("Download request failed with status: " + network::format_status(fetched->status));
    // A package refused for its size came with a success status and no bytes. Without this test
    // the empty text would go on to verification and fail there with a misleading message.
    if (too_large)
        return AppError::message(
            fmt::format("the update package is larger than the limit of {} bytes", kMaxPackageBytes));
    // Marks the end of the transfer, not success: the signature is checked afterwards and can
    // still fail the download.
    if (on_finish) on_finish();
    (void)TRY_MAP(verify_minisign(bytes, record.signature, key), [](const std::string& reason) {
        return AppError::message("signature verification failed: " + reason);
    });
    // Reached only when both signatures hold over the complete body. The trusted comment that
    // verification returns is not used.
    return bytes;
}

// Expects the bytes that download() returned for this same record, because the signature is not
// checked here. The file name comes from the record's download URL.
Result<void> install_update(const UpdateRecord& record, std::string_view package) {
    return platform::install_update_package(package, update_package_file_name(record.download_url),
                                            record.installer_args);
}

} // namespace quvix::services::update
