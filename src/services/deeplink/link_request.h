#pragma once
// One import link in its parsed form, the record the page receives and hands back. One
// record serves providers, MCP servers, prompts and skill repositories: a field a kind does
// not use stays absent, and absent fields are left out of the JSON, never written as null.

#include <cstdint>
#include <optional>
#include <string>

#include "core/codec/json.h"

namespace quvix::services::deeplink {

struct DeepLinkImportRequest {
    std::string version;
    std::string resource;
    std::optional<std::string> sourceScheme;
    std::optional<std::string> app;
    std::optional<std::string> name;
    std::optional<bool> enabled;
    std::optional<std::string> homepage;
    std::optional<std::string> endpoint;
    std::optional<std::string> apiKey;
    std::optional<std::string> icon;
    std::optional<std::string> iconUrl;
    std::optional<std::string> model;
    std::optional<std::string> notes;
    std::optional<std::string> haikuModel;
    std::optional<std::string> sonnetModel;
    std::optional<std::string> opusModel;
    std::optional<std::string> apiFormat;
    std::optional<std::string> content;
    std::optional<std::string> description;
    std::optional<std::string> apps;
    std::optional<std::string> repo;
    std::optional<std::string> directory;
    std::optional<std::string> branch;
    std::optional<std::string> config;
    std::optional<std::string> configFormat;
    std::optional<std::string> configUrl;
    std::optional<bool> usageEnabled;
    std::optional<std::string> usageScript;
    std::optional<std::string> usageApiKey;
    std::optional<std::string> usageBaseUrl;
    std::optional<std::string> usageAccessToken;
    std::optional<std::string> usageUserId;
    std::optional<std::uint64_t> usageAutoInterval;
    bool operator==(const DeepLinkImportRequest&) const = default;
};

} // namespace quvix::services::deeplink

namespace quvix::core::codec {
const RecordCodec<services::deeplink::DeepLinkImportRequest>& deeplink_import_request_codec();
template <> struct Codec<services::deeplink::DeepLinkImportRequest> {
    static ReadResult<services::deeplink::DeepLinkImportRequest> read(const Json& v) {
        return deeplink_import_request_codec().read(v);
    }
    static Json write(const services::deeplink::DeepLinkImportRequest& r) {
        return deeplink_import_request_codec().write(r);
    }
};
} // namespace quvix::core::codec
