#ifdef _WIN32
#include "platform/registry.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <vector>

namespace quvix::platform {

namespace {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

HKEY root_of(RegistryHive hive) { return hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

struct KeyGuard {
    HKEY key = nullptr;
    ~KeyGuard() {
        if (key) RegCloseKey(key);
    }
};

Result<HKEY> open_key(RegistryHive hive, std::string_view path, KeyGuard& guard) {
    LONG rc = RegOpenKeyExW(root_of(hive), widen(path).c_str(), 0, KEY_READ, &guard.key);
    if (rc != ERROR_SUCCESS)
        return app_error_io(std::string(path), IoError::from_error_code(std::error_code(rc, std::system_category())));
    return guard.key;
}

} // namespace

Result<std::optional<std::uint32_t>> registry_read_dword(RegistryHive hive, std::string_view key_path,
                                                         std::string_view value_name) {
    KeyGuard guard;
    HKEY key = TRY(open_key(hive, key_path, guard));
    DWORD type = 0, value = 0, size = sizeof(value);
    LONG rc = RegQueryValueExW(key, widen(value_name).c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::optional<std::uint32_t>{};
    return std::optional<std::uint32_t>(value);
}

Result<std::optional<std::string>> registry_read_string(RegistryHive hive, std::string_view key_path,
                                                        std::string_view value_name) {
    KeyGuard guard;
    HKEY key = TRY(open_key(hive, key_path, guard));
    std::wstring name = widen(value_name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::optional<std::string>{};
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &size) !=
        ERROR_SUCCESS)
        return std::optional<std::string>{};
    std::wstring_view text(buf.data());
    return std::optional<std::string>(narrow(text));
}

} // namespace quvix::platform
#endif
