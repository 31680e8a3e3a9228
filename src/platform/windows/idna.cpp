#include "platform/idna.h"

#include <windows.h>

#include <string>

namespace quvix::platform {

namespace {

std::wstring idna_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

} // namespace

std::optional<std::string> idna_domain_to_ascii(std::string_view utf8_domain) {
    // Bytes that are no UTF-8 are no name at all (the standard reads them as U+FFFD, which
    // IDNA disallows).
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_domain.data(), static_cast<int>(utf8_domain.size()),
                            nullptr, 0) <= 0 &&
        !utf8_domain.empty())
        return std::nullopt;
    const std::wstring wide = idna_wide(utf8_domain);
    if (wide.empty()) return std::nullopt;
    // No STD3 rules and no unassigned code points: the URL Standard's choices.
    const int n = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring ascii(static_cast<std::size_t>(n), L'\0');
    if (IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), ascii.data(), n) <= 0) return std::nullopt;
    std::string out;
    out.reserve(ascii.size());
    for (wchar_t c : ascii) {
        if (c > 0x7F) return std::nullopt;
        out.push_back(static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c));
    }
    return out;
}

} // namespace quvix::platform
