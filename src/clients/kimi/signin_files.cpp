#include "clients/kimi/signin_files.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "clients/kimi/config_document.h"
#include "clients/kimi/provider_settings.h"
#include "config/atomic_write.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "network/hmac.h"
#include "platform/fs.h"

namespace quvix::clients::kimi {

namespace fs = std::filesystem;

namespace {

// A credential file or device identity is a few hundred bytes; more is not Kimi Code's.
constexpr std::uintmax_t kKimiSignInFileMaxBytes = 1024 * 1024;
constexpr std::uint64_t kKimiMaxSeconds = 31'536'000;

std::mutex& kimi_settings_mutex() {
    static std::mutex mutex;
    return mutex;
}
KimiSignInSettings& kimi_settings_cell() {
    static KimiSignInSettings settings;
    return settings;
}

std::string kimi_random_uuid() { return core::text::unique_uuid_v4(); }

const Json* kimi_member(const Json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(std::string(name));
    return it == value.end() ? nullptr : &*it;
}

bool kimi_nonempty_string(const Json* value) {
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// A decimal text: optional "+", digits only, no overflow.
std::optional<std::uint64_t> kimi_decimal_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Reads a small file whole; nullopt text for a missing file.
std::expected<std::optional<std::string>, std::string> kimi_read_small_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
        return std::optional<std::string>();
    }
    if (status.type() == fs::file_type::directory)
        return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
    // A pipe or a device could block the read for good: only plain files are read.
    if (status.type() != fs::file_type::regular) return std::unexpected(std::string("not a regular file"));
    if (fs::file_size(path, ec) > kKimiSignInFileMaxBytes || ec)
        return std::unexpected(ec ? ec.message() : std::string("file too large"));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::generic_category().message(errno));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string("read failed"));
    return std::optional<std::string>(out.str());
}

std::string kimi_hex_prefix(std::string_view text, std::size_t count) {
    return network::sha256_hex(text).substr(0, count);
}

std::string kimi_env_device_name() {
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* value = std::getenv(name);
        if (value && *value && core::text::is_valid_utf8(value)) return value;
    }
    return {};
}

} // namespace

KimiSignInSettings kimi_sign_in_settings() {
    std::lock_guard lock(kimi_settings_mutex());
    return kimi_settings_cell();
}
ScopedKimiSignInSettings::ScopedKimiSignInSettings(KimiSignInSettings settings) {
    std::lock_guard lock(kimi_settings_mutex());
    m_previous = std::exchange(kimi_settings_cell(), std::move(settings));
}
ScopedKimiSignInSettings::~ScopedKimiSignInSettings() {
    std::lock_guard lock(kimi_settings_mutex());
    kimi_settings_cell() = std::move(m_previous);
}

std::optional<KimiRegion> parse_kimi_region(std::string_view text) {
    if (text == "mainland-cn") return KimiRegion::MainlandCn;
    if (text == "global") return KimiRegion::Global;
    return std::nullopt;
}
std::string_view kimi_region_json(KimiRegion region) { return region == KimiRegion::Global ? "global" : "mainland-cn"; }
std::string_view kimi_region_word(KimiRegion region) { return region == KimiRegion::Global ? "global" : "cn"; }

KimiRegionEndpoints kimi_region_endpoints(KimiRegion region) {
    const auto s = kimi_sign_in_settings();
    if (region == KimiRegion::Global) return {s.global_oauth_host, s.global_api_origin + "/coding/v1"};
    return {s.mainland_oauth_host, s.mainland_api_origin + "/coding/v1"};
}

KimiRegion detect_kimi_provider_region(const Json& entry) {
    const auto s = kimi_sign_in_settings();
    if (const Json* oauth = kimi_member(entry, "oauth"))
        if (const Json* host = kimi_member(*oauth, "oauth_host");
            host && host->is_string() && *host == s.global_oauth_host)
            return KimiRegion::Global;
    if (const Json* base = kimi_member(entry, "base_url"); base && base->is_string())
        if (base->get_ref<const std::string&>().starts_with(s.global_api_origin + "/")) return KimiRegion::Global;
    return KimiRegion::MainlandCn;
}

KimiValue read_kimi_code_config(const fs::path& home) {
    auto config = read_kimi_config_json(home / "config.toml");
    if (!config) return std::unexpected(format_app_error(config.error()));
    return std::move(*config);
}

KimiValue find_kimi_oauth_provider(const Json& config, std::string_view provider_id) {
    const Json* providers = kimi_member(config, "providers");
    const Json* entry = providers ? kimi_member(*providers, provider_id) : nullptr;
    if (!entry) return std::unexpected(std::string(kKimiAccountNotFound));
    Json settings = Json::object();
    settings["provider"] = *entry;
    if (!is_kimi_oauth_provider_config(settings)) return std::unexpected(std::string(kKimiAccountNotFound));
    return *entry;
}

