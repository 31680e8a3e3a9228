#include "platform/environment_change.h"

#include <windows.h>

namespace quvix::platform {

bool broadcast_environment_change() {
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                                 SMTO_ABORTIFHUNG, 5000, &answer) != 0;
}

} // namespace quvix::platform
