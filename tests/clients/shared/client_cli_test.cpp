/*
 * Checks that a client's command line tool is refused or run as asked, and that its result is
 * captured in full. Unknown ids and malformed arguments are tried first, before PATH is changed.
 * Then a small shell script named codex prints what it received, so the captured output shows
 * which environment, arguments and working directory reached it.
 */
#include "clients/shared/client_cli.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ClientCliCapture, RefusesBeforeRunningAndPassesTheEnvironment) {
    EXPECT_EQ(run_client_cli_capture("notatool", {}, std::nullopt, {}, "/").error().display(),
              "Unsupported tool: notatool");
    // Client keys that are no tool id, and the empty id of the client without a tool.
    for (const char* id : {"", "grokbuild", "claude-desktop"})
        EXPECT_EQ(run_client_cli_capture(id, {}, std::nullopt, {}, "/").error().display(),
                  std::string("Unsupported tool: ") + id);
    // An argument with a space and an empty one are both rejected, although the tool id is valid.
    EXPECT_EQ(run_client_cli_capture("codex", {"a b"}, std::nullopt, {}, "/").error().display(),
              "Invalid tool command arguments");
    EXPECT_EQ(run_client_cli_capture("codex", {""}, std::nullopt, {}, "/").error().display(),
              "Invalid tool command arguments");

    test::TempDir bin;
    const fs::path tool = bin.path() / "codex";
    write_file(tool, "#!/bin/sh\necho \"$CODEX_HOME|$*|$(pwd)\"\necho err >&2\nexit 3\n");
    ::chmod(tool.c_str(), 0755);
    test::ScopedEnv env;
    // The script's directory comes first, so it is found before an installed codex.
    env.set("PATH", bin.path().string() + ":" + quvix::test::machine_commands_dir().string());
    auto run = run_client_cli_capture("codex", {"app-server", "daemon", "restart"}, std::chrono::seconds(30),
                                      {{"CODEX_HOME", "/tmp/ch"}}, bin.path());
    ASSERT_TRUE(run) << run.error().display();
    // A non-zero exit is a result and not an error.
    EXPECT_EQ(run->exit_code, 3);
    // The path is made canonical because a temporary directory may lie behind a symbolic link.
    EXPECT_EQ(run->stdout_bytes, "/tmp/ch|app-server daemon restart|" + fs::canonical(bin.path()).string() + "\n");
    EXPECT_EQ(run->stderr_bytes, "err\n");

    // PATH now names a single directory that does not exist, so starting the tool fails.
    env.set("PATH", bin.path().string() + "/missing");
    auto missing = run_client_cli_capture("codex", {"x"}, std::nullopt, {}, bin.path());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("Failed to run tool: ")) << missing.error().display();
}

} // namespace
} // namespace quvix::clients::shared
