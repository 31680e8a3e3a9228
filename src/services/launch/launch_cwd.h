#pragma once
// The working directory a client is started in, as the page hands it over.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::services::launch {

// None for an absent or blank text. Otherwise the untrimmed text must name an existing
// directory without a line break in it; the answer is its canonical form, without a verbatim
// prefix. Errors: "目录路径包含非法换行符", "目录不存在: <text>", "解析目录失败: <why>",
// "选择的路径不是文件夹: <path>".
std::expected<std::optional<std::filesystem::path>, std::string>
normalize_launch_cwd(const std::optional<std::string>& cwd);

} // namespace quvix::services::launch
