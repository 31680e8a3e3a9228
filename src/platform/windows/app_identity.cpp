#include "platform/app_identity.h"

#include <fmt/format.h>

// libstdc++ for MinGW already defines NOMINMAX (as 1); a second, different definition warns.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After windows.h, which it needs.
#include <shobjidl.h>

#include "platform/windows/win_text.h"

namespace quvix::platform {

Result<void> set_app_user_model_id(std::string_view id) {
    const std::wstring wide = win::to_wide(id);
    const HRESULT hr = ::SetCurrentProcessExplicitAppUserModelID(wide.c_str());
    if (FAILED(hr)) return AppError::message(fmt::format("{:08X}", static_cast<std::uint32_t>(hr)));
    return {};
}

} // namespace quvix::platform
