#include "services/deeplink/link_values.h"

#include <array>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "clients/registry.h"
#include "clients/shared/link_provider.h"
#include "core/text/unicode.h"

namespace quvix::services::deeplink {
namespace {

enum class Base64Alphabet { Standard, UrlSafe };
enum class Base64Padding { Required, Forbidden };

int base64_symbol_value(char c, Base64Alphabet alphabet) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (alphabet == Base64Alphabet::Standard) {
        if (c == '+') return 62;
        if (c == '/') return 63;
    } else {
        if (c == '-') return 62;
        if (c == '_') return 63;
    }
    return -1;
}

// One strict decoder: every symbol of the alphabet, padding as `padding` says (canonical when
// required), and no stray bits in the last symbol. The error is the failure's description.
std::expected<std::string, std::string> decode_base64_strict(std::string_view text, Base64Alphabet alphabet,
                                                             Base64Padding padding) {
    std::size_t pads = 0;
    while (pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    const std::string_view body = text.substr(0, text.size() - pads);
    for (std::size_t i = 0; i < body.size(); ++i)
        if (base64_symbol_value(body[i], alphabet) < 0)
            return std::unexpected(fmt::format("Invalid symbol {}, offset {}.",
                                               static_cast<unsigned>(static_cast<unsigned char>(body[i])), i));
    if (body.size() % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", body.size()));
    const std::size_t canonical_pads = (4 - body.size() % 4) % 4;
    if (padding == Base64Padding::Required ? pads != canonical_pads : pads != 0)
        return std::unexpected(std::string("Invalid padding"));
    std::string out;
    out.reserve(body.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        buffer = (buffer << 6) | static_cast<std::uint32_t>(base64_symbol_value(body[i], alphabet));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
        const std::size_t last = body.size() - 1;
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                           static_cast<unsigned>(static_cast<unsigned char>(body[last])), last));
    }
    return out;
}

} // namespace

std::int64_t link_now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string compact_link_name(std::string_view name) {
    std::string kept;
    for (char32_t c : core::text::decode_utf8(name))
        if (c == '-' || c == '_' || core::text::is_alphabetic_or_numeric(c)) core::text::encode_utf8(c, kept);
    return core::text::to_lower(kept);
}

Result<std::string> decode_deeplink_base64(std::string_view parameter, std::string_view text) {
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    std::vector<std::string> candidates;
    auto add = [&](std::string candidate) {
        for (const auto& c : candidates)
            if (c == candidate) return;
        candidates.push_back(std::move(candidate));
    };
    if (!text.empty()) {
        if (text.find(' ') != std::string_view::npos) {
            std::string plus(text);
            for (char& c : plus)
                if (c == ' ') c = '+';
            add(std::move(plus));
        }
        add(std::string(text));
        const std::size_t first = candidates.size();
        for (std::size_t i = 0; i < first; ++i) {
            if (candidates[i].size() % 4 == 0) continue;
            std::string padded = candidates[i];
            while (padded.size() % 4 != 0) padded.push_back('=');
            add(std::move(padded));
        }
    }
    std::string detail = "未知错误";
    constexpr std::array<std::pair<Base64Alphabet, Base64Padding>, 4> kDecoders{{
        {Base64Alphabet::Standard, Base64Padding::Required},
        {Base64Alphabet::Standard, Base64Padding::Forbidden},
        {Base64Alphabet::UrlSafe, Base64Padding::Required},
        {Base64Alphabet::UrlSafe, Base64Padding::Forbidden},
    }};
    for (const auto& candidate : candidates) {
        for (const auto& [alphabet, padding] : kDecoders) {
            auto decoded = decode_base64_strict(candidate, alphabet, padding);
            if (decoded) return std::move(*decoded);
            detail = std::move(decoded.error());
        }
    }
    return AppError::invalid_input(fmt::format("{} 参数 Base64 解码失败：{}。请确认链接参数已用 Base64 编码并经过 URL "
                                               "转义（尤其是将 '+' 编码为 %2B，或使用 URL-safe Base64）。",
                                               parameter, detail));
}

std::optional<std::string> derive_homepage_from_api_host(std::string_view endpoint) {
    return clients::shared::derive_homepage_from_api_host(endpoint);
}

Result<void> reject_expanding_link_values(AppType app, const DeepLinkImportRequest& request) {
    const clients::LinkImport* rules = clients::client_module(app).link_import();
    if (!rules) return {};
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {{"name", &request.name},
                                                                                {"endpoint", &request.endpoint},
                                                                                {"apiKey", &request.apiKey},
                                                                                {"model", &request.model}};
    for (const auto& [field, value] : fields) {
        if (!*value || !rules->expands_link_value(field, **value)) continue;
        return AppError::invalid_input(
            fmt::format("The link's '{}' uses syntax that {} would expand into a command, an environment variable or a "
                        "local file; it cannot be imported from a link. Add the provider manually instead.",
                        field, app_type_as_str(app)));
    }
    return {};
}

} // namespace quvix::services::deeplink
