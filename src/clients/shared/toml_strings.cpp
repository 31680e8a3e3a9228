#include "clients/shared/toml_strings.h"

namespace quvix::clients::shared {

std::string trim_unicode(std::string_view s) {
    auto space_at_start = [](std::string_view v) -> std::size_t {
        if (v.empty()) return 0;
        unsigned char c = v[0];
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        if (v.starts_with("\xC2\xA0") || v.starts_with("\xC2\x85")) return 2;
        if (v.starts_with("\xE3\x80\x80") || v.starts_with("\xE2\x80\xA8") || v.starts_with("\xE2\x80\xA9") ||
            v.starts_with("\xE2\x80\xAF") || v.starts_with("\xE2\x81\x9F") || v.starts_with("\xE1\x9A\x80"))
            return 3;
        if (v.size() >= 3 && v.starts_with("\xE2\x80") && static_cast<unsigned char>(v[2]) <= 0x8A) return 3;
        return 0;
    };
    auto space_at_end = [&](std::string_view v) -> std::size_t {
        for (std::size_t n : {1u, 2u, 3u})
            if (v.size() >= n && space_at_start(v.substr(v.size() - n)) == n) return n;
        return 0;
    };
    while (std::size_t n = space_at_start(s)) s.remove_prefix(n);
    while (std::size_t n = space_at_end(s)) s.remove_suffix(n);
    return std::string(s);
}

std::optional<std::string> toml_nonempty_string(const format::toml::Item* item) {
    if (!item || !item->is_value()) return std::nullopt;
    auto s = item->value->as_string();
    if (!s) return std::nullopt;
    std::string trimmed = trim_unicode(*s);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

} // namespace quvix::clients::shared
