#include "services/quvix_console/keys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/group_clients.h"

namespace quvix::services::quvix_console {

namespace {

constexpr int kKeyPageSize = 100;
constexpr int kKeyPagesAtMost = 20;

const Json* key_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* first_key_member(const Json& object, std::initializer_list<std::string_view> keys) {
    for (auto k : keys)
        if (const Json* m = key_member(object, k)) return m;
    return nullptr;
}

const Json& reply_body(const Json& reply) {
    if (const Json* data = key_member(reply, "data")) return *data;
    return reply;
}

bool is_key_record(const Json& v) {
    return v.is_object() && v.contains("id") && (v.contains("key") || v.contains("group_id") || v.contains("group"));
}

std::optional<std::int64_t> decimal_i64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || (digits.front() == '-' && text.front() == '+')) return std::nullopt;
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return out;
}

Json optional_number(const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(); }
Json optional_string(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

bool looks_masked(std::string_view text) {
    return text.find("...") != std::string_view::npos || text.find("***") != std::string_view::npos ||
           text.find("\u2026") != std::string_view::npos;
}

std::vector<std::string> apps_for(const std::optional<QuvixGroup>& group) {
    if (!group) return {};
    auto apps = select_quvix_group_models_for_client(*group);
    return apps ? *apps : std::vector<std::string>();
}

bool enabled_status(std::string_view status) { return status == "enabled" || status == "active"; }

} // namespace

std::optional<std::string> console_id_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    return std::nullopt;
}

std::vector<Json> find_console_key_record(const Json& reply) {
    std::vector<Json> out;
    struct Walk {
        std::vector<Json>& out;
        void visit(const Json& v, int depth) {
            if (depth > 64) return;
            if (is_key_record(v)) {
                out.push_back(v);
                return;
            }
            if (v.is_array() || v.is_object())
                for (const auto& child : v) visit(child, depth + 1);
        }
    } walk{out};
    walk.visit(reply, 0);
    return out;
}

const Json* console_response_items(const Json& reply, std::string_view id) {
    const Json& s = reply_body(reply);
    if (!s.is_object()) return nullptr;
    if (const Json* own = key_member(s, "id"); own && console_id_text(*own) == id) return &s;
    if (const Json* items = key_member(s, "items"); items && items->is_array())
        for (const auto& e : *items)
            if (const Json* eid = key_member(e, "id"); eid && console_id_text(*eid) == id) return &e;
    return nullptr;
}

std::optional<QuvixAccountKey> find_console_key_entry_by_id(const Json& reply, std::string_view id) {
    for (const auto& record : find_console_key_record(reply))
        if (console_id_text(record["id"]) == id) {
            if (auto key = parse_console_key_entry(record)) return key;
            break;
        }
    return parse_console_key_entry(reply_body(reply));
}

std::string console_key_status_text(const Json& record) {
    const Json* s = key_member(record, "status");
    if (!s) return "unknown";
    if (s->is_number()) {
        if (s->is_number_integer() && s->get<std::int64_t>() == 1) return "active";
        if (s->is_number_integer() && s->get<std::int64_t>() == 2) return "inactive";
        if (s->is_number_float() && s->get<double>() == 1.0) return "active";
        if (s->is_number_float() && s->get<double>() == 2.0) return "inactive";
        return "unknown";
    }
    if (s->is_string()) {
        const std::string& text = s->get_ref<const std::string&>();
        if (text == "1") return "active";
        if (text == "2") return "inactive";
        return core::text::ascii_lower(text);
    }
    return "unknown";
}

bool is_console_key_enabled(const Json& record) { return enabled_status(console_key_status_text(record)); }

bool group_allows_batch_image_generation(const Json& record) {
    const Json* group = key_member(record, "group");
    if (!group || !group->is_object()) return false;
    const Json* platform = key_member(*group, "platform");
    if (!platform || !platform->is_string() ||
        !core::text::eq_ignore_ascii_case(platform->get_ref<const std::string&>(), "gemini"))
        return false;
    const Json* allow = key_member(*group, "allow_batch_image_generation");
    if (!allow) allow = key_member(*group, "allowBatchImageGeneration");
    return allow && allow->is_boolean() && allow->get<bool>();
}

std::optional<std::int64_t> extract_console_key_group_id(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const Json* direct = key_member(record, "group_id");
    if (!direct) direct = key_member(record, "groupId");
    if (direct)
        if (auto id = json_value_as_i64(*direct)) return id;
    if (const Json* group = key_member(record, "group")) {
        if (group->is_object()) {
            if (const Json* gid = key_member(*group, "id")) return json_value_as_i64(*gid);
        } else if (group->is_string()) {
            return quvix_group_id_from_name(group->get_ref<const std::string&>());
        }
    }
    return std::nullopt;
}