std::expected<fs::path, std::string> resolve_kimi_credentials_path(const fs::path& home, const Json& reference) {
    const Json* key = kimi_member(reference, "key");
    if (!key || !key->is_string()) return std::unexpected(std::string("Missing Kimi OAuth reference"));
    std::string_view name = key->get_ref<const std::string&>();
    if (name.starts_with("oauth/")) name.remove_prefix(6);
    bool plain = !name.empty() && !name.starts_with('.');
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            plain = false;
    if (!plain) return std::unexpected(std::string("Invalid Kimi OAuth credential name"));
    const Json* storage = kimi_member(reference, "storage");
    if (storage && storage->is_string() && *storage != "file")
        return std::unexpected(std::string("This Kimi login uses a keyring; manage it in Kimi Code"));
    return home / "credentials" / core::text::path_from_text((std::string(name) + ".json"));
}

std::expected<void, std::string> check_kimi_credentials_target(const fs::path& home, const fs::path& path) {
    const std::string refused = "Kimi Code credentials path is not a file in its credentials folder";
    std::error_code ec;
    const auto link = platform::entry_status(path, ec);
    if (ec || link.type() == fs::file_type::not_found) return {};
    if (link.type() == fs::file_type::directory) return std::unexpected(refused);
    if (link.type() == fs::file_type::symlink) {
        // Kimi Code may keep its file behind a link, but only to a file of its own folder.
        const fs::path target = platform::weakly_canonical_path(path, ec);
        if (ec) return std::unexpected(refused);
        const fs::path folder = platform::weakly_canonical_path(home / "credentials", ec);
        if (ec || target.parent_path() != folder) return std::unexpected(refused);
        if (fs::is_directory(target, ec)) return std::unexpected(refused);
    }
    return {};
}

KimiText require_kimi_string_field(const Json& reply, std::string_view member) {
    const Json* value = kimi_member(reply, member);
    if (!kimi_nonempty_string(value)) return std::unexpected("Kimi response missing " + std::string(member));
    return value->get<std::string>();
}

std::expected<std::uint64_t, std::string> read_kimi_seconds_field(const Json& reply, std::string_view member,
                                                                  std::optional<std::uint64_t> fallback) {
    std::optional<std::uint64_t> value;
    if (const Json* raw = kimi_member(reply, member)) {
        if (raw->is_number_unsigned())
            value = raw->get<std::uint64_t>();
        else if (raw->is_number_integer() && raw->get<std::int64_t>() >= 0)
            value = static_cast<std::uint64_t>(raw->get<std::int64_t>());
        else if (raw->is_string())
            value = kimi_decimal_text(raw->get_ref<const std::string&>());
    }
    if (!value) value = fallback;
    if (!value || *value < 1 || *value > kKimiMaxSeconds)
        return std::unexpected("Kimi response has invalid " + std::string(member));
    return *value;
}

KimiValue build_kimi_credentials(const Json& reply, std::int64_t now_secs) {
    auto access = require_kimi_string_field(reply, "access_token");
    if (!access) return std::unexpected(access.error());
    auto refresh = require_kimi_string_field(reply, "refresh_token");
    if (!refresh) return std::unexpected(refresh.error());
    auto expires_in = read_kimi_seconds_field(reply, "expires_in", std::nullopt);
    if (!expires_in) return std::unexpected(expires_in.error());
    const Json* token_type = kimi_member(reply, "token_type");
    const Json* scope = kimi_member(reply, "scope");
    Json credentials = Json::object();
    credentials["access_token"] = *access;
    credentials["refresh_token"] = *refresh;
    credentials["expires_at"] = now_secs + static_cast<std::int64_t>(*expires_in);
    credentials["expires_in"] = *expires_in;
    credentials["token_type"] = token_type && token_type->is_string() ? *token_type : Json("Bearer");
    credentials["scope"] = scope && scope->is_string() ? *scope : Json("");
    return credentials;
}

std::string kimi_credentials_text(const Json& credentials) { return credentials.dump(2); }

