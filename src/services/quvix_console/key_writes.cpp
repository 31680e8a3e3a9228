#include "services/quvix_console/key_writes.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/keys.h"

namespace quvix::services::quvix_console {

namespace {

constexpr const char* kCodexAutoGroup = "Codex Auto";
constexpr const char* kDefaultCodexAutoPreference = "economy_quality";

AppError key_write_failure(std::string text) { return AppError::message(std::move(text)); }

std::string join_commas(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& e : list) {
        if (!out.empty()) out += ',';
        out += e;
    }
    return out;
}

bool same_name_and_group(const Json& record, const std::string& name, std::int64_t group_id) {
    auto n = record.find("name");
    return n != record.end() && n->is_string() && n->get_ref<const std::string&>() == name &&
           extract_console_key_group_id(record) == group_id;
}

const QuvixGroup& group_of(const std::vector<QuvixGroup>& groups, std::int64_t id) {
    return *std::find_if(groups.begin(), groups.end(), [&](const QuvixGroup& g) { return g.id == id; });
}

std::optional<int> status_code(std::string_view text) {
    const std::string s = core::text::ascii_lower(core::text::trim_white_space(text));
    if (s == "active" || s == "enabled") return 1;
    if (s == "inactive" || s == "disabled") return 2;
    return std::nullopt;
}

} // namespace

Result<std::string> validate_console_key_name(std::string_view text) {
    const std::string_view t = core::text::trim_white_space(text);
    if (t.empty()) return std::unexpected(key_write_failure("访问凭证名称不能为空"));
    if (core::text::decode_utf8(t).size() > 120)
        return std::unexpected(key_write_failure("访问凭证名称不能超过 120 个字符"));
    return std::string(t);
}

Result<void> ensure_quvix_group_available(const std::vector<QuvixGroup>& groups, std::int64_t group_id) {
    if (std::none_of(groups.begin(), groups.end(), [&](const QuvixGroup& g) { return g.id == group_id; }))
        return std::unexpected(key_write_failure("所选分组已不可用，请刷新后重试"));
    return {};
}

Result<std::vector<std::string>> validate_console_ip_list(const std::vector<std::string>& list) {
    if (list.size() > 100) return std::unexpected(key_write_failure("IP 白名单最多填写 100 条"));
    std::vector<std::string> out;
    for (const auto& entry : list) {
        const std::string_view t = core::text::trim_white_space(entry);
        bool bad = t.empty() || t.size() > 128;
        for (char32_t c : core::text::decode_utf8(t)) bad |= c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (bad) return std::unexpected(key_write_failure("IP 白名单中包含无效地址"));
        out.emplace_back(t);
    }
    return out;
}

std::int64_t convert_console_quota(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

Json build_quvix_key_create_body(const std::string& name, const QuvixGroup& group) {
    const bool codex_auto = group.name == kCodexAutoGroup;
    Json b = Json::object();
    b["name"] = name;
    b["remain_quota"] = 0;
    b["expired_time"] = -1;
    b["unlimited_quota"] = true;
    b["model_limits_enabled"] = false;
    b["model_limits"] = "";
    b["allow_ips"] = "";
    b["group"] = group.name;
    b["auto_groups"] = Json::array();
    b["cross_group_retry"] = codex_auto;
    if (codex_auto) b["codex_auto_preference"] = kDefaultCodexAutoPreference;
    return b;
}

Result<Json> build_console_key_update_body(const Json& record, std::string_view id, const std::string& group_name,
                                           const std::optional<std::string>& name) {
    std::int64_t numeric_id = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), numeric_id);
    const bool plus = !id.empty() && id.front() == '+';
    if (plus) {
        const auto [e2, ec2] = std::from_chars(id.data() + 1, id.data() + id.size(), numeric_id);
        if (ec2 != std::errc() || e2 != id.data() + id.size() || id.size() < 2 || id[1] == '-')
            return std::unexpected(key_write_failure("访问凭证编号无效"));
    } else if (id.empty() || ec != std::errc() || end != id.data() + id.size()) {
        return std::unexpected(key_write_failure("访问凭证编号无效"));
    }
    const auto member_of = [&](const char* key) -> const Json* {
        auto it = record.find(key);
        return it == record.end() ? nullptr : &*it;
    };
    const auto boolean = [&](const char* key, bool fallback) {
        const Json* m = member_of(key);
        return m && m->is_boolean() ? m->get<bool>() : fallback;
    };
    const auto text = [&](const char* key, std::string fallback) {
        const Json* m = member_of(key);
        return m && m->is_string() ? m->get<std::string>() : fallback;
    };
    const auto integer = [&](const char* key, std::int64_t fallback) {
        const Json* m = member_of(key);
        auto v = m ? json_value_as_i64(*m) : std::nullopt;
        return v.value_or(fallback);
    };
    Json b = Json::object();
    b["id"] = numeric_id;
    b["name"] = name ? *name : text("name", "Quvix Key");
    b["remain_quota"] = integer("remain_quota", 0);
    b["expired_time"] = integer("expired_time", -1);
    b["unlimited_quota"] = boolean("unlimited_quota", true);
    b["model_limits_enabled"] = boolean("model_limits_enabled", false);
    b["model_limits"] = text("model_limits", "");
    b["allow_ips"] = text("allow_ips", "");
    b["group"] = group_name;
    const Json* auto_groups = member_of("auto_groups");
    b["auto_groups"] = auto_groups && auto_groups->is_array() ? *auto_groups : Json::array();
    b["cross_group_retry"] = boolean("cross_group_retry", false);
    if (const Json* pref = member_of("codex_auto_preference"))
        b["codex_auto_preference"] = *pref;
    else if (group_name == kCodexAutoGroup)
        b["codex_auto_preference"] = kDefaultCodexAutoPreference;
    return b;
}

