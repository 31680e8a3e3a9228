#pragma once
// The names of the kernel objects that keep one QuvixHub per data directory: the application's
// identity, then a hash of the directory as Windows compares paths.

#include <filesystem>
#include <string>
#include <string_view>

namespace quvix::platform {

// The application's identity.
inline constexpr std::wstring_view kSingleInstanceNameBase = L"com.quvix.app";

std::wstring single_instance_key(const std::filesystem::path& dir);
std::wstring single_instance_mutex_name(const std::wstring& key);
std::wstring single_instance_pipe_name(const std::wstring& key);

} // namespace quvix::platform
