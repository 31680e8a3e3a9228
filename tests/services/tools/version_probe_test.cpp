// The installed version of a tool from its own `--version`, with fake tools written by the
// test onto a PATH of its own: the shapes tools answer in, broken installs, and a tool that
// never answers, ended with the children it started.

#include "services/tools/version_probe.h"

#include <cerrno>
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "services/tools/tool_catalogue.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

class VersionProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin());
        m_home.env().set("PATH", bin().string());
    }
    fs::path bin() const { return m_home.path() / "fake-bin"; }
    void write_tool(const fs::path& dir, const std::string& name, const std::string& body) {
        fs::create_directories(dir);
        test::write_text(dir / name, "#!/bin/sh\n" + body);
        fs::permissions(dir / name, fs::perms::owner_all);
    }
    ToolVersionProbe probe(std::string_view id, std::chrono::milliseconds deadline = kVersionRunDeadline) {
        return probe_tool_version(*find_tool(id), bin().string(), deadline);
    }
    test::TempHome m_home;
};

TEST_F(VersionProbe, ReadsTheShapesToolsAnswerIn) {
    struct Case {
        const char* body;
        ToolVersionProbe expected;
    };
    const Case cases[] = {
        {"echo 'codex-cli 0.50.0'\n", VersionFound{"0.50.0"}},
        {"echo '2.1.3 (Claude Code)' >&2\n", VersionFound{"2.1.3"}},
        {"echo 'Welcome to the tool'; echo 'version 1.4.2'\n", VersionFound{"1.4.2"}},
        {"printf 'l1\\nl2\\nl3\\nl4\\nl5\\n' >&2; exit 1\n", VersionFailed{"l2\nl3\nl4\nl5"}},
        {"echo out-only; exit 2\n", VersionFailed{"out-only"}},
        {"exit 3\n", VersionFailed{"`--version` exited with code 3 and printed nothing"}},
        {"exit 0\n", VersionFailed{"`--version` printed nothing"}},
    };
    for (const auto& c : cases) {
        write_tool(bin(), "codex", c.body);
        EXPECT_EQ(probe("codex"), c.expected) << c.body;
    }
}

// PATH's broken copy is the answer of the ordinary probe; the probe over every candidate goes
// on to the copy that works.
TEST_F(VersionProbe, TheCandidateProbeLooksPastABrokenCopyOnPath) {
    const fs::path other = m_home.path() / "other-bin";
    write_tool(bin(), "codex", "echo 'broken install' >&2; exit 1\n");
    write_tool(other, "codex", "echo 'codex-cli 0.51.0'\n");
    const std::string path_value = bin().string() + ":" + other.string();
    EXPECT_EQ(probe_tool_version(*find_tool("codex"), path_value), (ToolVersionProbe{VersionFailed{"broken install"}}));
    EXPECT_EQ(probe_tool_version_candidates(*find_tool("codex"), path_value),
              (ToolVersionProbe{VersionFound{"0.51.0"}}));
    fs::remove(other / "codex");
    EXPECT_EQ(probe_tool_version_candidates(*find_tool("codex"), path_value),
              (ToolVersionProbe{VersionFailed{"broken install"}}));
}

TEST_F(VersionProbe, AHangingToolIsEndedWithItsChildrenAtTheDeadline) {
    const fs::path pid_file = m_home.path() / "child.pid";
    // Starts a child that would outlive it, then waits for ever without reading its input.
    write_tool(bin(), "gemini",
               "/bin/sleep 600 & echo $! > '" + pid_file.string() + "'\nwhile :; do /bin/sleep 1; done\n");
    const auto outcome = probe("gemini", std::chrono::milliseconds(1500));
    EXPECT_EQ(outcome, (ToolVersionProbe{VersionFailed{"Command timed out after 1s"}}));
    std::ifstream in(pid_file);
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    // The group was killed: the child is gone (or a zombie waiting for init).
    bool gone = ::kill(child, 0) != 0;
    if (!gone) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, comm, state;
        stat >> pid >> comm >> state;
        gone = state == "Z";
    }
    EXPECT_TRUE(gone);
}

// A tool that answers and exits but leaves a background child holding its output open has not
// finished its output: the run ends at the deadline, with that child.
TEST_F(VersionProbe, AnOutputHeldOpenByALeftoverChildTimesOut) {
    const fs::path pid_file = m_home.path() / "child.pid";
    write_tool(bin(), "gemini", "/bin/sleep 600 & echo $! > '" + pid_file.string() + "'\necho 0.9.0\n");
    EXPECT_EQ(probe("gemini", std::chrono::milliseconds(1500)),
              (ToolVersionProbe{VersionFailed{"Command timed out after 1s"}}));
    std::ifstream in(pid_file);
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, comm, state;
    const bool gone = ::kill(child, 0) != 0 || ((stat >> pid >> comm >> state) && state == "Z");
    EXPECT_TRUE(gone);
}

TEST_F(VersionProbe, FallsBackToTheInstallerFoldersThenReportsUnavailable) {
    EXPECT_EQ(probe("kimi"), (ToolVersionProbe{VersionUnavailable{"command unavailable"}}));
    // Not on PATH, but where its own installer puts it.
    write_tool(m_home.path() / ".kimi-code" / "bin", "kimi", "echo 'kimi 0.9.1'\n");
    EXPECT_EQ(probe("kimi"), (ToolVersionProbe{VersionFound{"0.9.1"}}));
    // A broken copy in a user folder is reported with its last lines.
    write_tool(m_home.path() / ".local" / "bin", "grok", "echo 'Error: cannot find module' >&2; exit 1\n");
    EXPECT_EQ(probe("grok"), (ToolVersionProbe{VersionFailed{"Error: cannot find module"}}));
    // The copy PATH runs cannot start: the installer's folder still answers; alone, it is
    // broken with the reason it did not start.
    const fs::path unstartable = bin() / "kimi";
    test::write_text(unstartable, "#!/nonexistent/interpreter\n");
    fs::permissions(unstartable, fs::perms::owner_all);
    EXPECT_EQ(probe("kimi"), (ToolVersionProbe{VersionFound{"0.9.1"}}));
    fs::remove_all(m_home.path() / ".kimi-code");
    const auto broken = probe("kimi");
    ASSERT_TRUE(std::holds_alternative<VersionFailed>(broken));
    // The path once, then the system's reason alone.
    EXPECT_EQ(std::get<VersionFailed>(broken).detail,
              "failed to launch " + unstartable.string() + ": " + IoError::from_errno(ENOENT).text());
    // A file without the execute bit is not a tool.
    test::write_text(bin() / "dsh", "#!/bin/sh\necho 1.0.0\n");
    EXPECT_EQ(probe("dsh"), (ToolVersionProbe{VersionUnavailable{"command unavailable"}}));
}

TEST_F(VersionProbe, ACopilotShimOfTheEditorIsNotTheTool) {
    write_tool(m_home.path() / "copilot-shim", "copilot", "echo 9.9.9\n");
    EXPECT_EQ(probe_tool_version(*find_tool("copilot"), (m_home.path() / "copilot-shim").string()),
              (ToolVersionProbe{VersionUnavailable{"command unavailable"}}));
}

} // namespace
} // namespace quvix::services::tools
