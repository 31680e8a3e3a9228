// Windows sealing: the system's per-user data protection. Only this user on this machine can
// open what it sealed; the entropy constant keeps other programs of the same user from
// opening our values by the same call without knowing it.
#include "platform/secret_protection.h"

// <wincrypt.h> uses the base types of <windows.h> without including it.
#include "platform/windows/win_text.h"

#include <wincrypt.h>

namespace quvix::platform {
namespace {

constexpr char kEntropy[] = "QuvixHub protected secret v1";

DATA_BLOB blob_of(std::string_view bytes) {
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

std::string take_blob(DATA_BLOB& out) {
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return bytes;
}

} // namespace

namespace detail {

Result<std::string> os_seal_secret(std::string_view plain) {
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB entropy = blob_of(std::string_view(kEntropy, sizeof(kEntropy) - 1));
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, L"QuvixHub", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return AppError::io_context("无法保护该值", win::last_os_error());
    return take_blob(out);
}

Result<std::string> os_open_secret(std::string_view sealed) {
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB entropy = blob_of(std::string_view(kEntropy, sizeof(kEntropy) - 1));
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return AppError::io_context("受保护的值无法解密（已被改动，或由另一台设备或另一个用户保护）",
                                    win::last_os_error());
    return take_blob(out);
}

} // namespace detail

} // namespace quvix::platform
