#include "services/desktop_app_manager/win_engine/engine_error.h"

#include <optional>

namespace quvix::services::desktop_app_manager::win_engine {

std::string fmt_win_engine_error(const WinEngineError& error) {
    std::string_view prefix;
    switch (error.kind) {
    case WinEngineErrorKind::Manifest:
        prefix = "failed to parse manifest: ";
        break;
    case WinEngineErrorKind::Checksums:
        prefix = "failed to parse checksums: ";
        break;
    case WinEngineErrorKind::MsixManifest:
        prefix = "failed to parse MSIX manifest: ";
        break;
    case WinEngineErrorKind::Authenticode:
        prefix = "Authenticode verification error: ";
        break;
    case WinEngineErrorKind::Capability:
        prefix = "capability probe error: ";
        break;
    case WinEngineErrorKind::Install:
        prefix = "install error: ";
        break;
    case WinEngineErrorKind::Io:
        prefix = "io error: ";
        break;
    }
    return std::string(prefix) + error.text;
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

namespace {

// The code point starting at `i` and its length; none for bytes that are not UTF-8.
struct DecodedCodePoint {
    char32_t cp;
    std::size_t length;
};
std::optional<DecodedCodePoint> decode_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return DecodedCodePoint{b, 1};
    std::size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return std::nullopt;
    char32_t cp = b & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    return DecodedCodePoint{cp, n};
}

// The length of the White_Space character ending at `end` (exclusive), 0 when none.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
        const auto d = decode_at(s, end - n);
        if (d && d->length == n) return is_unicode_white_space(d->cp) ? n : 0;
    }
    return 0;
}

} // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto d = decode_at(text, start);
        if (!d || !is_unicode_white_space(d->cp)) break;
        start += d->length;
    }
    std::size_t end = text.size();
    while (end > start) {
        const std::size_t n = white_space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0, field_start = std::string_view::npos;
    while (i < text.size()) {
        const auto d = decode_at(text, i);
        const std::size_t length = d ? d->length : 1;
        if (d && is_unicode_white_space(d->cp)) {
            if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start, i - field_start));
            field_start = std::string_view::npos;
        } else if (field_start == std::string_view::npos) {
            field_start = i;
        }
        i += length;
    }
    if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
    return fields;
}

} // namespace quvix::services::desktop_app_manager::win_engine
