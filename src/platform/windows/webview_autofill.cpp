#include "platform/webview_autofill.h"

#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

#include "platform/windows/win_text.h"

#include <objbase.h>
#include <unknwn.h>

namespace quvix::platform {
namespace {

// ICoreWebView2Settings4, the first settings version with the general autofill switch.
constexpr GUID kIidCoreWebView2Settings4 = {
    0xCB56846C, 0x4168, 0x4D53, {0xB0, 0x4F, 0x03, 0xB6, 0xD6, 0x79, 0x6F, 0xF2}};
// Its method table: IUnknown's three, the eighteen of the first settings version, two each of
// versions 2 and 3, then the password autosave pair and get_IsGeneralAutofillEnabled.
constexpr std::size_t kPutIsGeneralAutofillEnabledSlot = 28;
using PutBoolFn = HRESULT(STDMETHODCALLTYPE*)(void* self, BOOL value);

AppError autofill_com_error(HRESULT hr) {
    return AppError::message(
        fmt::format("0x{:08X}: {}", static_cast<std::uint32_t>(hr), win::os_error(static_cast<DWORD>(hr)).message));
}

} // namespace

bool webview_has_general_autofill() { return true; }

Result<void> disable_webview_general_autofill(void* webview_settings) {
    if (!webview_settings) return std::unexpected(autofill_com_error(E_POINTER));
    auto* settings = static_cast<IUnknown*>(webview_settings);
    void* settings4 = nullptr;
    const HRESULT queried = settings->QueryInterface(kIidCoreWebView2Settings4, &settings4);
    if (FAILED(queried)) return std::unexpected(autofill_com_error(queried));
    if (!settings4) return std::unexpected(autofill_com_error(E_POINTER));
    void** table = *static_cast<void***>(settings4);
    const auto put = reinterpret_cast<PutBoolFn>(table[kPutIsGeneralAutofillEnabledSlot]);
    const HRESULT set = put(settings4, FALSE);
    static_cast<IUnknown*>(settings4)->Release();
    if (FAILED(set)) return std::unexpected(autofill_com_error(set));
    return {};
}

} // namespace quvix::platform
