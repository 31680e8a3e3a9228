#include "services/quvix_console/keys.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/codec/json_float.h"
#include "core/codec/json_pieces.h"
#include "core/codec/json_pull.h"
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
    if (!value.is_number_integer()) return std::nullopt;
    // The decimal digits, sign included, as the value's own dump writes them.
    char digits[24];
    const auto written = value.is_number_unsigned()
                             ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>())
                             : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
    return std::string(digits, written.ptr);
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

namespace {

std::string status_text_of(const Json* s) {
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

bool batch_allowed_in(const Json* group) {
    if (!group || !group->is_object()) return false;
    const Json* platform = key_member(*group, "platform");
    if (!platform || !platform->is_string() ||
        !core::text::eq_ignore_ascii_case(platform->get_ref<const std::string&>(), "gemini"))
        return false;
    const Json* allow = key_member(*group, "allow_batch_image_generation");
    if (!allow) allow = key_member(*group, "allowBatchImageGeneration");
    return allow && allow->is_boolean() && allow->get<bool>();
}

// `direct` is the record's group_id (or, without one, its groupId), `group` its group.
std::optional<std::int64_t> group_id_of(const Json* direct, const Json* group) {
    if (direct)
        if (auto id = json_value_as_i64(*direct)) return id;
    if (group) {
        if (group->is_object()) {
            if (const Json* gid = key_member(*group, "id")) return json_value_as_i64(*gid);
        } else if (group->is_string()) {
            return quvix_group_id_from_name(group->get_ref<const std::string&>());
        }
    }
    return std::nullopt;
}

// The trimmed text of the first member present as a string, as a view into that member; none
// when that text is blank.
std::optional<std::string_view> first_string_view_among(std::initializer_list<const Json*> members) {
    for (const Json* m : members)
        if (m && m->is_string()) {
            std::string_view t = core::text::trim_white_space(m->get_ref<const std::string&>());
            if (t.empty()) return std::nullopt;
            return t;
        }
    return std::nullopt;
}

const Json* first_present(std::initializer_list<const Json*> members) {
    for (const Json* m : members)
        if (m) return m;
    return nullptr;
}

} // namespace

std::string console_key_status_text(const Json& record) { return status_text_of(key_member(record, "status")); }

bool is_console_key_enabled(const Json& record) { return enabled_status(console_key_status_text(record)); }

bool group_allows_batch_image_generation(const Json& record) { return batch_allowed_in(key_member(record, "group")); }

std::optional<std::int64_t> extract_console_key_group_id(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    return group_id_of(first_key_member(record, {"group_id", "groupId"}), key_member(record, "group"));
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
    // A text of ASCII alone, as keys are, has one character per byte.
    if (std::all_of(normalized.begin(), normalized.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        if (normalized.size() < 10) return "***";
        std::string out;
        out.reserve(11);
        out.append(normalized.substr(0, 4)).append("...").append(normalized.substr(normalized.size() - 4));
        return out;
    }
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

// The members a key's fields are read from. Both readers of records (a parsed record and the
// page reader that reads records straight from the text) answer by these numbers, so that a
// key reads the same whichever of them read it.
constexpr std::string_view kKeyFieldNames[] = {"id",
                                               "name",
                                               "key",
                                               "api_key",
                                               "apiKey",
                                               "status",
                                               "category",
                                               "group",
                                               "group_id",
                                               "groupId",
                                               "quota",
                                               "remain_quota",
                                               "quota_used",
                                               "quotaUsed",
                                               "used_quota",
                                               "current_concurrency",
                                               "currentConcurrency",
                                               "rate_limit_5h",
                                               "rateLimit5h",
                                               "rate_limit_1d",
                                               "rateLimit1d",
                                               "rate_limit_7d",
                                               "rateLimit7d",
                                               "usage_5h",
                                               "usage5h",
                                               "usage_1d",
                                               "usage1d",
                                               "usage_7d",
                                               "usage7d",
                                               "ip_whitelist",
                                               "ipWhitelist",
                                               "allow_ips",
                                               "ip_blacklist",
                                               "ipBlacklist",
                                               "expires_at",
                                               "expiresAt",
                                               "expired_time",
                                               "last_used_at",
                                               "lastUsedAt",
                                               "accessed_time",
                                               "last_used_ip",
                                               "lastUsedIp",
                                               "created_at",
                                               "createdAt",
                                               "created_time"};
constexpr std::size_t kKeyFieldCount = std::size(kKeyFieldNames);
static_assert(kKeyFieldCount <= 64, "the page reader marks the members it saw in one 64-bit word");

consteval std::size_t key_field(std::string_view name) {
    for (std::size_t i = 0; i < kKeyFieldCount; ++i)
        if (kKeyFieldNames[i] == name) return i;
    throw "not a member a key is read from";
}

// The page reader looks up every member name it meets: only the names of the same length are
// compared.
std::optional<std::size_t> key_field_at_run_time(std::string_view name) {
    static constexpr std::size_t kLongest = 20;
    static const auto by_length = [] {
        std::array<std::vector<std::uint8_t>, kLongest + 1> table;
        for (std::size_t i = 0; i < kKeyFieldCount; ++i)
            table[kKeyFieldNames[i].size()].push_back(static_cast<std::uint8_t>(i));
        return table;
    }();
    if (name.size() > kLongest) return std::nullopt;
    // The lengths are equal: the bytes are compared in place, without a call per name.
    const auto same = [&name](std::string_view known) {
        for (std::size_t k = 0; k < name.size(); ++k)
            if (known[k] != name[k]) return false;
        return true;
    };
    for (const std::uint8_t i : by_length[name.size()])
        if (same(kKeyFieldNames[i])) return i;
    return std::nullopt;
}

// Assigned in place, so that a key filled again and again keeps the room of its texts.
void assign_text(std::optional<std::string>& to, std::optional<std::string_view> text) {
    if (!text)
        to.reset();
    else if (to)
        to->assign(*text);
    else
        to.emplace(*text);
}

// mask_console_api_key(normalize_console_api_key(raw)) into `out`. A key of ASCII alone, as
// keys are, is masked from its trimmed text without writing out its normalised form.
void mask_raw_console_key_into(std::string& out, std::string_view raw) {
    const std::string_view t = core::text::trim_white_space(raw);
    if (!std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out = mask_console_api_key(normalize_console_api_key(t));
        return;
    }
    const bool prefixed = t.starts_with("sk-");
    // An empty text stays empty when normalised, and gives "***" as every short one does.
    if (t.size() + (prefixed ? 0 : 3) < 10) {
        out = "***";
        return;
    }
    out.clear();
    if (prefixed) {
        out.append(t.substr(0, 4));
    } else {
        out += "sk-";
        out += t.front();
    }
    out += "...";
    out.append(t.substr(t.size() - 4));
}

// Everything of a key record except what follows from its group (the clients it serves),
// into `k`, every field of which it sets; false (and `k` half set) for a record without an
// id text. `member(i)` is the record's member kKeyFieldNames[i], or null.
template <class Member> bool read_console_key_fields(const Member& member, QuvixAccountKey& k) {
    const auto m = [&member](std::size_t field) -> const Json* { return member(field); };
    const Json* id_value = m(key_field("id"));
    if (!id_value) return false;
    if (id_value->is_string()) {
        k.id.assign(id_value->get_ref<const std::string&>());
    } else {
        auto id = console_id_text(*id_value);
        if (!id) return false;
        k.id.assign(*id);
    }
    const Json* name = m(key_field("name"));
    if (name && name->is_string())
        k.name.assign(name->get_ref<const std::string&>());
    else
        k.name.assign("未命名 Key");
    const Json* secret = first_present({m(key_field("key")), m(key_field("api_key")), m(key_field("apiKey"))});
    mask_raw_console_key_into(k.masked_key, secret && secret->is_string() ? secret->get_ref<const std::string&>() : "");
    k.status = status_text_of(m(key_field("status")));
    assign_text(k.category, first_string_view_among({m(key_field("category"))}));
    const Json* group = m(key_field("group"));
    if (group)
        k.group = parse_quvix_group_entry(*group);
    else
        k.group.reset();
    k.group_id = group_id_of(first_present({m(key_field("group_id")), m(key_field("groupId"))}), group);
    if (!k.group_id && k.group) k.group_id = k.group->id;
    k.quota = json_number_or_numeric_text(first_present({m(key_field("quota")), m(key_field("remain_quota"))}));
    k.quota_used = json_number_or_numeric_text(
        first_present({m(key_field("quota_used")), m(key_field("quotaUsed")), m(key_field("used_quota"))}));
    k.current_concurrency = json_number_or_numeric_text(
        first_present({m(key_field("current_concurrency")), m(key_field("currentConcurrency"))}));
    k.rate_limit_5h =
        json_number_or_numeric_text(first_present({m(key_field("rate_limit_5h")), m(key_field("rateLimit5h"))}));
    k.rate_limit_1d =
        json_number_or_numeric_text(first_present({m(key_field("rate_limit_1d")), m(key_field("rateLimit1d"))}));
    k.rate_limit_7d =
        json_number_or_numeric_text(first_present({m(key_field("rate_limit_7d")), m(key_field("rateLimit7d"))}));
    k.usage_5h = json_number_or_numeric_text(first_present({m(key_field("usage_5h")), m(key_field("usage5h"))}));
    k.usage_1d = json_number_or_numeric_text(first_present({m(key_field("usage_1d")), m(key_field("usage1d"))}));
    k.usage_7d = json_number_or_numeric_text(first_present({m(key_field("usage_7d")), m(key_field("usage7d"))}));
    read_group_name_list(
        first_present({m(key_field("ip_whitelist")), m(key_field("ipWhitelist")), m(key_field("allow_ips"))}),
        k.ip_whitelist);
    read_group_name_list(first_present({m(key_field("ip_blacklist")), m(key_field("ipBlacklist"))}), k.ip_blacklist);
    // The first text among the members; when there is none, the fallback member's id text.
    const auto time_text = [](std::optional<std::string>& to, std::initializer_list<const Json*> members,
                              const Json* fallback) {
        if (auto t = first_string_view_among(members))
            assign_text(to, t);
        else if (fallback && fallback->is_string())
            assign_text(to, std::string_view(fallback->get_ref<const std::string&>()));
        else if (fallback)
            to = console_id_text(*fallback);
        else
            to.reset();
    };
    const Json* expired_time = m(key_field("expired_time"));
    time_text(k.expires_at, {m(key_field("expires_at")), m(key_field("expiresAt")), expired_time}, expired_time);
    const Json* accessed_time = m(key_field("accessed_time"));
    time_text(k.last_used_at, {m(key_field("last_used_at")), m(key_field("lastUsedAt")), accessed_time}, accessed_time);
    assign_text(k.last_used_ip, first_string_view_among({m(key_field("last_used_ip")), m(key_field("lastUsedIp"))}));
    const Json* created_time = m(key_field("created_time"));
    time_text(k.created_at, {m(key_field("created_at")), m(key_field("createdAt")), created_time}, created_time);
    k.compatible_apps.clear();
    k.deployable = false;
    k.batch_image_capable = batch_allowed_in(group);
    return true;
}

std::optional<QuvixAccountKey> parse_console_key_fields(const Json& record) {
    QuvixAccountKey k;
    // Looked up, not indexed: a const record without the member must not be indexed.
    if (!read_console_key_fields([&record](std::size_t field) { return key_member(record, kKeyFieldNames[field]); }, k))
        return std::nullopt;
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

// append_json_string, with the common case first: a text of printable ASCII without a quote
// or a backslash (ids, dates, addresses, masked keys) is written as it is, between quotes,
// which is what the writer gives for it.
bool is_plain_key_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
    });
}

void append_key_text(std::string& out, std::string_view text) {
    if (!is_plain_key_text(text)) {
        append_json_string(out, text);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void append_string_list(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_key_text(out, items[i]);
    }
    out += ']';
}

// Writes one key's members into room made for all of them up front: a key is some forty
// pieces, and appending each on its own cost a call and a check of the room per piece.
class KeyTextCursor {
  public:
    // The most a text takes as JSON: every byte escaped as \u00XX (a byte that is not
    // UTF-8, replaced by U+FFFD, takes three), and the quotes.
    static std::size_t text_room(std::string_view text) { return 6 * text.size() + 2; }
    static std::size_t optional_room(const std::optional<std::string>& text) { return text ? text_room(*text) : 4; }
    static std::size_t list_room(const std::vector<std::string>& items) {
        std::size_t room = 2;
        for (const auto& item : items) room += text_room(item) + 1;
        return room;
    }
    static constexpr std::size_t kNumberRoom = 32;

    // Room for `room` more bytes of `out`; finish() gives back what was not written.
    KeyTextCursor(std::string& out, std::size_t room) : m_out(out) {
        const std::size_t start = out.size();
        out.resize(start + room);
        m_at = out.data() + start;
    }
    void finish() { m_out.resize(static_cast<std::size_t>(m_at - m_out.data())); }

    template <std::size_t N> void literal(const char (&text)[N]) {
        std::memcpy(m_at, text, N - 1);
        m_at += N - 1;
    }
    void raw(std::string_view text) {
        std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    // As append_json_string writes it.
    void text(std::string_view text) {
        if (!is_plain_key_text(text)) {
            std::string escaped;
            append_json_string(escaped, text);
            raw(escaped);
            return;
        }
        *m_at++ = '"';
        raw(text);
        *m_at++ = '"';
    }
    void text(const std::optional<std::string>& text) {
        if (text)
            this->text(std::string_view(*text));
        else
            literal("null");
    }
    void list(const std::vector<std::string>& items) {
        *m_at++ = '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) *m_at++ = ',';
            text(std::string_view(items[i]));
        }
        *m_at++ = ']';
    }
    void integer(std::int64_t value) { m_at = std::to_chars(m_at, m_at + kNumberRoom, value).ptr; }
    // format_float_json's text; null for none and for a number that is not finite. A whole
    // number below 10^15 (as quotas and counts are) is its digits and ".0" there too.
    void number(const std::optional<double>& value) {
        if (!value || !std::isfinite(*value)) {
            literal("null");
        } else if (*value != 0 && std::fabs(*value) < 1e15 && *value == std::trunc(*value)) {
            integer(static_cast<std::int64_t>(*value));
            literal(".0");
        } else {
            raw(core::codec::detail::format_float_json(*value));
        }
    }

  private:
    std::string& m_out;
    char* m_at = nullptr;
};

// account_key_json's object written straight as text, member by member in its order, in
// three pieces: the members up to `"group":`, those from `quota` up to `"compatibleApps":`,
// and the last two. The key's group and its clients, which depend on the groups of the answer,
// go in between.
void append_account_key_head(std::string& out, const QuvixAccountKey& k) {
    using C = KeyTextCursor;
    KeyTextCursor at(out, 128 + C::text_room(k.id) + C::text_room(k.name) + C::text_room(k.masked_key) +
                              C::text_room(k.status) + C::optional_room(k.category) + C::kNumberRoom);
    at.literal("{\"id\":");
    at.text(std::string_view(k.id));
    at.literal(",\"name\":");
    at.text(std::string_view(k.name));
    at.literal(",\"maskedKey\":");
    at.text(std::string_view(k.masked_key));
    at.literal(",\"status\":");
    at.text(std::string_view(k.status));
    at.literal(",\"category\":");
    at.text(k.category);
    at.literal(",\"groupId\":");
    if (k.group_id)
        at.integer(*k.group_id);
    else
        at.literal("null");
    at.literal(",\"group\":");
    at.finish();
}

void append_account_key_middle(std::string& out, const QuvixAccountKey& k) {
    using C = KeyTextCursor;
    KeyTextCursor at(out, 384 + 9 * C::kNumberRoom + C::list_room(k.ip_whitelist) + C::list_room(k.ip_blacklist) +
                              C::optional_room(k.expires_at) + C::optional_room(k.last_used_at) +
                              C::optional_room(k.last_used_ip) + C::optional_room(k.created_at));
    at.literal(",\"quota\":");
    at.number(k.quota);
    at.literal(",\"quotaUsed\":");
    at.number(k.quota_used);
    at.literal(",\"currentConcurrency\":");
    at.number(k.current_concurrency);
    at.literal(",\"rateLimit5h\":");
    at.number(k.rate_limit_5h);
    at.literal(",\"rateLimit1d\":");
    at.number(k.rate_limit_1d);
    at.literal(",\"rateLimit7d\":");
    at.number(k.rate_limit_7d);
    at.literal(",\"usage5h\":");
    at.number(k.usage_5h);
    at.literal(",\"usage1d\":");
    at.number(k.usage_1d);
    at.literal(",\"usage7d\":");
    at.number(k.usage_7d);
    at.literal(",\"ipWhitelist\":");
    at.list(k.ip_whitelist);
    at.literal(",\"ipBlacklist\":");
    at.list(k.ip_blacklist);
    at.literal(",\"expiresAt\":");
    at.text(k.expires_at);
    at.literal(",\"lastUsedAt\":");
    at.text(k.last_used_at);
    at.literal(",\"lastUsedIp\":");
    at.text(k.last_used_ip);
    at.literal(",\"createdAt\":");
    at.text(k.created_at);
    at.literal(",\"compatibleApps\":");
    at.finish();
}

void append_account_key_end(std::string& out, bool deployable, bool batch_image_capable) {
    out += deployable ? std::string_view(",\"deployable\":true") : std::string_view(",\"deployable\":false");
    out += batch_image_capable ? std::string_view(",\"batchImageCapable\":true}")
                               : std::string_view(",\"batchImageCapable\":false}");
}

} // namespace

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

namespace {

// The members of one key record as the page reader found them, by their numbers.
struct PageKeyMembers {
    std::array<Json, kKeyFieldCount> values;
    std::uint64_t present = 0;
    const Json* operator()(std::size_t field) const { return (present >> field & 1u) != 0 ? &values[field] : nullptr; }
};

// A listing page read straight from its text, for the shape the console sends: an object
// whose `data` object holds the `items` list of key records with plain values. One pass, no
// tree of values for the page. It reads exactly what the generic path reads from such a
// page; on anything else (a fault, a repeated member, a record with its group as an object,
// a list where a value was expected, an element that is not a key record, members that could
// make the page or its data a record of their own) it gives up, and the caller reads the
// page the generic way.
class DirectKeyPageReader {
  public:
    explicit DirectKeyPageReader(std::string_view text) : m_in(text) {}

