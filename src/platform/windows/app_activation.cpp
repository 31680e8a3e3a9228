#include "platform/app_activation.h"

#include <fmt/format.h>

#include "platform/windows/win_text.h"

#include <objbase.h>
#include <shobjidl.h>

namespace quvix::platform {
namespace {

std::string activation_com_error(HRESULT hr) {
    return fmt::format("0x{:08X}: {}", static_cast<std::uint32_t>(hr), win::os_error(static_cast<DWORD>(hr)).message);
}

std::unexpected<AppActivationFailure> activation_failure(AppActivationFailure::Step step, HRESULT hr) {
    return std::unexpected(AppActivationFailure{step, activation_com_error(hr)});
}

} // namespace

std::expected<std::uint32_t, AppActivationFailure> activate_packaged_app(const std::string& aumid,
                                                                         const std::string& arguments) {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A thread already in a multi-threaded apartment can still create the local server.
    if (FAILED(init) && init != RPC_E_CHANGED_MODE)
        return activation_failure(AppActivationFailure::Step::InitializeCom, init);
    struct ComScope {
        bool initialized;
        ~ComScope() {
            if (initialized) ::CoUninitialize();
        }
    } com{SUCCEEDED(init)};

    IApplicationActivationManager* manager = nullptr;
    HRESULT hr = ::CoCreateInstance(CLSID_ApplicationActivationManager, nullptr, CLSCTX_LOCAL_SERVER,
                                    IID_IApplicationActivationManager, reinterpret_cast<void**>(&manager));
    if (FAILED(hr) || !manager) return activation_failure(AppActivationFailure::Step::CreateManager, hr);
    DWORD pid = 0;
    const std::wstring wide_aumid = win::to_wide(aumid);
    const std::wstring wide_arguments = win::to_wide(arguments);
    hr = manager->ActivateApplication(wide_aumid.c_str(), wide_arguments.c_str(), AO_NONE, &pid);
    manager->Release();
    if (FAILED(hr)) return activation_failure(AppActivationFailure::Step::Activate, hr);
    return static_cast<std::uint32_t>(pid);
}

} // namespace quvix::platform
