#include "platform/known_folders.h"

#include "platform/stand_in.h"
#include "platform/windows/win_text.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <string_view>
#include <vector>

namespace quvix::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && raw) out = std::filesystem::path(raw);
    // The buffer must be released whether or not the call succeeded.
    ::CoTaskMemFree(raw);
    return out;
}

std::optional<std::wstring> raw_env(std::string_view name) {
    if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
    auto wide_name = win::to_wide(name);
    // An empty value also answers 0; only the error code tells it from a missing one.
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::wstring>(L"");
    std::wstring value(size, L'\0');
    DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(written);
    return value;
}

} // namespace

std::optional<std::filesystem::path> profile_dir() {
    if (auto forced = detail::profile_dir_override()) return *forced;
    return known_folder(FOLDERID_Profile);
}

Result<std::filesystem::path> executable_path() {
    if (auto forced = detail::executable_path_override()) return *forced;
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return AppError::io_context("failed to locate the running executable", win::last_os_error());
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2); // truncated: try a larger buffer
    }
}

std::optional<std::filesystem::path> user_config_dir() {
    if (auto forced = detail::user_config_dir_override()) return *forced;
    return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> local_app_data_known_folder() {
    if (auto forced = detail::local_app_data_known_folder_override()) return *forced;
    return known_folder(FOLDERID_LocalAppData);
}

std::vector<std::filesystem::path> split_search_path(const std::filesystem::path& value) {
    std::vector<std::filesystem::path> out;
    const std::wstring& text = value.native();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L';', start);
        if (end == std::wstring::npos) end = text.size();
        // Windows keeps quotes around entries that hold the separator; they are not part of
        // the folder's name.
        std::wstring entry = text.substr(start, end - start);
        std::erase(entry, L'"');
        if (!entry.empty()) out.emplace_back(entry);
        start = end + 1;
    }
    return out;
}

std::optional<std::string> env_var_strict(std::string_view name) {
    auto value = raw_env(name);
    if (!value) return std::nullopt;
    return win::from_wide_strict(*value);
}

std::optional<std::string> env_var_lossy(std::string_view name) {
    auto value = raw_env(name);
    if (!value) return std::nullopt;
    return win::from_wide_lossy(*value);
}

std::optional<std::filesystem::path> env_var_os(std::string_view name) {
    auto value = raw_env(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(*value);
}

std::string_view local_app_data_variable() { return "LOCALAPPDATA"; }

std::filesystem::path local_app_data_in_home(const std::filesystem::path& home) { return home / "AppData" / "Local"; }

std::vector<std::string> env_var_names() {
    std::vector<std::string> names;
    LPWCH block = ::GetEnvironmentStringsW();
    if (!block) return names;
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        std::wstring_view line(entry);
        // Entries such as "=C:=C:\\" keep the current folder of a drive; they are not variables.
        const auto eq = line.find(L'=', 1);
        if (line.front() == L'=' || eq == std::wstring_view::npos) continue;
        names.push_back(win::from_wide_lossy(std::wstring(line.substr(0, eq))));
    }
    ::FreeEnvironmentStringsW(block);
    return names;
}

void set_env_var(std::string_view name, std::string_view value) {
    ::SetEnvironmentVariableW(win::to_wide(name).c_str(), win::to_wide(value).c_str());
}

void unset_env_var(std::string_view name) { ::SetEnvironmentVariableW(win::to_wide(name).c_str(), nullptr); }

} // namespace quvix::platform

namespace quvix::platform {

std::vector<std::filesystem::path> protected_known_folders() {
    static const KNOWNFOLDERID* const kProtectedIds[] = {
        &FOLDERID_Profile,      &FOLDERID_Desktop,      &FOLDERID_Documents,       &FOLDERID_Downloads,
        &FOLDERID_Music,        &FOLDERID_Pictures,     &FOLDERID_Videos,          &FOLDERID_RoamingAppData,
        &FOLDERID_LocalAppData, &FOLDERID_StartMenu,    &FOLDERID_Programs,        &FOLDERID_Public,
        &FOLDERID_ProgramData,  &FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86, &FOLDERID_Windows,
        &FOLDERID_System,       &FOLDERID_UserProfiles,
    };
    std::vector<std::filesystem::path> out;
    // The profile a test has put in place of the real one counts too.
    if (auto forced = detail::profile_dir_override(); forced && *forced) out.push_back(**forced);
    for (const KNOWNFOLDERID* id : kProtectedIds)
        if (auto folder = known_folder(*id)) out.push_back(std::move(*folder));
    return out;
}

} // namespace quvix::platform
