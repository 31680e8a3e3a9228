#include "platform/locale.h"

#include "platform/stand_in.h"
#include "platform/windows/win_text.h"

namespace quvix::platform {

std::vector<std::string> preferred_ui_languages() {
    if (auto forced = detail::preferred_ui_languages_override()) return *forced;
    ULONG count = 0;
    ULONG size = 0;
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
    std::wstring buffer(size, L'\0');
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};
    // A double-NUL-terminated list of NUL-terminated names.
    std::vector<std::string> out;
    for (const wchar_t* p = buffer.c_str(); *p; p += wcslen(p) + 1) out.push_back(win::from_wide_lossy(p));
    return out;
}

} // namespace quvix::platform
