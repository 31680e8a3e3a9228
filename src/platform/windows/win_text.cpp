#include "platform/windows/win_text.h"

namespace quvix::platform::win {

std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

namespace {
std::optional<std::string> from_wide(std::wstring_view text, DWORD flags) {
    if (text.empty()) return std::string();
    int n =
        ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}
} // namespace

std::optional<std::string> from_wide_strict(std::wstring_view text) { return from_wide(text, WC_ERR_INVALID_CHARS); }

// Without WC_ERR_INVALID_CHARS the conversion substitutes U+FFFD for unpaired surrogates.
std::string from_wide_lossy(std::wstring_view text) { return from_wide(text, 0).value_or(std::string()); }

IoError os_error(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD len =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (len > 0 && buffer) {
        message = from_wide_lossy(std::wstring_view(buffer, len));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
    }
    if (buffer) ::LocalFree(buffer);
    if (message.empty()) message = "Unknown error";
    return IoError{static_cast<int>(code), std::move(message)};
}

} // namespace quvix::platform::win
