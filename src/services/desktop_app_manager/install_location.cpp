#include "services/desktop_app_manager/install_location.h"

#include <array>
#include <mutex>
#include <utility>

#include "core/text/unicode.h"
#include "network/url.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "services/desktop_app_manager/manager_store.h"
#include "services/desktop_app_manager/win_engine/portable_ops.h"

namespace quvix::services::desktop_app_manager {

detail::InstallProbeFault& detail::install_probe_fault() {
    static InstallProbeFault fault;
    return fault;
}

namespace {

constexpr std::array<std::string_view, 6> kProtectedVariables = {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",
                                                                 "ProgramData",  "SystemRoot",        "WINDIR"};

bool path_exists_quiet(const std::filesystem::path& path) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

bool is_absolute_root_text(std::string_view text) {
    // Windows forms are recognised on every host so that a stored Windows path is judged alike.
    if (text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) return true;
    if (text.starts_with("\\\\") || text.starts_with("//")) return true;
    return core::text::path_from_text(std::string(text)).is_absolute();
}

// Components of a path written either way: "C:\a\b" and "/a/b" both give their names, "." and
// ".." taken as the system takes them: "." names no folder of its own ("C:\." is "C:\") and ".."
// the folder above, never above the root or into the prefix ("C:\Windows\.." is "C:\"). Windows
// also drops the dots and spaces a name ends with ("C:\Windows." is "C:\Windows"); they are
// dropped from every name here, which can only make a check guard more. Behind the verbatim
// prefix the system takes every name literally, and so does `literal`; the device prefix's own
// "\\." is a name.
std::vector<std::string> path_components(std::string_view text, bool literal) {
    const bool device = text.starts_with("\\\\.") || text.starts_with("//.");
    const bool share = text.starts_with("\\\\") || text.starts_with("//");
    const bool drive = text.size() >= 2 && text[1] == ':';
    const bool relative = !drive && (text.empty() || (text[0] != '\\' && text[0] != '/'));
    // The names the prefix spans: a share's server and share (or the device prefix and its
    // drive), or a drive.
    const std::size_t prefix = share ? 2 : drive ? 1 : 0;
    std::vector<std::string> parts;
    std::string current;
    const auto flush = [&] {
        if (current.empty()) return;
        if (literal || (device && parts.empty())) {
            parts.push_back(std::move(current));
        } else if (current != "..") {
            while (!current.empty() && (current.back() == '.' || current.back() == ' ')) current.pop_back();
            if (!current.empty()) parts.push_back(std::move(current));
        } else {
            if (parts.size() > prefix && parts.back() != "..")
                parts.pop_back();
            else if (relative)
                parts.push_back(std::move(current)); // a relative path may climb above its start
        }
        current.clear();
    };
    for (char c : text) {
        if (c == '/' || c == '\\')
            flush();
        else
            current.push_back(c);
    }
    flush();
    return parts;
}

// The path as the protected-location check compares it: its names resolved as above, and a
// drive or share behind the verbatim or device prefix written plainly ("\\?\C:\Windows" is the
// folder "C:\Windows", and so is "C:\Apps\..\Windows").
std::string resolved_path_text(std::string_view text) {
    const bool share = text.starts_with("\\\\") || text.starts_with("//");
    const bool rooted = !text.empty() && (text[0] == '\\' || text[0] == '/');
    const auto parts = path_components(text, text.starts_with("\\\\?\\"));
    std::string out = share ? "\\\\" : rooted ? "\\" : "";
    std::size_t first = 0;
    if (share && !parts.empty() && (parts[0] == "?" || parts[0] == ".")) {
        if (parts.size() >= 2 && parts[1].size() == 2 && parts[1][1] == ':') {
            out.clear();
            first = 1;
        } else if (parts[0] == "?" && parts.size() >= 2 && network::ascii_lower(parts[1]) == "unc") {
            first = 2;
        }
    }
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (i > first) out.push_back('\\');
        out += parts[i];
    }
    return out;
}

// A "." or ".." among the names (the device prefix's "\\." aside).
bool has_dot_name(std::string_view text) {
    const auto parts = path_components(text, true);
    const bool device = text.starts_with("\\\\.") || text.starts_with("//.");
    for (std::size_t i = device ? 1 : 0; i < parts.size(); ++i)
        if (parts[i] == "." || parts[i] == "..") return true;
    return false;
}

ManagerResult<void> rename_probe(const std::filesystem::path& parent) {
    {
        auto& fault = detail::install_probe_fault();
        std::lock_guard lock(fault.mutex);
        if (!fault.text.empty()) return std::unexpected(ManagerError::internal(fault.text));
    }
    const std::string id = manager_new_uuid();
    const auto source = parent / core::text::path_from_text((".codex-manager-install-test-" + id + "-source"));
    const auto destination =
        parent / core::text::path_from_text((".codex-manager-install-test-" + id + "-destination"));
    // Each failure is told in the system's own words (its text and number).
    std::string probe_error;
    std::error_code ec;
    std::filesystem::create_directories(source, ec);
    if (ec) {
        probe_error = IoError::from_error_code(ec).text();
    } else if (auto written = platform::write_new_file(source / "probe", "ok", std::nullopt); !written) {
        probe_error = written.error().text();
    } else {
        // Through the installer's own retrying rename: a scanner holding the fresh folder for a
        // moment is what the real install meets too, and outlasts the same way.
        ec = win_engine::retry_portable_move_operation("probe install parent directory rename", source, destination);
        if (ec) probe_error = IoError::from_error_code(ec).text();
    }
    std::string cleanup_error;
    const std::pair<const std::filesystem::path*, const char*> probes[] = {
        {&source, "clean install parent source probe"}, {&destination, "clean install parent destination probe"}};
    for (const auto& [dir, operation] : probes) {
        if (!path_exists_quiet(*dir)) continue;
        ec = win_engine::retry_portable_path_operation(operation, *dir);
        if (ec && cleanup_error.empty()) cleanup_error = IoError::from_error_code(ec).text();
    }
    if (!probe_error.empty() && !cleanup_error.empty())
        return std::unexpected(ManagerError::internal("安装位置父目录不可写或不支持目录替换: " + probe_error +
                                                      "; 探测目录清理也失败: " + cleanup_error));
    if (!probe_error.empty())
        return std::unexpected(ManagerError::internal("安装位置父目录不可写或不支持目录替换: " + probe_error));
    if (!cleanup_error.empty())
        return std::unexpected(ManagerError::internal("安装位置探测目录清理失败: " + cleanup_error));
    return {};
}

} // namespace

