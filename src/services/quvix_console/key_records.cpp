// A key record and its codec: the key read from a console record (from a parsed reply here, and
// by the same reading from a listing page's text), its group attached, and the key as the page
// reads it.
#include "services/quvix_console/keys.h"
#include "services/quvix_console/keys_internal.h"

#include <algorithm>
#include <cmath>

#include "core/text/unicode.h"
#include "services/quvix_console/group_clients.h"

namespace quvix::services::quvix_console {

using namespace keys_detail;

namespace {

Json optional_number(const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(); }
Json optional_string(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

// The trimmed text of the first member that is a string not blank when trimmed, as a view into
// that member; none when no member is.
std::optional<std::string_view> first_string_view_among(std::initializer_list<const Json*> members) {
    for (const Json* m : members)
        if (m && m->is_string()) {
            std::string_view t = core::text::trim_white_space(m->get_ref<const std::string&>());
            if (!t.empty()) return t;
        }
    return std::nullopt;
}

const Json* first_present(std::initializer_list<const Json*> members) {
    for (const Json* m : members)
        if (m) return m;
    return nullptr;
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

} // namespace

namespace keys_detail {

std::vector<std::string> apps_for(const std::optional<QuvixGroup>& group) {
    if (!group) return {};
    auto apps = list_quvix_group_clients(*group);
    return apps ? *apps : std::vector<std::string>();
}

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
    k.group_id = group_id_of(m(key_field("group_id")), m(key_field("groupId")), group);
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

// The listing page reader reads each record of the console's usual page into these.
template bool read_console_key_fields<PageKeyMembers>(const PageKeyMembers& member, QuvixAccountKey& k);

std::optional<QuvixAccountKey> parse_console_key_fields(const Json& record) {
    QuvixAccountKey k;
    // Looked up, not indexed: a const record without the member must not be indexed.
    if (!read_console_key_fields([&record](std::size_t field) { return key_member(record, kKeyFieldNames[field]); }, k))
        return std::nullopt;
    return k;
}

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

} // namespace keys_detail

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

Json serialize_quvix_account_key(const QuvixAccountKey& k) {
    return account_key_json(k, k.group ? quvix_group_to_json(*k.group) : Json());
}

} // namespace quvix::services::quvix_console
