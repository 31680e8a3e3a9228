#pragma once
// UTF-8 <-> UTF-16 conversion and OS error text, shared by the Windows implementations.
// Private to platform/windows.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace quvix::platform::win {

std::wstring to_wide(std::string_view text);
// None when `text` holds unpaired surrogates.
std::optional<std::string> from_wide_strict(std::wstring_view text);
// Unpaired surrogates become U+FFFD.
std::string from_wide_lossy(std::wstring_view text);

// Console bytes read in a code page: none for code page 0, for input of 2^31 bytes or more, or
// when the system converts nothing. Unpaired surrogates become U+FFFD.
std::optional<std::string> decode_with_code_page(const std::string& bytes, UINT code_page);

// The system's message for an error code, as IoError (code + text).
IoError os_error(DWORD code);
inline IoError last_os_error() { return os_error(::GetLastError()); }

// Closes a handle when it goes out of scope.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : m_h(h) {}
    Handle(Handle&& o) noexcept : m_h(std::exchange(o.m_h, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.m_h, nullptr));
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return m_h; }
    // Gives the handle up to a new owner (a C runtime descriptor, say): this no longer closes it.
    HANDLE release() { return std::exchange(m_h, nullptr); }
    explicit operator bool() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (*this) ::CloseHandle(m_h);
        m_h = h;
    }

  private:
    HANDLE m_h = nullptr;
};

} // namespace quvix::platform::win
