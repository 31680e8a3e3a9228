/*
 * Checks how a backup set of the Codex history is named, how files are placed inside it and how it
 * is tied to one Codex home. A set is a time-stamped folder; files from the home keep their
 * relative path in it, and files from elsewhere go under "external". Its meta.json names the home
 * it was taken from, which is what later decides whether the set belongs to a given home.
 */
#include "clients/codex/history/backup_set.h"
#include "support/pattern.h"

#include <gmock/gmock.h>

#include "history_fixture.h"

namespace quvix::clients::codex::history::test {
namespace {

class BackupSet : public HistoryTest {};

TEST_F(BackupSet, NamesAreStampedAndNotCreated) {
    // The call only works out a path; creating the folder is left to the caller, so asking for a
    // name leaves no empty set behind.
    const fs::path dir = new_history_backup_dir(kUnifyBackupSetName);
    EXPECT_EQ(dir.parent_path(), backups() / "codex-official-history-unify-v1");
    EXPECT_TRUE(quvix::test::pattern_matches(dir.filename().string(), R"(\d{8}_\d{6})")) << dir;
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(BackupSet, RelativeNamesInsideAndOutsideTheHome) {
    EXPECT_EQ(history_backup_relative_path(codex_home() / "sessions/2026/a.jsonl", codex_home()),
              fs::path("sessions/2026/a.jsonl"));
    const fs::path outside_a = history_backup_relative_path("/srv/one/state_5.sqlite", codex_home());
    const fs::path outside_b = history_backup_relative_path("/srv/two/state_5.sqlite", codex_home());
    EXPECT_EQ(*outside_a.begin(), "external");
    // The 16 hex digits depend on the file's full path, which keeps the two state_5.sqlite copies
    // apart although their file names are equal.
    EXPECT_TRUE(quvix::test::pattern_matches(outside_a.filename().string(), R"([0-9a-f]{16}-state_5\.sqlite)"))
        << outside_a;
    // Two outside files of one name must not share a copy.
    EXPECT_NE(outside_a, outside_b);
    // The same path must give the same name each time, so the digits cannot come from a counter or
    // a random source.
    EXPECT_EQ(outside_a, history_backup_relative_path("/srv/one/state_5.sqlite", codex_home()));
    // A sibling whose name merely starts like the home is outside it.
    EXPECT_EQ(*history_backup_relative_path(codex_home().string() + "-old/x.jsonl", codex_home()).begin(), "external");
}

TEST_F(BackupSet, MetaIsWrittenOnlyIntoAnExistingSet) {
    const fs::path set = backups() / "codex-official-history-unify-v1" / "20260101_000000";
    // A missing set folder counts as success and stays missing, so a run that backed up nothing
    // leaves no set holding just a meta.json.
    ASSERT_TRUE(write_history_backup_meta(set, "/home/u/.codex").has_value());
    EXPECT_FALSE(fs::exists(set));
    fs::create_directories(set);
    ASSERT_TRUE(write_history_backup_meta(set, "/home/u/.codex").has_value());
    EXPECT_EQ(read_text(set / "meta.json"), "{\n  \"codexConfigDir\": \"/home/u/.codex\"\n}");
}

TEST_F(BackupSet, SetsBelongUnlessTheirMetaNamesAnotherHome) {
    struct Case {
        const char* name;
        std::optional<std::string> meta;
        bool belongs;
    };
    // Only a readable string naming a different home excludes a set. Missing or damaged metadata
    // counts as belonging, so such a set is still offered for its home.
    const Case cases[] = {
        {"no meta.json", std::nullopt, true},
        {"same home", R"({"codexConfigDir":"/h/.codex"})", true},
        {"another home", R"({"codexConfigDir":"/other/.codex"})", false},
        {"unparsable", "{", true},
        {"not an object", "[1]", true},
        {"no string member", R"({"codexConfigDir":7})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path set = backups() / "sets" / c.name;
        fs::create_directories(set);
        // With nullopt no file is written at all, which is a different case from an unreadable
        // one.
        if (c.meta) write_text(set / "meta.json", *c.meta);
        EXPECT_EQ(history_backup_matches_codex_dir(set, "/h/.codex"), c.belongs);
    }
}

} // namespace
} // namespace quvix::clients::codex::history::test
