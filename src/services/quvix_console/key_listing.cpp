// A listing's key records gathered from its pages, each id once, and the answer of
// list_quvix_account_keys made from them: the keys with their groups and clients, by name.
#include "services/quvix_console/keys.h"
#include "services/quvix_console/keys_internal.h"

#include <algorithm>
#include <unordered_map>

namespace quvix::services::quvix_console {

using namespace keys_detail;

namespace {

// The keys of a listing made ready for the answer: each with its clients, a known group
// standing in for the record's own, and the order by name.
struct AccountKeysInOrder {
    std::vector<QuvixAccountKey> keys;
    std::vector<std::optional<std::size_t>> known_group; // per key: its index in `groups`
    std::vector<std::size_t> order;
    std::vector<std::optional<std::vector<std::string>>> apps_of_group; // per known group, once asked
};

AccountKeysInOrder complete_account_keys(std::vector<QuvixAccountKey> keys, const std::vector<QuvixGroup>& groups) {
    // Many keys share a group: its clients are worked out once per known group, not per key
    // (the answer is the same as attach_group_to_account_key gives for each).
    std::unordered_map<std::int64_t, std::size_t> group_at;
    for (std::size_t i = groups.size(); i-- > 0;) group_at[groups[i].id] = i;
    AccountKeysInOrder out;
    auto& apps_of_group = out.apps_of_group;
    apps_of_group.resize(groups.size());
    out.known_group.reserve(keys.size());
    for (auto& k : keys) {
        const auto known = k.group_id ? group_at.find(*k.group_id) : group_at.end();
        std::optional<std::size_t> at;
        if (known != group_at.end()) {
            // The known group stands in for the record's own; it is written out from its index.
            at = known->second;
            k.group.reset();
            auto& apps = apps_of_group[*at];
            if (!apps) apps = apps_for(groups[*at]);
            k.compatible_apps = *apps;
            k.deployable = !apps->empty() && enabled_status(k.status);
        } else {
            k.compatible_apps = apps_for(k.group);
            k.deployable = !k.compatible_apps.empty() && enabled_status(k.status);
        }
        out.known_group.push_back(at);
    }
    out.keys = std::move(keys);
    // Sorted as positions: a key record is large to move around.
    out.order.resize(out.keys.size());
    for (std::size_t i = 0; i < out.order.size(); ++i) out.order[i] = i;
    std::stable_sort(out.order.begin(), out.order.end(),
                     [&keys = out.keys](std::size_t a, std::size_t b) { return keys[a].name < keys[b].name; });
    return out;
}

} // namespace

namespace keys_detail {

void take_console_key_records(Json& value, std::vector<Json>& out, int depth) {
    if (depth > 64) return;
    if (is_key_record(value)) {
        out.push_back(std::move(value));
        return;
    }
    if (value.is_array() || value.is_object())
        for (auto& child : value) take_console_key_records(child, out, depth + 1);
}

} // namespace keys_detail

std::size_t ConsoleKeyListing::add_page(Json reply) {
    std::vector<Json> records;
    take_console_key_records(reply, records, 0);
    for (auto& r : records) {
        // A record without a readable id cannot be told apart from another one: it is kept.
        const Json* id_value = key_member(r, "id");
        auto id = id_value ? console_id_text(*id_value) : std::nullopt;
        if (id && !m_ids.insert(std::move(*id)).second) continue;
        m_records.push_back(std::move(r));
    }
    return records.size();
}

Json quvix_account_keys_answer(const std::vector<Json>& records, const std::vector<QuvixGroup>& groups) {
    std::vector<QuvixAccountKey> parsed;
    parsed.reserve(records.size());
    for (const auto& r : records)
        if (auto k = parse_console_key_fields(r)) parsed.push_back(std::move(*k));
    const AccountKeysInOrder ready = complete_account_keys(std::move(parsed), groups);
    std::vector<std::optional<Json>> group_json(groups.size());
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(ready.order.size());
    for (const std::size_t i : ready.order) {
        const QuvixAccountKey& k = ready.keys[i];
        Json group;
        if (const auto at = ready.known_group[i]) {
            auto& cached = group_json[*at];
            if (!cached) cached = quvix_group_to_json(groups[*at]);
            group = *cached;
        } else if (k.group) {
            group = quvix_group_to_json(*k.group);
        }
        out.push_back(account_key_json(k, std::move(group)));
    }
    return out;
}

} // namespace quvix::services::quvix_console
