#pragma once
// A provider's usage-query settings as they travel inside the provider metadata: the
// user's script, the values of its template variables and the coding-plan query keys.
// What the values mean belongs to the usage-script runner; this record only fixes the
// keys, their types and which are required.

#include <cstdint>
#include <optional>
#include <string>

#include "core/codec/json.h"

namespace quvix {

struct UsageScript {
    bool enabled = false;
    std::string language;
    std::string code;
    std::optional<std::uint64_t> timeout;
    std::optional<std::string> apiKey;
    std::optional<std::string> baseUrl;
    std::optional<std::string> accessToken;
    std::optional<std::string> userId;
    std::optional<std::string> templateType;
    std::optional<std::uint64_t> autoQueryInterval;
    std::optional<std::string> codingPlanProvider;
    std::optional<std::string> accessKeyId;
    std::optional<std::string> secretAccessKey;
    std::optional<std::string> teamOrganizationId;
    std::optional<std::string> teamProjectId;
    bool operator==(const UsageScript&) const = default;
};

} // namespace quvix

namespace quvix::core::codec {
const RecordCodec<UsageScript>& usage_script_codec();
template <> struct Codec<UsageScript> {
    static ReadResult<UsageScript> read(const Json& v) { return usage_script_codec().read(v); }
    static Json write(const UsageScript& s) { return usage_script_codec().write(s); }
};
} // namespace quvix::core::codec
