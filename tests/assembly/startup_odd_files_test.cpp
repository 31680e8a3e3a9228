// Start-up of the real executable when a client's file, or one of the application's own data
// files, is not a file it can read: a folder, a FIFO nobody writes to, a link to an endless
// device, or a file far past any sensible size. Each is reported for its client and the
// start goes on: the ready line comes, the client's providers can be listed, a polite stop
// ends the program, and the odd entry is left as it was (or, for the application's own
// settings file, kept aside whole).

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/atomic_write.h"
#include "shell/child_under_test.h"
#include "support/pattern.h"

namespace {

namespace fs = std::filesystem;

using quvix::test::shell::ChildUnderTest;
using quvix::test::shell::quvixhub_exe;
using quvix::test::shell::ScratchDir;
using quvix::test::shell::shell_quote;

struct ClientFile {
    const char* relative; // under the home
    const char* app;      // whose providers are listed afterwards
};

// Every file start-up or a provider listing reads, by client, and the data folder's own.
constexpr ClientFile kClientFiles[] = {
    {".claude/settings.json", "claude"},
    {".claude.json", "claude"},
    {".codex/auth.json", "codex"},
    {".codex/config.toml", "codex"},
    {".gemini/.env", "gemini"},
    {".gemini/settings.json", "gemini"},
    {".gemini/antigravity-cli/settings.json", "agy"},
    {".grok/config.toml", "grokbuild"},
    {".kimi-code/config.toml", "kimi"},
    {".copilot/settings.json", "copilot"},
    {".copilot/config.json", "copilot"},
    {".config/opencode/opencode.json", "opencode"},
    {".openclaw/openclaw.json", "openclaw"},
    {".hermes/config.yaml", "hermes"},
    {".pi/agent/models.json", "pi"},
    {".pi/agent/settings.json", "pi"},
    {".omp/agent/models.yml", "omp"},
    {".omp/agent/config.yml", "omp"},
    {".minimax/config.yaml", "mcode"},
    {".quvix/live-state.json", "codex"},
    {".quvix/settings.json", "claude"},
    {".quvix/app_paths.json", "claude"},
};

enum class Odd { folder, fifo, endless_device, oversized };

const char* odd_name(Odd odd) {
    switch (odd) {
    case Odd::folder:
        return "folder";
    case Odd::fifo:
        return "FIFO";
    case Odd::endless_device:
        return "link to /dev/zero";
    case Odd::oversized:
        return "oversized file";
    }
    return "?";
}

void plant(Odd odd, const fs::path& at) {
    fs::create_directories(at.parent_path());
    switch (odd) {
    case Odd::folder:
        fs::create_directories(at);
        break;
    case Odd::fifo:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
        break;
    case Odd::endless_device:
        fs::create_symlink("/dev/zero", at);
        break;
    case Odd::oversized:
        // Sparse: the size is what counts, and it costs no disk.
        { std::ofstream(at, std::ios::binary) << "{"; }
        fs::resize_file(at, quvix::config::kMaxClientFileBytes + 1);
        break;
    }
}

bool still_planted(Odd odd, const fs::path& at) {
    std::error_code ec;
    switch (odd) {
    case Odd::folder:
        return fs::is_directory(fs::symlink_status(at, ec));
    case Odd::fifo:
        return fs::is_fifo(fs::symlink_status(at, ec));
    case Odd::endless_device:
        return fs::is_symlink(fs::symlink_status(at, ec)) && fs::read_symlink(at, ec) == "/dev/zero";
    case Odd::oversized: {
        const auto size = quvix::config::kMaxClientFileBytes + 1;
        if (fs::file_size(at, ec) == size) return true;
        // The application's own settings file is copied aside whole before it is rewritten.
        for (const auto& entry : fs::directory_iterator(at.parent_path(), ec))
            if (entry.path().filename().string().starts_with(at.filename().string() + ".broken-") &&
                fs::file_size(entry.path(), ec) == size)
                return true;
        return false;
    }
    }
    return false;
}

struct OddRun {
    Odd odd;
    ClientFile file;
    std::unique_ptr<ScratchDir> home;
    std::unique_ptr<ChildUnderTest> child;
    std::string what() const { return std::string(odd_name(odd)) + " at " + file.relative; }
};

void start(OddRun& run) {
    run.home = std::make_unique<ScratchDir>("quvix-odd-file");
    plant(run.odd, run.home->path() / run.file.relative);
    run.child = std::make_unique<ChildUnderTest>("QUVIX_TEST_HOME=" + shell_quote(run.home->path().string()),
                                                 quvixhub_exe(), "--headless --port 0");
}

void check(OddRun& run) {
    SCOPED_TRACE(run.what());
    auto ready = run.child->wait_for_line("QuvixHub ready: ", std::chrono::seconds(60));
    ASSERT_TRUE(ready) << "no ready line";
    const auto m = quvix::test::Pattern(R"(:(\d+)/#token=([0-9a-f]+))").search(*ready);
    ASSERT_TRUE(m) << *ready;
    httplib::Client cli("127.0.0.1", std::stoi((*m)[1]));
    cli.set_read_timeout(std::chrono::seconds(30));
    httplib::Headers auth{{"Authorization", "Bearer " + (*m)[2]}};
    auto listed =
        cli.Post("/ipc/get_providers", auth, std::string(R"({"app":")") + run.file.app + "\"}", "application/json");
    ASSERT_TRUE(listed) << "get_providers gave no answer";
    run.child->signal("TERM");
    EXPECT_EQ(run.child->wait_exit(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(still_planted(run.odd, run.home->path() / run.file.relative));
}

TEST(StartupOddFiles, EveryClientFileThatIsNoReadableFileIsReportedAndStartupFinishes) {
    std::vector<OddRun> runs;
    for (Odd odd : {Odd::folder, Odd::fifo, Odd::endless_device, Odd::oversized})
        for (const auto& file : kClientFiles) runs.push_back(OddRun{odd, file, nullptr, nullptr});
    // A few programs at a time: enough to keep the run short, few enough that a loaded
    // machine still starts each within its allowance.
    constexpr std::size_t kTogether = 6;
    for (std::size_t first = 0; first < runs.size(); first += kTogether) {
        const std::size_t end = std::min(runs.size(), first + kTogether);
        for (std::size_t i = first; i < end; ++i) start(runs[i]);
        for (std::size_t i = first; i < end; ++i) {
            check(runs[i]);
            runs[i].child.reset();
            runs[i].home.reset();
        }
    }
}

} // namespace
