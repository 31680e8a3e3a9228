// Kimi Code wire logs: the lines of the current branch (forks, replaced branch names, bad
// switch records, cycles) and deleting one session folder with the index notes Kimi reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clients/kimi/sessions_wire.h"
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
    auto lines = read_kimi_wire_lines(log);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 4U);
    EXPECT_EQ((*lines)[0].value, Json::parse("{\"a\":1}"));
    EXPECT_EQ((*lines)[0].len, 9U);
    EXPECT_TRUE((*lines)[1].value.is_null());
    EXPECT_EQ((*lines)[3].offset, 19U);
    EXPECT_EQ((*lines)[3].value, Json::parse("{\"b\":2}"));
    EXPECT_FALSE(read_kimi_wire_lines(dir.path() / "missing.jsonl"));

    // Nesting past the readers' depth counts as no JSON (a deep argument list used to take the
    // program down while its preview was rendered); the line after it keeps its place.
    const std::string deep = std::string(2000000, '[') + std::string(2000000, ']');
    const std::string deep_line =
        R"({"type":"context.append_message","message":{"role":"assistant","toolCalls":[{"id":"a","name":"x","arguments":)" +
        deep + "}]}}";
    test::write_text(log, deep_line + "\n{\"b\":2}\n");
    auto deep_lines = read_kimi_wire_lines(log);
    ASSERT_TRUE(deep_lines);
    ASSERT_EQ(deep_lines->size(), 2U);
    EXPECT_TRUE((*deep_lines)[0].value.is_null());
    EXPECT_EQ((*deep_lines)[1].offset, deep_line.size() + 1);
    EXPECT_EQ((*deep_lines)[1].value, Json::parse("{\"b\":2}"));
    // Nesting within the depth is read as it stands.
    const std::string within = std::string(100, '[') + std::string(100, ']');
    test::write_text(log, within + "\n");
    EXPECT_EQ((*read_kimi_wire_lines(log))[0].value, Json::parse(within));

    // Kimi writes its log plain: a ".zst" name is not taken for a compressed stream.
    test::write_text(dir.path() / "wire.jsonl.zst", "{\"a\":1}\n{\"b\":2}\n");
    auto named = read_kimi_wire_lines(dir.path() / "wire.jsonl.zst");
    ASSERT_TRUE(named) << named.error();
    ASSERT_EQ(named->size(), 2U);
    EXPECT_EQ((*named)[1].offset, 8U);
    EXPECT_EQ((*named)[1].value, Json::parse("{\"b\":2}"));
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
