// The Hermes WSL bridge: share paths, the wsl.exe command line, answer frames, the failures
// of the child, and the reader script itself run by the local python3 in place of WSL.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clients/hermes/sessions.h"
#include "clients/hermes/sessions_wsl.h"
#include "database/sqlite.h"
#include "platform/fake/wsl_stdout_fake.h"
#include "platform/platform_error.h"
#include "platform/wsl.h"
#include "platform/wsl_testing.h"
#include "support/temp_home.h"

namespace quvix::clients::hermes {
namespace {

namespace fs = std::filesystem;

// A share path splits into the distribution, which is its first component after the host, and the
// rest, which is rewritten as an absolute Linux path with forward slashes. Everything that runs
// wsl.exe later takes its two path arguments from this split.
TEST(HermesWsl, SharePaths) {
    auto parsed = parse_wsl_unc_path("\\\\wsl$\\Ubuntu\\home\\me\\state.db");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, "Ubuntu");
    EXPECT_EQ(parsed->second, "/home/me/state.db");
    // The verbatim `\\?\UNC\` prefix is taken as well as the plain `\\`, and the host is matched
    // without regard to case.
    auto upper = parse_wsl_unc_path("\\\\?\\UNC\\WSL.LOCALHOST\\Debian\\x");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->second, "/x");
    using namespace std::string_literals;
    // A forward slash is no separator here, but it is one inside the distribution: a name
    // holding one would smuggle a ".." past the component check. A NUL cuts the argument.
    for (const std::string& bad : {"\\\\wsl.localhost\\Debian"s, "\\\\wsl$\\-d\\x"s, "\\\\wsl$\\D\\a\\..\\x"s,
                                   "\\\\wsl$\\D\\a\\\\x"s, "//wsl$/D/x"s, "\\\\server\\D\\x"s, "C:\\wsl$\\D\\x"s,
                                   "\\\\wsl$\\\\x"s, "\\\\wsl$\\D\\home\\me/../../etc\\x.db"s,
                                   "\\\\wsl$\\D\\home/me\\state.db"s, "\\\\wsl$\\D/x\\y"s, "\\\\wsl$\\D\\a\0b\\x"s})
        EXPECT_FALSE(is_wsl_unc_path(bad)) << bad;
}

// `output` read through a frame reader whose source hands out at most `piece` bytes a time,
// by a caller asking for `ask` bytes a time: the text, or the error that ended it.
std::expected<std::string, std::string> hw_read_frames(const std::string& output, std::size_t piece, std::size_t ask) {
    // The source lambda holds `pos` by reference, so the position carries over from one pull to
    // the next and the output is handed out once, in order.
    std::size_t pos = 0;
    WslFrameReader frames([&](char* buffer, std::size_t size) -> Result<std::size_t> {
        // The smallest of three bounds wins: the room in the buffer, the piece size and what is
        // left. With nothing left the result is 0, which is how a source tells the reader that the
        // output has ended.
        const std::size_t n = std::min({size, piece, output.size() - pos});
        std::memcpy(buffer, output.data() + pos, n);
        pos += n;
        return n;
    });
    std::string text, buffer(ask, '\0');
    // The loop ends on the reader's first error or on its first zero. A zero therefore has to mean
    // the end of the answer: an empty frame in the middle must not produce one, or the text would
    // stop there.
    for (;;) {
        auto got = frames.read(buffer.data(), ask);
        // Text gathered before the error is dropped, so a failing row is compared by its error
        // alone.
        if (!got) return std::unexpected(got.error().display());
        if (*got == 0) return text;
        EXPECT_LE(*got, ask);
        text.append(buffer, 0, *got);
    }
}

// Makes one frame: the piece written as a JSON string with its escapes, then a line feed. `ab`
// becomes five bytes, two letters, two quotes and the line feed. The piece itself need not be
// whole JSON, since pieces are joined before they are parsed.
std::string hw_frame(std::string_view piece) { return Json(std::string(piece)).dump() + "\n"; }