    // Hands each key record of the page, in order, to `sink` (as the members it holds);
    // `records` counts them.
    template <class Sink> bool read(Sink& sink, std::size_t& records) {
        if (!container(0, sink, records)) return false;
        return m_in.at_end();
    }

    // After a page read through: the members of the page's own object that decide whether
    // the reply failed (console_response_failed), each with its last value.
    const Json& envelope() const { return m_envelope; }

  private:
    core::codec::JsonPullReader m_in;
    PageKeyMembers m_members;
    Json m_scalar;
    std::string m_key;
    Json m_envelope = Json::object();

    static bool may_make_a_record(std::string_view key) {
        return key == "id" || key == "key" || key == "group_id" || key == "group";
    }

    // level 0: the page, whose `data` is walked; level 1: the data, whose `items` is.
    template <class Sink> bool container(int level, Sink& sink, std::size_t& records) {
        if (!m_in.enter_object()) return false;
        const std::string_view inner = level == 0 ? "data" : "items";
        bool inner_seen = false;
        while (m_in.next_key(m_key)) {
            if (may_make_a_record(m_key)) return false;
            if (m_key == inner) {
                if (inner_seen) return false;
                inner_seen = true;
                if (level == 0 && m_in.next_is_object()) {
                    if (!container(1, sink, records)) return false;
                    continue;
                }
                if (level == 1 && m_in.next_is_list()) {
                    if (!items(sink, records)) return false;
                    continue;
                }
            }
            // Any other list or object might hold key records further in.
            if (m_in.next_is_object() || m_in.next_is_list() || !m_in.read_scalar(m_scalar)) return false;
            // A list or an object under these names has made the reader give up above: the
            // generic reader judges such an envelope.
            if (level == 0 && (m_key == "success" || m_key == "message" || m_key == "code"))
                m_envelope[m_key] = m_scalar;
        }
        return m_in.ok();
    }

