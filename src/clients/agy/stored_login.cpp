#include "clients/agy/stored_login.h"

#include <array>

#include "core/text/unicode.h"

namespace quvix::clients::agy {

namespace {

constexpr std::string_view kStoredLoginPrefix = "go-keyring-base64:";
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_digit_value(char c) {
    const auto at = kBase64Alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

} // namespace

std::string agy_base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    const auto rest = bytes.size() - i;
    if (rest == 1) {
        const auto n = static_cast<unsigned char>(bytes[i]) << 16;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> agy_base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> v{};
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt; // a digit after padding
            v[k] = base64_digit_value(c);
            if (v[k] < 0) return std::nullopt;
        }
        const auto n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Canonical form only: the bits that padding hides must be zero.
        if ((pad == 1 && (v[2] & 3) != 0) || (pad == 2 && (v[1] & 15) != 0)) return std::nullopt;
        out += static_cast<char>((n >> 16) & 255);
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

Result<Json> decode_agy_stored_login(std::string_view stored) {
    const auto trimmed = core::text::trim_white_space(stored);
    std::string json_text;
    if (trimmed.starts_with(kStoredLoginPrefix)) {
        auto bytes = agy_base64_decode(trimmed.substr(kStoredLoginPrefix.size()));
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
    return std::string(kStoredLoginPrefix) + agy_base64_encode(to_json_compact(record));
}

} // namespace quvix::clients::agy
