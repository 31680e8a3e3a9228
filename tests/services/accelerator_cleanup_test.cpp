#include "services/accelerator_cleanup.h"

#include <gtest/gtest.h>

#include "network/hmac.h"
#include "platform/platform_error.h"
#include "platform/powershell.h"
#include "platform/powershell_testing.h"
#include "services/accelerator_script.h"
#include "support/temp_home.h"

namespace quvix::services {
namespace {

TEST(AccelerationFlag, OnlyTheExactFlagsAreHandled) {
    std::vector<std::string> plain = {"--headless", "--QUVIX-ACCELERATION-STATUS", "--quvix-acceleration-status=1"};
    EXPECT_EQ(run_acceleration_cli_flag(plain), AccelerationFlagOutcome::Continue);

    // The clean-up needs Windows PowerShell; elsewhere both flags end the process with code 1.
    std::vector<std::string> status = {"--quvix-acceleration-status"};
    std::vector<std::string> uninstall = {"x", "--quvix-acceleration-uninstall"};
    // The exit code alone tells the failure: nothing is printed.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_acceleration_cli_flag(status), AccelerationFlagOutcome::Failed);
    EXPECT_EQ(run_acceleration_cli_flag(uninstall), AccelerationFlagOutcome::Failed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(AcceleratorCleanupScript, ActionsAreCheckedBeforeAnythingRuns) {
    auto bad = run_accelerator_cleanup_script("disable");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "Invalid acceleration action");
    auto status = run_accelerator_cleanup_script("Status");
    ASSERT_FALSE(status);
    EXPECT_TRUE(platform::is_not_supported(status.error()));
}

} // namespace
} // namespace quvix::services

namespace quvix::services {
namespace {

// Plays Windows PowerShell: decodes the command it is given, and answers as the script would,
// running the digest check the command asks for against the script file it names.
class FakeAcceleratorPowerShell final : public platform::PowerShellRunner {
  public:
    struct Answer {
        int exit_code = 0;
        std::string out;
    };
    Result<std::filesystem::path> executable() const override { return std::filesystem::path("C:/Win'dows/ps.exe"); }
    Result<platform::ProcessOutput> run(const std::vector<std::string>& args) const override {
        EXPECT_EQ(args.size(), 4u);
        std::string command = decode(args.back());
        commands.push_back(command);
        // The elevated form carries the inner command encoded once more.
        if (auto at = command.find("-EncodedCommand "); at != std::string::npos) {
            auto end = command.find('\'', at);
            command = decode(command.substr(at + 16, end - at - 16));
        }
        const std::string path = between(command, "ReadAllBytes('", "');");
        const std::string digest = between(command, "if($digest -ne '", "')");
        script_paths.push_back(path);
        if (swap_script) test::write_text(unquote(path), "Write-Output 'not the script'");
        platform::ProcessOutput out;
        if (network::sha256_hex(test::read_text(unquote(path))) != digest) {
            out.exit_code = 13;
            return out;
        }
        const Answer answer = answers.empty() ? Answer{} : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        out.exit_code = answer.exit_code;
        out.stdout_data = answer.out;
        return out;
    }

    mutable std::vector<Answer> answers;
    mutable std::vector<std::string> commands;
    mutable std::vector<std::string> script_paths;
    bool swap_script = false;

  private:
    static std::string between(const std::string& text, const std::string& open, const std::string& close) {
        auto start = text.find(open);
        if (start == std::string::npos) return {};
        start += open.size();
        return text.substr(start, text.find(close, start) - start);
    }
    static std::string unquote(std::string text) {
        for (auto at = text.find("''"); at != std::string::npos; at = text.find("''", at + 1)) text.erase(at, 1);
        return text;
    }
    static std::string decode(const std::string& base64) {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string bytes;
        std::uint32_t acc = 0;
        int bits = 0;
        for (char c : base64) {
            if (c == '=') break;
            acc = (acc << 6) | static_cast<std::uint32_t>(alphabet.find(c));
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
            }
        }
        std::string text; // the commands are ASCII but for paths; UTF-16LE units below 0x80 suffice here
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i]);
        return text;
    }
};

class AcceleratorRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        // A temporary folder whose name needs quoting inside PowerShell.
        std::filesystem::create_directories(m_temp.path() / "it's");
        m_env.set("TMPDIR", (m_temp.path() / "it's").string());
    }
    test::TempDir m_temp;
    test::ScopedEnv m_env;
    FakeAcceleratorPowerShell m_ps;
};

