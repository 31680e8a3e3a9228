// The readers of the console's key replies: ids, the key records a reply holds, a record's
// status, group and secret, and the rules of a key's own texts (normalised, masked, a valid id).
#include "services/quvix_console/keys.h"
#include "services/quvix_console/keys_internal.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::services::quvix_console {

using namespace keys_detail;

namespace {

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

bool looks_masked(std::string_view text) {
    return text.find("...") != std::string_view::npos || text.find("***") != std::string_view::npos ||
           text.find("\u2026") != std::string_view::npos;
}

} // namespace

namespace keys_detail {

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

std::string status_text_of(const Json* s) {
    if (!s) return "unknown";
    if (s->is_number()) {
        // Only the console's integer codes carry a meaning: 1.0 is no code of it.
        if (s->is_number_integer() && s->get<std::int64_t>() == 1) return "active";
        if (s->is_number_integer() && s->get<std::int64_t>() == 2) return "inactive";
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

std::optional<std::int64_t> group_id_of(const Json* snake, const Json* camel, const Json* group) {
    // Each spelling on its own: a group_id the console left unusable does not hide its groupId.
    for (const Json* direct : {snake, camel})
        if (direct)
            if (auto id = json_value_as_i64(*direct)) return id;
    if (group) {
        if (group->is_object()) {
            if (const Json* gid = key_member(*group, "id"); gid && gid->is_number_integer())
                return json_value_as_i64(*gid);
        } else if (group->is_string()) {
            return quvix_group_id_from_name(group->get_ref<const std::string&>());
        }
    }
    return std::nullopt;
}

bool enabled_status(std::string_view status) { return status == "enabled" || status == "active"; }

} // namespace keys_detail

std::optional<std::string> console_id_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_number_integer()) return std::nullopt;
    // An id is a signed 64-bit number: a larger one names no key.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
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

std::string console_key_status_text(const Json& record) { return status_text_of(key_member(record, "status")); }

bool is_console_key_enabled(const Json& record) { return enabled_status(console_key_status_text(record)); }

bool group_allows_batch_image_generation(const Json& record) { return batch_allowed_in(key_member(record, "group")); }

std::optional<std::int64_t> extract_console_key_group_id(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    return group_id_of(key_member(record, "group_id"), key_member(record, "groupId"), key_member(record, "group"));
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
    // The whole text, a sign ("+" too) and digits, as a signed decimal is written.
    if (value.is_string()) return decimal_i64(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::string> extract_console_key_value(const Json& value) {
    if (value.is_string()) {
        std::string_view t = core::text::trim_white_space(value.get_ref<const std::string&>());
        if (t.empty()) return std::nullopt;
        return normalize_console_api_key(t);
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

} // namespace quvix::services::quvix_console
