// The Windows PATH updates against the in-memory registry: which folders the user's Path
// gains (machine entries, case, trailing backslashes and references counted as present), the
// value's type and spelling kept, the broadcast only after a write, refusals worded; and this
// process's PATH rebuilt from the system path Windows PowerShell reads, its entries first.

#include "services/tools/windows_path.h"

#include <gtest/gtest.h>

#include "platform/fake/memory_registry.h"
#include "platform/known_folders.h"
#include "platform/powershell_testing.h"
#include "platform/registry_testing.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_locate.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryValue;
using platform::RegistryValueType;

platform::ProcessOutput path_run(int code, std::string out, std::string err = {}) {
    platform::ProcessOutput run;
    run.exit_code = code;
    run.stdout_data = std::move(out);
    run.stderr_data = std::move(err);
    return run;
}

// Windows PowerShell answering the system-path script with a fixed run.
class SystemPathShell final : public platform::PowerShellRunner {
  public:
    explicit SystemPathShell(Result<platform::ProcessOutput> answer) : m_answer(std::move(answer)) {}
    Result<fs::path> executable() const override { return fs::path("powershell.exe"); }
    Result<platform::ProcessOutput> run(const std::vector<std::string>&) const override {
        ++runs;
        return m_answer;
    }
    mutable int runs = 0;

  private:
    Result<platform::ProcessOutput> m_answer;
};

constexpr std::string_view kUserKey = "Environment";
#if defined(_WIN32)
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif
constexpr std::string_view kMachineKey = R"(SYSTEM\CurrentControlSet\Control\Session Manager\Environment)";