Result<Json> fetch_quvix_console_key(const StoredQuvixSession& session, std::string_view id,
                                     const std::vector<QuvixGroup>& groups) {
    const Json reply = TRY(send_quvix_console_request(session, fmt::format("/api/token/{}", id)));
    auto key = find_console_key_entry_by_id(reply, id);
    if (!key) return std::unexpected(key_write_failure("Quvix 未返回该访问凭证详情，请刷新后重试"));
    return serialize_quvix_account_key(attach_group_to_account_key(std::move(*key), groups));
}

bool quvix_key_matches_group_settings(const Json& current, const Json& body) {
    // A member that is missing equals only a member that is missing.
    const auto member = [](const Json& o, const char* key) -> const Json* {
        if (!o.is_object()) return nullptr;
        auto it = o.find(key);
        return it == o.end() ? nullptr : &*it;
    };
    const auto same = [&](const char* key) {
        const Json *a = member(current, key), *b = member(body, key);
        return (!a && !b) || (a && b && *a == *b);
    };
    if (!body.is_object()) return !member(current, "group");
    if (!same("group")) return false;
    const Json* group = member(body, "group");
    if (!group || *group != kCodexAutoGroup) return true;
    return same("codex_auto_preference") && same("cross_group_retry");
}

Result<void> switch_console_key_group(const StoredQuvixSession& session, std::string_view id, const Json& body) {
    auto written = send_quvix_console_write(session, "PUT", "/api/token/", body);
    auto read = send_quvix_console_request(session, fmt::format("/api/token/{}", id));
    if (!read) {
        if (!written)
            return std::unexpected(key_write_failure(
                fmt::format("{}; 再次确认失败: {}", written.error().display(), read.error().display())));
        return std::unexpected(
            key_write_failure(fmt::format("Quvix Key 分组切换后无法确认结果: {}", read.error().display())));
    }
    const Json* record = console_response_items(*read, id);
    if (record && quvix_key_matches_group_settings(*record, body)) return {};
    if (!written) return std::unexpected(written.error());
    return std::unexpected(key_write_failure("Quvix Key 分组切换未通过验证"));
}

const core::codec::RecordCodec<QuvixAccountKeyCreateRequest>& quvix_account_key_create_request_codec() {
    static const auto codec = [] {
        using R = QuvixAccountKeyCreateRequest;
        core::codec::RecordCodec<R> c("QuvixAccountKeyCreateRequest");
        c.required("name", &R::name)
            .required("groupId", &R::group_id)
            .optional("customKey", &R::custom_key)
            .defaulted("ipWhitelist", &R::ip_whitelist)
            .defaulted("ipBlacklist", &R::ip_blacklist)
            .optional("quota", &R::quota)
            .optional("expiresInDays", &R::expires_in_days)
            .optional("rateLimit5h", &R::rate_limit_5h)
            .optional("rateLimit1d", &R::rate_limit_1d)
            .optional("rateLimit7d", &R::rate_limit_7d);
        return c;
    }();
    return codec;
}

const core::codec::RecordCodec<QuvixAccountKeyUpdateRequest>& quvix_account_key_update_request_codec() {
    static const auto codec = [] {
        using R = QuvixAccountKeyUpdateRequest;
        core::codec::RecordCodec<R> c("QuvixAccountKeyUpdateRequest");
        c.optional("name", &R::name)
            .optional("groupId", &R::group_id)
            .optional("status", &R::status)
            .optional("ipWhitelist", &R::ip_whitelist)
            .optional("ipBlacklist", &R::ip_blacklist)
            .optional("quota", &R::quota)
            .optional("expiresAt", &R::expires_at)
            .optional("rateLimit5h", &R::rate_limit_5h)
            .optional("rateLimit1d", &R::rate_limit_1d)
            .optional("rateLimit7d", &R::rate_limit_7d)
            .defaulted("resetQuota", &R::reset_quota)
            .defaulted("resetRateLimitUsage", &R::reset_rate_limit_usage);
        return c;
    }();
    return codec;
}

