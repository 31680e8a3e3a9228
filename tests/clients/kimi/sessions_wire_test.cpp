// Kimi Code wire logs: the lines of the current branch (forks, replaced branch names, bad
// switch records, cycles), the parsed lines held within the process's memory budget (alone, in
// parallel, beside a long line), and deleting one session folder with the index notes Kimi reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "clients/kimi/sessions.h"
#include "clients/kimi/sessions_wire.h"
#include "clients/shared/session_budget_testing.h"
#include "clients/shared/session_files.h"
#include "support/temp_home.h"

namespace quvix::clients::kimi {
namespace {

namespace fs = std::filesystem;

// `n` plain lines, with switch records at the given places.
std::vector<KimiWireLine> kw_lines(std::size_t n, const std::vector<std::pair<std::size_t, std::string>>& switches) {
    std::vector<KimiWireLine> lines(n);
    for (std::size_t i = 0; i < n; ++i) lines[i].value = Json{{"type", "context.append_message"}, {"n", i}};
    for (const auto& [at, record] : switches) lines[at].value = Json::parse(record);
    return lines;
}

std::vector<std::size_t> kw_range(std::size_t from, std::size_t to) {
    std::vector<std::size_t> out;
    for (std::size_t i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST(KimiSessionWire, CurrentBranchFollowsItsBases) {
    EXPECT_EQ(*select_kimi_branch_lines(kw_lines(4, {})), kw_range(0, 4));

    // b forks from main's line 5 at line 10: main 0-4, then b's own lines 11-20.
    auto forked = select_kimi_branch_lines(
        kw_lines(21, {{10, R"({"type":"agent.switched","branch":"b","base":{"branch":"main","line":5}})"}}));
    ASSERT_TRUE(forked);
    std::vector<std::size_t> want = kw_range(0, 5);
    for (std::size_t i = 11; i < 21; ++i) want.push_back(i);
    EXPECT_EQ(*forked, want);

    // A second switch to b replaces b's first span: line 3 is no longer on the chain.
    auto again = select_kimi_branch_lines(
        kw_lines(7, {{2, R"({"type":"agent.switched","branch":"b","base":{"branch":"main","line":1}})"},
                     {4, R"({"type":"agent.switched","branch":"b","base":{"branch":"main","line":2}})"}}));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (std::vector<std::size_t>{0, 1, 5, 6}));
}

TEST(KimiSessionWire, InconsistentBranchRecordsFail) {
    struct Case {
        const char* record;
        const char* error;
    };
    const std::vector<Case> cases = {
        {R"({"type":"agent.switched","base":{"branch":"main","line":1}})", "Invalid Kimi branch"},
        {R"({"type":"agent.switched","branch":"b","base":{"line":1}})", "Invalid Kimi branch base"},
        // A base that is no object has no branch in it, whatever it holds.
        {R"({"type":"agent.switched","branch":"b","base":["main",1]})", "Invalid Kimi branch base"},
        {R"({"type":"agent.switched","branch":"b","base":"main"})", "Invalid Kimi branch base"},
        {R"({"type":"agent.switched","branch":"b","base":{"branch":"main","line":3.0}})", "Invalid Kimi branch line"},
        {R"({"type":"agent.switched","branch":"b","base":{"branch":"main","line":"3"}})", "Invalid Kimi branch line"},
        {R"({"type":"agent.switched","branch":"b","base":{"branch":"main","line":-1}})", "Invalid Kimi branch line"},
        {R"({"type":"agent.switched","branch":"b","base":{"branch":"ghost","line":1}})", "Unknown Kimi branch"},
        {R"({"type":"agent.switched","branch":"b","base":{"branch":"b","line":1}})",
         "Kimi branch chain contains a cycle"},
    };
    for (const Case& c : cases) {
        auto selected = select_kimi_branch_lines(kw_lines(4, {{2, c.record}}));
        ASSERT_FALSE(selected) << c.record;
        EXPECT_EQ(selected.error(), c.error);
    }
}

TEST(KimiSessionWire, LinesKeepTheirPlaceInTheFile) {
    test::TempDir dir;
    const fs::path log = dir.path() / "wire.jsonl";
    test::write_text(log, "{\"a\":1}\r\nnot json\n\n{\"b\":2}");
    auto read = read_kimi_wire_lines(log);
    ASSERT_TRUE(read);
    const std::vector<KimiWireLine>& lines = read->lines;
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0].value, Json::parse("{\"a\":1}"));
    EXPECT_EQ(lines[0].len, 9U);
    EXPECT_TRUE(lines[1].value.is_null());
    EXPECT_EQ(lines[3].offset, 19U);
    EXPECT_EQ(lines[3].value, Json::parse("{\"b\":2}"));
    EXPECT_FALSE(read_kimi_wire_lines(dir.path() / "missing.jsonl"));

