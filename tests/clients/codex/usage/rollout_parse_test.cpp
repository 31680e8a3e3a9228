// A Codex rollout reduced to per-event usage: deltas from running totals, repeats, usage
// records, models, turn timing and the lineage its first session_meta gives.

#include "clients/codex/usage/rollout_parse.h"

#include <gtest/gtest.h>

#include "clients/codex/usage/lineage.h"
#include "clients/codex/usage/rollout_fixture.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::usage {
namespace {

namespace fs = std::filesystem;
using namespace test_rollout;

// The two ids differ only in their last digits, so a mix-up between child and parent shows in a
// failed comparison rather than passing by shape.
constexpr const char* kThread = "019a0000-0000-7000-8000-000000000001";
constexpr const char* kForkParent = "019a0000-0000-7000-8000-0000000000aa";

// Gives each test its own directory, since gtest makes a new fixture object per test. The helper
// takes a rollout from text to summary through a real file, because the file name is itself an
// input: its UUID is checked against the id in session_meta.
class CodexRolloutParse : public ::testing::Test {
  protected:
    // `uuid` goes into the file name only; the text carries its own id, so a test can make the two
    // disagree. The thread index holds just this file, so no parent or earlier page can be found
    // through it.
    CodexRolloutSummary parse(const std::string& text, const char* uuid = kThread) {
        const fs::path path = m_dir.path() / (std::string("rollout-2026-12-01T10-00-00-") + uuid + ".jsonl");
        test::write_text(path, text);
        auto summary = parse_codex_rollout(path, codex_file_uuid(path), build_codex_thread_index({path}));
        // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns
        // a value. A failed parse is reported here and the caller gets an empty summary.
        EXPECT_TRUE(summary) << summary.error().display();
        return summary ? *summary : CodexRolloutSummary{};
    }
    test::TempDir m_dir{"quvix-codex-parse"};
};

// The figures of one event in the order the expected tables list them. An ordinal of 0 marks an
// event that brought no usage; the others are numbered from 1.
struct Got {
    std::uint32_t input, cache_read, cache_creation, output, ordinal;
    bool operator==(const Got&) const = default;
};
// Reduces entries to plain figures so that one comparison checks their number, order and values
// together.
std::vector<Got> counts_of(const std::vector<CodexUsageEntry>& entries) {
    std::vector<Got> out;
    for (const auto& e : entries) out.push_back({e.input, e.cache_read, e.cache_creation, e.output, e.ordinal});
    return out;
}

TEST_F(CodexRolloutParse, EventCountsFromLastUsageTotalsAndRepeats) {
    // The oversized number is made by editing a finished line: the search text `"input_tokens":0`
    // is 16 characters, and its opening quote keeps it from matching inside cached_input_tokens.
    // The line is built twice because the position must be known before the replacement, and both
    // builds give the same text.
    const std::string text = meta(0, kThread) + turn_context(1, "openai/gpt-5-codex-2025-09-15") +
                             // Own counts given.
                             token_count(10, {100, 40, 10}, Counts{100, 40, 10}) +
                             // The same pair again: a repeat, no counts, no ordinal.
                             token_count(11, {100, 40, 10}, Counts{100, 40, 10}) +
                             // Totals only: the difference from the largest totals so far.
                             token_count(20, {250, 90, 30}, std::nullopt) +
                             // Totals that went down give no negative counts.
                             token_count(30, {200, 95, 31}, std::nullopt) +
                             // Two rate-limit ids interleaved: repeating one's last pair is a repeat.
                             token_count(40, {400, 100, 50}, Counts{150, 5, 19}, "codex") +
                             token_count(41, {500, 100, 60}, Counts{100, 0, 10}, "other") +
                             token_count(42, {400, 100, 50}, Counts{150, 5, 19}, "codex") +
                             // The same figures again under another limit id: a repeat all the
                             // same, though that limit id last held other figures.
                             token_count(43, {400, 100, 50}, Counts{150, 5, 19}, "other") + "{\"not json\n" +
                             "\xff\xfe\n" + "   \n" + "[1,2]\n" +
                             // A number beyond 64 bits is no count.
                             token_count(50, {0, 0, 0}, std::nullopt)
                                 .replace(token_count(50, {0, 0, 0}, std::nullopt).find("\"input_tokens\":0"), 16,
                                          "\"input_tokens\":184467440737095516160");
    const auto s = parse(text);
    // The third row is 250-100, 90-40 and 30-10. In the fourth, input fell from 250 to 200 and
    // gives 0; output grew from 30 to 31 and gives 1; cached grew by 5 but is still 0, as cache
    // reads do not exceed the event's input. Repeats and the unreadable number keep their rows
    // with zeros, so there is one row per token count, while the ordinal moves on only for events
    // with usage.
    EXPECT_EQ(counts_of(s.entries), (std::vector<Got>{{100, 40, 0, 10, 1},
                                                      {0, 0, 0, 0, 0},
                                                      {150, 50, 0, 20, 2},
                                                      {0, 0, 0, 1, 3},
                                                      {150, 5, 0, 19, 4},
                                                      {100, 0, 0, 10, 5},
                                                      {0, 0, 0, 0, 0},
                                                      {0, 0, 0, 0, 0},
                                                      {0, 0, 0, 0, 0}}));
    // The provider prefix and the date suffix are both dropped.
    EXPECT_EQ(s.entries[0].model, "gpt-5-codex");
    // Broken, blank and non-object lines count too: two opening lines, eight token counts, four
    // junk lines and the last token count make 15. Skipping them would shift the line numbers of
    // what follows.
    EXPECT_EQ(s.lines, 15U);
    EXPECT_EQ(s.thread_id, kThread);
    EXPECT_EQ(s.lineage.kind, CodexLineage::Kind::Root);
}

TEST_F(CodexRolloutParse, UsageRecordsModelsAndAnUnfinishedLastLine) {
    // Three usage records, each followed by a token count. The first and third counts say zero of
    // their own, so the records are the sole source of those figures. The second gives {30, 0, 3},
    // the same as its record, and that usage must not be taken twice. The text ends in the middle
    // of a JSON string, as a file does while a line is being written.
    const std::string text =
        meta(0, kThread) +
        line(1, "event_msg",
             {{"type", "thread_settings_applied"}, {"thread_settings", {{"model", "  gpt-5-20250807 "}}}}) +
        usage_record(2, {70, 20, 7}, "resp_1") + token_count(3, {70, 20, 7}, Counts{0, 0, 0}) +
        usage_record(4, {30, 0, 3}, nullptr) + token_count(5, {100, 20, 10}, Counts{30, 0, 3}) +
        usage_record(6, {5, 0, 1}, nullptr) + token_count(7, {105, 20, 11}, Counts{0, 0, 0}) +
        // A second session_meta changes nothing.
        meta(8, "019a0000-0000-7000-8000-00000000ffff", std::string(kForkParent)) + "{\"timestamp\":\"" + at(9) +
        "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"tok";
    const auto s = parse(text);
    // The record of {30, 0, 3} is absent because its token count already carries it.
    ASSERT_EQ(s.record_entries.size(), 2U);
    EXPECT_EQ(s.record_entries[0].key, "usage:resp_1");
    // The model comes from the thread settings, as there is no turn_context here; the spaces
    // around it and the compact date are removed.
    EXPECT_EQ(s.record_entries[0].model, "gpt-5");
    EXPECT_EQ(s.record_entries[0].line, 4U);
    // Only input, cache read and output are compared; the two zeros fill the fields this check
    // leaves out.
    EXPECT_EQ((Got{s.record_entries[0].input, s.record_entries[0].cache_read, 0, s.record_entries[0].output, 0}),
              (Got{70, 20, 0, 7, 0}));
    EXPECT_EQ(s.record_entries[1].key, "usage:line7");
    EXPECT_EQ(s.lines, 9U); // the unfinished piece is not a line yet
    // The byte count takes in the unfinished tail, unlike the line count above.
    EXPECT_EQ(s.bytes, text.size());
    // The later session_meta names a parent, so a Root here shows that it was not read as lineage.
    EXPECT_EQ(s.lineage.kind, CodexLineage::Kind::Root);

    // A suffix is cut only when it has the full shape of a date, with or without dashes. Seven
    // digits or a one-digit month stay part of the name. The prefix goes up to the last slash, so
    // a/b/ is dropped whole.
    for (auto [in, out] :
         std::initializer_list<std::pair<const char*, const char*>>{{"openai/gpt-5-2025-08-07", "gpt-5"},
                                                                    {"o3-20250416", "o3"},
                                                                    {"gpt-5-codex", "gpt-5-codex"},
                                                                    {"o3-mini-1234567", "o3-mini-1234567"},
                                                                    {"a/b/model-2025-1-01", "model-2025-1-01"}})
        EXPECT_EQ(normalize_codex_model_name(in), out) << in;
}

TEST_F(CodexRolloutParse, TurnTimingFromActivityModelOutputAndItems) {
    // Turn 1: prompt at 10, reasoning at 800, the answer began at 500, counted at 2000.
    // Turn 2: a tool ran; the event came 50 ms after the tool output, so the turn ended with
    // the model output before it. Turn 3: 50 ms after its start: too quick to be a latency.
    // Turn 4: two hours: too long.
    const std::string text = meta(0, kThread) + task_started(5) + user_message(10) + reasoning(800) +
                             agent_item(1900, kBaseMs + 500) + token_count(2000, {10, 0, 1}, Counts{10, 0, 1}) +
                             task_started(10'000) + user_message(10'000) + tool_call(10'400) + tool_output(10'900) +
                             token_count(10'950, {20, 0, 2}, Counts{10, 0, 1}) + task_started(20'000) +
                             token_count(20'050, {30, 0, 3}, Counts{10, 0, 1}) + task_started(30'000) +
                             token_count(30'000 + 7'200'000, {40, 0, 4}, Counts{10, 0, 1});
    const auto s = parse(text);
    ASSERT_EQ(s.entries.size(), 4U);
    // The clock starts at the prompt, not at task_started 5 ms before it: 2000-10 is 1990. The
    // first output is the earliest one known, the answer's start at 500 rather than the reasoning
    // at 800, so 500-10 is 490.
    EXPECT_EQ(s.entries[0].timing, (CodexTiming{1990, 490}));
    // The tool call at 10'400 is the last model output before the tool ran, so the turn took 400
    // and not 950. There is no time to first output for this turn.
    EXPECT_EQ(s.entries[1].timing, (CodexTiming{400, std::nullopt}));
    EXPECT_EQ(s.entries[2].timing, std::nullopt);
    EXPECT_EQ(s.entries[3].timing, std::nullopt);
}

TEST_F(CodexRolloutParse, LineageFromTheFirstSessionMeta) {
    // `file_uuid` names the file and `meta_line` carries the id inside it, so a row can set them
    // against each other.
    struct Case {
        std::string meta_line;
        const char* file_uuid;
        CodexLineage::Kind kind;
        std::string text; // parent or message
    };
    // Two sources of a parent that contradict each other: the fork field and the subagent spawn.
    Ordered both = {{"id", kThread},
                    {"forked_from_id", kForkParent},
                    {"source", {{"subagent", {{"thread_spawn", {{"parent_thread_id", "other"}}}}}}}};
    Ordered spawned = {{"id", kThread},
                       {"source", {{"subagent", {{"thread_spawn", {{"parent_thread_id", kForkParent}}}}}}}};
    // Carries two faults at once, a wrong id and contradicting parents, to fix which message wins.
    Ordered renamed = both;
    renamed["id"] = kForkParent;
    // Keeps the contradicting parents but adds a history that points at the same thread, which
    // must be enough to make it a continuation.
    Ordered page_of_both = both;
    page_of_both["history_base"] = {{"thread_id", kThread}};
    // The second row gives the parent in capitals and without dashes and expects it back in the
    // usual lowercase form, so ids written either way compare equal. A parent equal to the thread
    // itself is refused, as a thread cannot be its own ancestor.
    const Case cases[] = {
        {meta(0, kThread), kThread, CodexLineage::Kind::Root, ""},
        {meta(0, kThread, std::string("019A00000000700080000000000000AA")), kThread, CodexLineage::Kind::Child,
         kForkParent},
        {line(0, "session_meta", spawned), kThread, CodexLineage::Kind::Child, kForkParent},
        {line(0, "session_meta", both), kThread, CodexLineage::Kind::Invalid,
         std::string("forked_from_id (") + kForkParent + ") 与 thread_spawn.parent_thread_id (other) 不一致"},
        {meta(0, kThread, std::string("not-a-uuid")), kThread, CodexLineage::Kind::Invalid,
         "显式 parent_thread_id 不是有效 UUID: not-a-uuid"},
        {meta(0, kThread, std::string(kThread)), kThread, CodexLineage::Kind::Invalid,
         "parent_thread_id 与 root_thread_id 相同"},
        {meta(0, kForkParent), kThread, CodexLineage::Kind::Invalid,
         std::string("文件名线程 ID (") + kThread + ") 与 root meta ID (" + kForkParent + ") 不一致"},
        // A name that disagrees with the meta is said so, even when the parent ids disagree too.
        {line(0, "session_meta", renamed), kThread, CodexLineage::Kind::Invalid,
         std::string("文件名线程 ID (") + kThread + ") 与 root meta ID (" + kForkParent + ") 不一致"},
        // A page of its own thread is one whatever came before it in the meta.
        {line(0, "session_meta", page_of_both), kThread, CodexLineage::Kind::Continuation, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meta_line);
        const auto s = parse(c.meta_line + token_count(10, {5, 0, 1}, Counts{5, 0, 1}), c.file_uuid);
        EXPECT_EQ(s.lineage.kind, c.kind);
        // An invalid lineage is judged by its message and the others by their parent, which stays
        // empty for Root and Continuation.
        EXPECT_EQ(c.kind == CodexLineage::Kind::Invalid ? s.lineage.message : s.lineage.parent, c.text);
    }
}

// A later page of a long thread counts from where the earlier page's totals stood; totals below
// that baseline are a fresh count; a page whose earlier page cannot be found is marked invalid,
// billable, and read no further.
TEST_F(CodexRolloutParse, ContinuationPagesCountFromTheEarlierPagesTotals) {
    // A page name holds two ids: the thread shared by its pages, then the page's own after the
    // underscore.
    const auto page = [&](const char* time, const char* own) {
        return m_dir.path() / (std::string("rollout-2026-12-01T") + time + "-" + kThread + "_" + own + ".jsonl");
    };
    const fs::path first = page("10-00-00", "019a0000-0000-7000-8000-0000000000b1");
    const fs::path second = page("11-00-00", "019a0000-0000-7000-8000-0000000000b2");
    // Leaves 500, 40 and 50 as the totals the second page has to start from.
    test::write_text(first, meta(0, kThread) + token_count(10'000, {500, 40, 50}, Counts{500, 40, 50}));
    // Marked as paginated but with no history_base, so the earlier page has to be found through
    // the shared thread id.
    const std::string paginated = line(3'600'000, "session_meta", {{"id", kThread}, {"history_mode", "paginated"}});
    // Overwrites the second page on each call while the first keeps what the test last wrote to
    // it.
    const auto parse_second = [&](const std::string& text) {
        test::write_text(second, text);
        auto s = parse_codex_rollout(second, codex_file_uuid(second), build_codex_thread_index({first, second}));
        EXPECT_TRUE(s) << s.error().display();
        return s ? *s : CodexRolloutSummary{};
    };

    auto grown = parse_second(paginated + token_count(3'610'000, {700, 50, 80}, std::nullopt));
    EXPECT_EQ(grown.lineage.kind, CodexLineage::Kind::Continuation);
    // 700-500, 50-40 and 80-50. Without the baseline the first page's usage would be counted
    // again.
    EXPECT_EQ(counts_of(grown.entries), (std::vector<Got>{{200, 10, 0, 30, 1}}));

    auto fresh = parse_second(paginated + token_count(3'610'000, {300, 0, 10}, std::nullopt));
    // Input of 300 is below the baseline of 500, so nothing is subtracted and the totals count in
    // full.
    EXPECT_EQ(counts_of(fresh.entries), (std::vector<Got>{{300, 0, 0, 10, 1}}));

    // The earlier page holds no totals and the history names a thread with no file.
    test::write_text(first, meta(0, kThread));
    // The history names a thread that the index of these two pages does not hold.
    const std::string lost =
        line(3'600'000, "session_meta", {{"id", kThread}, {"history_base", {{"thread_id", kForkParent}}}});
    auto orphan = parse_second(lost + token_count(3'610'000, {700, 50, 80}, std::nullopt) +
                               token_count(3'620'000, {800, 50, 90}, Counts{100, 0, 10}));
    EXPECT_EQ(orphan.lineage.kind, CodexLineage::Kind::Invalid);
    // Only the fixed start of the message is compared; the detail after the colon is left open.
    EXPECT_TRUE(orphan.lineage.message.starts_with("续写页缺少有效的前序累计用量基线: ")) << orphan.lineage.message;
    EXPECT_TRUE(orphan.billable);
    EXPECT_TRUE(orphan.entries.empty());
    // Reading stopped at the first token count: the meta line and that one make 2, and the count
    // at 3'620'000 was not reached even though it has figures of its own.
    EXPECT_EQ(orphan.lines, 2U);
}

TEST(CodexRolloutRecords, UsageObjectsNamesAndIdentities) {
    using nlohmann::json;
    const json write_only = {{"cache_write_input_tokens", 5}};
    // A cache write figure alone does not make a usage object, so the result is empty rather than
    // all zeros.
    EXPECT_EQ(parse_codex_token_usage(&write_only), std::nullopt);
    const json read_alias = {{"input_tokens", 9}, {"cache_read_input_tokens", 4}, {"output_tokens", -1}};
    // The cache_read_input_tokens spelling is accepted for cached input, and a negative output
    // becomes 0.
    EXPECT_EQ(parse_codex_token_usage(&read_alias), (CodexTokenUsage{9, 4, 0, 0}));

    const std::string page = "rollout-2026-12-01T10-00-00-019a0000-0000-7000-8000-000000000001_"
                             "019a0000-0000-7000-8000-0000000000bb.jsonl.zst";
    // With two ids in the name, the file's identity is the one after the underscore and the thread
    // is the one before it. The compressed .jsonl.zst ending is accepted as well.
    EXPECT_EQ(codex_file_uuid(page), "019a0000-0000-7000-8000-0000000000bb");
    EXPECT_EQ(codex_page_thread_uuid(page), "019a0000-0000-7000-8000-000000000001");
    EXPECT_TRUE(is_codex_rollout_file_name(page));
    // Both the rollout- prefix and a UUID are required: the first name lacks the id, the second
    // the prefix.
    EXPECT_FALSE(is_codex_rollout_file_name("rollout-x.jsonl"));
    EXPECT_FALSE(is_codex_rollout_file_name("session-019a0000-0000-7000-8000-000000000001.jsonl"));
    // The same path given twice is kept once, while equal names in two directories are two copies,
    // hence 2. A page is found under its thread id and under its own id.
    const auto index = build_codex_thread_index({"/s/b/" + page, "/s/a/" + page, "/s/a/" + page});
    ASSERT_NE(index.find("019a0000-0000-7000-8000-000000000001"), nullptr);
    EXPECT_EQ(index.find("019a0000-0000-7000-8000-000000000001")->size(), 2U);
    EXPECT_NE(index.find("019a0000-0000-7000-8000-0000000000bb"), nullptr);

    FileIdentity a{false, 0, {}, 10, 20};
    FileIdentity b = a;
    EXPECT_EQ(a, b);
    // An identity with a file id never equals one without, even when all else matches.
    b.has_id = true;
    EXPECT_NE(a, b);
}

// A rollout put in place of another with the same size and time (a rename over it) is a
// different file: a deferral that waits on it must be retried.
TEST(CodexRolloutRecords, FileIdentityTellsAReplacedFileApart) {
    test::TempHome home;
    const auto dir = home.path() / "sessions";
    std::filesystem::create_directories(dir);
    const auto path = dir / "a.jsonl";
    const auto other = dir / "b.jsonl";
    // Both texts are 3 bytes long and the times are made equal below, so size and time cannot tell
    // the files apart. That leaves the id of the file itself as the one thing that changes with
    // the rename.
    test::write_text(path, "{}\n");
    test::write_text(other, "[]\n");
    std::filesystem::last_write_time(other, std::filesystem::last_write_time(path));
    const auto before = read_file_identity(path);
    ASSERT_TRUE(before.has_value());
    // Two reads of an untouched file must agree, or every check would look like a change.
    EXPECT_EQ(read_file_identity(path), before);
    std::filesystem::rename(other, path);
    const auto after = read_file_identity(path);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->size, before->size);
    EXPECT_EQ(after->modified, before->modified);
    EXPECT_NE(after, before);
    // A directory and a missing path have no identity; neither is an error.
    EXPECT_EQ(read_file_identity(dir), std::nullopt);
    EXPECT_EQ(read_file_identity(dir / "missing.jsonl"), std::nullopt);
}

TEST(CodexRolloutRecords, ReplayCountStopsAtTheFirstUnmatchedEvent) {
    // The event's own counts are the same in every pair, so the running total alone decides
    // whether two pairs match.
    const auto pair = [](std::uint64_t total) {
        return UsagePair{UsageFieldSet{total, 0, 1, 0, total + 1}, UsageFieldSet{10, 0, 1, 0, 11}};
    };
    const auto entries = [&](std::initializer_list<std::uint64_t> totals) {
        std::vector<CodexUsageEntry> out;
        for (auto t : totals) out.push_back(CodexUsageEntry{pair(t)});
        return out;
    };
    const std::vector<UsagePair> parent{pair(10), pair(20), pair(30), pair(40)};
    // 10, 20 and 30 match in order; 99 ends the replay.
    EXPECT_EQ(count_replayed_codex_entries(entries({10, 20, 30, 99}), parent), 3U);
    // The parent may hold events the child lacks: 20 matches its second and 40 its fourth, passing
    // over 30. 50 then finds nothing left.
    EXPECT_EQ(count_replayed_codex_entries(entries({20, 40, 50}), parent), 2U);
    // A first event with no match means no replay at all, though 10 would match later.
    EXPECT_EQ(count_replayed_codex_entries(entries({99, 10}), parent), 0U);
    // The replay cannot be longer than the parent, so the fifth entry is the child's own.
    EXPECT_EQ(count_replayed_codex_entries(entries({10, 20, 30, 40, 50}), parent), 4U);
}

// Copies of one parent must agree up to the fork; a continuation page takes its baseline from
// an earlier page of its thread, and names its own thread when its history has no file.
TEST(CodexRolloutRecords, ParentCopiesAndEarlierPagesOfAThread) {
    test::TempDir dir{"quvix-codex-lineage"};
    const std::string parent_name = std::string("rollout-2026-12-01T10-00-00-") + kForkParent + ".jsonl";
    const fs::path original = dir.path() / "sessions" / parent_name;
    const fs::path copy = dir.path() / "archived_sessions" / parent_name;
    const std::string head = meta(0, kForkParent) + token_count(10'000, {100, 0, 10}, Counts{100, 0, 10});
    // The first count lies before the fork at 15'000 and the second after it, which shows that
    // each file reached the fork.
    test::write_text(original, head + token_count(20'000, {300, 0, 30}, Counts{200, 0, 20}));
    test::write_text(copy, head + token_count(20'000, {300, 0, 30}, Counts{200, 0, 20}));
    const auto index = build_codex_thread_index({original, copy});
    const std::int64_t fork = kBaseMs + 15'000;
    auto agreed = resolve_codex_parent_checkpoints(kForkParent, fork, index);
    ASSERT_TRUE(agreed) << agreed.error().message;
    // One checkpoint, not two: the copies are merged, and the count at 20'000 is past the fork.
    EXPECT_EQ(agreed->size(), 1U);

    // The copies now differ at 10'000, before the fork. The index is not rebuilt, because it leads
    // to paths and their contents are read when the parent is resolved.
    test::write_text(copy, meta(0, kForkParent) + token_count(10'000, {999, 0, 10}, Counts{999, 0, 10}) +
                               token_count(20'000, {1300, 0, 30}, Counts{301, 0, 20}));
    auto differing = resolve_codex_parent_checkpoints(kForkParent, fork, index);
    ASSERT_FALSE(differing);
    EXPECT_EQ(differing.error().message, std::string("父 rollout UUID ") + kForkParent + " 对应多个内容不一致的文件");
    // Differing copies may agree on a later try, so the error is curable; a parent that is not in
    // the index at all, checked next, is not.
    EXPECT_TRUE(differing.error().curable);
    auto missing = resolve_codex_parent_checkpoints(kThread, fork, index);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().curable);

    const auto page = [&](const char* time, const char* own) {
        return dir.path() / "sessions" /
               (std::string("rollout-2026-12-01T") + time + "-" + kThread + "_" + own + ".jsonl");
    };
    const fs::path first = page("10-00-00", "019a0000-0000-7000-8000-0000000000b1");
    const fs::path second = page("11-00-00", "019a0000-0000-7000-8000-0000000000b2");
    // An earlier page without a token count, so it has no totals to offer.
    test::write_text(first, meta(0, kThread) + turn_context(1, "gpt-5-codex"));
    test::write_text(second, meta(3'600'000, kThread));
    const auto pages = build_codex_thread_index({first, second});
    auto none = find_codex_prior_segment_baseline(second, kThread, std::nullopt, pages);
    ASSERT_TRUE(none) << none.error();
    // Two layers: the search itself succeeded, but the optional inside it is empty. Only a named
    // history that cannot be found is an error.
    EXPECT_FALSE(*none);
    auto unknown = find_codex_prior_segment_baseline(second, kThread, std::string(kForkParent), pages);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), std::string("找不到续写页 history_base 对应的前序分段文件 (meta: ") + kThread + ")");

    test::write_text(first, meta(0, kThread) + token_count(10'000, {500, 40, 50}, Counts{500, 40, 50}) +
                                token_count(20'000, {400, 60, 20}, Counts{1, 1, 1}));
    auto baseline = find_codex_prior_segment_baseline(second, kThread, std::nullopt, pages);
    ASSERT_TRUE(baseline) << baseline.error();
    ASSERT_TRUE(*baseline);
    // The baseline takes the largest value of each field, not the last line: input 500 and output
    // 50 come from the first count, cached 60 from the second.
    EXPECT_EQ((*baseline)->input, 500U);
    EXPECT_EQ((*baseline)->cached, 60U);
    EXPECT_EQ((*baseline)->output, 50U);
}

// A parent still being written when its child started resolves once it has grown past the
// child's start.
TEST(CodexRolloutRecords, AParentNotYetWrittenUpToTheForkIsCurable) {
    test::TempDir dir{"quvix-codex-lineage"};
    const fs::path parent = dir.path() / (std::string("rollout-2026-12-01T10-00-00-") + kForkParent + ".jsonl");
    const std::string head = meta(0, kForkParent) + token_count(10'000, {100, 0, 10}, Counts{100, 0, 10});
    // The file ends at 10'000, short of the fork at 15'000, so it cannot yet be known whether more
    // usage belongs before the fork.
    test::write_text(parent, head);
    const auto index = build_codex_thread_index({parent});
    const std::int64_t fork = kBaseMs + 15'000;
    auto early = resolve_codex_parent_checkpoints(kForkParent, fork, index);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message, std::string("父 rollout ") + kForkParent + " 尚未写到 child fork 时刻");
    EXPECT_TRUE(early.error().curable);

    test::write_text(parent, head + token_count(20'000, {300, 0, 30}, Counts{200, 0, 20}));
    auto grown = resolve_codex_parent_checkpoints(kForkParent, fork, index);
    ASSERT_TRUE(grown) << grown.error().message;
    // The new count at 20'000 proves the fork was passed but is not itself a checkpoint.
    EXPECT_EQ(grown->size(), 1U);
}

// A child page that begins where its parent page was cut: the parent read up to the cut has
// consecutive ordinals and ends on the running totals the child's first event started from.
TEST(CodexRolloutRecords, AChildPageBeginsExactlyAtACutOfItsParent) {
    test::TempDir dir{"quvix-codex-cut"};
    const fs::path parent = dir.path() / (std::string("rollout-2026-12-01T10-00-00-") + kForkParent + ".jsonl");
    // Adds an ordinal beside the timestamp, type and payload of a finished line. Parsing drops the
    // newline, so it is put back; without it the byte offsets below would be wrong.
    const auto numbered = [](const std::string& text, int ordinal) {
        Ordered l = Ordered::parse(text);
        l["ordinal"] = ordinal;
        return l.dump() + "\n";
    };
    // Ordinals 0 to 2, ending on totals of 300 and 30.
    const std::string before_cut = numbered(meta(0, kForkParent), 0) +
                                   numbered(token_count(10'000, {100, 0, 10}, Counts{100, 0, 10}), 1) +
                                   numbered(token_count(20'000, {300, 0, 30}, Counts{200, 0, 20}), 2);
    const std::string after_cut = numbered(token_count(30'000, {400, 0, 40}, Counts{100, 0, 10}), 3);
    // Built before the parent is written: the index needs only its name, and the loop below writes
    // the contents.
    const auto index = build_codex_thread_index({parent});

    // Goes through text because the fixture's ordered JSON and the parser's RolloutJson are
    // separate types.
    const auto pair_of = [](const Counts& total, const Counts& last) {
        const RolloutJson info = RolloutJson::parse(
            Ordered{{"total_token_usage", usage_json(total)}, {"last_token_usage", usage_json(last)}}.dump());
        return *parse_token_count_info(info);
    };
    // Builds the summary by hand, so that each case can bend a single claim of the child. The
    // first event's own counts are fixed at 50 and 5, so `first_total` less those is where the
    // parent must have ended. The child starts at offset 100'000 and `first_ms` is on the same
    // scale.
    const auto child = [&](std::uint64_t offset, std::uint64_t ordinal, const Counts& first_total,
                           std::int64_t first_ms, const char* thread = kForkParent) {
        CodexRolloutSummary s;
        s.lineage.kind = CodexLineage::Kind::Child;
        s.lineage.parent = kForkParent;
        s.history_base =
            RolloutJson{{"thread_id", thread}, {"end_byte_offset", offset}, {"end_ordinal_exclusive", ordinal}};
        s.meta_ms = kBaseMs + 100'000;
        CodexUsageEntry e;
        e.pair = pair_of(first_total, Counts{50, 0, 5});
        e.timestamp = at(first_ms);
        s.entries.push_back(e);
        return s;
    };
    // The offset just past the newline of ordinal 2, where the next line would begin.
    const std::uint64_t cut = before_cut.size();
    // 350-50 and 35-5 give 300 and 30, the parent's totals at the cut.
    const Counts starts_at_cut{350, 0, 35};
    // The first row passes and each other row breaks one condition. An offset of cut-1 falls
    // before the last newline; 4 is not the ordinal after 2; 90'000 is before the child's start;
    // 351-50 is 301, not 300. In the last row the ordinals run 0, 2, 3, so the end of 4 fits and
    // only the gap is wrong. The digits there keep each line the same length, so `cut` is still a
    // line end.
    const struct {
        const char* name;
        std::string parent_text;
        CodexRolloutSummary summary;
        bool passes;
    } cases[] = {
        {"at the cut", before_cut + after_cut, child(cut, 3, starts_at_cut, 110'000), true},
        {"offset inside a line", before_cut + after_cut, child(cut - 1, 3, starts_at_cut, 110'000), false},
        {"ordinal after the cut differs", before_cut + after_cut, child(cut, 4, starts_at_cut, 110'000), false},
        {"another thread's history", before_cut, child(cut, 3, starts_at_cut, 110'000, kThread), false},
        {"event before the child's start", before_cut, child(cut, 3, starts_at_cut, 90'000), false},
        {"totals that do not continue the parent's", before_cut, child(cut, 3, Counts{351, 0, 35}, 110'000), false},
        {"a gap in the parent's ordinals",
         numbered(meta(0, kForkParent), 0) + numbered(token_count(10'000, {100, 0, 10}, Counts{100, 0, 10}), 2) +
             numbered(token_count(20'000, {300, 0, 30}, Counts{200, 0, 20}), 3),
         child(cut, 4, starts_at_cut, 110'000), false},
    };
    for (const auto& c : cases) {
        test::write_text(parent, c.parent_text);
        EXPECT_EQ(passes_prior_segment_cut(c.summary, index), c.passes) << c.name;
    }
}

} // namespace
} // namespace quvix::clients::codex::usage