KimiCredentialRead read_kimi_credentials_file(const fs::path& path) {
    KimiCredentialRead out;
    auto text = kimi_read_small_file(path);
    if (!text) {
        out.kind = KimiCredentialRead::Kind::Error;
        out.error = "Cannot read Kimi Code credentials: " + text.error();
        return out;
    }
    if (!*text) return out;
    Json value = Json::parse(**text, nullptr, false);
    if (value.is_discarded()) {
        out.kind = KimiCredentialRead::Kind::Error;
        out.error = "Invalid Kimi Code credentials; sign in again";
        return out;
    }
    // Without a token the value is still kept: its other members (`expires_at`) stay readable.
    out.kind = kimi_nonempty_string(kimi_member(value, "access_token")) ||
                       kimi_nonempty_string(kimi_member(value, "refresh_token"))
                   ? KimiCredentialRead::Kind::Value
                   : KimiCredentialRead::Kind::NoTokens;
    out.value = std::move(value);
    return out;
}

KimiValue require_kimi_credentials(const fs::path& home, const Json& reference) {
    auto path = resolve_kimi_credentials_path(home, reference);
    if (!path) return std::unexpected(path.error());
    auto read = read_kimi_credentials_file(*path);
    switch (read.kind) {
    case KimiCredentialRead::Kind::Value:
        return std::move(read.value);
    case KimiCredentialRead::Kind::Error:
        return std::unexpected(std::move(read.error));
    case KimiCredentialRead::Kind::Missing:
    case KimiCredentialRead::Kind::NoTokens:
        break;
    }
    return std::unexpected(std::string("not signed in"));
}

