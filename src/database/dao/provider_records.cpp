/*
 * Converts provider metadata to JSON and back, and finds the managed account it is bound to.
 * Custom endpoints are held as typed entries, while the remaining keys stay raw JSON in `fields`
 * and so survive a round trip, nulls excepted. Reading is all or nothing: one malformed endpoint
 * rejects the whole record.
 */
#include "database/dao/provider_records.h"

namespace quvix::database::dao {

Json ProviderMeta::to_json() const {
    Json out = Json::object();
    if (!custom_endpoints.empty()) {
        Json endpoints = Json::object();
        for (const auto& [url, e] : custom_endpoints) {
            Json entry = Json::object();
            entry["url"] = e.url;
            entry["addedAt"] = e.addedAt;
            if (e.lastUsed) entry["lastUsed"] = *e.lastUsed;
            endpoints[url] = std::move(entry);
        }
        out["custom_endpoints"] = std::move(endpoints);
    }
    // Null values are left out, so a key set to null and a key never set produce the same text.
    if (fields.is_object())
        for (auto it = fields.begin(); it != fields.end(); ++it)
            if (!it.value().is_null()) out[it.key()] = it.value();
    return out;
}

// An empty object gives a default record; nullopt is kept for input that does not fit.
std::optional<ProviderMeta> ProviderMeta::from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    ProviderMeta meta;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() != "custom_endpoints") {
            meta.fields[it.key()] = it.value();
            continue;
        }
        if (!it.value().is_object()) return std::nullopt;
        for (auto e = it.value().begin(); e != it.value().end(); ++e) {
            const Json& entry = e.value();
            if (!entry.is_object()) return std::nullopt;
            auto url = entry.find("url");
            auto added = entry.find("addedAt");
            if (url == entry.end() || !url->is_string() || added == entry.end() || !added->is_number_integer())
                return std::nullopt;
            CustomEndpoint endpoint{url->get<std::string>(), added->get<std::int64_t>(), std::nullopt};
            // A null lastUsed counts as absent, but 1.5 or "1" rejects the record, as it does for
            // addedAt.
            if (auto last = entry.find("lastUsed"); last != entry.end() && !last->is_null()) {
                if (!last->is_number_integer()) return std::nullopt;
                endpoint.lastUsed = last->get<std::int64_t>();
            }
            // Filed under the object's key, which need not equal the url inside the entry; to_json
            // writes both back.
            meta.custom_endpoints[e.key()] = std::move(endpoint);
        }
    }
    return meta;
}

std::optional<ProviderMeta> ProviderMeta::from_text(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::nullopt;
    return from_json(*parsed);
}

// All three parts must be strings, with the source and the provider matching exactly. The account
// id comes back as stored, untrimmed, and may be empty text.
std::optional<std::string> ProviderMeta::managed_account_id(std::string_view auth_provider) const {
    auto binding = fields.find("authBinding");
    if (binding == fields.end() || !binding->is_object()) return std::nullopt;
    auto source = binding->find("source");
    auto provider = binding->find("authProvider");
    auto account = binding->find("accountId");
    if (source == binding->end() || provider == binding->end() || account == binding->end()) return std::nullopt;
    if (!source->is_string() || !provider->is_string() || !account->is_string()) return std::nullopt;
    if (source->get<std::string>() != "managed_account" || provider->get<std::string>() != auth_provider)
        return std::nullopt;
    return account->get<std::string>();
}

} // namespace quvix::database::dao