    // Nesting past the readers' depth counts as no JSON (a deep argument list used to take the
    // program down while its preview was rendered); the line after it keeps its place.
    const std::string deep = std::string(2000000, '[') + std::string(2000000, ']');
    const std::string deep_line =
        R"({"type":"context.append_message","message":{"role":"assistant","toolCalls":[{"id":"a","name":"x","arguments":)" +
        deep + "}]}}";
    test::write_text(log, deep_line + "\n{\"b\":2}\n");
    auto deep_read = read_kimi_wire_lines(log);
    ASSERT_TRUE(deep_read);
    const std::vector<KimiWireLine>& deep_lines = deep_read->lines;
    ASSERT_EQ(deep_lines.size(), 2U);
    EXPECT_TRUE(deep_lines[0].value.is_null());
    EXPECT_EQ(deep_lines[1].offset, deep_line.size() + 1);
    EXPECT_EQ(deep_lines[1].value, Json::parse("{\"b\":2}"));
    // Nesting within the depth is read as it stands.
    const std::string within = std::string(100, '[') + std::string(100, ']');
    test::write_text(log, within + "\n");
    EXPECT_EQ(read_kimi_wire_lines(log)->lines[0].value, Json::parse(within));

    // Kimi writes its log plain: a ".zst" name is not taken for a compressed stream.
    test::write_text(dir.path() / "wire.jsonl.zst", "{\"a\":1}\n{\"b\":2}\n");
    auto named = read_kimi_wire_lines(dir.path() / "wire.jsonl.zst");
    ASSERT_TRUE(named) << named.error();
    ASSERT_EQ(named->lines.size(), 2U);
    EXPECT_EQ(named->lines[1].offset, 8U);
    EXPECT_EQ(named->lines[1].value, Json::parse("{\"b\":2}"));
}

// The budgets are made small, so that the logs that outgrow them stay small.
class KimiWireBudget : public ::testing::Test {
  protected:
    void SetUp() override { (void)shared::take_session_value_skips(); }
    void TearDown() override { shared::set_session_value_limits_for_tests(shared::SessionValueLimits{}); }
    static void limit(std::size_t shared_bytes, std::size_t max_nodes = shared::SessionValueLimits{}.max_nodes) {
        shared::SessionValueLimits limits;
        limits.shared_bytes = shared_bytes;
        limits.max_nodes = max_nodes;
        limits.reserve_from_bytes = 1;
        shared::set_session_value_limits_for_tests(limits);
        (void)shared::take_session_memory_peak();
    }
    // `count` messages, each with `zeros` values: few bytes, much more parsed.
    fs::path write_log(const std::string& name, std::size_t count, std::size_t zeros) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += R"({"type":"context.append_message","message":{"role":"user","content":"m)" + std::to_string(i) +
                    R"("},"pad":[)";
            for (std::size_t z = 0; z < zeros; ++z) text += z ? ",0" : "0";
            text += "]}\n";
        }
        const fs::path path = m_dir.path() / name / "agents" / "main" / "wire.jsonl";
        test::write_text(path, text);
        return path;
    }

    test::TempDir m_dir;
};

