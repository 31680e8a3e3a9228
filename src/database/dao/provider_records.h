#pragma once
// The least of the provider records that the provider rows need until the provider area
// brings its own: `Provider` with the fields the table stores, and `ProviderMeta` kept as
// its JSON object (member order preserved) with the extra endpoints taken out, since the
// database stores those in their own table.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "codec/json.h"

namespace quvix::database::dao {

struct CustomEndpoint {
    std::string url;
    std::int64_t addedAt = 0;
    std::optional<std::int64_t> lastUsed;
    bool operator==(const CustomEndpoint&) const = default;
};

struct ProviderMeta {
    // Every member except `custom_endpoints`, in document order.
    Json fields = Json::object();
    // Keyed by URL.
    std::map<std::string, CustomEndpoint> custom_endpoints;

    // Empty map written as nothing; the endpoints come first, as in the record's order.
    Json to_json() const;
    static std::optional<ProviderMeta> from_json(const Json& value);
    static std::optional<ProviderMeta> from_text(std::string_view text);

    // `authBinding.accountId` when `authBinding.source` is "managed_account" and
    // `authBinding.authProvider` is `auth_provider`.
    std::optional<std::string> managed_account_id(std::string_view auth_provider) const;
    bool operator==(const ProviderMeta&) const = default;
};

struct Provider {
    std::string id;
    std::string name;
    Json settingsConfig;
    std::optional<std::string> websiteUrl;
    std::optional<std::string> category;
    std::optional<std::int64_t> createdAt;
    std::optional<std::uint64_t> sortIndex;
    std::optional<std::string> notes;
    std::optional<ProviderMeta> meta;
    std::optional<std::string> icon;
    std::optional<std::string> iconColor;
    bool inFailoverQueue = false;
    bool operator==(const Provider&) const = default;
};

} // namespace quvix::database::dao
