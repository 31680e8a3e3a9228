#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/install_processes.h"
#include "platform/known_folders.h"

namespace quvix::platform {
namespace {

std::filesystem::path absolute_resolved(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    auto resolved = platform::weakly_canonical_path(absolute, ec);
    return (ec ? absolute : resolved).lexically_normal();
}

// A disk root ("C:\", "/").
bool is_file_system_root(const std::filesystem::path& normal) {
    const auto relative = normal.relative_path();
    return relative.empty() || relative == ".";
}

// A network share's root ("\\server\share", also in the verbatim forms "\\?\UNC\server\share"
// and "\\?\C:\"), read from the text: the standard library for MinGW knows no UNC root
// name and folds the leading separators into one.
bool is_network_or_verbatim_root(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& text = path.native();
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (text.size() < 3 || !separator(text[0]) || !separator(text[1])) return false;
    std::vector<std::wstring> parts;
    std::wstring part;
    for (const wchar_t c : text.substr(2)) {
        if (!separator(c)) {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(std::move(part));
            part.clear();
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    std::size_t first = 0;
    if (!parts.empty() && (parts[0] == L"?" || parts[0] == L".")) {
        // "\\?\C:\" or "\\?\Volume{…}\": a volume's root; "\\?\UNC\server\share": a share's.
        if (parts.size() < 2 || (parts[1] != L"UNC" && parts[1] != L"unc")) return parts.size() <= 2;
        first = 2;
    }
    return parts.size() - first <= 2;
#else
    (void)path;
    return false;
#endif
}

} // namespace

std::error_code rename_retrying_while_held(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           std::span<const std::chrono::milliseconds> delays,
                                           const std::function<void(const HeldRetry&)>& before_wait,
                                           const std::function<void(std::chrono::milliseconds)>& sleep) {
    for (std::size_t attempt = 0;; ++attempt) {
        const std::error_code error = rename_path(source, destination);
        if (!error || attempt >= delays.size() || !is_held_by_other_process(error)) return error;
        if (before_wait) before_wait(HeldRetry{static_cast<int>(attempt + 1), error, delays[attempt]});
        if (sleep)
            sleep(delays[attempt]);
        else
            std::this_thread::sleep_for(delays[attempt]);
    }
}

bool is_protected_folder(const std::filesystem::path& path) {
    if (path.empty()) return true;
    // The text as given first: making a network path absolute turns "\\server\share" into a
    // drive path (MinGW's library under Wine does).
    if (is_network_or_verbatim_root(path)) return true;
    const auto normal = absolute_resolved(path);
    if (is_file_system_root(normal)) return true;
    auto folders = protected_known_folders();
    if (auto profile = profile_dir()) folders.push_back(*profile);
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        // The folder itself, or one that holds it (deleting C:\Users deletes the profile).
        if (is_path_under_directory(absolute_resolved(folder), normal)) return true;
    }
    return false;
}

Result<void> remove_owned_tree(const std::filesystem::path& path) {
    if (!path.is_absolute() || is_protected_folder(path))
        return AppError::message(fmt::format("refusing to delete protected folder: {}", path_display(path.native())));
    if (auto error = remove_tree_not_following_links(path))
        return app_error_io(path, IoError{error.value(), error.message()});
    return {};
}

} // namespace quvix::platform
