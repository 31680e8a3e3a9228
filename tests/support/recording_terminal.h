#pragma once
// A recording `x-terminal-emulator` for POSIX launch tests: first on a test PATH, it writes
// how it was started, runs the launcher script as a terminal window would, and marks the end
// of its run (the launcher has detached it, so the test waits for that mark). Launch folders
// are made in a folder of the test, which is empty again once a launch is over.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "services/launch/provider_terminal.h"
#include "services/launch/provider_terminal_testing.h"
#include "support/temp_home.h"

namespace quvix::test {

class RecordingTerminal {
  public:
    explicit RecordingTerminal(const std::filesystem::path& root) : m_root(root) {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(launches());
        services::launch::testing::set_launch_parent_dir(launches());
        m_env.set("PATH", bin().string() + ":" + quvix::test::machine_commands_dir().string());
        m_env.set("DISPLAY", ":quvix-test");
        write_program("x-terminal-emulator", "printf '%s\\n' \"$@\" > '" + (m_root / "terminal.args").string() +
                                                 "'\nshift\n\"$@\"\necho $? > '" + done().string() + ".tmp'; mv '" +
                                                 done().string() + ".tmp' '" + done().string() + "'\n");
    }
    RecordingTerminal(const RecordingTerminal&) = delete;
    RecordingTerminal& operator=(const RecordingTerminal&) = delete;
    ~RecordingTerminal() { services::launch::testing::set_launch_parent_dir(std::nullopt); }

    std::filesystem::path bin() const { return m_root / "fake-bin"; }
    std::filesystem::path launches() const { return m_root / "launches"; }
    std::filesystem::path done() const { return m_root / "terminal.done"; }
    std::filesystem::path report() const { return m_root / "program.report"; }

    // An executable sh script in the test's bin folder.
    void write_program(const std::string& name, const std::string& body) const {
        write_text(bin() / name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(bin() / name, std::filesystem::perms::owner_all);
    }
    // A program that reports its arguments (one "arg=" line each) and its folder ("cwd=").
    void reporting_program(const std::string& name) const {
        write_program(name,
                      "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; printf 'cwd=%s\\n' \"$(pwd)\"; } > '" +
                          report().string() + "'\n");
    }
    // Removes the terminal program: a start must then fail. PATH keeps only the test's folder,
    // so a terminal of the machine's own (Debian's alternative, once xterm is installed) is
    // not found instead.
    void remove_terminal() {
        std::filesystem::remove(bin() / "x-terminal-emulator");
        m_env.set("PATH", bin().string());
    }

    // Waits for the detached terminal's run to end; false when it never does.
    bool finished() const {
        for (int i = 0; i < 1500 && !std::filesystem::exists(done()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::filesystem::exists(done());
    }
    void reset() const {
        std::filesystem::remove(done());
        std::filesystem::remove(report());
    }
    std::string report_text() const { return std::filesystem::exists(report()) ? read_text(report()) : ""; }
    std::string terminal_args() const { return read_text(m_root / "terminal.args"); }
    bool no_launch_left() const { return std::filesystem::is_empty(launches()); }

  private:
    std::filesystem::path m_root;
    ScopedEnv m_env;
};

} // namespace quvix::test
