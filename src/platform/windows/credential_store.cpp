// Windows credentials: generic credentials of the current user, one per service and
// account, target name "<service>/<account>".
#include "platform/credential_store.h"

// <wincred.h> uses the base types of <windows.h> without including it.
#include "platform/windows/win_text.h"

#include <wincred.h>

namespace quvix::platform {
namespace {

std::wstring target_name(std::string_view service, std::string_view account) {
    return win::to_wide(std::string(service) + "/" + std::string(account));
}

AppError cred_error(std::string_view what) { return AppError::io_context(std::string(what), win::last_os_error()); }

class WindowsCredentialStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
        PCREDENTIALW cred = nullptr;
        auto target = target_name(service, account);
        if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            if (::GetLastError() == ERROR_NOT_FOUND) return std::optional<std::string>{};
            return cred_error("读取系统凭据失败");
        }
        std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
        ::SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
        ::CredFree(cred);
        return std::optional<std::string>(std::move(secret));
    }

    Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override {
        auto target = target_name(service, account);
        auto user = win::to_wide(account);
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.UserName = user.data();
        cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!::CredWriteW(&cred, 0)) return cred_error("写入系统凭据失败");
        return ok();
    }

    Result<void> open(std::string_view service, std::string_view account) override {
        // The Credential Manager refuses an empty pair and a target name above its limit.
        if (service.empty() || account.empty()) return AppError::message("凭据的服务名和账户名不能为空");
        if (target_name(service, account).size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH)
            return AppError::message("凭据的目标名称过长");
        return ok();
    }

    Result<void> remove(std::string_view service, std::string_view account) override {
        auto target = target_name(service, account);
        if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && ::GetLastError() != ERROR_NOT_FOUND)
            return cred_error("删除系统凭据失败");
        return ok();
    }
};

} // namespace

namespace detail {
CredentialStore& os_credential_store() {
    static WindowsCredentialStore store;
    return store;
}
} // namespace detail

} // namespace quvix::platform
