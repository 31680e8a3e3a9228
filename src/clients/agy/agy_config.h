#pragma once
// Antigravity (`agy`) provider settings and the client's live settings file. An Antigravity
// provider never goes into the client's own files: it takes effect when the client is
// launched for it (key_profile.h). Here: the three values of a provider that matter (key,
// endpoint, model) and the client's `settings.json` read back into the provider shape.

#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::agy {

// A value is present only when the member is a string that is not blank; it is kept as
// written, blanks around it included.
struct AgyProviderValues {
    std::optional<std::string> api_key;  // /env/GEMINI_API_KEY
    std::optional<std::string> base_url; // /env/GOOGLE_GEMINI_BASE_URL
    std::optional<std::string> model;    // /config/model/name, else /env/GEMINI_MODEL
    bool operator==(const AgyProviderValues&) const = default;
};

// Never fails: members of the wrong type count as absent. A string at /config/model/name,
// even a blank one, hides GEMINI_MODEL.
AgyProviderValues extract_agy_provider_values(const Json& settings);
bool agy_settings_has_provider_values(const Json& settings);

// {"env": {}, "config": {"model": {"name": <the file's `model`, or null>}}}. A missing file
// is `agy.config.missing`, an unreadable one (a directory too) an I/O error with the path,
// and text that is not strict JSON the configuration error "Invalid agy settings.json: ...".
Result<Json> read_agy_live_config();

} // namespace quvix::clients::agy
