// The Windows installer batch run as far as it runs on every host: its fresh owner-only folder
// and script file, the installer environment, the wording of each failed step, and the
// answer of a host without `cmd.exe`.

#include "services/tools/installer_batch.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/installer_batch_testing.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

TEST(InstallerBatch, EachRunHasAFreshOwnerOnlyFolderRemovedAfterwards) {
    test::TempHome home;
    fs::path first_folder;
    {
        auto first = platform::BatchFolder::create(home.path());
        auto second = platform::BatchFolder::create(home.path());
        ASSERT_TRUE(first && second);
        first_folder = first->path();
        EXPECT_NE(first->path(), second->path());
        const std::string name = first->path().filename().string();
        EXPECT_TRUE(name.starts_with("tandro_lifecycle_")) << name;
        EXPECT_EQ(name.size(), std::string_view("tandro_lifecycle_").size() + 6) << name;
        EXPECT_TRUE(std::ranges::all_of(name.substr(17), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) << name;
        const auto file = first->write_script("tool_uninstall", "@echo off\r\necho \xE4\xBD\xA0\r\n");
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(*file, first->path() / "tool_uninstall.bat");
        EXPECT_EQ(test::read_text(*file), "@echo off\r\necho \xE4\xBD\xA0\r\n");
#if !defined(_WIN32)
        struct stat info {};
        ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(file->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
        // Never over a file already there, never outside the folder.
        EXPECT_FALSE(first->write_script("tool_uninstall", "other"));
        EXPECT_EQ(test::read_text(*file), "@echo off\r\necho \xE4\xBD\xA0\r\n");
        for (const char* label : {"", "../x", "a\\b", "x.bat", "a b"})
            EXPECT_FALSE(first->write_script(label, "x")) << label;
        test::write_text(first->path() / "left" / "by-script.txt", "x");
    }
    EXPECT_FALSE(fs::exists(first_folder));
    EXPECT_TRUE(fs::is_empty(home.path()) || !fs::exists(first_folder));
}

TEST(InstallerBatch, EnvironmentOfTheInstaller) {
    struct Case {
        const char* name;
        InstallerOptions options;
        std::string merged;
        std::map<std::string, std::string> env;
    };
    const std::string proxy = "http://127.0.0.1:8080 ";
    const Case cases[] = {
        {"extra folder first", {"C:\\node", std::nullopt, std::nullopt}, "C:\\a", {{"PATH", "C:\\node;C:\\a"}}},
        {"extra folder alone", {"C:\\node", std::nullopt, std::nullopt}, "", {{"PATH", "C:\\node"}}},
        {"blank proxy sets nothing",
         {std::nullopt, "   ", "https://r.example"},
         "C:\\a",
         {{"PATH", "C:\\a"}, {"NPM_CONFIG_REGISTRY", "https://r.example"}}},
        {"proxy as given, space included",
         {std::nullopt, proxy, std::nullopt},
         "C:\\a",
         {{"PATH", "C:\\a"},
          {"HTTP_PROXY", proxy},
          {"HTTPS_PROXY", proxy},
          {"http_proxy", proxy},
          {"https_proxy", proxy}}},
    };
    for (const auto& c : cases) EXPECT_EQ(installer_environment(c.options, c.merged), c.env) << c.name;
}

TEST(InstallerBatch, FailedStepsAndExitCodesAreWorded) {
    using platform::BatchFailure;
    using platform::BatchStep;
    using Run = std::expected<platform::ProcessOutput, BatchFailure>;
    const auto text = [](const Run& run) {
        auto outcome = installer_batch_outcome(run);
        return outcome ? std::string("ok") : outcome.error();
    };
    EXPECT_EQ(text(std::unexpected(BatchFailure{BatchStep::Folder, "e1"})), "创建批处理目录失败: e1");
    EXPECT_EQ(text(std::unexpected(BatchFailure{BatchStep::Write, "e2"})), "写入批处理文件失败: e2");
    EXPECT_EQ(text(std::unexpected(BatchFailure{BatchStep::Start, "e3"})), "启动安装进程失败: e3");
    platform::ProcessOutput done;
    done.exit_code = 0;
    EXPECT_EQ(text(done), "ok");
    done.exit_code = 1;
    EXPECT_EQ(text(done), "命令执行失败 (exit code: 1)");
    done.stdout_data = "npm error code E404\r\nnpm error 404 Not Found\r\n";
    // Cut at the line feeds only: a carriage return before one stays with its line.
    EXPECT_EQ(text(done), "npm error code E404\r\nnpm error 404 Not Found");
}

// `cmd.exe` standing in: both streams arrive interleaved, as the runner reads them.
class InterleavedBatch final : public platform::BatchRunner {
  public:
    std::expected<platform::ProcessOutput, platform::BatchFailure>
    run(std::string_view, std::string_view, const platform::BatchOptions& options) const override {
        options.on_output("downloading pack", false);
        options.on_output("npm warn deprecated\n", true);
        options.on_output("age done\n", false);
        platform::ProcessOutput out;
        out.exit_code = 1;
        out.stdout_data = "downloading package done\n";
        out.stderr_data = "npm warn deprecated\nnpm error code E1\n";
        return out;
    }
};

TEST(InstallerBatch, EachStreamIsCutIntoItsOwnLinesAndTheErrorStreamWordsTheFailure) {
    InterleavedBatch batch;
    platform::testing::ScopedBatchRunnerOverride stand_in(batch);
    std::vector<std::string> lines;
    ToolLifecycleReporter sink;
    sink.publish_to([&lines](const ToolLifecycleProgress& p) { lines.push_back(p.line.value_or("")); });
    const auto run = run_installer_batch("@echo off", "tool_install", {}, sink);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "npm warn deprecated\nnpm error code E1");
    // The first line at once; the second, within the throttle's interval, when the run ends.
    EXPECT_EQ(lines, (std::vector<std::string>{"npm warn deprecated", "downloading package done"}));
}

// `cmd.exe` standing in: standard error ends before standard output, each without a line break,
// and a held line is left when the run ends; the lines shown before the runner returns are kept.
class EndingBatch final : public platform::BatchRunner {
  public:
    explicit EndingBatch(const std::vector<std::string>& lines) : m_lines(lines) {}
    std::expected<platform::ProcessOutput, platform::BatchFailure>
    run(std::string_view, std::string_view, const platform::BatchOptions& options) const override {
        options.on_output("first\n", false);
        options.on_output("from errors", true);
        options.on_stream_end(true);
        options.on_output("from output", false);
        options.on_stream_end(false);
        options.on_run_end();
        shown_at_run_end = m_lines;
        platform::ProcessOutput out;
        out.exit_code = 0;
        return out;
    }
    mutable std::vector<std::string> shown_at_run_end;

  private:
    const std::vector<std::string>& m_lines;
};

TEST(InstallerBatch, AStreamsLastPieceIsShownWhenItEndsAndTheHeldLineBeforeTheScriptGoes) {
    std::vector<std::string> lines;
    EndingBatch batch(lines);
    platform::testing::ScopedBatchRunnerOverride stand_in(batch);
    ToolLifecycleReporter sink;
    sink.publish_to([&lines](const ToolLifecycleProgress& p) { lines.push_back(p.line.value_or("")); });
    ASSERT_TRUE(run_installer_batch("@echo off", "tool_install", {}, sink));
    // The stream that ended last gives the line left on screen (held or shown at once, as the
    // clock had it), and it is shown before the runner removes its script.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "first");
    EXPECT_EQ(lines.back(), "from output");
    EXPECT_EQ(batch.shown_at_run_end, lines);
}

#if !defined(_WIN32)
TEST(InstallerBatch, HostsWithoutCmdSayTheRunIsNotSupported) {
    test::TempHome home;
    std::vector<std::string> lines;
    ToolLifecycleReporter sink;
    sink.publish_to([&lines](const ToolLifecycleProgress& p) { lines.push_back(p.line.value_or("")); });
    const auto run = run_installer_batch("@echo off", "tool_install", {}, sink);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "启动安装进程失败: not supported on this platform");
    EXPECT_TRUE(lines.empty());
}
#endif

} // namespace
} // namespace quvix::services::tools
