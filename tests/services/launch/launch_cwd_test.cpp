// The working directory of a launch: blank means none, the text is used untrimmed, and only an
// existing folder is accepted, in its canonical form.

#include "services/launch/launch_cwd.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::services::launch {
namespace {

namespace fs = std::filesystem;

TEST(LaunchCwd, OnlyAnExistingFolderIsAccepted) {
    test::TempDir dir("cwd");
    const fs::path project = dir.path() / "项目 (1)";
    fs::create_directories(project);
    test::write_text(dir.path() / "file.txt", "x");
    fs::create_directory_symlink(project, dir.path() / "link");
    const std::string root = fs::canonical(dir.path()).string();

    struct Case {
        std::optional<std::string> cwd;
        std::expected<std::optional<fs::path>, std::string> result;
    };
    const Case cases[] = {
        {std::nullopt, std::optional<fs::path>()},
        {std::string(""), std::optional<fs::path>()},
        {std::string(" \t "), std::optional<fs::path>()},
        {project.string(), std::optional<fs::path>(fs::canonical(project))},
        {(dir.path() / "link").string(), std::optional<fs::path>(fs::canonical(project))},
        {(dir.path() / "link" / "..").string() + "/link", std::optional<fs::path>(fs::canonical(project))},
        // Not trimmed: the leading blank is part of the name, and nothing is called that.
        {" " + project.string(), std::unexpected("目录不存在:  " + project.string())},
        {project.string() + "\n", std::unexpected(std::string("目录路径包含非法换行符"))},
        {project.string() + "\r", std::unexpected(std::string("目录路径包含非法换行符"))},
        {(dir.path() / "gone").string(), std::unexpected("目录不存在: " + (dir.path() / "gone").string())},
        {(dir.path() / "file.txt").string(), std::unexpected("选择的路径不是文件夹: " + root + "/file.txt")},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_launch_cwd(c.cwd), c.result) << c.cwd.value_or("<none>");
}

// A folder that is there but cannot be resolved (this process's own working folder, removed
// under it) is refused with the system's words and error number, as every file error reads.
TEST(LaunchCwd, AFolderThatCannotBeResolvedGivesTheSystemsWords) {
    test::TempDir dir("cwd");
    const fs::path gone = dir.path() / "gone";
    fs::create_directories(gone);
    const fs::path before = fs::current_path();
    fs::current_path(gone);
    fs::remove(gone);
    const auto result = normalize_launch_cwd(std::string("."));
    fs::current_path(before);
    EXPECT_EQ(result, std::unexpected(std::string("解析目录失败: No such file or directory (os error 2)")));
}

} // namespace
} // namespace quvix::services::launch
