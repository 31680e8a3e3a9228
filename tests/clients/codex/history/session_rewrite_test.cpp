#include "clients/codex/history/session_rewrite.h"

#include <gmock/gmock.h>

#include "clients/codex/history/session_file.h"
#include "clients/codex/history/session_rewrite_testing.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_budget_testing.h"
#include "clients/shared/session_files.h"
#include "config/atomic_write.h"
#include "history_fixture.h"

namespace quvix::clients::codex::history::test {
namespace {

using ::testing::HasSubstr;

class SessionRewrite : public HistoryTest {
  protected:
    fs::path set_dir() const { return backups() / "set" / "20260101_000000"; }
    Result<std::uint64_t> migrate(const std::set<std::string>& sources, const std::string& target = "custom") {
        return migrate_codex_session_files(codex_home(), sources, target, set_dir());
    }
};

TEST_F(SessionRewrite, LineRulesKeepEveryUntouchedByte) {
    struct Case {
        const char* name;
        std::string before;
        std::string after; // equal to before: the file is not written
    };
    const std::string other_type =
        R"({"type":"turn_context","payload":{"note":"\"session_meta\" \"model_provider\"","model_provider":"openai"}})";
    const Case cases[] = {
        {"spacing and CR are lost on the rewritten line only",
         "{ \"type\": \"session_meta\", \"payload\": {\"id\": \"a\", \"model_provider\": \"openai\", \"z\": 1} }\r\n"
         "{ \"type\": \"other\" }\r\n",
         "{\"type\":\"session_meta\",\"payload\":{\"id\":\"a\",\"model_provider\":\"custom\",\"z\":1}}\n"
         "{ \"type\": \"other\" }\r\n"},
        {"bucket names are case-sensitive", meta_line("b", "OpenAI") + "\n", meta_line("b", "OpenAI") + "\n"},
        {"another type mentioning both words", other_type + "\n", other_type + "\n"},
        {"unparsable line", "{\"type\":\"session_meta\",\"model_provider\":\n",
         "{\"type\":\"session_meta\",\"model_provider\":\n"},
        {"payload that is not an object", R"({"type":"session_meta","payload":"model_provider"})",
         R"({"type":"session_meta","payload":"model_provider"})"},
        {"every matching line, missing final line feed kept",
         meta_line("c", "openai") + "\nmiddle\n" + meta_line("d", "openai"),
         meta_line("c", "custom") + "\nmiddle\n" + meta_line("d", "custom")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(codex_home());
        fs::remove_all(backups());
        write_text(session("2026/01/01/rollout.jsonl"), c.before);
        auto result = migrate({"openai"});
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(read_text(session("2026/01/01/rollout.jsonl")), c.after);
        const bool changed = c.before != c.after;
        EXPECT_EQ(*result, changed ? 1u : 0u);
        // A file that does not change is never copied: no set directory appears.
        EXPECT_EQ(fs::exists(set_dir()), changed);
        if (changed) {
            EXPECT_EQ(read_text(set_dir() / "jsonl" / "sessions" / "2026/01/01/rollout.jsonl"), c.before);
        }
    }
}

TEST_F(SessionRewrite, WalksBothRootsToTheirDepthAndKeepsCompression) {
    const std::string deep8 = "1/2/3/4/5/6/7/8/";
    write_text(session(deep8 + "at8.jsonl"), session_text("s8", "openai"));
    write_text(session(deep8 + "9/at9.jsonl"), session_text("s9", "openai"));
    write_text(codex_home() / "archived_sessions/1/2/3/4/at4.jsonl", session_text("a4", "openai"));
    write_text(codex_home() / "archived_sessions/1/2/3/4/5/at5.jsonl", session_text("a5", "openai"));
    write_text(session("notes.txt"), session_text("txt", "openai"));
    auto packed = zstd_compress_text(session_text("z", "openai"), 3);
    ASSERT_TRUE(packed.has_value());
    write_text(session("rollout.jsonl.zst"), *packed);
#ifndef _WIN32
    // A name that is not text is no session log for any reader of the logs, the migration
    // included: the session list and the usage import never show it either.
    const fs::path not_text = session(std::string("\xff") + ".jsonl");
    write_text(not_text, session_text("nt", "openai"));
#endif

    auto result = migrate({"openai"});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, 3u);
#ifndef _WIN32
    EXPECT_THAT(read_text(not_text), HasSubstr("\"openai\""));
#endif
    EXPECT_THAT(read_text(session(deep8 + "at8.jsonl")), HasSubstr("\"custom\""));
    EXPECT_THAT(read_text(session(deep8 + "9/at9.jsonl")), HasSubstr("\"openai\""));
    EXPECT_THAT(read_text(codex_home() / "archived_sessions/1/2/3/4/at4.jsonl"), HasSubstr("\"custom\""));
    EXPECT_THAT(read_text(codex_home() / "archived_sessions/1/2/3/4/5/at5.jsonl"), HasSubstr("\"openai\""));
    EXPECT_THAT(read_text(session("notes.txt")), HasSubstr("\"openai\""));

    auto text = clients::shared::read_session_file_text(session("rollout.jsonl.zst"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, session_text("z", "custom"));
    EXPECT_TRUE(read_text(session("rollout.jsonl.zst")).starts_with("\x28\xB5\x2F\xFD")) << "zstd frame expected";
    auto copy = clients::shared::read_session_file_text(set_dir() / "jsonl/sessions/rollout.jsonl.zst");
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, session_text("z", "openai"));
}