TEST_F(KimiWireBudget, ALogIsHeldWithinItsShareOrRefused) {
    // 200 lines of 500 values: about 5 MiB parsed from 200 KiB of text.
    struct Case {
        const char* what;
        std::size_t shared_bytes;
        std::size_t max_nodes;
        bool read;
    };
    const Case cases[] = {
        {"within the budget", 8 << 20, 1'000'000, true},
        {"its lines together past the whole budget", 4 << 20, 1'000'000, false},
        {"its values together past the value budget", 8 << 20, 50'000, false},
    };
    const fs::path log = write_log("s", 200, 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        limit(c.shared_bytes, c.max_nodes);
        {
            auto read = read_kimi_wire_lines(log);
            ASSERT_EQ(read.has_value(), c.read);
            if (c.read) {
                ASSERT_EQ(read->lines.size(), 200U);
                EXPECT_EQ(read->lines[199].value["message"]["content"], "m199");
                // Held while the lines are: more than their text, within the budget.
                EXPECT_GT(shared::session_memory_reserved(), std::size_t{4} << 20);
                EXPECT_EQ(shared::take_session_value_skips(), 0U);
            } else {
                EXPECT_EQ(read.error(), kKimiWirePastBudget);
                EXPECT_EQ(shared::take_session_value_skips(), 1U);
                // The session view says so rather than showing part of the branch.
                auto messages = load_kimi_session_messages(log);
                ASSERT_FALSE(messages);
                EXPECT_EQ(messages.error(), kKimiWirePastBudget);
                (void)shared::take_session_value_skips();
            }
        }
        EXPECT_LE(shared::take_session_memory_peak(), c.shared_bytes);
        EXPECT_EQ(shared::session_memory_reserved(), 0U);
    }
}

// Readers at once, each needing more than half the budget: each waits its turn with nothing
// held and gives the answer it gives alone. A reader whose thread already holds a share never
// waits for itself: its log is refused.
TEST_F(KimiWireBudget, ReadersAtOnceShareTheBudgetAndAllFinish) {
    limit(8 << 20);
    const fs::path log = write_log("s", 200, 500);
    std::vector<Json> expected;
    {
        auto alone = read_kimi_wire_lines(log);
        ASSERT_TRUE(alone) << alone.error();
        for (const KimiWireLine& line : alone->lines) expected.push_back(line.value);
    }
    (void)shared::take_session_memory_peak();

    constexpr int kReaders = 3;
    std::vector<std::string> failures(kReaders);
    std::vector<std::size_t> skips(kReaders);
    {
        std::latch start(kReaders);
        std::vector<std::jthread> readers;
        for (int i = 0; i < kReaders; ++i)
            readers.emplace_back([&, i] {
                start.arrive_and_wait();
                for (int round = 0; round < 4 && failures[i].empty(); ++round) {
                    auto read = read_kimi_wire_lines(log);
                    if (!read) {
                        failures[i] = read.error();
                        break;
                    }
                    std::vector<Json> values;
                    for (const KimiWireLine& line : read->lines) values.push_back(line.value);
                    if (values != expected) failures[i] = "other lines than read alone";
                }
                skips[i] = shared::take_session_value_skips();
            });
    }
    for (int i = 0; i < kReaders; ++i) {
        EXPECT_EQ(failures[i], "") << i;
        EXPECT_EQ(skips[i], 0U) << i;
    }
    EXPECT_LE(shared::take_session_memory_peak(), std::size_t{8} << 20);
    EXPECT_EQ(shared::session_memory_reserved(), 0U);

    {
        shared::SessionMemoryShare held(6 << 20);
        auto refused = read_kimi_wire_lines(log);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kKimiWirePastBudget);
        EXPECT_LE(shared::session_memory_reserved(), std::size_t{8} << 20);
    }
    EXPECT_EQ(shared::session_memory_reserved(), 0U);
}