    template <class Sink> bool items(Sink& sink, std::size_t& records) {
        if (!m_in.enter_list()) return false;
        while (m_in.next_element()) {
            if (m_in.next_is_list()) return false;
            if (!m_in.next_is_object()) {
                if (!m_in.read_scalar(m_scalar)) return false;
                continue;
            }
            bool is_record = false;
            if (!record(is_record)) return false;
            if (!is_record) continue;
            ++records;
            sink(m_members);
        }
        return m_in.ok();
    }

    // An element of the items: a key record, or an object of plain values only, which holds
    // no record.
    bool record(bool& is_record) {
        if (!m_in.enter_object()) return false;
        m_members.present = 0;
        bool nested = false;
        while (m_in.next_key(m_key)) {
            const auto field = key_field_at_run_time(m_key);
            if (!field) {
                // A record's inside is not searched for further records.
                nested = nested || m_in.next_is_object() || m_in.next_is_list();
                if (!m_in.skip_value()) return false;
                continue;
            }
            const std::uint64_t bit = std::uint64_t{1} << *field;
            if ((m_members.present & bit) != 0 || *field == key_field("group")) return false;
            if (m_in.next_is_object() || m_in.next_is_list()) return false;
            if (!m_in.read_scalar(m_members.values[*field])) return false;
            m_members.present |= bit;
        }
        if (!m_in.ok()) return false;
        const auto has = [this](std::size_t field) { return m_members(field) != nullptr; };
        is_record = has(key_field("id")) && (has(key_field("key")) || has(key_field("group_id")));
        // Any other object's members would be searched for records, which this reader does not do.
        return is_record || !nested;
    }
};

} // namespace

std::string_view ConsoleKeyPageKeys::id_of(std::size_t key) const {
    return std::string_view(m_names).substr(m_keys[key].id_at, m_keys[key].id_size);
}

bool ConsoleKeyPageKeys::id_listed(std::string_view id, std::size_t& slot) const {
    const std::size_t mask = m_id_slots.size() - 1;
    for (slot = std::hash<std::string_view>{}(id)&mask; m_id_slots[slot] != 0; slot = (slot + 1) & mask)
        if (id_of(m_id_slots[slot] - 1) == id) return true;
    return false;
}

void ConsoleKeyPageKeys::index_ids() {
    std::size_t size = 256;
    while (size < 2 * (m_keys.size() + 1)) size *= 2;
    m_id_slots.assign(size, 0);
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        std::size_t slot = 0;
        (void)id_listed(id_of(i), slot);
        m_id_slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

void ConsoleKeyPageKeys::add_key(QuvixAccountKey& key) {
    // A record without an id text gives no key, so every key here has its id text for the check.
    if (m_id_slots.size() < 2 * (m_keys.size() + 1)) index_ids();
    std::size_t slot = 0;
    if (id_listed(key.id, slot)) return;
    m_id_slots[slot] = static_cast<std::uint32_t>(m_keys.size() + 1);
    ListedKey& listed = m_keys.emplace_back();
    listed.start = m_text.size();
    append_account_key_head(m_text, key);
    listed.head_end = m_text.size();
    append_account_key_middle(m_text, key);
    listed.tail_end = m_text.size();
    listed.name_at = m_names.size();
    listed.name_size = key.name.size();
    m_names += key.name;
    listed.id_at = m_names.size();
    listed.id_size = key.id.size();
    m_names += key.id;
    listed.group_id = key.group_id;
    if (key.group) {
        listed.own_group = m_own_groups.size();
        m_own_groups.push_back(std::move(*key.group));
    }
    listed.enabled = enabled_status(key.status);
    listed.batch_image_capable = key.batch_image_capable;
}

ConsoleKeyPageKeys::Mark ConsoleKeyPageKeys::mark() const {
    return Mark{m_keys.size(), m_text.size(), m_names.size(), m_own_groups.size(), m_pages_read_directly};
}

void ConsoleKeyPageKeys::roll_back(const Mark& to) {
    m_keys.resize(to.keys);
    m_text.resize(to.text);
    m_names.resize(to.names);
    m_own_groups.resize(to.own_groups);
    m_pages_read_directly = to.pages_read_directly;
    // The ids first seen since go with their keys.
    index_ids();
}

std::expected<std::size_t, JsonError> ConsoleKeyPageKeys::read_page(std::string_view text, PageReading reading,
                                                                    bool& failed) {
    // Where the listing stood before the page: a page the page reader gives up on is taken
    // back to here and read again the generic way.
    const Mark before = mark();
    std::size_t records = 0;
    if (reading == PageReading::Direct) {
        const auto sink = [this](const PageKeyMembers& members) {
            if (read_console_key_fields(members, m_scratch)) add_key(m_scratch);
        };
        DirectKeyPageReader reader(text);
        if (reader.read(sink, records)) {
            ++m_pages_read_directly;
            failed = console_response_failed(200, reader.envelope());
            return records;
        }
        roll_back(before);
    }
    auto reply = parse_json(text);
    if (!reply) return std::unexpected(reply.error());
    failed = console_response_failed(200, *reply);
    std::vector<Json> found;
    take_console_key_records(*reply, found, 0);
    for (const auto& r : found)
        if (auto k = parse_console_key_fields(r)) add_key(*k);
    return found.size();
}

std::expected<std::size_t, JsonError> ConsoleKeyPageKeys::add_page_text(std::string_view text, PageReading reading) {
    bool failed = false;
    return read_page(text, reading, failed);
}

ConsoleReplyTextVerdict ConsoleKeyPageKeys::add_judged_page_text(std::string_view text, std::size_t& records) {
    const Mark before = mark();
    bool failed = false;
    const auto read = read_page(text, PageReading::Direct, failed);
    if (!read || failed) roll_back(before);
    records = read && !failed ? *read : 0;
    return {read.has_value(), read && failed};
}

std::string ConsoleKeyPageKeys::answer_text(const std::vector<QuvixGroup>& groups) && {
    // A key names a known group by its id (the first group of that id); that group stands in
    // for the record's own, as attach_group_to_account_key has it. Its text and its clients
    // are worked out once per group, not per key.
    std::unordered_map<std::int64_t, std::size_t> group_at;
    for (std::size_t i = groups.size(); i-- > 0;) group_at[groups[i].id] = i;
    struct GroupPieces {
        std::string group, apps;
        bool serves_a_client = false;
    };
    const auto pieces_of = [](const QuvixGroup& group) {
        GroupPieces p;
        p.group = to_json_compact(quvix_group_to_json(group));
        const auto apps = apps_for(group);
        append_string_list(p.apps, apps);
        p.serves_a_client = !apps.empty();
        return p;
    };
    static const GroupPieces kNoGroup{"null", "[]", false};
    std::vector<std::optional<GroupPieces>> known(groups.size()), own(m_own_groups.size());
    std::vector<const GroupPieces*> pieces(m_keys.size());
    // Room for the whole answer up front, so that its text is not copied again as it grows.
    std::size_t room = 2;
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        const ListedKey& k = m_keys[i];
        const auto at = k.group_id ? group_at.find(*k.group_id) : group_at.end();
        if (at != group_at.end()) {
            auto& p = known[at->second];
            if (!p) p = pieces_of(groups[at->second]);
            pieces[i] = &*p;
        } else if (k.own_group) {
            auto& p = own[*k.own_group];
            if (!p) p = pieces_of(m_own_groups[*k.own_group]);
            pieces[i] = &*p;
        } else {
            pieces[i] = &kNoGroup;
        }
        room += k.tail_end - k.start + pieces[i]->group.size() + pieces[i]->apps.size() + 64;
    }
    // Sorted by name as positions, stable: keys of the same name keep their listing order.
    std::vector<std::size_t> order(m_keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::string_view names = m_names;
    const auto name_of = [&](std::size_t i) { return names.substr(m_keys[i].name_at, m_keys[i].name_size); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return name_of(a) < name_of(b); });
    std::string out;
    out.reserve(room);
    out += '[';
    const std::string_view text = m_text;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const ListedKey& k = m_keys[order[n]];
        const GroupPieces& p = *pieces[order[n]];
        if (n) out += ',';
        out += text.substr(k.start, k.head_end - k.start);
        out += p.group;
        out += text.substr(k.head_end, k.tail_end - k.head_end);
        out += p.apps;
        append_account_key_end(out, p.serves_a_client && k.enabled, k.batch_image_capable);
    }
    out += ']';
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

Result<std::string> list_quvix_account_keys_text() {
    const auto session = TRY(load_required_quvix_session());
    // The pages as list_quvix_console_keys reads them, each read from its text into the answer.
    // The page reader judges each reply in the pass that reads it, so a page is walked once.
    ConsoleKeyPageKeys listing;
    for (int page = 1; page <= kKeyPagesAtMost; ++page) {
        std::size_t records = 0;
        const ConsoleReplyJudge read_page = [&](std::string_view text) {
            return listing.add_judged_page_text(text, records);
        };
        TRY_VOID(send_quvix_console_request_judged(session, fmt::format("/api/token/?p={}&size={}", page, kKeyPageSize),
                                                   read_page));
        if (records < static_cast<std::size_t>(kKeyPageSize)) break;
    }
    auto groups = fetch_quvix_groups_with_pricing(session);
    return std::move(listing).answer_text(groups ? *groups : std::vector<QuvixGroup>());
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