TEST(HermesWsl, FramesJoinIntoTheAnswerOrFailExactly) {
    // One text serves three cases: a line over the limit, output that ends inside a frame, and a
    // string whose line feed is absent.
    const std::string kCut = "Hermes WSL frame exceeds its limit or is incomplete";
    // A line of exactly the limit, its quotes and line feed included, and one byte more.
    const std::string at_limit = "\"" + std::string(WslFrameReader::kWslFrameLimit - 3, 'x') + "\"\n";
    // Limit - 2 letters, two quotes and a line feed make limit + 1 bytes, the smallest frame that
    // has to be refused.
    const std::string over_limit = "\"" + std::string(WslFrameReader::kWslFrameLimit - 2, 'x') + "\"\n";
    struct Row {
        const char* what;
        std::string output;
        std::expected<std::string, std::string> result;
    };
    const std::vector<Row> rows = {
        {"pieces in order", hw_frame("{\"a\":") + hw_frame("[1,\"\u00e9\"]}"), "{\"a\":[1,\"\u00e9\"]}"},
        {"no output at all", "", ""},
        {"an empty frame is no end", hw_frame("ab") + hw_frame("") + hw_frame("cd"), "abcd"},
        {"a cut between a backslash and what it escapes", hw_frame("[\"x\\") + hw_frame("\"y\"]"), "[\"x\\\"y\"]"},
        {"a frame at the limit", at_limit, at_limit.substr(1, at_limit.size() - 3)},
        {"a frame over the limit", over_limit, std::unexpected(kCut)},
        {"output ends inside a frame", hw_frame("abc") + "\"de", std::unexpected(kCut)},
        {"a whole string without its line feed", "\"abc\"", std::unexpected(kCut)},
        {"a number", "42\n", std::unexpected("invalid type: integer `42`, expected a string at line 1 column 2")},
        {"a list", "[\"a\"]\n", std::unexpected("invalid type: sequence, expected a string at line 1 column 0")},
        {"an object", "{}\n", std::unexpected("invalid type: map, expected a string at line 1 column 0")},
        {"two strings on a line", "\"a\" \"b\"\n", std::unexpected("trailing characters at line 1 column 5")},
        {"not JSON", "\"a\n",
         std::unexpected("control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0")},
    };
    // Whole, byte by byte, and in pieces that cut across frames and the caller's buffer.
    for (const auto& [piece, ask] : {std::pair<std::size_t, std::size_t>{65'536, 65'536}, {1, 1}, {7, 3}})
        for (const Row& row : rows) {
            // Rows longer than 100,000 bytes run with the largest piece size alone; served a byte
            // at a time they would need a source call for each byte.
            if (row.output.size() > 100'000 && piece < 65'536) continue;
            // Both sides become strings, so that a mismatch prints readably. The prefix keeps a
            // text and an error with the same words apart, and a text is compared by its first 200
            // characters, which keeps the output of a limit row short.
            const auto shown = [](const std::expected<std::string, std::string>& r) {
                return r ? "text: " + r->substr(0, 200) : "error: " + r.error();
            };
            EXPECT_EQ(shown(hw_read_frames(row.output, piece, ask)), shown(row.result))
                << row.what << " / " << piece << "," << ask;
        }
}

TEST(HermesWsl, FrameReaderPullsNoMoreThanItNeeds) {
    // `pulled` first serves as the read position in `output`. The endless source below resets it
    // and uses it as a total of the bytes asked for.
    std::size_t calls = 0, pulled = 0;
    std::string output = hw_frame("ab");
    WslFrameReader frames([&](char* buffer, std::size_t size) -> Result<std::size_t> {
        ++calls;
        const std::size_t n = std::min(size, output.size() - pulled);
        std::memcpy(buffer, output.data() + pulled, n);
        pulled += n;
        return n;
    });
    char byte = 0;
    // A zero-length read takes nothing from the source.
    EXPECT_EQ(frames.read(&byte, 0), std::size_t{0});
    // The count shows that the source was not called at all, which the zero returned by the read
    // could not tell by itself.
    EXPECT_EQ(calls, 0U);
    // The frame decodes to two letters but one is asked for. The reader has to keep the `b` for
    // the next call.
    EXPECT_EQ(frames.read(&byte, 1), std::size_t{1});
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(frames.read(&byte, 1), std::size_t{1});
    EXPECT_EQ(byte, 'b');
    // At the end it stays at the end.
    EXPECT_EQ(frames.read(&byte, 1), std::size_t{0});
    // A second read after the end checks that the state lasts, since a caller may ask again after
    // a zero.
    EXPECT_EQ(frames.read(&byte, 1), std::size_t{0});

    // A line feed that never comes: the reader gives up one byte past the limit, not at the
    // end of an endless output.
    pulled = 0;
    // This source fills whatever buffer it is given, so `pulled` measures the size of the reader's
    // requests and not just how much of them it used.
    WslFrameReader endless([&](char* buffer, std::size_t size) -> Result<std::size_t> {
        std::memset(buffer, 'x', size);
        pulled += size;
        return size;
    });
    auto failed = endless.read(&byte, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Hermes WSL frame exceeds its limit or is incomplete");
    // One byte past the limit is enough to know that the line is too long. The exact sum also
    // means that the last request is cut to what is still needed; asking for full buffers to the
    // end would overshoot it.
    EXPECT_EQ(pulled, WslFrameReader::kWslFrameLimit + 1);

    // The source's own error comes through as it is.
    WslFrameReader broken([](char*, std::size_t) -> Result<std::size_t> {
        return AppError::io_context("read the output of wsl.exe", IoError::custom("pipe broke"));
    });
    auto error = broken.read(&byte, 1);
    ASSERT_FALSE(error);
    // The whole error is compared, not just its displayed text, so wrapping it in another context
    // on the way out would fail here.
    EXPECT_EQ(error.error(), AppError::io_context("read the output of wsl.exe", IoError::custom("pipe broke")));
}

// Feeds the parser straight from a frame reader whose source gives at most five bytes a time, so
// JSON tokens and frames both arrive in parts.
TEST(HermesWsl, TheAnswerIsParsedAsTheFramesCome) {
    const auto parse = [](const std::string& output) {
        std::size_t pos = 0;
        WslFrameReader frames([&](char* buffer, std::size_t size) -> Result<std::size_t> {
            const std::size_t n = std::min({size, std::size_t{5}, output.size() - pos});
            std::memcpy(buffer, output.data() + pos, n);
            pos += n;
            return n;
        });
        return parse_wsl_answer(frames);
    };
    // The two frames join to `{"a":["x\"y",2]}`. Parsing each frame by itself would fail, as
    // neither half is a JSON value.
    EXPECT_EQ(parse(hw_frame("{\"a\":[\"x\\") + hw_frame("\"y\",2]}")), Json::parse(R"({"a":["x\"y",2]})"));
    // The second frame has no line feed. The parser sees its input stop early too, but the
    // reader's error is the cause and is the one reported.
    EXPECT_EQ(parse(hw_frame("{\"a\":") + "\"1}").error(), "Hermes WSL frame exceeds its limit or is incomplete");
    // The parser's own words say what is wrong and where.
    for (const std::string& bad : {hw_frame("{\"a\":"), hw_frame("[1] [2]"), std::string()})
        EXPECT_TRUE(parse(bad).error().starts_with("parse error at line 1, column ")) << parse(bad).error();
    // Nesting of 128 lists is accepted and 129 is refused, so the boundary is tested on both
    // sides. The frames themselves are well formed in both cases.
    EXPECT_TRUE(parse(hw_frame(std::string(128, '[') + std::string(128, ']'))));
    EXPECT_EQ(parse(hw_frame(std::string(129, '[') + std::string(129, ']'))).error(), "recursion limit exceeded");
}

