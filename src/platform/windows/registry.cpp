#include "platform/registry.h"

#include <algorithm>

#include "platform/windows/win_text.h"

namespace quvix::platform {
namespace {

HKEY root_of(RegistryHive hive) { return hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

REGSAM sam_of(RegistryAccess access) {
    switch (access) {
    case RegistryAccess::Read:
        return KEY_READ;
    case RegistryAccess::SetValue:
        return KEY_SET_VALUE;
    case RegistryAccess::AllAccess:
        return KEY_ALL_ACCESS;
    }
    return KEY_READ;
}

IoError status_error(LSTATUS status) { return win::os_error(static_cast<DWORD>(status)); }

// Registry strings are UTF-16; REG_MULTI_SZ holds NUL-separated strings ending in two NULs.
std::string decode_value(RegistryValueType type, const std::vector<BYTE>& raw) {
    if (!is_string_type(type)) return std::string(raw.begin(), raw.end());
    std::wstring_view wide(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
    // The trailing NULs end the text (a list ends in two); inside a list each NUL parts two
    // entries and is shown as a line break.
    while (!wide.empty() && wide.back() == L'\0') wide.remove_suffix(1);
    std::string out = win::from_wide_lossy(wide);
    if (type == RegistryValueType::MultiString) std::replace(out.begin(), out.end(), '\0', '\n');
    return out;
}

std::vector<BYTE> encode_value(const RegistryValue& value) {
    if (!is_string_type(value.type)) return std::vector<BYTE>(value.data.begin(), value.data.end());
    std::wstring wide = win::to_wide(value.data);
    if (value.type == RegistryValueType::MultiString) {
        for (auto& c : wide)
            if (c == L'\n') c = L'\0';
        wide.push_back(L'\0');
    }
    wide.push_back(L'\0');
    auto bytes = reinterpret_cast<const BYTE*>(wide.data());
    return std::vector<BYTE>(bytes, bytes + wide.size() * sizeof(wchar_t));
}

class WinRegistryKey final : public RegistryKey {
  public:
    explicit WinRegistryKey(HKEY key) : m_key(key) {}
    ~WinRegistryKey() override { ::RegCloseKey(m_key); }

    RegistryResult<RegistryValue> get_value(std::string_view name) override {
        auto wname = win::to_wide(name);
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS s = ::RegQueryValueExW(m_key, wname.c_str(), nullptr, &type, nullptr, &size);
        if (s != ERROR_SUCCESS) return std::unexpected(status_error(s));
        std::vector<BYTE> raw(size);
        s = ::RegQueryValueExW(m_key, wname.c_str(), nullptr, &type, raw.data(), &size);
        if (s != ERROR_SUCCESS) return std::unexpected(status_error(s));
        raw.resize(size);
        auto t = static_cast<RegistryValueType>(type);
        return RegistryValue{t, decode_value(t, raw)};
    }

    RegistryResult<void> set_value(std::string_view name, const RegistryValue& value) override {
        auto raw = encode_value(value);
        LSTATUS s = ::RegSetValueExW(m_key, win::to_wide(name).c_str(), 0, static_cast<DWORD>(value.type), raw.data(),
                                     static_cast<DWORD>(raw.size()));
        if (s != ERROR_SUCCESS) return std::unexpected(status_error(s));
        return {};
    }

    RegistryResult<void> delete_value(std::string_view name) override {
        LSTATUS s = ::RegDeleteValueW(m_key, win::to_wide(name).c_str());
        if (s != ERROR_SUCCESS) return std::unexpected(status_error(s));
        return {};
    }

    RegistryResult<std::vector<std::pair<std::string, RegistryValue>>> values() override {
        std::vector<std::pair<std::string, RegistryValue>> out;
        for (DWORD index = 0;; ++index) {
            wchar_t name[16384];
            DWORD name_len = 16384;
            DWORD type = 0;
            DWORD size = 0;
            LSTATUS s = ::RegEnumValueW(m_key, index, name, &name_len, nullptr, &type, nullptr, &size);
            if (s == ERROR_NO_MORE_ITEMS) break;
            if (s != ERROR_SUCCESS) continue; // an unreadable value contributes nothing
            std::vector<BYTE> raw(size);
            name_len = 16384;
            s = ::RegEnumValueW(m_key, index, name, &name_len, nullptr, &type, raw.data(), &size);
            if (s != ERROR_SUCCESS) continue;
            raw.resize(size);
            auto t = static_cast<RegistryValueType>(type);
            out.emplace_back(win::from_wide_lossy(std::wstring_view(name, name_len)),
                             RegistryValue{t, decode_value(t, raw)});
        }
        return out;
    }

  private:
    HKEY m_key;
};

class WinRegistry final : public Registry {
  public:
    RegistryResult<std::unique_ptr<RegistryKey>> open(RegistryHive hive, std::string_view path, RegistryAccess access,
                                                      bool create) override {
        HKEY key = nullptr;
        auto wpath = win::to_wide(path);
        LSTATUS s = create ? ::RegCreateKeyExW(root_of(hive), wpath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               sam_of(access), nullptr, &key, nullptr)
                           : ::RegOpenKeyExW(root_of(hive), wpath.c_str(), 0, sam_of(access), &key);
        if (s != ERROR_SUCCESS) return std::unexpected(status_error(s));
        return std::make_unique<WinRegistryKey>(key);
    }
};

} // namespace

namespace detail {
Registry& os_registry() {
    static WinRegistry registry;
    return registry;
}

bool os_registry_is_shared() { return true; }
} // namespace detail

} // namespace quvix::platform