std::optional<std::string> console_key_group_name(const Json& record) {
    const Json* group = key_member(record, "group");
    if (!group) return std::nullopt;
    if (group->is_string() && !core::text::is_blank(group->get_ref<const std::string&>()))
        return std::string(core::text::trim_white_space(group->get_ref<const std::string&>()));
    if (const Json* name = key_member(*group, "name"); name && name->is_string()) return name->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> extract_created_console_key_id(const Json& reply) {
    const Json& s = reply_body(reply);
    if (!s.is_object()) return std::nullopt;
    if (const Json* id = key_member(s, "id"))
        if (auto text = console_id_text(*id)) return text;
    if (const Json* key = key_member(s, "key"); key && key->is_object())
        if (const Json* id = key_member(*key, "id")) return console_id_text(*id);
    return std::nullopt;
}

std::optional<std::string> first_string_member_by_keys(const Json& object,
                                                       std::initializer_list<std::string_view> keys) {
    if (!object.is_object()) return std::nullopt;
    for (auto k : keys)
        if (const Json* m = key_member(object, k); m && m->is_string()) {
            std::string_view t = core::text::trim_white_space(m->get_ref<const std::string&>());
            if (t.empty()) return std::nullopt;
            return std::string(t);
        }
    return std::nullopt;
}

std::optional<std::int64_t> json_value_as_i64(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_string()) {
        const std::string& t = value.get_ref<const std::string&>();
        std::int64_t out = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) return out;
    }
    return std::nullopt;
}

std::optional<std::string> extract_console_key_value(const Json& value) {
    if (value.is_string()) {
        std::string_view t = core::text::trim_white_space(value.get_ref<const std::string&>());
        if (t.empty()) return std::nullopt;
        return std::string(t);
    }
    if (!value.is_object()) return std::nullopt;
    const Json* key = first_key_member(value, {"key", "api_key", "apiKey"});
    if (!key || !key->is_string()) return std::nullopt;
    std::string_view t = core::text::trim_white_space(key->get_ref<const std::string&>());
    if (t.empty() || looks_masked(t)) return std::nullopt;
    return normalize_console_api_key(t);
}

std::string normalize_console_api_key(std::string_view text) {
    std::string_view t = core::text::trim_white_space(text);
    if (t.empty()) return {};
    if (t.starts_with("sk-")) return std::string(t);
    return "sk-" + std::string(t);
}

std::string mask_console_api_key(std::string_view normalized) {
    const std::u32string chars = core::text::decode_utf8(normalized);
    if (chars.size() < 10) return "***";
    std::string out;
    for (std::size_t i = 0; i < 4; ++i) core::text::encode_utf8(chars[i], out);
    out += "...";
    for (std::size_t i = chars.size() - 4; i < chars.size(); ++i) core::text::encode_utf8(chars[i], out);
    return out;
}

Result<std::string> validate_console_key_id(std::string_view text) {
    const std::string_view t = core::text::trim_white_space(text);
    if (!decimal_i64(t)) return std::unexpected(AppError::message("访问凭证编号无效"));
    return std::string(t);
}