std::optional<std::int64_t> kimi_credentials_expires_at(const Json& credentials) {
    const Json* value = kimi_member(credentials, "expires_at");
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

bool kimi_access_token_valid(const Json& credentials, std::int64_t now_secs) {
    const auto expires_at = kimi_credentials_expires_at(credentials);
    return kimi_nonempty_string(kimi_member(credentials, "access_token")) && expires_at && *expires_at > now_secs;
}

bool kimi_token_expiring_soon(const Json& credentials, std::int64_t now_secs) {
    const auto expires_at = kimi_credentials_expires_at(credentials);
    if (!expires_at || *expires_at == 0) return false;
    std::int64_t margin = 300;
    if (const Json* in = kimi_member(credentials, "expires_in"); in && in->is_number_integer()) {
        const auto lifetime = in->get<std::int64_t>();
        if (lifetime >= 602) margin = lifetime / 2;
    }
    return *expires_at - now_secs < margin;
}

std::string credential_file_stem(const fs::path& path) {
    const std::string stem = core::text::path_to_utf8(path.stem());
    return core::text::is_valid_utf8(stem) ? stem : std::string();
}

std::expected<void, std::string> delete_owned_kimi_credentials(const fs::path& home, const Json& reference) {
    auto path = resolve_kimi_credentials_path(home, reference);
    if (!path) return std::unexpected(path.error());
    if (!credential_file_stem(*path).starts_with(kKimiOwnedCredentialPrefix)) return {};
    // A link is removed itself, never what it points at.
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected("Cannot remove Kimi Code credentials: " + ec.message());
    return {};
}

KimiText load_kimi_device_id(const fs::path& home) {
    const fs::path path = home / "device_id";
    auto text = kimi_read_small_file(path);
    if (!text) return std::unexpected("Cannot read Kimi device identity: " + text.error());
    if (*text) {
        // The identity is UTF-8 text; other bytes are a file this program cannot read.
        if (!core::text::is_valid_utf8(**text))
            return std::unexpected("Cannot read Kimi device identity: " +
                                   std::make_error_code(std::errc::illegal_byte_sequence).message());
        const auto trimmed = core::text::trim_white_space(**text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    std::string id = kimi_random_uuid();
    if (auto written = config::write_file_with_parent_dirs(path, id); !written)
        return std::unexpected(format_app_error(written.error()));
    return id;
}

std::string clean_kimi_device_name(std::string_view raw) {
    std::string out;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte <= 126 && out.size() < 128) out.push_back(c);
    }
    return out.empty() ? std::string("Unknown") : out;
}

std::vector<std::pair<std::string, std::string>> kimi_request_headers(std::string_view device_id) {
    return {
        {"Accept", "application/json"},
        {"User-Agent", "tandro/1.0.55"},
        {"X-Msh-Platform", "kimi_code_cli"},
        {"X-Msh-Version", "1.0.55"},
        {"X-Msh-Device-Id", std::string(device_id)},
        {"X-Msh-Device-Name", clean_kimi_device_name(kimi_env_device_name())},
        {"X-Msh-Device-Model", "windows x86_64"},
        {"X-Msh-Os-Version", "windows"},
    };
}

Json kimi_primary_reference(const KimiRegionEndpoints& endpoints) {
    Json reference = Json::object();
    reference["storage"] = "file";
    if (endpoints == kimi_region_endpoints(KimiRegion::MainlandCn)) {
        reference["key"] = "oauth/kimi-code";
        return reference;
    }
    Json env = Json::object();
    env["oauthHost"] = endpoints.oauth_host;
    env["baseUrl"] = endpoints.base_url;
    reference["key"] = "oauth/kimi-code-env-" + kimi_hex_prefix(env.dump(), 16);
    reference["oauth_host"] = endpoints.oauth_host;
    return reference;
}

std::string unique_kimi_provider_id(std::string_view base, const Json& config) {
    const Json* providers = kimi_member(config, "providers");
    std::string candidate(base);
    for (int n = 2; providers && kimi_member(*providers, candidate); ++n) candidate = fmt::format("{} {}", base, n);
    return candidate;
}

std::string clean_kimi_nickname(std::string_view nickname) {
    std::string spaced;
    bool in_other = false;
    for (char32_t cp : core::text::decode_utf8(nickname)) {
        if (cp == '-' || cp == '_' || cp == ' ' || core::text::is_alphanumeric(cp)) {
            core::text::encode_utf8(cp, spaced);
            in_other = false;
        } else if (!in_other) {
            spaced.push_back(' ');
            in_other = true;
        }
    }
    std::string out;
    std::istringstream words(spaced);
    for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::expected<KimiSignInTarget, std::string> allocate_kimi_provider_slot(const fs::path& home, std::string_view suffix,
                                                                         const KimiRegionEndpoints& endpoints,
                                                                         const std::optional<std::string>& nickname,
                                                                         bool chinese_labels) {
    auto config = read_kimi_code_config(home);
    if (!config) return std::unexpected(config.error());
    const Json primary = kimi_primary_reference(endpoints);
    const Json* providers = kimi_member(*config, "providers");
    const Json* existing = providers ? kimi_member(*providers, kKimiPrimaryProviderId) : nullptr;
    bool taken = false;
    if (existing) {
        const Json* oauth = kimi_member(*existing, "oauth");
        const Json reference = oauth && oauth->is_object() ? *oauth : primary;
        const Json* storage = kimi_member(reference, "storage");
        if (storage && storage->is_string() && *storage == "keyring") {
            taken = true;
        } else {
            auto path = resolve_kimi_credentials_path(home, reference);
            if (!path) return std::unexpected(path.error());
            std::error_code ec;
            const bool exists = fs::exists(platform::entry_status(*path, ec));
            if (ec && ec != std::errc::no_such_file_or_directory)
                return std::unexpected("Cannot check Kimi Code credentials: " + ec.message());
            taken = exists;
        }
    }
    if (!taken) return KimiSignInTarget{std::string(kKimiPrimaryProviderId), primary};
    const std::string name = std::string(kKimiOwnedCredentialPrefix) + std::string(suffix);
    Json reference = Json::object();
    reference["storage"] = "file";
    reference["key"] = "oauth/" + name;
    reference["oauth_host"] = endpoints.oauth_host;
    std::string id = name;
    if (nickname) {
        const std::string cleaned = clean_kimi_nickname(*nickname);
        if (!cleaned.empty())
            id = unique_kimi_provider_id(
                fmt::format("{} {}", chinese_labels ? "Kimi 订阅" : "Kimi Subscription", cleaned), *config);
    }
    return KimiSignInTarget{std::move(id), std::move(reference)};
}

std::expected<std::pair<KimiRegionEndpoints, Json>, std::string>
kimi_endpoints_of_provider(const fs::path& home, std::string_view provider_id) {
    auto config = read_kimi_code_config(home);
    if (!config) return std::unexpected(config.error());
    auto entry = find_kimi_oauth_provider(*config, provider_id);
    if (!entry) return std::unexpected(entry.error());
    Json reference = (*entry)["oauth"];
    if (auto path = resolve_kimi_credentials_path(home, reference); !path) return std::unexpected(path.error());
    const KimiRegion region = detect_kimi_provider_region(*entry);
    KimiRegionEndpoints endpoints = kimi_region_endpoints(region);
    if (reference.contains("oauth_host") || region == KimiRegion::Global)
        reference["oauth_host"] = endpoints.oauth_host;
    return std::pair{std::move(endpoints), std::move(reference)};
}

std::string kimi_account_hash(KimiRegion region, std::string_view value) {
    return kimi_hex_prefix(fmt::format("{}:{}", kimi_region_word(region), value), 8);
}

std::optional<std::string> kimi_token_fingerprint(const Json& credentials) {
    const Json* refresh = kimi_member(credentials, "refresh_token");
    if (!kimi_nonempty_string(refresh)) return std::nullopt;
    return kimi_hex_prefix(refresh->get_ref<const std::string&>(), 16);
}

} // namespace quvix::clients::kimi
