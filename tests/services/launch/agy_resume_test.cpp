// Reopening an Antigravity conversation in a provider's private profile: the plan that reaches
// the terminal, and the errors of a provider without a key, a bad folder and a failed start.

#include "services/launch/agy_resume.h"

#include <gtest/gtest.h>

#include "clients/agy/key_profile.h"
#include "platform/terminal.h"
#include "platform/terminal_testing.h"
#include "support/recording_terminal.h"
#include "support/temp_home.h"

namespace quvix::services::launch {
namespace {

namespace fs = std::filesystem;

// Id and name are fixed because the tests expect both: "p1" selects the private profile folder and
// "Team Gemini" appears in the refusal for a missing key. Only the settings vary.
Provider ar_provider(Json settings) {
    Provider p;
    p.id = "p1";
    p.name = "Team Gemini";
    p.settingsConfig = std::move(settings);
    return p;
}

// Captures each console start through a hook, so no terminal opens. TMPDIR points at a folder of
// the fixture's own, which lets a test check that a failed start leaves nothing there.
class AgyResume : public ::testing::Test {
  protected:
    AgyResume() {
        m_env.set("TMPDIR", m_temp.path().string());
        platform::testing::set_console_start_hook([this](const std::vector<std::string>& args, std::string_view,
                                                         const platform::ConsoleEnv& env) -> Result<void> {
            // The script, passed as the last argument, is read inside the hook because the file
            // may be gone once the launch returns. Recording comes before the refusal, so a
            // refused start still counts in scripts.
            scripts.push_back(test::read_text(args.back()));
            carried.push_back(env);
            if (refuse) return std::unexpected(AppError::message("cmd 启动失败 (exit code: 1)"));
            return ok();
        });
    }
    // The hook holds a pointer to this fixture and must be cleared before the members it writes to
    // are destroyed.
    ~AgyResume() override { platform::testing::set_console_start_hook({}); }
    std::vector<std::string> scripts;
    std::vector<platform::ConsoleEnv> carried;
    bool refuse = false;
    test::TempHome m_home;
    test::TempDir m_temp{"agy-resume"};
    test::ScopedEnv m_env;
};

TEST_F(AgyResume, ConversationOpensInThePrivateProfile) {
    const Provider keyed = ar_provider({{"env", {{"GEMINI_API_KEY", "sk-team"}}}});
    const fs::path project = m_home.path() / "proj";
    fs::create_directories(project);
    ASSERT_TRUE(resume_antigravity_conversation(keyed, "c-1(x)", project.string()));
    // This also guards carried[0] below, since the hook fills both vectors together.
    ASSERT_EQ(scripts.size(), 1u);
    const std::string& script = scripts[0];
    // The line breaks on both sides pin the whole command line, so an extra argument would fail
    // the match. The parentheses of c-1(x) arrive escaped as ^(x^).
    EXPECT_NE(script.find("\r\n"
                          R"(agy "--gemini_dir=%TANDRO_AGY_DIR%" --conversation=c-1^(x^))"
                          "\r\n"),
              std::string::npos)
        << script;
    // If the folder cannot be entered, the script exits instead of running agy somewhere else.
    EXPECT_NE(script.find("cd /d \"" + fs::canonical(project).string() + "\" || exit /b 1\r\n"), std::string::npos);
    // Neither the permission flag nor extra arguments.
    EXPECT_EQ(script.find("--dangerously"), std::string::npos);
    // The key travels in the environment and must not appear in the script text.
    EXPECT_EQ(script.find("sk-team"), std::string::npos);
    // PATH is checked by name only, as its value depends on the machine; the remaining entries
    // must match exactly and in order.
    EXPECT_EQ(carried[0].front().first, "PATH");
    EXPECT_EQ(platform::ConsoleEnv(carried[0].begin() + 1, carried[0].end()),
              (platform::ConsoleEnv{{"TANDRO_INTERNAL_ENV_0", "sk-team"},
                                    {"TANDRO_INTERNAL_ENV_2", clients::agy::get_agy_key_profile_dir("p1").string()}}));
}

TEST_F(AgyResume, RefusalsComeBeforeTheTerminal) {
    auto keyless =
        resume_antigravity_conversation(ar_provider({{"config", {{"model", {{"name", "m"}}}}}}), "c1", std::nullopt);
    ASSERT_FALSE(keyless);
    EXPECT_EQ(keyless.error(), "「Team Gemini」已不再带 API Key，无法恢复它在私有目录里的会话");

    const Provider keyed = ar_provider({{"env", {{"GEMINI_API_KEY", "sk-team"}}}});
    auto no_dir = resume_antigravity_conversation(keyed, "c1", (m_home.path() / "gone").string());
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error(), "目录不存在: " + (m_home.path() / "gone").string());
    // Checked after both refusals, so neither reached the hook; the single script counted further
    // down belongs to the refused start.
    EXPECT_TRUE(scripts.empty());