namespace {

// Everything of a key record except what follows from its group (the clients it serves).
std::optional<QuvixAccountKey> parse_console_key_fields(const Json& record) {
    // Looked up, not indexed: a const record without the member must not be indexed.
    const Json* id_value = key_member(record, "id");
    auto id = id_value ? console_id_text(*id_value) : std::nullopt;
    if (!id) return std::nullopt;
    QuvixAccountKey k;
    k.id = std::move(*id);
    const Json* name = key_member(record, "name");
    k.name = name && name->is_string() ? name->get<std::string>() : "未命名 Key";
    const Json* secret = first_key_member(record, {"key", "api_key", "apiKey"});
    k.masked_key = mask_console_api_key(
        normalize_console_api_key(secret && secret->is_string() ? secret->get<std::string>() : ""));
    k.status = console_key_status_text(record);
    k.category = first_string_member_by_keys(record, {"category"});
    if (const Json* group = key_member(record, "group")) k.group = parse_quvix_group_entry(*group);
    k.group_id = extract_console_key_group_id(record);
    if (!k.group_id && k.group) k.group_id = k.group->id;
    const auto number = [&](std::initializer_list<std::string_view> keys) {
        return json_number_or_numeric_text(first_key_member(record, keys));
    };
    k.quota = number({"quota", "remain_quota"});
    k.quota_used = number({"quota_used", "quotaUsed", "used_quota"});
    k.current_concurrency = number({"current_concurrency", "currentConcurrency"});
    k.rate_limit_5h = number({"rate_limit_5h", "rateLimit5h"});
    k.rate_limit_1d = number({"rate_limit_1d", "rateLimit1d"});
    k.rate_limit_7d = number({"rate_limit_7d", "rateLimit7d"});
    k.usage_5h = number({"usage_5h", "usage5h"});
    k.usage_1d = number({"usage_1d", "usage1d"});
    k.usage_7d = number({"usage_7d", "usage7d"});
    k.ip_whitelist = read_group_name_list(first_key_member(record, {"ip_whitelist", "ipWhitelist", "allow_ips"}));
    k.ip_blacklist = read_group_name_list(first_key_member(record, {"ip_blacklist", "ipBlacklist"}));
    const auto time_text = [&](std::initializer_list<std::string_view> keys, std::string_view fallback) {
        if (auto t = first_string_member_by_keys(record, keys)) return t;
        if (const Json* f = key_member(record, fallback)) return console_id_text(*f);
        return std::optional<std::string>();
    };
    k.expires_at = time_text({"expires_at", "expiresAt", "expired_time"}, "expired_time");
    k.last_used_at = time_text({"last_used_at", "lastUsedAt", "accessed_time"}, "accessed_time");
    k.last_used_ip = first_string_member_by_keys(record, {"last_used_ip", "lastUsedIp"});
    k.created_at = time_text({"created_at", "createdAt", "created_time"}, "created_time");
    k.batch_image_capable = group_allows_batch_image_generation(record);
    return k;
}

} // namespace

std::optional<QuvixAccountKey> parse_console_key_entry(const Json& record) {
    auto k = parse_console_key_fields(record);
    if (!k) return std::nullopt;
    k->compatible_apps = apps_for(k->group);
    k->deployable = !k->compatible_apps.empty() && enabled_status(k->status);
    return k;
}

QuvixAccountKey attach_group_to_account_key(QuvixAccountKey key, const std::vector<QuvixGroup>& groups) {
    if (key.group_id) {
        auto it =
            std::find_if(groups.begin(), groups.end(), [&](const QuvixGroup& g) { return g.id == *key.group_id; });
        if (it != groups.end()) key.group = *it;
    }
    key.compatible_apps = apps_for(key.group);
    key.deployable = !key.compatible_apps.empty() && enabled_status(key.status);
    return key;
}

namespace {

// The key as the page reads it, with its group already as JSON.
Json account_key_json(const QuvixAccountKey& k, Json group) {
    Json o = Json::object();
    // Each member is appended: its name is new, and the object has room for all of them (its
    // members' names are const, so a growing object would copy every member it holds).
    auto& members = o.get_ref<Json::object_t&>();
    members.reserve(25);
    const auto put = [&members](const char* name, Json value) { members.emplace_back(name, std::move(value)); };
    put("id", k.id);
    put("name", k.name);
    put("maskedKey", k.masked_key);
    put("status", k.status);
    put("category", optional_string(k.category));
    put("groupId", k.group_id ? Json(*k.group_id) : Json());
    put("group", std::move(group));
    put("quota", optional_number(k.quota));
    put("quotaUsed", optional_number(k.quota_used));
    put("currentConcurrency", optional_number(k.current_concurrency));
    put("rateLimit5h", optional_number(k.rate_limit_5h));
    put("rateLimit1d", optional_number(k.rate_limit_1d));
    put("rateLimit7d", optional_number(k.rate_limit_7d));
    put("usage5h", optional_number(k.usage_5h));
    put("usage1d", optional_number(k.usage_1d));
    put("usage7d", optional_number(k.usage_7d));
    put("ipWhitelist", k.ip_whitelist);
    put("ipBlacklist", k.ip_blacklist);
    put("expiresAt", optional_string(k.expires_at));
    put("lastUsedAt", optional_string(k.last_used_at));
    put("lastUsedIp", optional_string(k.last_used_ip));
    put("createdAt", optional_string(k.created_at));
    put("compatibleApps", k.compatible_apps);
    put("deployable", k.deployable);
    put("batchImageCapable", k.batch_image_capable);
    return o;
}

} // namespace

