#include "codex_history/toml_util.h"

#include "text/unicode.h"

namespace quvix::codex_history {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::optional<live::toml::Document> parse_codex_toml(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    return live::toml::Document::parse(text, nullptr);
}

std::optional<std::string> toml_item_string(const live::toml::Item* item) {
    if (!item || !item->is_value() || !item->value->is_string()) return std::nullopt;
    return item->value->as_string();
}

std::string trimmed(std::string_view text) { return std::string(text::trim_white_space(text)); }

} // namespace quvix::codex_history
