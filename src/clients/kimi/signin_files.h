#pragma once
// What the Kimi sign-in knows about Kimi Code's own files: the two regions and their
// endpoints, the `oauth` reference of a provider entry and the credential file it names, the
// credential object built from a token reply, the device identity file, the headers every
// request to Kimi carries, and where a new sign-in is stored (the primary slot or a new
// provider).
//
// Invariants:
//  1. A credential path is always `<home>/credentials/<name>.json` with a plain name (ASCII
//     letters, digits, "-", "_", not starting with "."); before it is read or written it must
//     not be a folder, nor a link that leads out of the `credentials` folder.
//  2. Each operation reads the files once and works on that copy: Kimi Code may rewrite them
//     at any moment, no lock is held across processes.
//  3. No error text carries a byte of a credential file or a token.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"

namespace quvix::clients::kimi {

// The endpoints and the OAuth client id of the Kimi sign-in; settings of the system that tests
// point at a stub with ScopedKimiSignInSettings.
struct KimiSignInSettings {
    std::string mainland_oauth_host{"https://auth.kimi.com"};
    std::string mainland_api_origin{"https://api.kimi.com"};
    std::string global_oauth_host{"https://auth.kimi.ai"};
    std::string global_api_origin{"https://api.kimi.ai"};
    // The public OAuth client id the sign-in service issued for Kimi Code
    // (`kimi_code_client_id`); the release configuration sets the issued value.
    std::string client_id{"6d3c1f0a-7b52-4e8d-9a41-2f0c5e7b8d13"};
};
KimiSignInSettings kimi_sign_in_settings();
class ScopedKimiSignInSettings {
  public:
    explicit ScopedKimiSignInSettings(KimiSignInSettings settings);
    ~ScopedKimiSignInSettings();
    ScopedKimiSignInSettings(const ScopedKimiSignInSettings&) = delete;
    ScopedKimiSignInSettings& operator=(const ScopedKimiSignInSettings&) = delete;

  private:
    KimiSignInSettings m_previous;
};

inline constexpr std::string_view kKimiPrimaryProviderId = "managed:kimi-code";
// The credential names (and ids without nickname) of the accounts this program signs in.
inline constexpr std::string_view kKimiOwnedCredentialPrefix = "kimi-code-tandro-";
inline constexpr std::string_view kKimiAccountNotFound = "Kimi official account not found";

enum class KimiRegion : std::uint8_t { MainlandCn, Global };
std::optional<KimiRegion> parse_kimi_region(std::string_view text);
std::string_view kimi_region_json(KimiRegion region); // "mainland-cn" / "global"
std::string_view kimi_region_word(KimiRegion region); // "cn" / "global", for account hashes

struct KimiRegionEndpoints {
    std::string oauth_host;
    std::string base_url;
    bool operator==(const KimiRegionEndpoints&) const = default;
};
KimiRegionEndpoints kimi_region_endpoints(KimiRegion region);
KimiRegion detect_kimi_provider_region(const Json& provider_entry);

using KimiText = std::expected<std::string, std::string>;
using KimiValue = std::expected<Json, std::string>;

// `config.toml` of `home` as JSON (missing: an empty object), or the error's display text.
KimiValue read_kimi_code_config(const std::filesystem::path& home);
// The entry `providers.<id>` when it is a Kimi OAuth provider, else kKimiAccountNotFound.
KimiValue find_kimi_oauth_provider(const Json& config, std::string_view provider_id);
std::expected<std::filesystem::path, std::string> resolve_kimi_credentials_path(const std::filesystem::path& home,
                                                                                const Json& reference);
// Invariant 1: a folder, or a link whose target is not a file directly in `credentials`, is
// refused with "Kimi Code credentials path is not a file in its credentials folder".
std::expected<void, std::string> check_kimi_credentials_target(const std::filesystem::path& home,
                                                               const std::filesystem::path& path);

KimiText require_kimi_string_field(const Json& reply, std::string_view member);
std::expected<std::uint64_t, std::string> read_kimi_seconds_field(const Json& reply, std::string_view member,
                                                                  std::optional<std::uint64_t> fallback);
// The `KimiCredentials` object of a token reply, `expires_at` = `now_secs` + `expires_in`.
KimiValue build_kimi_credentials(const Json& reply, std::int64_t now_secs);
// Two-space indentation, members in the order of the object, no trailing newline.
std::string kimi_credentials_text(const Json& credentials);

// The outcome of reading one credential file.
struct KimiCredentialRead {
    enum class Kind : std::uint8_t { Value, Missing, NoTokens, Error };
    Kind kind = Kind::Missing;
    Json value; // the parsed file, for Value and NoTokens alike
    std::string error;
};
KimiCredentialRead read_kimi_credentials_file(const std::filesystem::path& path);
// `expires_at` as an integer (signed 64-bit), else none.
std::optional<std::int64_t> kimi_credentials_expires_at(const Json& credentials);
// The credential object of `reference` in `home`: a file that is missing or holds no token is
// "not signed in"; path and read failures keep their own texts.
KimiValue require_kimi_credentials(const std::filesystem::path& home, const Json& reference);
bool kimi_access_token_valid(const Json& credentials, std::int64_t now_secs);
bool kimi_token_expiring_soon(const Json& credentials, std::int64_t now_secs);
std::string credential_file_stem(const std::filesystem::path& path);
// Deletes the credential file of `reference` when its name is one this program made.
std::expected<void, std::string> delete_owned_kimi_credentials(const std::filesystem::path& home,
                                                               const Json& reference);

// The device identity in `<home>/device_id`, created (random UUID) when missing or empty.
KimiText load_kimi_device_id(const std::filesystem::path& home);
// The headers of every request to Kimi, in their order (the caller sets the 30 s time-out).
std::vector<std::pair<std::string, std::string>> kimi_request_headers(std::string_view device_id);
// Printable ASCII only, at most 128 characters, "Unknown" when nothing is left.
std::string clean_kimi_device_name(std::string_view raw);

// Where a sign-in is stored.
struct KimiSignInTarget {
    std::string provider_id;
    Json reference;
};
// The reference the primary slot gets for `endpoints`.
Json kimi_primary_reference(const KimiRegionEndpoints& endpoints);
std::string unique_kimi_provider_id(std::string_view base, const Json& config);
std::string clean_kimi_nickname(std::string_view nickname);
// The primary slot when it is free, else a new provider "kimi-code-tandro-<suffix>" (named
// after the nickname when it has one). `chinese_labels` picks "Kimi 订阅" over
// "Kimi Subscription".
std::expected<KimiSignInTarget, std::string> allocate_kimi_provider_slot(const std::filesystem::path& home,
                                                                         std::string_view suffix,
                                                                         const KimiRegionEndpoints& endpoints,
                                                                         const std::optional<std::string>& nickname,
                                                                         bool chinese_labels);
// `resolve_kimi_sign_in_endpoints` for an existing provider: its region's endpoints and the
// reference a new sign-in of it keeps.
std::expected<std::pair<KimiRegionEndpoints, Json>, std::string>
kimi_endpoints_of_provider(const std::filesystem::path& home, std::string_view provider_id);

// First 8 hex digits of SHA-256 of "<region word>:<value>".
std::string kimi_account_hash(KimiRegion region, std::string_view value);
// First 16 hex digits of SHA-256 of the non-empty `refresh_token`, else none.
std::optional<std::string> kimi_token_fingerprint(const Json& credentials);

} // namespace quvix::clients::kimi
