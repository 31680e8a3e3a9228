// An installer's output as progress lines: escape codes, redraws, noise, long lines, and the
// one-line-per-150-ms throttle, on a clock the test moves by hand; and a streamed run's lines
// as its runner hands them over.

#include "services/tools/installer_output.h"

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/tools/streamed_output.h"

namespace quvix::services::tools {
namespace {

TEST(InstallerOutput, SanitizesLines) {
    struct Case {
        std::string raw;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"\x1b[32madded 12 packages\x1b[0m in 3s", "added 12 packages in 3s"},
        {"\x1b]0;npm install\x07  npm\twarn deprecated  ", "npm warn deprecated"},
        {"\x1b[2K\x1b[1G", std::nullopt},
        {" ⠋ ", std::nullopt},
        {"---- ... ||", std::nullopt},
        {"下载中 42%", "下载中 42%"},
        // Punctuation and symbols of Latin-1 and other blocks are no letters; a digit of another
        // script and a letter outside the common blocks are.
        {"\u00a1\u00bf\u00d7 \u00b7 \u2500\u2500", std::nullopt},
        {"© ¿ «»", std::nullopt},
        {"\u0663", "\u0663"},
        {"٣٤", "٣٤"},
        {"éè", "éè"},
        {"\U00010400", "\U00010400"},
        // Unicode counts a circled letter and a vowel sign as alphabetic: they are text.
        {"\u24b6", "\u24b6"},
        {" \u093e ", "\u093e"},
        {std::string(500, 'x'), std::string(200, 'x') + "\u2026"},
        {"a\x01\x7f"
         "b",
         "ab"},
        {"\x1b]8;;https://x\x1b\\link\x1b]8;;\x07 text", "link text"},
        {"\x1b]unterminated osc", "unterminated osc"},
        {"50%\x1b[", "50%"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_progress_line(c.raw), c.expected) << c.raw;
}

struct ManualClock {
    OutputThrottle::Clock::time_point now{};
    void advance(int ms) { now += std::chrono::milliseconds(ms); }
};

TEST(InstallerOutput, RedrawsShowTheirLatestStateAndTheThrottleKeepsTheLastLine) {
    ManualClock clock;
    std::vector<std::string> emitted;
    OutputThrottle throttle([&](const std::string& l) { emitted.push_back(l); }, [&] { return clock.now; });
    LineSplitter splitter(throttle, "__HIDDEN__");
    // A bar redrawn with CR and cursor codes: only what the terminal would finally show.
    splitter.feed("fetch 10%\rfetch 50%\x1b[1Gfetch 90%\n");
    ASSERT_EQ(emitted, std::vector<std::string>{"fetch 10%"});
    // Ten lines within 100 ms: only the pending one changes.
    for (int i = 0; i < 10; ++i) {
        clock.advance(10);
        splitter.feed("line " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(emitted.size(), 1u);
    clock.advance(200);
    splitter.feed("line after\r\n__HIDDEN__=0\nbad \xff bytes");
    EXPECT_EQ(emitted.back(), "line after");
    splitter.finish();
    throttle.flush();
    // The marker never shows; the pending last line arrives at the end, bad bytes replaced.
    EXPECT_EQ(emitted.back(), "bad \uFFFD bytes");
    for (const auto& l : emitted) EXPECT_EQ(l.find("__HIDDEN__"), std::string::npos);
    EXPECT_EQ(emitted.size(), 3u);
}

// Ten lines within 100 ms and then the end of the process: the first and the tenth show.
TEST(InstallerOutput, TheLastHeldLineArrivesWhenTheProcessEnds) {
    ManualClock clock;
    std::vector<std::string> emitted;
    OutputThrottle throttle([&](const std::string& l) { emitted.push_back(l); }, [&] { return clock.now; });
    LineSplitter splitter(throttle);
    for (int i = 0; i < 10; ++i) {
        splitter.feed("step " + std::to_string(i) + "\n");
        clock.advance(10);
    }
    EXPECT_EQ(emitted, std::vector<std::string>{"step 0"});
    splitter.finish();
    throttle.flush();
    EXPECT_EQ(emitted, (std::vector<std::string>{"step 0", "step 9"}));
}

// A held line that a later, shown line overtakes is stale: the end of the run does not show it
// again after the newer one.
TEST(InstallerOutput, AHeldLineOvertakenByAShownLineIsNotShownAtTheEnd) {
    ManualClock clock;
    std::vector<std::string> emitted;
    OutputThrottle throttle([&](const std::string& l) { emitted.push_back(l); }, [&] { return clock.now; });
    LineSplitter splitter(throttle);
    splitter.feed("resolving\n");
    clock.advance(10);
    splitter.feed("fetching\n");
    clock.advance(200);
    splitter.feed("added 3 packages\n");
    splitter.finish();
    throttle.flush();
    EXPECT_EQ(emitted, (std::vector<std::string>{"resolving", "added 3 packages"}));
}

// A console whose code page is GBK writes a bar or a rule as double-byte symbols whose second
// bytes look like letters ("▁" is A8 78, an "x"; "═" is A8 54, a "T"): such a line shows
// nothing, so it never takes the place of the line held back.
TEST(InstallerOutput, ALineOfDoubleByteSymbolsNeverReplacesTheHeldLine) {
    ManualClock clock;
    std::vector<std::string> emitted;
    // The console's reading of a line that is not UTF-8, for the few GBK characters used here.
    const auto gbk = [](const std::string& bytes) {
        const std::pair<std::string_view, std::string_view> table[] = {{"\xA8\x54", "═"},  {"\xA8\x78", "▁"},
                                                                       {"\xA8\x79", "▂"},  {"\xA8\x80", "█"},
                                                                       {"\xCD\xEA", "完"}, {"\xB3\xC9", "成"}};
        std::string text;
        for (std::size_t i = 0; i < bytes.size();) {
            const auto hit = std::ranges::find_if(
                table, [&](const auto& row) { return std::string_view(bytes).substr(i).starts_with(row.first); });
            if (hit != std::end(table)) {
                text += hit->second;
                i += 2;
            } else {
                text += bytes[i++];
            }
        }
        return text;
    };
    OutputThrottle throttle([&](const std::string& l) { emitted.push_back(l); }, [&] { return clock.now; }, gbk);
    LineSplitter splitter(throttle);
    splitter.feed("resolving\n");
    clock.advance(10);
    splitter.feed("added 3 packages\n");
    clock.advance(10);
    splitter.feed("\xA8\x54\xA8\x54\xA8\x78\xA8\x79\n");
    splitter.finish();
    throttle.flush();
    EXPECT_EQ(emitted, (std::vector<std::string>{"resolving", "added 3 packages"}));
    // A line of those symbols with words reads as the console wrote it, held or not.
    clock.advance(200);
    splitter.feed("\xA8\x80 \xCD\xEA\xB3\xC9\n");
    clock.advance(10);
    splitter.feed("\xA8\x78\xCD\xEA\xB3\xC9\n");
    splitter.finish();
    throttle.flush();
    EXPECT_EQ(emitted, (std::vector<std::string>{"resolving", "added 3 packages", "█ 完成", "▁完成"}));
}

// Both streams of one child share the one line held back: the error stream's unfinished last
// piece replaces the output's pending line, and only it arrives at the end.
TEST(InstallerOutput, TheTwoStreamsEndWithOneHeldLine) {
    ManualClock clock;
    std::vector<std::string> emitted;
    OutputThrottle throttle([&](const std::string& l) { emitted.push_back(l); }, [&] { return clock.now; });
    LineSplitter out_lines(throttle);
    LineSplitter error_lines(throttle);
    out_lines.feed("added 1 package\nstill held\n");
    clock.advance(10);
    error_lines.feed("npm warn last words");
    out_lines.finish();
    error_lines.finish();
    throttle.flush();
    EXPECT_EQ(emitted, (std::vector<std::string>{"added 1 package", "npm warn last words"}));
}

// A line that never ends is held by its first 64 KiB only, however much more arrives: what
// a redraw prints past that is dropped with the rest, and the line after it reads normally.
TEST(InstallerOutput, AnEndlessLineIsHeldByItsBeginning) {
    std::vector<std::string> emitted;
    OutputThrottle throttle([&](const std::string& l) { emitted.push_back(l); });
    LineSplitter splitter(throttle);
    const std::string chunk(4096, 'a');
    for (int i = 0; i < 256; ++i) splitter.feed(chunk); // 1 MiB without a line break
    splitter.feed("\x1b[2Klate tail\n");
    splitter.finish();
    throttle.flush();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], std::string(200, 'a') + "\u2026");
    emitted.clear();
    OutputThrottle next([&](const std::string& l) { emitted.push_back(l); });
    LineSplitter again(next);
    again.feed(std::string(70 * 1024, 'b') + "\nadded 1 package\n");
    again.finish();
    next.flush();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[1], "added 1 package");
}

TEST(InstallerOutput, CursorMovesKeepTheLastPieceWithText) {
    std::vector<std::string> emitted;
    OutputThrottle throttle([&](const std::string& l) { emitted.push_back(l); });
    throttle.handle_line("installing codex\x1b[2K");
    EXPECT_EQ(emitted, std::vector<std::string>{"installing codex"});
}

// A streamed run as its runner hands it over: each stream is cut into lines of its own, the
// line still held back arrives once the runner returns (even one that never said the child
// ended), the runner's answer comes back as it is, and a child that never started shows
// nothing.
TEST(StreamedOutput, EachStreamHasItsOwnLinesAndTheLastLineArrivesAfterTheRun) {
    std::vector<std::string> lines;
    ToolLifecycleReporter reporter;
    reporter.publish_to([&lines](const ToolLifecycleProgress& p) { lines.push_back(p.line.value_or("<none>")); });
    using Run = std::expected<int, std::string>;
    const Run ran = run_process_streaming_output(
        [](const OutputStreams& streams) -> Run {
            streams.on_output("added ", false);
            streams.on_output("npm warn one\n", true);
            streams.on_output("1 package\nstill going\n", false);
            streams.on_output("npm warn last", true);
            streams.on_stream_end(true);
            return 3;
        },
        reporter);
    EXPECT_EQ(ran, Run(3));
    // The first line at once; the others shown or held as the clock has it, in the order they
    // were completed, the last of them always shown.
    const std::vector<std::string> order{"npm warn one", "added 1 package", "still going", "npm warn last"};
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), order.front());
    EXPECT_EQ(lines.back(), order.back());
    auto at = order.begin();
    for (const auto& line : lines) {
        at = std::find(at, order.end(), line);
        EXPECT_NE(at, order.end()) << line;
    }

    lines.clear();
    const Run refused = run_process_streaming_output(
        [](const OutputStreams&) -> Run { return std::unexpected(std::string("cannot start")); }, reporter);
    EXPECT_EQ(refused, Run(std::unexpected(std::string("cannot start"))));
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace quvix::services::tools