std::string path_compare_form(std::string_view path) {
    std::string out;
    for (char c : path) out.push_back(c == '/' ? '\\' : c);
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return network::ascii_lower(out);
}

bool is_disk_root(const std::filesystem::path& path) {
    const std::string text = core::text::path_to_utf8(path);
    // A root without a drive ("\Windows" on the current drive) is a root all the same; a drive
    // without a root ("C:", "C:x") is relative to that drive's current folder and is none.
    const bool rooted = !text.empty() && (text[0] == '\\' || text[0] == '/');
    if (!rooted && !is_absolute_root_text(text)) return false;
    // Fewer than three components, prefix, root and one name making three. A drive ("C:") or a
    // share ("\\server\share") is the prefix: "C:\" and "\\server\share" are roots, "C:\Codex"
    // is not. The verbatim share prefix "\\?\UNC\server\share" spans four names and is a share
    // root as well. A path without a prefix has the root and one name: "/", "/home" and "\Windows"
    // are roots.
    const bool unc = text.starts_with("\\\\") || text.starts_with("//");
    const bool verbatim_share = text.starts_with("\\\\?\\UNC\\");
    const auto parts = path_components(text, text.starts_with("\\\\?\\"));
    return parts.size() <= (verbatim_share ? 4u : unc ? 2u : 1u);
}

bool is_protected_location(const std::filesystem::path& path) {
    if (is_disk_root(path)) return true;
    const std::string form = path_compare_form(resolved_path_text(core::text::path_to_utf8(path)));
    for (auto variable : kProtectedVariables) {
        auto value = platform::env_var_lossy(variable);
        if (!value || value->empty()) continue;
        // A value of separators alone guards every path below a root of its own.
        const std::string guarded = path_compare_form(resolved_path_text(*value));
        if (form == guarded || form.starts_with(guarded + "\\")) return true;
    }
    return false;
}

ManagerResult<bool> inspect_directory_emptiness(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::directory_iterator it(path, ec);
    if (ec) return std::unexpected(ManagerError::internal("读取安装位置失败: " + IoError::from_error_code(ec).text()));
    return it == std::filesystem::directory_iterator();
}

ManagerResult<std::string> validate_install_root(std::string_view raw,
                                                 const std::function<bool(const std::filesystem::path&)>& is_codex) {
    const std::string root(core::text::trim_white_space(raw));
    if (root.empty()) return std::unexpected(ManagerError::internal("安装位置不能为空"));
    if (!is_absolute_root_text(root)) return std::unexpected(ManagerError::internal("安装位置必须是绝对路径"));
    // The root is stored as written, and "." or ".." would make it name another folder than it
    // reads ("D:\Apps\.." is a disk root, "C:\Apps\..\Windows\Codex" a system folder), for every
    // later step that takes the text apart by its names: neither is taken.
    if (has_dot_name(root)) return std::unexpected(ManagerError::internal("安装位置不能含有 . 或 .."));
    const std::filesystem::path path(core::text::path_from_text(root));
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    const bool exists = !ec && st.type() != std::filesystem::file_type::not_found;
    if (exists && st.type() != std::filesystem::file_type::directory)
        return std::unexpected(ManagerError::internal("安装位置必须是文件夹"));
    if (is_protected_location(path))
        return std::unexpected(ManagerError::internal("安装位置不能放在系统目录、管理员目录或磁盘根目录"));
    if (exists) {
        auto empty = inspect_directory_emptiness(path);
        if (!empty) return std::unexpected(empty.error());
        if (!*empty && !(is_codex && is_codex(path)))
            return std::unexpected(ManagerError::internal("安装位置必须是空文件夹，或已有的 Codex 免安装版目录"));
    }
    // The parent of the folder the text names: "C:\x\" names x, and the probe must not run inside
    // the chosen folder itself.
    std::filesystem::path named = path;
    while (named.has_relative_path() && named.filename().empty()) named = named.parent_path();
    std::filesystem::path parent = named.has_parent_path() ? named.parent_path() : named;
    while (!path_exists_quiet(parent) && parent.has_parent_path() && parent.parent_path() != parent)
        parent = parent.parent_path();
    if (auto probed = rename_probe(parent); !probed) return std::unexpected(probed.error());
    auto space = available_disk_space(parent);
    if (!space) return std::unexpected(space.error());
    if (*space < kMinimumInstallFreeBytes)
        return std::unexpected(ManagerError::internal("安装位置所在磁盘剩余空间不足"));
    return root;
}

bool path_free_of_links(const std::filesystem::path& path) {
    std::filesystem::path walked;
    for (const auto& part : path) {
        walked /= part;
        std::error_code ec;
        auto st = platform::entry_status(walked, ec);
        if (st.type() == std::filesystem::file_type::not_found) return true; // nothing below to follow
        if (ec) return false;
        if (st.type() == std::filesystem::file_type::symlink) return false;
    }
    return true;
}

} // namespace quvix::services::desktop_app_manager