    refuse = true;
    // A blank folder counts as none, so this call gets past the folder check and fails at the
    // terminal.
    auto failed = resume_antigravity_conversation(keyed, "c1", " ");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "启动终端失败: cmd 启动失败 (exit code: 1)");
    EXPECT_EQ(scripts.size(), 1u);
    EXPECT_TRUE(fs::is_empty(m_temp.path()));
}

TEST_F(AgyResume, IdsWithoutABatchFormNeverReachTheScript) {
    const Provider keyed = ar_provider({{"env", {{"GEMINI_API_KEY", "sk-team"}}}});
    // A line break would end the agy command and turn the rest of the id into a separate batch
    // line, while a double quote would upset the quoting.
    for (const std::string id : {"c1\r\ncalc", "c1\ncalc", "c1\"&calc&\""}) {
        auto refused = resume_antigravity_conversation(keyed, id, std::nullopt);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error(), "会话 ID 含有双引号或换行等控制字符，无法传给终端");
    }
    EXPECT_TRUE(scripts.empty());
    // Operators outside quotes are escaped, so they stay part of the one argument.
    ASSERT_TRUE(resume_antigravity_conversation(keyed, "x; a&b|c%PATH%", std::nullopt));
    ASSERT_EQ(scripts.size(), 1u);
    // Percent signs are doubled, so %PATH% becomes %%PATH%% and the batch file yields the literal
    // text instead of the variable's value.
    EXPECT_NE(scripts[0].find("--conversation=x; a^&b^|c%%PATH%%\r\n"), std::string::npos) << scripts[0];
}

TEST(AgyResumePosix, ConversationOpensThroughThePosixLauncher) {
    test::TempHome home;
    test::RecordingTerminal terminal(home.path());
    terminal.reporting_program("agy");
    const Provider keyed = ar_provider({{"env", {{"GEMINI_API_KEY", "sk-team"}}}});
    const fs::path project = home.path() / "proj";
    fs::create_directories(project);
    // A double quote needs no batch form here: the id stays one argument, unchanged.
    ASSERT_EQ(resume_antigravity_conversation_posix(keyed, "c-1 \"$(x)\"", project.string()),
              (std::expected<void, std::string>()));
    // The launched program writes the report, so it is read only after the terminal has finished.
    ASSERT_TRUE(terminal.finished());
    const std::string report = test::read_text(terminal.report());
    // Here the profile folder arrives as a literal path, not through a variable as in the batch
    // script.
    EXPECT_NE(report.find("arg=--gemini_dir=" + clients::agy::get_agy_key_profile_dir("p1").string() + "\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("arg=--conversation=c-1 \"$(x)\"\n"), std::string::npos) << report;
    EXPECT_NE(report.find("cwd=" + fs::canonical(project).string()), std::string::npos) << report;
    EXPECT_EQ(report.find("--dangerously"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(terminal.launches()));

    // Clears the first launch's report; otherwise the later check that none exists would fail.
    terminal.reset();
    // The message names only line breaks and control characters, because double quotes are
    // accepted on this path.
    EXPECT_EQ(resume_antigravity_conversation_posix(keyed, "c1\ncalc", std::nullopt),
              std::unexpected(std::string("会话 ID 含有换行等控制字符，无法传给终端")));
    EXPECT_EQ(resume_antigravity_conversation_posix(ar_provider({{"config", {{"model", {{"name", "m"}}}}}}), "c1",
                                                    std::nullopt),
              std::unexpected(std::string("「Team Gemini」已不再带 API Key，无法恢复它在私有目录里的会话")));
    terminal.remove_terminal();
    auto failed = resume_antigravity_conversation_posix(keyed, "c1", std::nullopt);
    ASSERT_FALSE(failed);
    // Only the prefix is compared, leaving the underlying cause open.
    EXPECT_TRUE(failed.error().starts_with("启动终端失败: ")) << failed.error();
    EXPECT_FALSE(fs::exists(terminal.report()));
    EXPECT_TRUE(fs::is_empty(terminal.launches()));
}

} // namespace
} // namespace quvix::services::launch