// Plays invented child runs through the query and checks which error comes out when several things
// go wrong in one run. The order of precedence is part of the behaviour: the cause has to be told,
// not what followed from it.
TEST(HermesWsl, ChildOutcomesBecomeTheBridgesErrors) {
    const std::string path = "\\\\wsl$\\Deb\\home\\state.db";
    std::vector<std::string> seen;
    // Returns a runner that records its arguments in `seen` and plays the given run. The run is
    // copied into the runner, but its `killed` flag is a shared pointer, so a caller can still
    // look at that flag through its own copy afterwards.
    const auto answering = [&](platform::testing::FakeWslRun run) {
        return [&seen, run](const std::vector<std::string>& args, std::chrono::milliseconds) {
            seen = args;
            return Result<std::unique_ptr<platform::WslStdout>>(platform::testing::fake_wsl_stdout(run));
        };
    };
    // Builds a run from an exit code, standard output and standard error. An empty exit code means
    // that the child gave none, as when a signal ended it.
    const auto outcome = [](std::optional<int> code, std::string out, std::string err = "") {
        platform::testing::FakeWslRun run;
        run.outcome.exit_code = code;
        run.outcome.stdout_data = std::move(out);
        run.outcome.stderr_data = std::move(err);
        run.piece = 3;
        return run;
    };
    // With the C++ escapes removed this is one frame whose string holds `{"sessions":[]}`. Rows
    // that use it pair a valid answer with some other failure, which shows that the answer does
    // not hide the failure.
    const std::string good = "\"{\\\"sessions\\\":[]}\"\n";
    auto answer = run_hermes_wsl_query(path, Json{{"operation", "scan"}}, answering(outcome(0, good)));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json::parse("{\"sessions\":[]}"));
    // Eleven arguments: the eight compared below, the text of the script that follows `-c`, the
    // path of the database inside the distribution and the request as JSON.
    ASSERT_EQ(seen.size(), 11U);
    // `timeout 8s` puts a limit on python3 inside the distribution, apart from the deadline that
    // the caller passes to the query. `-I` runs Python in isolated mode, so environment variables
    // and the user's own packages do not affect the script.
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 8),
              (std::vector<std::string>{"--distribution", "Deb", "--exec", "timeout", "8s", "python3", "-I", "-c"}));
    EXPECT_EQ(seen[9], "/home/state.db");
    EXPECT_EQ(seen[10], "{\"operation\":\"scan\"}");
    // A session id from a source reference is not checked to be UTF-8: its bad bytes go out
    // replaced, and the request still runs.
    answer = run_hermes_wsl_query(path, Json{{"operation", "messages"}, {"session_id", "s\xff"}},
                                  answering(outcome(0, good)));
    ASSERT_TRUE(answer) << answer.error();
    // The request is compared as text, so the order of its keys counts as well as the replaced
    // byte.
    EXPECT_EQ(seen[10], "{\"operation\":\"messages\",\"session_id\":\"s\uFFFD\"}");

    const std::string kFailed = "Hermes WSL read failed (python3 is required): ";
    // Both errors carry a context, the part saying what was being done. The rows below expect just
    // `broke` and `gone`, since the bridge puts its own words in front or none at all.
    const AppError broken = AppError::io_context("read the error output of child process", IoError::custom("broke"));
    const AppError unwaitable = AppError::io_context("wait for child process", IoError::custom("gone"));
    // The answer is complete and valid, yet the run counts as timed out: the deadline decides, not
    // what had arrived by then.
    auto hung = outcome(std::nullopt, good, "still going");
    hung.outcome.timed_out = true;
    auto hung_bad = hung;
    // Copying `hung` copies the pointer to its flag too. Without a flag of its own, this row would
    // find `true` left by the row before it and pass even if its child were never killed.
    hung_bad.killed = std::make_shared<bool>(false);
    hung_bad.outcome.stdout_data = "garbage\n";
    // The answer is unfinished JSON as well, so the row also shows that the failed wait is told
    // before the parse error.
    auto no_poll = outcome(0, "\"[[\"\n");
    no_poll.poll_error = unwaitable;
    // Exit code 1 and some error text would normally give the script's failure. The text could not
    // be read to its end, so the read error is told instead.
    auto stderr_broke = outcome(1, good, "partial");
    stderr_broke.stderr_error = broken;
    // The frame itself is whole and the JSON inside it is unfinished. The failed read explains why
    // the rest is absent, so it takes the place of a parse error.
    auto stdout_broke = outcome(0, "\"{\\\"sessions\\\":\"\n");
    stdout_broke.stdout_error = AppError::io_context("read the output of child process", IoError::custom("cut"));
    auto thrown = outcome(0, good);
    thrown.output_throws = true;
    struct Row {
        const char* what;
        platform::testing::FakeWslRun run;
        std::string error;
    };
    // The rows fix the order: a time-out hides a bad answer, a failed read of standard error hides
    // the exit code, and a failing exit code hides what was wrong with the answer. The script's
    // error text is trimmed and cut: of 4,096 `e` and 5,904 `f`, the `e` alone remain.
    const std::vector<Row> rows = {
        {"a failing script tells its error, not the parse error of its partial output",
         outcome(1, "\"{\\\"partial", "  Unsupported Hermes content column\n"),
         kFailed + "Unsupported Hermes content column"},
        {"only the head of a flood of errors", outcome(1, good, std::string(4096, 'e') + std::string(5904, 'f')),
         kFailed + std::string(4096, 'e')},
        {"ended by a signal: no exit code", outcome(std::nullopt, good, "Killed"), kFailed + "Killed"},
        {"the errors are decoded with invalid bytes replaced", outcome(2, good, "a\xff"), kFailed + "a\uFFFD"},
        {"a hung child is killed at the deadline", hung, "Hermes WSL reader timed out"},
        {"the time-out comes before a bad answer", hung_bad, "Hermes WSL reader timed out"},
        // The system's words, without the platform's note of what it was doing.
        {"a status that cannot be read", no_poll, "Failed to wait for Hermes WSL reader: gone"},
        {"a failed read of the errors comes before the exit code", stderr_broke, "broke"},
        {"a reader thread that ends abnormally", thrown, "Hermes WSL reader thread failed"},
        {"a failed read of the answer", stdout_broke, "Invalid Hermes WSL response: cut"},
        {"a frame cut short", outcome(0, "\"{\""),
         "Invalid Hermes WSL response: Hermes WSL frame exceeds its limit or is incomplete"},
        {"a frame that is no string, the rest read and dropped", outcome(0, "42\n" + std::string(1000, 'x')),
         "Invalid Hermes WSL response: invalid type: integer `42`, expected a string at line 1 column 2"},
    };
    for (const Row& row : rows) {
        // The request is an empty object because the fake runner never acts on it; the outcome
        // comes from the row.
        auto got = run_hermes_wsl_query(path, Json::object(), answering(row.run), std::chrono::milliseconds(100));
        ASSERT_FALSE(got) << row.what;
        EXPECT_EQ(got.error(), row.error) << row.what;
        // Every run ends with its child gone.
        EXPECT_TRUE(*row.run.killed) << row.what;
    }
    // The parser's own error, with where it stopped.
    auto unfinished = run_hermes_wsl_query(path, Json::object(), answering(outcome(0, "\"[[\"\n")));
    // This case is apart from the table because the end of the message is the JSON library's own
    // wording. `[[` has two characters, so the parser finds the end of its input at column 3, and
    // the prefix up to there is what gets compared.
    ASSERT_FALSE(unfinished);
    EXPECT_TRUE(unfinished.error().starts_with("Invalid Hermes WSL response: parse error at line 1, column 3"))
        << unfinished.error();
    // The runner would have given a good answer, so the error can come from the path check alone.
    EXPECT_EQ(run_hermes_wsl_query("/home/state.db", Json::object(), answering(outcome(0, good))).error(),
              "Invalid Hermes WSL database path");
    // This platform has no WSL: the real facility says so.
    auto here = run_hermes_wsl_query(path, Json::object());
    // No runner is passed here, so the query goes to the platform's own way of starting wsl.exe.
    ASSERT_FALSE(here);
    EXPECT_TRUE(here.error().starts_with("Failed to start Hermes WSL reader: ")) << here.error();
    EXPECT_TRUE(platform::is_not_supported(platform::run_wsl({}, std::chrono::milliseconds(1)).error()));
}