Result<Json> create_quvix_console_key(const QuvixAccountKeyCreateRequest& request) {
    const std::int64_t group_id = request.group_id;
    const auto session = TRY(load_required_quvix_session());
    const auto groups = TRY(fetch_quvix_groups_with_pricing(session));
    TRY_VOID(ensure_quvix_group_available(groups, group_id));
    const QuvixGroup& group = group_of(groups, group_id);
    const std::string name = TRY(validate_console_key_name(request.name));
    if (request.custom_key) return std::unexpected(key_write_failure("NewAPI 不支持自定义 Key，请留空后创建"));

    Json body = build_quvix_key_create_body(name, group);
    if (request.quota) {
        body["remain_quota"] = convert_console_quota(*request.quota);
        body["unlimited_quota"] = false;
    }
    // Checked here too, unlike the page's older contract: a list the console would refuse or
    // mis-read must be refused before anything is written.
    const auto allow = TRY(validate_console_ip_list(request.ip_whitelist));
    body["allow_ips"] = join_commas(allow);
    if (const auto days = request.expires_in_days) {
        if (*days < 1 || *days > 3650) return std::unexpected(key_write_failure("有效期必须在 1 到 3650 天之间"));
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(quvix_console_hooks().wall_now().time_since_epoch())
                .count();
        body["expired_time"] = now + *days * 86400;
    }

    // The snapshot tells the new key from older ones of the same name and group.
    auto before = list_quvix_console_keys(session);
    std::set<std::string> known;
    if (before)
        for (const auto& r : *before)
            if (auto id = console_id_text(r["id"])) known.insert(*id);

    auto written = create_quvix_console_key_confirmed(session, "/api/token/", body);
    std::optional<std::string> id;
    if (written) {
        id = extract_created_console_key_id(*written);
        if (!id)
            for (const auto& r : find_console_key_record(*written))
                if (same_name_and_group(r, name, group_id)) {
                    id = console_id_text(r["id"]);
                    break;
                }
    }
    if (!id) {
        const auto after = TRY(list_quvix_console_keys(session));
        if (before) {
            for (const auto& r : after) {
                auto rid = console_id_text(r["id"]);
                if (rid && !known.contains(*rid) && same_name_and_group(r, name, group_id)) {
                    id = rid;
                    break;
                }
            }
        } else {
            // Without the earlier listing any same-name key may be an older one: say so rather
            // than hand out a key that may not be the new one.
            const auto same = std::count_if(after.begin(), after.end(),
                                            [&](const Json& r) { return same_name_and_group(r, name, group_id); });
            if (same > 0)
                return std::unexpected(
                    key_write_failure(written ? kCreationUnconfirmedText
                                              : "Quvix 请求结果未确认，请先刷新 Key 列表，确认未创建后再重试"));
        }
    }
    if (id) return fetch_quvix_console_key(session, *id, groups);
    if (!written) return std::unexpected(written.error());
    return std::unexpected(key_write_failure(kCreationUnconfirmedText));
}

Result<Json> update_quvix_console_key(std::string_view key_id, const QuvixAccountKeyUpdateRequest& request) {
    const std::string id = TRY(validate_console_key_id(key_id));
    // Every part of the request is checked before the first write, the status word included,
    // so a refused request changes nothing on the console.
    std::optional<int> status;
    if (request.status && !(status = status_code(*request.status)))
        return std::unexpected(key_write_failure("访问凭证状态无效"));
    std::optional<std::string> name;
    if (request.name) name = TRY(validate_console_key_name(*request.name));
    std::optional<std::vector<std::string>> allow;
    if (request.ip_whitelist) allow = TRY(validate_console_ip_list(*request.ip_whitelist));
    const std::optional<std::int64_t> group_id = request.group_id;

    const auto session = TRY(load_required_quvix_session());
    const auto groups = TRY(fetch_quvix_groups_with_pricing(session));
    const Json reply = TRY(send_quvix_console_request(session, fmt::format("/api/token/{}", id)));
    const Json* record = console_response_items(reply, id);
    if (!record) return std::unexpected(key_write_failure("Quvix 未返回该访问凭证详情"));
    std::string group_name;
    if (group_id) {
        TRY_VOID(ensure_quvix_group_available(groups, *group_id));
        group_name = group_of(groups, *group_id).name;
    } else {
        group_name = console_key_group_name(*record).value_or("default");
    }
    Json body = TRY(build_console_key_update_body(*record, id, group_name, name));
    if (request.quota) {
        body["remain_quota"] = convert_console_quota(*request.quota);
        body["unlimited_quota"] = false;
    }
    if (allow) body["allow_ips"] = join_commas(*allow);
    if (request.expires_at)
        if (auto at = json_value_as_i64(Json(std::string(core::text::trim_white_space(*request.expires_at)))))
            body["expired_time"] = *at;

    auto written = send_quvix_console_write(session, "PUT", "/api/token/", body);
    if (!written) return std::unexpected(written.error());
    if (status) {
        Json status_body = Json::object();
        status_body["id"] = body["id"];
        status_body["status"] = *status;
        auto switched = send_quvix_console_write(session, "PUT", "/api/token/?status_only=true", status_body);
        if (!switched) return std::unexpected(switched.error());
    }
    return fetch_quvix_console_key(session, id, groups);
}

} // namespace quvix::services::quvix_console