TEST_F(AcceleratorRunner, StatusRunsTheCarriedBytesFromAPrivateFolderWithQuotedPaths) {
    m_ps.answers = {{0, R"({"enabled":true,"ip":"1.2.3.4","error":null,"busy":false,"ownerMatches":true})"}};
    platform::testing::ScopedPowerShellOverride use(m_ps);
    auto status = run_accelerator_cleanup_script("Status");
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ((*status)["ip"], "1.2.3.4");

    ASSERT_EQ(m_ps.commands.size(), 1u);
    const std::string& command = m_ps.commands[0];
    EXPECT_NE(command.find("-Action Status -OwnerExe '"), std::string::npos);
    const std::string expected_digest =
        network::sha256_hex("\xEF\xBB\xBF" + accelerator_cleanup_script("quvixhub.com", "apicf.quvixhub.io"));
    EXPECT_NE(command.find("if($digest -ne '" + expected_digest + "')"), std::string::npos);
    for (const auto& row : {"'HOSTS_BLOCK_MODIFIED' { exit 22 }", "'HOSTS_CONCURRENT_EDIT' { exit 32 }"})
        EXPECT_NE(command.find(row), std::string::npos) << row;
    // The script's path sits quoted inside the command; its folder was new, owner-only and is
    // gone once PowerShell is done.
    const std::string quoted = m_ps.script_paths[0];
    EXPECT_NE(quoted.find("it''s"), std::string::npos) << quoted;
    EXPECT_EQ(std::filesystem::directory_iterator(m_temp.path() / "it's"), std::filesystem::directory_iterator());
}

TEST_F(AcceleratorRunner, ExitCodesBecomeTheirTexts) {
    platform::testing::ScopedPowerShellOverride use(m_ps);
    struct Case {
        int exit_code;
        const char* text;
    };
    for (const Case c :
         {Case{22, "HOSTS_BLOCK_MODIFIED"}, Case{23, "HOSTS_ENCODING"}, Case{24, "TASK_CONFLICT"},
          Case{27, "ADMIN_REQUIRED"}, Case{28, "BUSY"}, Case{32, "HOSTS_CONCURRENT_EDIT"}, Case{1223, "UAC_CANCELLED"},
          Case{1, "OPERATION_FAILED"}, Case{13, "OPERATION_FAILED"}, Case{7, "OPERATION_FAILED"}}) {
        m_ps.answers = {{c.exit_code, ""}};
        auto result = run_accelerator_cleanup_script("Disable");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), c.text) << c.exit_code;
    }
    // Disable goes through the elevation prompt, with PowerShell's own path quoted.
    EXPECT_NE(m_ps.commands.back().find("Start-Process -FilePath 'C:/Win''dows/ps.exe' -Verb RunAs"),
              std::string::npos);
}

TEST_F(AcceleratorRunner, ASwappedScriptFailsTheDigestCheck) {
    m_ps.swap_script = true;
    platform::testing::ScopedPowerShellOverride use(m_ps);
    auto result = run_accelerator_cleanup_script("Status");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "OPERATION_FAILED");
}

TEST_F(AcceleratorRunner, TheFlagsStatusAndOwnerCheckedUninstall) {
    platform::testing::ScopedPowerShellOverride use(m_ps);
    const std::string enabled = R"({"enabled":true,"ip":null,"error":null,"busy":false,"ownerMatches":true})";
    const std::string foreign = R"({"enabled":true,"ip":"1.2.3.4","error":null,"busy":false,"ownerMatches":false})";
    std::vector<std::string> status = {"--quvix-acceleration-uninstall", "--quvix-acceleration-status"};
    std::vector<std::string> uninstall = {"--quvix-acceleration-uninstall"};

    m_ps.answers = {{0, enabled}};
    EXPECT_EQ(run_acceleration_cli_flag(status), AccelerationFlagOutcome::Handled);
    EXPECT_EQ(m_ps.commands.size(), 1u);

    // Another copy's leftovers are left alone.
    m_ps.commands.clear();
    m_ps.answers = {{0, foreign}};
    EXPECT_EQ(run_acceleration_cli_flag(uninstall), AccelerationFlagOutcome::Handled);
    EXPECT_EQ(m_ps.commands.size(), 1u);

    // Ours: removed, then the fresh status is read.
    m_ps.commands.clear();
    m_ps.answers = {{0, enabled}, {0, ""}, {0, enabled}};
    EXPECT_EQ(run_acceleration_cli_flag(uninstall), AccelerationFlagOutcome::Handled);
    ASSERT_EQ(m_ps.commands.size(), 3u);
    EXPECT_NE(m_ps.commands[1].find("-Verb RunAs"), std::string::npos);

    m_ps.answers = {{0, enabled}, {1223, ""}};
    EXPECT_EQ(run_acceleration_cli_flag(uninstall), AccelerationFlagOutcome::Failed);
}

} // namespace
} // namespace quvix::services