// The cell read wraps the same query with its own request and demands that the decoded answer is a
// JSON string.
TEST(HermesWsl, CellRequestAndAnswersThatAreNotText) {
    std::vector<std::string> seen;
    const auto answering = [&](std::string frames) {
        return [&seen, frames](const std::vector<std::string>& args, std::chrono::milliseconds) {
            seen = args;
            platform::ProcessOutput out;
            out.exit_code = 0;
            out.stdout_data = frames;
            return Result<std::unique_ptr<platform::WslStdout>>(platform::testing::fake_wsl_stdout({out}));
        };
    };
    // The long spelling of the share has to give the same path inside the distribution as the
    // short one used in the other tests.
    const std::string path = R"(\\?\UNC\wsl.localhost\Deb\home\state.db)";
    auto text = read_hermes_wsl_cell(path, "s1", "17", "tool_calls",
                                     answering(R"("\"[1]\"")"
                                               "\n"));
    // Two layers are removed: the frame's string holds `"[1]"`, and that JSON value is the text
    // `[1]`. The cell stays text although it looks like a list, because the reader returns the
    // content and does not interpret it.
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "[1]");
    ASSERT_EQ(seen.size(), 11U);
    EXPECT_EQ(seen[9], "/home/state.db");
    // The row id travels as a string, and `max_bytes` is 33,554,432, which is 32 MiB. The
    // comparison is by text, so adding or moving a key changes the expected line.
    EXPECT_EQ(seen[10],
              R"({"operation":"cell","session_id":"s1","id":"17","column":"tool_calls","max_bytes":33554432})");
    // The frame is a proper string, but the JSON inside it is the number 42. Such a cell is
    // refused and not turned into text; the Chinese message says that the referenced content is
    // not text.
    EXPECT_EQ(read_hermes_wsl_cell(path, "s1", "17", "content", answering("\"42\"\n")).error(), "引用的内容不是文本");
    EXPECT_EQ(read_hermes_wsl_cell("C:\\state.db", "s1", "17", "content", answering("")).error(),
              "Invalid Hermes WSL database path");
}