// A rewritten compressed log keeps its last-write time, so the change of bucket is not taken
// for new activity; a plain log is an ordinary write and takes the time of the write.
TEST_F(SessionRewrite, OnlyACompressedLogKeepsItsTime) {
    write_text(session("plain.jsonl"), session_text("p", "openai"));
    auto packed = zstd_compress_text(session_text("z", "openai"), 3);
    ASSERT_TRUE(packed.has_value());
    write_text(session("packed.jsonl.zst"), *packed);
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(session("plain.jsonl"), old_time);
    fs::last_write_time(session("packed.jsonl.zst"), old_time);

    auto result = migrate({"openai"});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, 2u);
    EXPECT_EQ(fs::last_write_time(session("packed.jsonl.zst")), old_time);
    EXPECT_GT(fs::last_write_time(session("plain.jsonl")), old_time + std::chrono::hours(24));
}

TEST_F(SessionRewrite, AFileChangedByCodexIsNeitherCopiedNorWritten) {
    write_text(session("a.jsonl"), session_text("a", "openai"));
    testing::set_session_rewrite_interleave([](const fs::path& path) {
        std::ofstream(path, std::ios::binary | std::ios::app) << "{\"type\":\"event\"}\n";
    });
    auto result = migrate({"openai"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "Codex session file changed during migration: " + config::path_to_text(session("a.jsonl")));
    EXPECT_EQ(read_text(session("a.jsonl")), session_text("a", "openai") + "{\"type\":\"event\"}\n");
    EXPECT_FALSE(fs::exists(set_dir()));
}

TEST_F(SessionRewrite, AFailedWriteLeavesTheFileWholeAndStopsTheRun) {
    write_text(session("a.jsonl"), session_text("a", "openai"));
    config::testing::set_write_faults({.fail_write = true});
    auto result = migrate({"openai"});
    config::testing::set_write_faults({});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(read_text(session("a.jsonl")), session_text("a", "openai"));
    // The copy was made before the write; running again finishes the job.
    EXPECT_EQ(read_text(set_dir() / "jsonl/sessions/a.jsonl"), session_text("a", "openai"));
    auto again = migrate({"openai"});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, 1u);
    EXPECT_EQ(read_text(session("a.jsonl")), session_text("a", "custom"));
    for (const auto& entry : fs::directory_iterator(session("")))
        EXPECT_EQ(entry.path().filename(), "a.jsonl") << "temporary file left behind";
}

// Whatever else lies under the session folders (a file of zeros or of binary bytes named like
// a rollout, as a disk fault or a sync tool leaves) is read a line at a time and left
// untouched; a log whose rewrite cannot fit the readers' memory budget stays as it is, and
// the files beside them are still migrated.
TEST_F(SessionRewrite, FilesItNeedNotOrCannotRewriteAreLeftAsTheyAre) {
    const std::string zeros(3U << 20, '\0');
    const std::string binary = std::string("\xff\xfe\x00\x01") + meta_line("bin", "openai") + "\xc3\n";
    write_text(session("2026/12/31/rollout-zeros.jsonl"), zeros);
    write_text(session("2026/12/31/rollout-binary.jsonl"), binary);
    write_text(session("2026/12/31/rollout-ok.jsonl"), session_text("ok", "openai"));
    auto result = migrate({"openai"});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, 1u);
    EXPECT_EQ(read_text(session("2026/12/31/rollout-zeros.jsonl")), zeros);
    EXPECT_EQ(read_text(session("2026/12/31/rollout-binary.jsonl")), binary);
    EXPECT_THAT(read_text(session("2026/12/31/rollout-ok.jsonl")), HasSubstr("\"custom\""));

    const std::string large = session_text("large", "openai") + std::string(4000, ' ') + "\n";
    write_text(session("2026/12/31/rollout-large.jsonl"), large);
    shared::SessionValueLimits small;
    small.shared_bytes = 2 * large.size();
    shared::set_session_value_limits_for_tests(small);
    result = migrate({"openai"});
    shared::set_session_value_limits_for_tests(shared::SessionValueLimits{});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, 0u);
    EXPECT_EQ(read_text(session("2026/12/31/rollout-large.jsonl")), large);
}

TEST_F(SessionRewrite, RestoreMovesBackOnlyOfficialIdsUnderCustom) {
    write_text(session("official.jsonl"), session_text("o1", "custom"));
    write_text(session("third_party.jsonl"), session_text("t1", "custom"));
    write_text(session("still_openai.jsonl"), session_text("o2", "openai"));
    auto result = restore_codex_session_files(codex_home(), {"o1", "o2"}, set_dir());
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, 1u);
    EXPECT_EQ(read_text(session("official.jsonl")), session_text("o1", "openai"));
    EXPECT_EQ(read_text(session("third_party.jsonl")), session_text("t1", "custom"));
    EXPECT_EQ(read_text(set_dir() / "jsonl/sessions/official.jsonl"), session_text("o1", "custom"));
}

TEST_F(SessionRewrite, BackupLedgerReadsOfficialIdsFromCopies) {
    const fs::path copies = set_dir() / "jsonl";
    write_text(copies / "sessions/a.jsonl", meta_line("a", "openai") + "\r\n" + meta_line("x", "custom") + "\r\n");
    auto packed = zstd_compress_text(session_text("z", "openai"), 3);
    ASSERT_TRUE(packed.has_value());
    write_text(copies / "external/0000000000000001-b.jsonl.zst", *packed);
    write_text(copies / "sessions/broken.jsonl.zst", "not zstd");
    write_text(copies / "sessions/noid.jsonl", R"({"type":"session_meta","payload":{"model_provider":"openai"}})");
    std::set<std::string> ids{"kept"};
    collect_backup_session_ids(set_dir(), ids);
    EXPECT_EQ(ids, (std::set<std::string>{"a", "kept", "z"}));
}

} // namespace
} // namespace quvix::clients::codex::history::test