// A long line takes the rest of the budget for itself while the lines outgrow their share:
// they are given up, the log is read again under all it needs, and the progress goes on from
// where it stood, each line shown once.
TEST_F(KimiWireBudget, ALogThatOutgrowsItsShareIsReadAgainUnderAllItNeeds) {
    limit(64 << 20);
    std::string dense = "[";
    for (std::size_t z = 0; z < 300'000; ++z) dense += z ? ",0" : "0";
    dense += "]";
    const std::string first = R"({"type":"context.append_message","message":{"role":"user","content":"hi"}})";
    const std::string long_line = R"({"type":"tool.output","text":")" +
                                  std::string(shared::kSessionLineShareFrom + (512U << 10), 'x') + R"(","values":)" +
                                  dense + "}";
    const std::string last = R"({"type":"context.append_message","message":{"role":"user","content":"bye"}})";
    const fs::path log = m_dir.path() / "wire.jsonl";
    test::write_text(log, first + "\n" + long_line + "\n" + last + "\n");

    std::vector<std::size_t> shown;
    double fraction = 0.0;
    bool fraction_kept = true;
    auto read = read_kimi_wire_lines(log, [&](const std::vector<KimiWireLine>& lines, double read_fraction) {
        shown.push_back(lines.size());
        fraction_kept = fraction_kept && read_fraction >= fraction;
        fraction = read_fraction;
        return true;
    });
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->lines.size(), 3U);
    EXPECT_EQ(read->lines[1].offset, first.size() + 1);
    EXPECT_EQ(read->lines[1].value["values"].size(), 300'000U);
    EXPECT_EQ(read->lines[2].value["message"]["content"], "bye");
    EXPECT_EQ(shown, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_TRUE(fraction_kept);
    EXPECT_EQ(shared::take_session_value_skips(), 0U);
    read = std::unexpected(std::string());
    EXPECT_LE(shared::take_session_memory_peak(), std::size_t{64} << 20);
    EXPECT_EQ(shared::session_memory_reserved(), 0U);
}

TEST(KimiSessionWire, DeleteRemovesOnlyTheSessionAndNotesIt) {
    test::TempDir home;
    const fs::path root = home.path() / "sessions";
    const fs::path wire = root / "ws1" / "abc_1" / "agents" / "main" / "wire.jsonl";
    test::write_text(wire, "{}\n");
    test::write_text(root / "ws1" / "abc_1" / "state.json", "{}");
    test::write_text(root / "ws1" / "other" / "agents" / "main" / "wire.jsonl", "{}\n");

    auto refused = delete_kimi_session(root, wire, "abc 1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid Kimi session ID");
    auto wrong_shape = delete_kimi_session(root, root / "ws1" / "abc_1" / "wire.jsonl", "abc_1");
    ASSERT_FALSE(wrong_shape);
    EXPECT_TRUE(wrong_shape.error().starts_with("Unexpected Kimi session source: "));
    auto escape = delete_kimi_session(root, root / ".." / "abc_1" / "agents" / "main" / "wire.jsonl", "abc_1");
    EXPECT_FALSE(escape);
    auto mismatch = delete_kimi_session(root, wire, "other");
    ASSERT_FALSE(mismatch);
    EXPECT_TRUE(mismatch.error().starts_with("Kimi session directory does not match session ID: "));
    EXPECT_TRUE(fs::exists(wire));

    auto deleted = delete_kimi_session(root, wire, "abc_1");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(fs::exists(root / "ws1" / "abc_1"));
    EXPECT_TRUE(fs::exists(root / "ws1" / "other" / "agents" / "main" / "wire.jsonl"));
    EXPECT_EQ(test::read_text(home.path() / "session_index.jsonl"), "{\"sessionId\":\"abc_1\",\"deleted\":true}\n");
    std::vector<std::string> markers;
    for (const auto& entry : fs::directory_iterator(root / ".index-dirty"))
        markers.push_back(entry.path().filename().string());
    ASSERT_EQ(markers.size(), 1U);
    EXPECT_TRUE(markers[0].starts_with("abc_1."));
}

} // namespace
} // namespace quvix::clients::kimi