#ifndef _WIN32
// A stand-in wsl.exe that is a shell script playing the reader script's output.
class HermesWslChild : public ::testing::Test {
  protected:
    // Installs a shell script as the program to run. It changes to the temporary home first, so
    // that a body can name its data files without a path, and it ends with status 1 if that fails.
    void stand_in(const std::string& body) {
        const fs::path fake = m_home.path() / "wsl.exe";
        test::write_text(fake, "#!/bin/sh\ncd '" + m_home.path().string() + "' || exit 1\n" + body);
        // A newly written file has no execute permission, and without it the script could not be
        // started.
        fs::permissions(fake, fs::perms::owner_all);
        platform::testing::set_wsl_program(fake);
    }
    // The program override belongs to the process, not to the fixture. Left in place, it would
    // send later tests to a script whose directory has gone. TearDown runs before `m_home` is
    // destroyed, so the override goes first.
    void TearDown() override { platform::testing::set_wsl_program(std::nullopt); }
    // Passes no runner, so these tests go through real processes and pipes.
    std::expected<Json, std::string> query() {
        return run_hermes_wsl_query("\\\\wsl$\\Deb\\home\\state.db", Json{{"operation", "scan"}});
    }
    test::TempHome m_home;
};

TEST_F(HermesWslChild, FramesComingSlowlyAndInPiecesWhileErrorsFlood) {
    // Two frames cut across three writes; before them a megabyte on standard error, which a
    // reader that left it undrained would never get past.
    const std::string frames = hw_frame("{\"sessions\":[\"\u00e9\\") + hw_frame("\"\"]}");
    // The first frame takes 24 bytes. The cut at 5 falls inside its text, and the one at 25 comes
    // just after the opening quote of the second frame, so the middle write holds the end of one
    // frame and the start of the next.
    test::write_text(m_home.path() / "a", frames.substr(0, 5));
    test::write_text(m_home.path() / "b", frames.substr(5, 20));
    test::write_text(m_home.path() / "c", frames.substr(25));
    // The pauses let the reader drain each part before the next is written; without them the three
    // writes could arrive as one.
    stand_in("head -c 1048576 /dev/zero | tr '\\0' e >&2\ncat a; sleep 0.05; cat b; sleep 0.05; cat c\n");
    auto answer = query();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"({"sessions":["\u00e9\""]})"));
}

TEST_F(HermesWslChild, ABadAnswerWaitsForTheScriptsOwnEnd) {
    // The rest of a bad answer is read and dropped: the script ends by itself and its exit
    // status decides which error is told.
    test::write_text(m_home.path() / "big", "\"" + std::string(2'000'000, 'x'));
    // The large file has no line feed, so the first `echo` ends that overlong line and the loop
    // adds more lines after it. Had the reader closed the pipe at the error, the script would have
    // failed on a later write and the exit status would have changed the message.
    stand_in("cat big; i=0; while [ $i -lt 1000 ]; do echo x; i=$((i+1)); done\n");
    EXPECT_EQ(query().error(), "Invalid Hermes WSL response: Hermes WSL frame exceeds its limit or is incomplete");
    // Text on standard error is no failure by itself. The script ends with status 0, so the bad
    // answer is what gets reported.
    stand_in("echo 'garbage'; echo 'still here' >&2\n");
    EXPECT_EQ(query().error(), "Invalid Hermes WSL response: expected value at line 1 column 1");
    // Here the frame is cut short and the status is 1. The script's own words win, as they say why
    // the output stopped.
    stand_in("printf '\"{\"'; echo 'Traceback: boom' >&2; exit 1\n");
    EXPECT_EQ(query().error(), "Hermes WSL read failed (python3 is required): Traceback: boom");
}

