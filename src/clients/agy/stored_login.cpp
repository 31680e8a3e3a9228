#include "clients/agy/stored_login.h"

#include "core/text/base64.h"
#include "core/text/unicode.h"

namespace quvix::clients::agy {

namespace {

constexpr std::string_view kStoredLoginPrefix = "go-keyring-base64:";

} // namespace

Result<Json> decode_agy_stored_login(std::string_view stored) {
    const auto trimmed = core::text::trim_white_space(stored);
    std::string json_text;
    if (trimmed.starts_with(kStoredLoginPrefix)) {
        auto bytes = core::text::decode_canonical_base64(trimmed.substr(kStoredLoginPrefix.size()));
        if (!bytes) return AppError::config("Antigravity 登录数据不是有效的 base64");
        if (!core::text::is_valid_utf8(*bytes)) return AppError::config("Antigravity 登录数据不是 UTF-8");
        json_text = std::move(*bytes);
    } else {
        json_text = std::string(trimmed);
    }
    auto parsed = parse_json(json_text);
    if (!parsed) return AppError::config("Antigravity 登录数据不是 JSON");
    if (!parsed->is_object()) return AppError::config("Antigravity 登录数据不是 JSON 对象");
    return std::move(*parsed);
}

Result<std::string> encode_agy_stored_login(const Json& record) {
    return std::string(kStoredLoginPrefix) + core::text::encode_base64(to_json_compact(record));
}

} // namespace quvix::clients::agy