Json serialize_quvix_account_key(const QuvixAccountKey& k) {
    return account_key_json(k, k.group ? quvix_group_to_json(*k.group) : Json());
}

namespace {

// find_console_key_record on a reply that is not needed afterwards: the records are moved out.
void take_console_key_records(Json& value, std::vector<Json>& out, int depth) {
    if (depth > 64) return;
    if (is_key_record(value)) {
        out.push_back(std::move(value));
        return;
    }
    if (value.is_array() || value.is_object())
        for (auto& child : value) take_console_key_records(child, out, depth + 1);
}

} // namespace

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

Result<std::vector<Json>> list_quvix_console_keys(const StoredQuvixSession& session) {
    ConsoleKeyListing listing;
    for (int page = 1; page <= kKeyPagesAtMost; ++page) {
        Json reply =
            TRY(send_quvix_console_request(session, fmt::format("/api/token/?p={}&size={}", page, kKeyPageSize)));
        if (listing.add_page(std::move(reply)) < static_cast<std::size_t>(kKeyPageSize)) break;
    }
    return std::move(listing).take();
}

Json quvix_account_keys_answer(const std::vector<Json>& records, const std::vector<QuvixGroup>& groups) {
    // Many keys share a group: its clients are worked out once per known group, not per key
    // (the answer is the same as attach_group_to_account_key gives for each).
    std::unordered_map<std::int64_t, std::size_t> group_at;
    for (std::size_t i = groups.size(); i-- > 0;) group_at[groups[i].id] = i;
    std::vector<std::optional<std::vector<std::string>>> apps_of_group(groups.size());
    std::vector<QuvixAccountKey> keys;
    std::vector<std::optional<std::size_t>> known_group; // per key: its index in `groups`
    keys.reserve(records.size());
    known_group.reserve(records.size());
    for (const auto& r : records) {
        auto k = parse_console_key_fields(r);
        if (!k) continue;
        const auto known = k->group_id ? group_at.find(*k->group_id) : group_at.end();
        std::optional<std::size_t> at;
        if (known != group_at.end()) {
            // The known group stands in for the record's own; it is written out from its index.
            at = known->second;
            k->group.reset();
            auto& apps = apps_of_group[*at];
            if (!apps) apps = apps_for(groups[*at]);
            k->compatible_apps = *apps;
        } else {
            k->compatible_apps = apps_for(k->group);
        }
        k->deployable = !k->compatible_apps.empty() && enabled_status(k->status);
        keys.push_back(std::move(*k));
        known_group.push_back(at);
    }
    // Sorted as pointers: a key record is large to move around.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return keys[a].name < keys[b].name; });
    std::vector<std::optional<Json>> group_json(groups.size());
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(order.size());
    for (const std::size_t i : order) {
        const QuvixAccountKey& k = keys[i];
        Json group;
        if (const auto at = known_group[i]) {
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

Result<std::string> reveal_quvix_console_key_value(const StoredQuvixSession& session, std::string_view id) {
    const Json reply =
        TRY(send_quvix_console_write(session, "POST", fmt::format("/api/token/{}/key", id), std::nullopt));
    std::optional<std::string> key;
    for (const auto& record : find_console_key_record(reply))
        if (console_id_text(record["id"]) == id) {
            key = extract_console_key_value(record);
            break;
        }
    if (!key) key = extract_console_key_value(reply_body(reply));
    if (!key) return std::unexpected(AppError::message("Quvix 未返回完整 Key，请刷新后重试"));
    return normalize_console_api_key(*key);
}

Result<Json> list_quvix_account_keys() {
    const auto session = TRY(load_required_quvix_session());
    const auto records = TRY(list_quvix_console_keys(session));
    auto groups = fetch_quvix_groups_with_pricing(session);
    return quvix_account_keys_answer(records, groups ? *groups : std::vector<QuvixGroup>());
}

Result<std::string> reveal_quvix_console_key(std::string_view key_id) {
    const std::string id = TRY(validate_console_key_id(key_id));
    const auto session = TRY(load_required_quvix_session());
    return reveal_quvix_console_key_value(session, id);
}

Result<void> delete_quvix_console_key(std::string_view key_id) {
    const std::string id = TRY(validate_console_key_id(key_id));
    const auto session = TRY(load_required_quvix_session());
    auto deleted = send_quvix_console_write(session, "DELETE", fmt::format("/api/token/{}", id), std::nullopt);
    if (!deleted) return std::unexpected(deleted.error());
    return {};
}

} // namespace quvix::services::quvix_console
