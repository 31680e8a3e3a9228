#include "services/launch/launch_cwd.h"

#include <system_error>

#include "core/text/unicode.h"
#include "core/winpath/winpath.h"
#include "platform/fs.h"

namespace quvix::services::launch {

namespace fs = std::filesystem;

std::expected<std::optional<fs::path>, std::string> normalize_launch_cwd(const std::optional<std::string>& cwd) {
    if (!cwd || core::text::is_blank(*cwd)) return std::optional<fs::path>();
    const std::string& raw = *cwd;
    if (raw.find_first_of("\r\n") != std::string::npos) return std::unexpected(std::string("目录路径包含非法换行符"));
    const fs::path path = core::text::path_from_text(raw);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return std::unexpected("目录不存在: " + raw);
    // The system's words with their error number, as every other file error reads.
    auto resolved = platform::canonical_path(path);
    if (!resolved) return std::unexpected("解析目录失败: " + resolved.error().text());
    const fs::path& canonical = *resolved;
    if (!fs::is_directory(canonical, ec))
        return std::unexpected("选择的路径不是文件夹: " + core::text::path_to_text(canonical));
    const std::string plain = core::winpath::strip_verbatim_prefix(core::text::path_to_text(canonical));
    return std::optional<fs::path>(core::text::path_from_text(plain));
}

} // namespace quvix::services::launch
