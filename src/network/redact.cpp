#include "network/redact.h"

namespace quvix {

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets, std::size_t min_chars) {
    std::string out(text);
    for (const auto& secret : secrets) {
        if (secret.empty() || utf8_length(secret) < min_chars) continue;
        std::string next;
        std::size_t pos = 0;
        for (std::size_t hit; (hit = out.find(secret, pos)) != std::string::npos; pos = hit + secret.size()) {
            next.append(out, pos, hit - pos);
            next += "[REDACTED]";
        }
        next.append(out, pos, std::string::npos);
        out = std::move(next);
    }
    return out;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
        if (ok && len > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
            unsigned cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            static const unsigned min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < min_cp[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(s, i, len);
        i += len;
    }
    return out;
}

std::string utf8_prefix(std::string_view text, std::size_t max_chars, bool* cut) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) {
            if (cut) *cut = true;
            return std::string(text.substr(0, i));
        }
        ++chars;
    }
    if (cut) *cut = false;
    return std::string(text);
}

} // namespace quvix
