#include "platform/clipboard.h"

#include <cstring>

#include "platform/windows/win_text.h"

namespace quvix::platform {
namespace {

AppError clipboard_error(const char* step) {
    return AppError::message(std::string(step) + ": " + win::last_os_error().message);
}

} // namespace

Result<void> write_clipboard_text(std::string_view text) {
    const std::wstring wide = win::to_wide(text);
    // Another program may hold the clipboard open for a moment: a few tries, briefly apart.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
        opened = ::OpenClipboard(nullptr) != FALSE;
        if (!opened) ::Sleep(20);
    }
    if (!opened) return std::unexpected(clipboard_error("OpenClipboard"));
    struct Closer {
        ~Closer() { ::CloseClipboard(); }
    } closer;
    if (!::EmptyClipboard()) return std::unexpected(clipboard_error("EmptyClipboard"));
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory) return std::unexpected(clipboard_error("GlobalAlloc"));
    void* target = ::GlobalLock(memory);
    if (!target) {
        ::GlobalFree(memory);
        return std::unexpected(clipboard_error("GlobalLock"));
    }
    std::memcpy(target, wide.c_str(), bytes);
    ::GlobalUnlock(memory);
    // On success the clipboard owns the memory.
    if (!::SetClipboardData(CF_UNICODETEXT, memory)) {
        ::GlobalFree(memory);
        return std::unexpected(clipboard_error("SetClipboardData"));
    }
    return {};
}

} // namespace quvix::platform
