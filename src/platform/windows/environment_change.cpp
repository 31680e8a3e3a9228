#include "platform/environment_change.h"

#include <windows.h>

namespace quvix::platform {

void broadcast_environment_change() {
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                          SMTO_ABORTIFHUNG, 5000, &answer);
}

} // namespace quvix::platform