TEST_F(HermesWslChild, AReaderThatCannotStartSaysWhyInTheSystemsWords) {
    // The directory does not exist either, so starting the program fails with ENOENT before there
    // is any child to read from.
    platform::testing::set_wsl_program(m_home.path() / "missing" / "wsl.exe");
    EXPECT_EQ(query().error(), "Failed to start Hermes WSL reader: " + IoError::from_errno(ENOENT).text());
}

TEST_F(HermesWslChild, AHungReaderIsKilledAtTheDeadline) {
    // A child that leaves a grandchild holding its pipes: both end at the deadline.
    stand_in("echo 'garbage'; sleep 60 & wait\n");
    // The empty runner selects the real route, and naming it is needed to reach the deadline
    // argument. The line `garbage` has already arrived as a bad answer, but the time-out is what
    // gets told.
    auto hung = run_hermes_wsl_query("\\\\wsl$\\Deb\\home\\state.db", Json{{"operation", "scan"}}, {},
                                     std::chrono::milliseconds(300));
    EXPECT_EQ(hung.error(), "Hermes WSL reader timed out");
}
#endif

// A database made by the statements given, for the reader script to read.
void make_database(const fs::path& path, const char* statements) {
    // An ASSERT in a helper returns from the helper alone, so after a failure here the calling
    // test goes on and meets the unusable database in its own checks. The connection closes on
    // return, before the script opens the file.
    auto conn = database::Connection::open(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec(statements));
}

// Runs what wsl.exe would run inside the distribution ("timeout 8s python3 -I -c ...") here.
Result<std::unique_ptr<platform::WslStdout>> hw_local_python(const std::vector<std::string>& args,
                                                             std::chrono::milliseconds) {
    // Leaves out the first three arguments, `--distribution`, the name and `--exec`, which mean
    // something to wsl.exe alone. Argument 3 is `timeout`, the program to start, and the rest are
    // its arguments. A change to the bridge's argument order has to be followed here.
    return platform::detail::open_wsl_stdout_program(args.at(3),
                                                     std::vector<std::string>(args.begin() + 4, args.end()));
}

// The reader script runs under the machine's python3 here, as it does inside the distribution.
bool python_with_sqlite() {
    // Importing the module is tried, not just starting python3, because an interpreter can be
    // built without sqlite3.
    platform::SpawnOptions probe;
    probe.program = "python3";
    probe.args = {"-c", "import sqlite3"};
    auto probed = platform::run_process(probe);
    return probed && probed->success();
}

