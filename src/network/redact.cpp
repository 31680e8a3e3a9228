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