TEST(WindowsUserPath, MissingFoldersAreAppendedOthersCountAsPresent) {
    struct Case {
        const char* name;
        std::string user;
        std::string machine;
        std::vector<std::string> required;
        std::optional<std::string> result;
        std::string expanded = {};
    };
    const Case cases[] = {
        {"in the machine Path with another case and a backslash",
         "C:\\a",
         "C:\\Tools\\Node\\",
         {"c:\\tools\\node"},
         std::nullopt},
        {"empty segments dropped, order kept", ";;C:\\a;; ;C:\\b", "", {"C:\\new"}, "C:\\a;C:\\b;C:\\new"},
        {"written as given, added once", "C:\\a", "", {" C:\\n\\ ", "C:\\N"}, "C:\\a; C:\\n\\ "},
        {"nothing missing", "C:\\a;C:\\b", "C:\\c", {"C:\\b", "C:\\c\\"}, std::nullopt},
        {"present through a reference",
         "%USERPROFILE%\\bin",
         "",
         {"C:\\Users\\u\\bin\\"},
         std::nullopt,
         "C:\\Users\\u\\bin"},
        {"no user Path yet", "", "C:\\Windows", {"C:\\node"}, "C:\\node"},
        {"another case beyond ASCII", "C:\\Users\\\u00d6z\\npm", "", {"c:\\users\\\u00f6z\\NPM\\"}, std::nullopt},
        // One character against one: a sharp s is not a double S, a subscript iota's title form
        // is its upper case.
        {"a sharp s is not SS", "C:\\STRASSE", "", {"C:\\Stra\u00dfe"}, "C:\\STRASSE;C:\\Stra\u00dfe"},
        {"a title form", "C:\\\u1f88", "", {"c:\\\u1f80"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_path_with(c.user, c.machine, c.required, c.expanded), c.result) << c.name;
}

class WindowsUserPathWrite : public ::testing::Test {
  protected:
    std::expected<void, std::string> write(const std::vector<std::string>& required) {
        return write_user_path_entries(required, m_registry, [this] { ++m_broadcasts; });
    }
    std::optional<RegistryValue> user_value() const {
        return m_registry.peek(RegistryHive::CurrentUser, kUserKey, "Path");
    }

    platform::MemoryRegistry m_registry;
    int m_broadcasts = 0;
};

TEST_F(WindowsUserPathWrite, KeepsTypeAndReferencesAndBroadcastsOnlyAfterAWrite) {
    m_registry.put(RegistryHive::CurrentUser, kUserKey, "Path",
                   {RegistryValueType::ExpandString, "%USERPROFILE%\\bin;;C:\\a"});
    m_registry.put(RegistryHive::LocalMachine, kMachineKey, "Path", RegistryValue::string("C:\\Windows\\"));
    ASSERT_TRUE(write({"C:\\WINDOWS", "C:\\Program Files\\nodejs", "C:\\it's"}));
    EXPECT_EQ(user_value(), (RegistryValue{RegistryValueType::ExpandString,
                                           "%USERPROFILE%\\bin;C:\\a;C:\\Program Files\\nodejs;C:\\it's"}));
    EXPECT_EQ(m_broadcasts, 1);
    // Nothing missing any more: no write, no broadcast.
    ASSERT_TRUE(write({"c:\\program files\\nodejs\\"}));
    EXPECT_EQ(m_broadcasts, 1);
    // The machine Path is never written.
    EXPECT_EQ(m_registry.peek(RegistryHive::LocalMachine, kMachineKey, "Path"), RegistryValue::string("C:\\Windows\\"));
}

TEST_F(WindowsUserPathWrite, ANewValueExpandsAndARefusedWriteChangesNothing) {
    ASSERT_TRUE(write({"C:\\node"}));
    EXPECT_EQ(user_value(), (RegistryValue{RegistryValueType::ExpandString, "C:\\node"}));
    m_registry.deny(RegistryHive::CurrentUser, platform::RegistryAccess::SetValue);
    const auto refused = write({"C:\\other"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("写入 Windows 用户 PATH 失败: ")) << refused.error();
    EXPECT_EQ(user_value()->data, "C:\\node");
    EXPECT_EQ(m_broadcasts, 1);
}

TEST(WindowsProcessPath, RegistryEntriesFirstEachOnceAndQuotedSegments) {
    EXPECT_EQ(merged_process_path("C:\\B", "C:\\A;c:\\a;C:\\B").value_or(""), "C:\\B;C:\\A");
    // Double quotes group a segment holding ";"; it is quoted again when joined.
    EXPECT_EQ(split_windows_path_list("\"C:\\x;y\";;C:\\z"), (std::vector<std::string>{"C:\\x;y", "C:\\z"}));
    EXPECT_EQ(merged_process_path("\"C:\\x;y\"", "C:\\z").value_or(""), "\"C:\\x;y\";C:\\z");
    const auto joined = join_windows_path_list({"C:\\a", "C:\\b\"c"});
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), "path segment contains `\"`");

    test::TempHome home;
    home.env().set("PATH", "C:\\A;c:\\a;C:\\B");
    {
        SystemPathShell shell(path_run(0, "C:\\B\r\n"));
        platform::testing::ScopedPowerShellOverride scoped(shell);
        EXPECT_EQ(merge_windows_path_into_process().value_or(""), "C:\\B;C:\\A");
        EXPECT_EQ(platform::env_var_strict("PATH"), "C:\\B;C:\\A");
    }
    // A system path that cannot be read is told as the reader tells it, and the process PATH
    // stays as it was.
    using R = Result<platform::ProcessOutput>;
    const std::pair<R, std::string> failures[] = {
        {path_run(1, "", "Access denied"), "读取 Windows 系统 PATH 失败: Access denied"},
        {path_run(0, " \r\n"), "Windows 系统 PATH 为空"},
        {R(std::unexpected(AppError::message("未找到可用的 Windows PowerShell"))), "未找到可用的 Windows PowerShell"},
    };
    for (const auto& [run, text] : failures) {
        SystemPathShell shell(run);
        platform::testing::ScopedPowerShellOverride scoped(shell);
        EXPECT_EQ(merge_windows_path_into_process(), std::unexpected(text));
        EXPECT_EQ(platform::env_var_strict("PATH"), "C:\\B;C:\\A");
    }
}

TEST(WindowsUserPath, RequiredFoldersHoldNodeOrALauncherOfTheTool) {
    test::TempHome home;
    const fs::path node = home.path() / "node";
    const fs::path with_codex = home.path() / "tools";
    const fs::path without = home.path() / "empty";
    fs::create_directories(node);
    fs::create_directories(without);
    test::write_text(without / "readme.txt", "");
    for (const auto& candidate : launcher_candidates(*find_tool("codex"), with_codex)) test::write_text(candidate, "");
    home.env().unset("ProgramFiles");
    home.env().unset("ProgramW6432");
    home.env().unset("LOCALAPPDATA");
    const std::string path_value = without.string() + std::string(1, kListSeparator) + with_codex.string();
    EXPECT_EQ(required_path_dirs({find_tool("codex")}, node, path_value),
              (std::vector<std::string>{node.string(), with_codex.string()}));
    EXPECT_EQ(required_path_dirs({find_tool("codex")}, home.path() / "gone", without.string()),
              std::vector<std::string>{});
    // The Node.js folder listed again in another spelling, now holding a launcher too: one
    // folder, written once, as it came first.
    for (const auto& candidate : launcher_candidates(*find_tool("codex"), node)) test::write_text(candidate, "");
    for (const std::string& spelling : {home.path().string() + "//node/", home.path().string() + "/./node/."})
        EXPECT_EQ(required_path_dirs({find_tool("codex")}, node, spelling), std::vector<std::string>{node.string()})
            << spelling;
}

// The configuring-path step: with no folder to add the registry is left alone and this
// process's PATH is still rebuilt; a refused write ends the step before the rebuild.
TEST(WindowsUserPath, TheStepRebuildsThePathUnlessTheWriteFails) {
    test::TempHome home;
    home.env().unset("ProgramFiles");
    home.env().unset("ProgramW6432");
    home.env().unset("LOCALAPPDATA");
    home.env().set("PATH", "C:\\A");
    platform::MemoryRegistry registry;
    platform::testing::ScopedRegistryOverride registry_override(registry);
    SystemPathShell shell(path_run(0, "C:\\B\r\n"));
    platform::testing::ScopedPowerShellOverride scoped(shell);

    ASSERT_TRUE(ensure_user_path_entries({}, std::nullopt, ""));
    EXPECT_EQ(registry.peek(RegistryHive::CurrentUser, kUserKey, "Path"), std::nullopt);
    EXPECT_EQ(platform::env_var_strict("PATH"), "C:\\B;C:\\A");
    EXPECT_EQ(shell.runs, 1);

    home.env().set("PATH", "C:\\A");
    registry.deny(RegistryHive::CurrentUser, platform::RegistryAccess::SetValue);
    const auto refused = ensure_user_path_entries({}, home.path(), "");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("写入 Windows 用户 PATH 失败: ")) << refused.error();
    EXPECT_EQ(platform::env_var_strict("PATH"), "C:\\A");
    EXPECT_EQ(shell.runs, 1);
}

} // namespace
} // namespace quvix::services::tools