// Runs the real script against a real database file, so that both sides of the bridge are tested
// together: the request, the SQL, the frames and the decoding.
TEST(HermesWsl, ReaderScriptAnswersEachOperation) {
    if (!python_with_sqlite()) GTEST_SKIP() << "python3 with sqlite3 is not available";
    test::TempDir dir;
    const fs::path db = dir.path() / "state.db";
    make_database(
        db, "CREATE TABLE sessions (id TEXT, title TEXT, icon BLOB);"
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content TEXT, active INTEGER);"
            "INSERT INTO sessions VALUES ('s1', 'One', X'01'), ('s2', NULL, NULL);"
            "INSERT INTO messages VALUES (1, 's1', 'user', 'first', 1), (2, 's1', 'assistant', 'reply', 1),"
            " (3, 's1', 'user', 'hidden', 0), (4, 's2', 'user', 'zweite \u00e9', 1);");
    // Dresses a local path as a share: `/tmp/x/state.db` becomes `\\wsl$\Local\tmp\x\state.db`,
    // which the bridge turns back into the first form. `relative_path` drops the root, which would
    // otherwise add an empty component or a slash.
    std::string share = "\\\\wsl$\\Local";
    for (const auto& part : db.relative_path()) share += "\\" + part.string();

    auto scan = run_hermes_wsl_query(share, Json{{"operation", "scan"}}, hw_local_python);
    ASSERT_TRUE(scan) << scan.error();
    // The later row comes first, and the BLOB in `icon` arrives as null because JSON has no form
    // for raw bytes.
    EXPECT_EQ(scan->at("sessions"), Json::parse(R"([{"id":"s2","title":null,"icon":null},
                                                    {"id":"s1","title":"One","icon":null}])"));
    EXPECT_EQ(scan->at("first"), Json::parse(R"([{"session_id":"s1","content":"first"},
                                                 {"session_id":"s2","content":"zweite \u00e9"}])"));
    // The newest message of `s1` is the hidden one with `active` 0, so the reply before it is the
    // last one shown.
    EXPECT_EQ(scan->at("last").at(0), Json::parse(R"({"session_id":"s1","content":"reply"})"));

    auto messages = run_hermes_wsl_query(share, Json{{"operation", "messages"}, {"session_id", "s1"}}, hw_local_python);
    ASSERT_TRUE(messages) << messages.error();
    ASSERT_EQ(messages->size(), 2U);
    EXPECT_EQ(messages->at(1).at("content"), "reply");

    // The id goes as a number here and as text in the read further down; the script finds the row
    // either way.
    auto cell = run_hermes_wsl_query(
        share, Json{{"operation", "cell"}, {"session_id", "s2"}, {"id", 4}, {"column", "content"}, {"max_bytes", 100}},
        hw_local_python);
    ASSERT_TRUE(cell) << cell.error();
    EXPECT_EQ(*cell, "zweite \u00e9");
    // The request names no session, row or size, and the answer is still about the column: that is
    // checked before the others are needed.
    auto refused = run_hermes_wsl_query(share, Json{{"operation", "cell"}, {"column", "role"}}, hw_local_python);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Hermes WSL read failed (python3 is required): Unsupported Hermes content column");
    auto unknown = run_hermes_wsl_query(share, Json{{"operation", "drop"}}, hw_local_python);
    EXPECT_EQ(unknown.error(), "Hermes WSL read failed (python3 is required): Unsupported Hermes read operation");

    // The content view's cell read: the row id goes as text, as the reference holds it.
    auto text = read_hermes_wsl_cell(share, "s2", "4", "content", hw_local_python);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "zweite \u00e9");
    // Message 4 exists but belongs to `s2`. The session and the row id have to match together, so
    // a reference cannot reach into another session.
    EXPECT_EQ(read_hermes_wsl_cell(share, "s1", "4", "content", hw_local_python).error(),
              "Hermes WSL read failed (python3 is required): Hermes content is no longer available");

    // An answer larger than one frame arrives in several and decodes to the same value.
    {
        // The inner scope closes this connection before the script opens the file.
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn->execute("UPDATE messages SET content = ?1 WHERE id = 2", std::string(300'000, 'z')));
    }
    auto big = run_hermes_wsl_query(share, Json{{"operation", "messages"}, {"session_id", "s1"}}, hw_local_python);
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->at(1).at("content").get<std::string>().size(), 300'000U);
}

TEST(HermesWsl, ReaderScriptFiltersRowsAndRefusesCells) {
    if (!python_with_sqlite()) GTEST_SKIP() << "python3 with sqlite3 is not available";
    test::TempDir dir;
    // The same dressing of a local path as in the test above, for the several databases used here.
    const auto share_of = [](const fs::path& db) {
        std::string share = "\\\\wsl$\\Local";
        for (const auto& part : db.relative_path()) share += "\\" + part.string();
        return share;
    };
    // No table messages: the sessions come, "first" and "last" are empty.
    const fs::path bare = dir.path() / "bare.db";
    make_database(bare, "CREATE TABLE sessions (id TEXT); INSERT INTO sessions VALUES ('s1');");
    auto scan = run_hermes_wsl_query(share_of(bare), Json{{"operation", "scan"}}, hw_local_python);
    ASSERT_TRUE(scan) << scan.error();
    EXPECT_EQ(*scan, Json::parse(R"({"sessions":[{"id":"s1"}],"first":[],"last":[]})"));

    // With active and compacted, a compacted row is visible and an inactive one is not.
    const fs::path db = dir.path() / "state.db";
    // `content` is declared without a type, so SQLite keeps the integer 7 and the BLOB as they
    // are. With TEXT the 7 would be stored as text and the refusal of a cell that is not text
    // could not be tested.
    make_database(db, "CREATE TABLE sessions (id TEXT);"
                      "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content,"
                      " active INTEGER, compacted INTEGER);"
                      "INSERT INTO sessions VALUES ('s1');"
                      "INSERT INTO messages VALUES (1, 's1', 'user', 'gone', 0, 0), (2, 's1', 'user', 'kept', 0, 1),"
                      " (3, 's1', 'assistant', 'live', 1, 0), (4, 's1', 'assistant', '', 1, 0),"
                      " (5, 's1', 'tool', 7, 1, 0), (6, 's1', 'tool', X'61FF62', 1, 0);");
    const std::string share = share_of(db);
    scan = run_hermes_wsl_query(share, Json{{"operation", "scan"}}, hw_local_python);
    ASSERT_TRUE(scan) << scan.error();
    // Row 1 is neither active nor compacted and is passed over; row 2 is inactive but compacted,
    // so it is the first visible question.
    EXPECT_EQ(scan->at("first"), Json::parse(R"([{"session_id":"s1","content":"kept"}])"));
    // The search from the end passes over the tool rows 6 and 5 and the empty row 4, and stops at
    // row 3.
    EXPECT_EQ(scan->at("last"), Json::parse(R"([{"session_id":"s1","content":"live"}])"));
    auto messages = run_hermes_wsl_query(share, Json{{"operation", "messages"}, {"session_id", "s1"}}, hw_local_python);
    ASSERT_TRUE(messages) << messages.error();
    std::vector<int> ids;
    for (const Json& row : *messages) ids.push_back(row.at("id").get<int>());
    // The messages operation keeps what the previews left out: the empty row and the tool rows are
    // here, and just the invisible row 1 is gone.
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 5, 6}));
    // A BLOB in a row becomes null.
    EXPECT_TRUE(messages->at(4).at("content").is_null());

    // So does a session id kept as a BLOB, in "first" and "last" as in the sessions: the scan
    // still answers instead of failing to write bytes out.
    const fs::path blobs = dir.path() / "blobs.db";
    // The bytes 73 31 spell `s1`, but as a BLOB they are no text to SQLite. The message is still
    // matched to its session by comparing the BLOBs.
    make_database(blobs, "CREATE TABLE sessions (id);"
                         "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id, role TEXT, content TEXT);"
                         "INSERT INTO sessions VALUES (X'7331');"
                         "INSERT INTO messages VALUES (1, X'7331', 'user', 'hi');");
    scan = run_hermes_wsl_query(share_of(blobs), Json{{"operation", "scan"}}, hw_local_python);
    ASSERT_TRUE(scan) << scan.error();
    EXPECT_EQ(*scan, Json::parse(R"({"sessions":[{"id":null}],"first":[{"session_id":null,"content":"hi"}],
                                     "last":[{"session_id":null,"content":"hi"}]})"));

    // Text that is not UTF-8 has its odd bytes replaced rather than failing the whole scan.
    const fs::path odd = dir.path() / "odd.db";
    // The cast keeps the bytes and marks them as TEXT. A bare `X'61FF62'` would be a BLOB and come
    // back as null, which is the other case.
    make_database(odd, "CREATE TABLE sessions (id TEXT, title TEXT);"
                       "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content TEXT);"
                       "INSERT INTO sessions VALUES ('s1', CAST(X'61FF62' AS TEXT));"
                       "INSERT INTO messages VALUES (1, 's1', 'user', CAST(X'68FE69' AS TEXT));");
    scan = run_hermes_wsl_query(share_of(odd), Json{{"operation", "scan"}}, hw_local_python);
    ASSERT_TRUE(scan) << scan.error();
    EXPECT_EQ(scan->at("sessions").at(0).at("title"), "a\uFFFDb");
    EXPECT_EQ(scan->at("first").at(0).at("content"), "h\uFFFDi");

    // Reads from `share`, the database with the compacted rows, not from the ones made after it.
    const auto cell = [&](int id, std::uint64_t max_bytes) {
        return run_hermes_wsl_query(share,
                                    Json{{"operation", "cell"},
                                         {"session_id", "s1"},
                                         {"id", id},
                                         {"column", "content"},
                                         {"max_bytes", max_bytes}},
                                    hw_local_python);
    };
    const std::string failed = "Hermes WSL read failed (python3 is required): ";
    // The limit is inclusive: `live` is four bytes, so 4 lets it through and 3 refuses it.
    EXPECT_EQ(cell(3, 4).value(), "live");
    EXPECT_EQ(cell(3, 3).error(), failed + "Hermes content is too large");
    // Row 5 holds the integer 7. Row 6 is treated otherwise than in the message list, which gave
    // null for its BLOB: a cell read decodes the bytes.
    EXPECT_EQ(cell(5, 100).error(), failed + "Hermes content is not text");
    // Bytes are decoded as UTF-8 with the invalid ones replaced.
    EXPECT_EQ(cell(6, 100).value(), "a\uFFFDb");
}

