#pragma once
// OpenCode's provider entries: the legacy shape under `provider`, the native (V2) shape under
// `providers`. Telling the shapes apart, checking native entries the way OpenCode would,
// reducing a stored provider's settings to its entry, listing the file's entries, and writing
// or removing one entry through the locked document transaction.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::opencode {

// A hint, when given, decides; else `npm`/`options`/`api` mean legacy and
// `package`/`settings`/`headers`/`body`/`canonical` native; anything else is legacy.
bool is_opencode_v2_provider_entry(const Json& entry, std::optional<OpenCodeConfigFormat> hint);

// The path of the first member of a native entry that OpenCode would reject ("" for an entry
// that is not an object); none when the entry is valid.
std::optional<std::string> find_invalid_native_opencode_field(const Json& entry);
bool is_valid_native_opencode_provider(const Json& entry);
Result<void> validate_native_opencode_provider(const std::string& id, const Json& entry);

struct OpenCodeFragment {
    Json entry;
    bool native = false;
};
// The entry a provider's settings value stands for: the value itself, or, when it is a whole
// OpenCode configuration, the member of that id in `providers` or `provider`.
Result<OpenCodeFragment> extract_opencode_provider_fragment(const std::string& id, const Json& settings,
                                                            std::optional<OpenCodeConfigFormat> hint);

// What the provider service calls when it checks an OpenCode provider's settings.
inline Result<OpenCodeFragment> validate_opencode_provider_settings(const std::string& id, const Json& settings,
                                                                    std::optional<OpenCodeConfigFormat> hint) {
    return extract_opencode_provider_fragment(id, settings, hint);
}
inline Result<void> validate_opencode_native_settings(const std::string& id, const Json& fragment) {
    return validate_native_opencode_provider(id, fragment);
}

// A legacy entry in typed form. Members the records do not name are kept, in file order, in
// the `extra` objects; unknown members of the entry itself are skipped.
struct OpenCodeProviderOptions {
    std::optional<std::string> baseURL;
    std::optional<std::string> apiKey;
    std::optional<std::map<std::string, std::string>> headers;
    Json extra = Json::object();
};
struct OpenCodeModelLimit {
    std::optional<std::uint64_t> context;
    std::optional<std::uint64_t> output;
};
struct OpenCodeModel {
    std::string name;
    std::optional<OpenCodeModelLimit> limit;
    std::optional<Json> options;
    Json extra = Json::object();
};
struct OpenCodeProviderConfig {
    std::string npm;
    std::optional<std::string> name;
    OpenCodeProviderOptions options;
    std::vector<std::pair<std::string, OpenCodeModel>> models;
};

} // namespace quvix::clients::opencode

namespace quvix::core::codec {
template <> struct Codec<clients::opencode::OpenCodeModelLimit> {
    static ReadResult<clients::opencode::OpenCodeModelLimit> read(const Json& v);
    static Json write(const clients::opencode::OpenCodeModelLimit& r);
};
template <> struct Codec<clients::opencode::OpenCodeProviderOptions> {
    static ReadResult<clients::opencode::OpenCodeProviderOptions> read(const Json& v);
    static Json write(const clients::opencode::OpenCodeProviderOptions& r);
};
template <> struct Codec<clients::opencode::OpenCodeModel> {
    static ReadResult<clients::opencode::OpenCodeModel> read(const Json& v);
    static Json write(const clients::opencode::OpenCodeModel& r);
};
template <> struct Codec<clients::opencode::OpenCodeProviderConfig> {
    static ReadResult<clients::opencode::OpenCodeProviderConfig> read(const Json& v);
    static Json write(const clients::opencode::OpenCodeProviderConfig& r);
};
} // namespace quvix::core::codec

namespace quvix::clients::opencode {

// The reading error's message when the entry does not fit the record.
std::expected<OpenCodeProviderConfig, std::string> read_opencode_provider_config(const Json& entry);

struct OpenCodeLiveEntry {
    std::string id;
    Json entry;
    bool native = false; // from `providers` (V2) rather than `provider`
};
// Legacy entries in file order, then the valid native entries (a native entry takes the place
// of a legacy entry of the same id). Invalid native entries are logged and left out.
Result<std::vector<OpenCodeLiveEntry>> list_opencode_live_provider_entries();

// True when the file was written, false when it already held exactly this entry.
Result<bool> write_opencode_provider_to_live(const std::string& id, const Json& entry, bool native);
// True when the file was written, false when no entry of that id was there.
Result<bool> remove_opencode_provider_from_config(const std::string& id);

} // namespace quvix::clients::opencode
