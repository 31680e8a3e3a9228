/*
 * Tests crash reporting from the text of one report up to real crashes of the executable. The
 * formatting tests pass fixed system and error data in, so the result can be compared byte for
 * byte. The rotation tests share a fixture that gives them a directory of their own with crash.log
 * and its two numbered predecessors. The process tests start the executable with a crash kind,
 * wait for it to die, and then judge its exit code, its crash.log and its stderr. One test changes
 * the process-wide log directory and an environment variable, which it puts back.
 */
#include "services/crash_handler.h"
#include "support/pattern.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "config/log_dir.h"
#include "platform/known_folders.h"
#include "shell/child_under_test.h"

namespace quvix::shell {
namespace {

namespace fs = std::filesystem;
using test::shell::read_file;
using test::shell::write_file;

// Parentheses matter here: with braces, {80, '='} would be a list of two characters instead of
// eighty equal signs.
const std::string kEq(80, '=');
const std::string kDash(40, '-');

// The message has a line break inside it, so the layout test also shows that a multi-line message
// is copied as it is, without indentation.
services::CrashInfo sample_info() {
    services::CrashInfo info;
    info.message = "boom\nsecond line";
    info.location = services::CrashLocation{"src/x.cpp", 12, 7};
    info.backtrace = "   0: frame a\n   1: frame b";
    return info;
}

TEST(CrashReport, HasTheExactLayout) {
    services::SystemInfo sys{"linux", "unix", "x86_64", "1.0.55", std::string("/work"), "main", 1};
    // The system block is formatted first and handed over as optional text; passing nullopt
    // instead selects the fallback tested below.
    std::string report =
        services::format_crash_report("2026-03-01 09:05:07.042", services::format_system_info(sys), sample_info());
    // A report starts and ends with a newline, so two reports appended one after the other are
    // separated by an empty line.
    std::string expected = "\n" + kEq + "\n[CRASH REPORT] 2026-03-01 09:05:07.042\n" + kEq + "\n\n" + kDash +
                           "\nSystem Information\n" + kDash +
                           "\nOS: linux (unix)\nArch: x86_64\nApp Version: 1.0.55\nWorking Dir: /work\n"
                           "Thread: main (ID: ThreadId(1))\n\n" +
                           kDash + "\nError Details\n" + kDash +
                           "\nMessage: boom\nsecond line\n\nLocation: File: src/x.cpp\n         Line: 12\n"
                           "         Column: 7\n\n" +
                           kDash + "\nStack Trace (Backtrace)\n" + kDash + "\n   0: frame a\n   1: frame b\n\n" + kEq +
                           "\n";
    EXPECT_EQ(report, expected);
}

TEST(CrashReport, FallbackTexts) {
    // Without system text, one sentence takes the place of the heading, its second rule and the
    // block; the error section follows as usual.
    std::string report = services::format_crash_report("unknown", std::nullopt, sample_info());
    EXPECT_NE(report.find("\n" + kDash + "\nFailed to get system info\n\n" + kDash + "\nError Details"),
              std::string::npos);

    // Only the working directory is optional here. Its absence prints "unknown", while the thread
    // name is printed as given.
    services::SystemInfo sys{"linux", "unix", "x86_64", "1.0.55", std::nullopt, "unnamed", 7};
    EXPECT_EQ(services::format_system_info(sys),
              "OS: linux (unix)\nArch: x86_64\nApp Version: 1.0.55\nWorking Dir: unknown\n"
              "Thread: unnamed (ID: ThreadId(7))");
}

TEST(CrashReport, TimeStamps) {
    using namespace std::chrono;
    // 1'700'000'000'042 ms splits into 1'700'000'000 whole seconds and a remainder of 42, which
    // must be padded to three digits.
    auto tp = system_clock::time_point(milliseconds(1'700'000'000'042));
    EXPECT_EQ(services::format_unix_timestamp(tp), "unix:1700000000.042");
    EXPECT_EQ(services::format_unix_timestamp(system_clock::time_point(milliseconds(5))), "unix:0.005");
    // A time before the epoch has no sensible split into seconds and milliseconds, so the text
    // falls back to "unknown".
    EXPECT_EQ(services::format_unix_timestamp(system_clock::time_point(milliseconds(-1))), "unknown");

    // Only the shape and the milliseconds are pinned: the date and hour may vary with the
    // machine's time zone, but no zone offset changes the 42 ms past the second.
    std::string local = services::format_crash_timestamp(tp);
    EXPECT_TRUE(quvix::test::pattern_matches(local, R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.042)")) << local;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files. The age
// of a log rises with its suffix: crash.log is the newest, crash.log.2 the oldest.
class CrashLogRotation : public ::testing::Test {
  protected:
    test::shell::ScratchDir m_dir{"quvix-crash"};
    fs::path log() const { return m_dir.path() / "crash.log"; }
    fs::path one() const { return m_dir.path() / "crash.log.1"; }
    fs::path two() const { return m_dir.path() / "crash.log.2"; }
};

TEST_F(CrashLogRotation, ThresholdIsInclusive) {
    // One byte under the limit must stay in place; the second half writes exactly the limit, which
    // must already rotate.
    write_file(log(), std::string(services::kCrashLogRotateBytes - 1, 'x'));
    services::rotate_crash_log(m_dir.path());
    EXPECT_TRUE(fs::exists(log()));
    EXPECT_FALSE(fs::exists(one()));

    write_file(log(), std::string(services::kCrashLogRotateBytes, 'x'));
    services::rotate_crash_log(m_dir.path());
    EXPECT_FALSE(fs::exists(log()));
    EXPECT_EQ(fs::file_size(one()), services::kCrashLogRotateBytes);
    // Rotation copes with gaps: there was no crash.log.1 to shift, so no crash.log.2 appears.
    EXPECT_FALSE(fs::exists(two()));
}

TEST_F(CrashLogRotation, ShiftsAllThreeFilesAndAppendsTheNewReport) {
    // The ten extra bytes make the full log recognisable by its size once it has become
    // crash.log.1.
    write_file(log(), std::string(services::kCrashLogRotateBytes + 10, 'c'));
    write_file(one(), "older");
    write_file(two(), "oldest");
    // Rotation comes before the write, otherwise "new report" would end up in crash.log.1. Files
    // must shift from the oldest end: "oldest" is dropped, "older" moves to .2, and only then is
    // .1 free for the full log.
    ASSERT_TRUE(services::append_crash_report(m_dir.path(), "new report"));
    EXPECT_EQ(read_file(log()), "new report");
    EXPECT_EQ(fs::file_size(one()), services::kCrashLogRotateBytes + 10);
    EXPECT_EQ(read_file(two()), "older");
}

TEST_F(CrashLogRotation, SmallLogIsAppendedTo) {
    write_file(log(), "first");
    ASSERT_TRUE(services::append_crash_report(m_dir.path(), "|second"));
    // The append adds no separator of its own; spacing between reports comes from the report text.
    EXPECT_EQ(read_file(log()), "first|second");
}

TEST_F(CrashLogRotation, RotationFailureAppendsToTheCurrentLog) {
    // crash.log.2 cannot be deleted (a folder with content): the shift stops there and the
    // report goes onto the full log rather than being lost or replacing an older one.
    write_file(log(), std::string(services::kCrashLogRotateBytes, 'c'));
    write_file(one(), "older");
    fs::create_directories(two() / "kept");
    ASSERT_TRUE(services::append_crash_report(m_dir.path(), "new"));
    // The 3 is the length of "new". The limit only triggers rotation and does not cap the file, so
    // a log that cannot rotate keeps growing.
    EXPECT_EQ(fs::file_size(log()), services::kCrashLogRotateBytes + 3);
    EXPECT_EQ(read_file(one()), "older");
    EXPECT_TRUE(fs::is_directory(two() / "kept"));
}

TEST_F(CrashLogRotation, UnopenableLogReportsFailure) {
    EXPECT_FALSE(services::append_crash_report(m_dir.path() / "missing" / "dir", "x"));
}

TEST_F(CrashLogRotation, ConcurrentReportsStayWhole) {
    // Reports large enough that the log rotates while threads keep writing.
    constexpr int kThreads = 8, kEach = 12;
    // 8 threads with 12 reports of 200,002 bytes each write about 19 MB in total.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each thread repeats a single letter, 'a' to 'h', so a foreign byte inside a
                // report gives away interleaving.
                std::string body(200'000, static_cast<char>('a' + t));
                services::append_crash_report(m_dir.path(), "<" + body + ">");
            }
        });
    }
    // The files may only be read once no writer can move them any more.
    for (auto& th : threads) th.join();
    int whole = 0;
    for (const auto& file : {log(), one(), two()}) {
        // How many of the three files exist depends on how often the log rotated.
        if (!fs::exists(file)) continue;
        std::string text = read_file(file);
        std::size_t pos = 0;
        while (pos < text.size()) {
            ASSERT_EQ(text[pos], '<');
            // Bodies hold letters only, so the first '>' after a '<' must close that same report.
            auto end = text.find('>', pos);
            ASSERT_NE(end, std::string::npos);
            std::string body = text.substr(pos + 1, end - pos - 1);
            ASSERT_EQ(body.size(), 200'000u);
            ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "interleaved report";
            ++whole;
            pos = end + 1;
        }
    }
    // The total cannot be compared with 96, because reports shifted out past crash.log.2 are gone.
    // This check only makes sure the loop saw something.
    EXPECT_GT(whole, 0);
}

TEST(CrashLogDir, TestHomeUntilTheDataDirIsRecorded) {
    test::shell::ScratchDir home("quvix-home");
    // The variable belongs to the whole process, so its old value is kept and put back, with
    // "unset" distinguished from "empty".
    auto saved = platform::env_var_lossy("QUVIX_TEST_HOME");
    // The blanks around the path must be trimmed, or the comparison with home/.quvix fails.
    platform::set_env_var("QUVIX_TEST_HOME", " " + home.path().string() + " ");
    // Only this test records a data directory in the test process.
    EXPECT_EQ(config::default_log_dir(), home.path() / ".quvix");
    if (saved)
        platform::set_env_var("QUVIX_TEST_HOME", *saved);
    else
        platform::unset_env_var("QUVIX_TEST_HOME");
    test::shell::ScratchDir data("quvix-data");
    EXPECT_TRUE(config::set_crash_log_dir(data.path()));
    // The first recorded directory wins: a second call returns false and changes nothing.
    EXPECT_FALSE(config::set_crash_log_dir(home.path() / "other"));
    EXPECT_EQ(config::default_log_dir(), data.path());
    EXPECT_EQ(services::get_log_dir(), data.path() / "logs");
}

// ---- real crashes of the executable -------------------------------------------------

struct CrashRun {
    // Stays distinguishable from a real exit status, which is never negative; it also marks a
    // child that did not end within the wait.
    int exit_code = -1;
    std::string crash_log;
    std::string stderr_text;
};

// Each call uses a fresh home, so crash.log can hold only what this child wrote. The text in
// extra_env is added unquoted to the assignments, so callers pass it ready for the shell.
CrashRun crash_child(const std::string& kind, const std::string& extra_env = "") {
    test::shell::ScratchDir home("quvix-crash-home");
    fs::path err = home.path() / "stderr.txt";
    std::string env = "QUVIX_TEST_HOME=" + test::shell::shell_quote(home.path().string()) + " " + extra_env;
    test::shell::ChildUnderTest child(env, test::shell::quvixhub_exe(), "--headless --quvix-test-crash=" + kind,
                                      err.string());
    CrashRun run;
    auto code = child.wait_exit(std::chrono::seconds(30));
    run.exit_code = code.value_or(-1);
    run.crash_log = read_file(home.path() / ".quvix" / "crash.log");
    run.stderr_text = read_file(err);
    return run;
}

void expect_whole_report(const std::string& log) {
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(log.rfind("\n" + kEq + "\n[CRASH REPORT] ", 0), 0u) << log;
    EXPECT_NE(log.find("\nOS: linux (unix)\nArch: "), std::string::npos);
    EXPECT_NE(log.find("\nApp Version: 1.0.55\nWorking Dir: "), std::string::npos);
    EXPECT_NE(log.find("Stack Trace (Backtrace)\n" + kDash + "\n   0: "), std::string::npos) << log;
    // The closing rule shows that the report was written to its end before the process died.
    EXPECT_TRUE(log.ends_with("\n\n" + kEq + "\n"));
}

TEST(CrashHandlerProcess, SegfaultOnTheMainThread) {
    auto run = crash_child("segv");
    // 128 plus the signal number: 11 is SIGSEGV on Linux, and the 6 in the tests below is SIGABRT.
    EXPECT_EQ(run.exit_code, 128 + 11);
    expect_whole_report(run.crash_log);
    EXPECT_NE(run.crash_log.find("Thread: main (ID: ThreadId(1))"), std::string::npos);
    EXPECT_NE(run.crash_log.find("Message: segmentation fault (invalid memory access) (SIGSEGV) at address 0x10"),
              std::string::npos)
        << run.crash_log;
    EXPECT_NE(run.stderr_text.find("[Quvix] Crash log saved to: "), std::string::npos);
    EXPECT_NE(run.stderr_text.find("[CRASH REPORT]"), std::string::npos);
}

TEST(CrashHandlerProcess, UncaughtExceptionOnANamedThreadIsReportedOnce) {
    auto run = crash_child("exception");
    EXPECT_EQ(run.exit_code, 128 + 6);
    expect_whole_report(run.crash_log);
    EXPECT_NE(run.crash_log.find("Message: test exception from a worker\n"), std::string::npos) << run.crash_log;
    EXPECT_NE(run.crash_log.find("Thread: crash-worker (ID: ThreadId("), std::string::npos);
    // The abort that follows the report must not add a second one.
    EXPECT_EQ(run.crash_log.find("[CRASH REPORT]", 10), run.crash_log.rfind("[CRASH REPORT]"));
}

TEST(CrashHandlerProcess, FatalErrorCarriesItsSourceLocationAndHonoursTheBacktraceSwitch) {
    auto run = crash_child("fatal");
    EXPECT_EQ(run.exit_code, 128 + 6);
    expect_whole_report(run.crash_log);
    EXPECT_NE(run.crash_log.find("Message: test fatal error\n\nLocation: File: "), std::string::npos);
    // Only the file's base name is matched, since the directory part depends on the build. The
    // line number must not be 0.
    EXPECT_TRUE(
        quvix::test::Pattern(R"(test_routes\.cpp\n {9}Line: [1-9]\d*\n {9}Column: \d+\n)").search(run.crash_log))
        << run.crash_log;
    EXPECT_NE(run.stderr_text.find("stack backtrace:"), std::string::npos);

    // A switch the user set to "0" stays "0": no stack in the default message, but the
    // report still has it.
    auto quiet = crash_child("fatal", "QUVIX_BACKTRACE=0");
    expect_whole_report(quiet.crash_log);
    EXPECT_EQ(quiet.stderr_text.find("stack backtrace:"), std::string::npos);
}

TEST(CrashHandlerProcess, StateReadBeforeItWasManagedNamesTheType) {
    auto run = crash_child("state");
    EXPECT_EQ(run.exit_code, 128 + 6);
    expect_whole_report(run.crash_log);
    EXPECT_NE(run.crash_log.find("Message: state not managed for field `state` on command. You must call `.manage()` "
                                 "before using this command: quvix_lib::store::AppState\n"),
              std::string::npos)
        << run.crash_log;
    // The line break after the name ties the match to the end of the File: line, so the location
    // is in that header.
    EXPECT_NE(run.crash_log.find("application.h\n"), std::string::npos);
}

} // namespace
} // namespace quvix::shell