// SQLite keeps an infinite real; the listing over WSL leaves that cell out, as the direct
// reading does, instead of losing every session to an answer that is no JSON.
TEST(HermesWsl, AnInfiniteRealIsLeftOutAndTheScanStillLists) {
    if (!python_with_sqlite()) GTEST_SKIP() << "python3 with sqlite3 is not available";
    test::TempDir dir;
    // 9e999 is too large for a double, so SQLite stores infinity, and -9e999 gives the negative
    // one. JSON has no number for either.
    make_database(dir.path() / "state.db",
                  "CREATE TABLE sessions (id TEXT, title TEXT, started_at REAL, created_at REAL,"
                  " last_activity_at REAL);"
                  "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content);"
                  "INSERT INTO sessions VALUES ('s1', 'One', 9e999, 1700000000, -9e999), ('s2', 'Two', 1, 2, 3);"
                  "INSERT INTO messages VALUES (1, 's1', 'user', 'hello'), (2, 's1', 'assistant', 9e999);");
    // This is the share of the directory, not of the database: the scan takes the home and finds
    // `state.db` in it, while the direct query below needs the full path.
    std::string home = "\\\\wsl$\\Local";
    for (const auto& part : dir.path().relative_path()) home += "\\" + part.string();

    auto scan = run_hermes_wsl_query(home + "\\state.db", Json{{"operation", "scan"}}, hw_local_python);
    ASSERT_TRUE(scan) << scan.error();
    // The two infinite columns are absent, not null, and the difference matters: a `started_at`
    // that is present but null still decides and gives no creation time, while an absent one lets
    // `created_at` be used.
    EXPECT_EQ(scan->at("sessions").at(1), Json::parse(R"({"id":"s1","title":"One","created_at":1700000000.0})"));
    // An infinite message content becomes null instead, so the entry keeps both its keys.
    EXPECT_EQ(scan->at("last"), Json::parse(R"([{"session_id":"s1","content":null}])"));

    bool errors_seen = false;
    const auto entries = scan_hermes_sessions_in(home, errors_seen, hw_local_python);
    EXPECT_FALSE(errors_seen);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[1].session_id, "s1");
    // `started_at` was left out, so `created_at` supplies the time: 1,700,000,000 seconds become
    // 1,700,000,000,000 milliseconds.
    EXPECT_EQ(entries[1].created_at, 1'700'000'000'000);
    // No usable time of last activity came either, so the creation time is used for it.
    EXPECT_EQ(entries[1].last_active_at, 1'700'000'000'000);
    // The last message has a null content, so the summary falls back to the first question.
    EXPECT_EQ(entries[1].summary, "hello");
}

} // namespace
} // namespace quvix::clients::hermes
