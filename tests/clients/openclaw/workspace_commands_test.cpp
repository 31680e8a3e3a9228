/*
 * Checks the commands that read, write, list, search, delete and open a workspace folder and its
 * `memory` subfolder. The two filename validators are called directly; the other tests send JSON
 * arguments through the command table to an application living in a temporary home, then compare
 * the answer and often the disk as well. Answers come as a success flag with either the result or
 * an error message. Files, links and folders are planted on disk first, because the commands must
 * cope with what they find there.
 */
#include "clients/openclaw/workspace.h"
#include "clients/openclaw/workspace_commands.h"

#include <chrono>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "platform/fake/testing.h"
#include "platform/opener.h"
#include "platform/opener_testing.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// Refusals are compared with this text in full, so both the names and their order must match the
// list the validator prints.
const std::string kOcTestAllowed =
    "AGENTS.md, SOUL.md, USER.md, IDENTITY.md, TOOLS.md, MEMORY.md, HEARTBEAT.md, BOOTSTRAP.md, BOOT.md";

TEST(OpenclawWorkspaceNames, OnlyTheFixedNamesAndTheDailyShapePass) {
    // The match is exact: other letter case, a leading space and even a harmless `./` prefix are
    // refused, and a daily file cannot be reached through the workspace names.
    for (const char* bad : {"agents.md", "AGENTS.MD", " AGENTS.md", "./AGENTS.md", "memory/2024-01-01.md",
                            "../AGENTS.md", "/etc/passwd", "notes.md"}) {
        // The validator returns the refusal message, so a value means refused and an empty result
        // means accepted.
        auto refusal = clients::openclaw::validate_workspace_filename(bad);
        ASSERT_TRUE(refusal) << bad;
        EXPECT_EQ(*refusal, "Invalid workspace filename: " + std::string(bad) + ". Allowed: " + kOcTestAllowed);
    }
    // The explicit length 11 keeps the NUL and the `x` behind the nine characters of `AGENTS.md`.
    // Built from the bare literal, the string would end at the NUL and be the allowed name.
    EXPECT_TRUE(clients::openclaw::validate_workspace_filename(std::string("AGENTS.md\0x", 11)));
    EXPECT_FALSE(clients::openclaw::validate_workspace_filename("BOOT.md"));

    struct Case {
        // A std::string, since one row carries an embedded NUL that a C string would lose.
        std::string name;
        bool ok;
    };
    // Only the shape counts, not the calendar, so month 13 and day 45 pass. Full-width digits
    // count as digits although each takes three bytes. The whole name has to match: a trailing
    // newline, or a NUL as the 14th character after `2024-01-01.md`, is refused.
    const Case daily[] = {
        {"2024-01-01.md", true},
        {"2024-13-45.md", true},
        {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-01-01.md", true}, // full-width 2024
        {"2024-01-01.MD", false},
        {"2024-1-01.md", false},
        {"2024-01-01.md.bak", false},
        {"2024-01-01.md\n", false},
        {"../2024-01-01.md", false},
        {"/tmp/2024-01-01.md", false},
        {std::string("2024-01-01.md\0", 14), false},
        {"2024-01-01\xFF.md", false},
        {"notes.md", false},
    };
    for (const auto& c : daily) {
        auto refusal = clients::openclaw::validate_daily_memory_filename(c.name);
        EXPECT_EQ(!refusal.has_value(), c.ok) << c.name;
        if (refusal) {
            // The name is echoed unchanged in the message, including control characters and bytes
            // that are not UTF-8.
            EXPECT_EQ(*refusal, "Invalid daily memory filename: " + c.name + ". Expected: YYYY-MM-DD.md");
        }
    }
}

// Member order matters: `home` is built first and destroyed last, so the application and the table
// live entirely within the temporary home, and `events` must exist before `app`, which is
// constructed with it.
class OpenclawWorkspaceCommands : public ::testing::Test {
  protected:
    // The flag is true on success, with the command's result beside it; on failure the second part
    // holds the error message as a JSON string.
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(table, app, name, std::move(args));
    }
    fs::path workspace() const { return home.path() / ".openclaw" / "workspace"; }
    fs::path memory() const { return workspace() / "memory"; }

    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(OpenclawWorkspaceCommands, WorkspaceFilesReadWriteAndStayInsideTheFolder) {
    // A file that does not exist is a success with null, which keeps it apart from an existing
    // empty file and from a failed read.
    EXPECT_EQ(call("read_workspace_file", {{"filename", "MEMORY.md"}}), std::make_pair(true, Json(nullptr)));
    // Nothing in this test has made the workspace folder yet, so the first write has to create it.
    // The CRLF checks that line endings reach the disk and come back untouched.
    EXPECT_EQ(call("write_workspace_file", {{"filename", "SOUL.md"}, {"content", "be kind\r\n"}}),
              std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(test::read_text(workspace() / "SOUL.md"), "be kind\r\n");
    EXPECT_EQ(call("read_workspace_file", {{"filename", "SOUL.md"}}).second, Json("be kind\r\n"));
    // Empty content truncates the file to zero bytes; it does not delete it.
    EXPECT_TRUE(call("write_workspace_file", {{"filename", "SOUL.md"}, {"content", ""}}).first);
    EXPECT_EQ(fs::file_size(workspace() / "SOUL.md"), 0u);

    auto refused = call("write_workspace_file", {{"filename", "../openclaw.json"}, {"content", "x"}});
    EXPECT_EQ(refused,
              std::make_pair(false, Json("Invalid workspace filename: ../openclaw.json. Allowed: " + kOcTestAllowed)));
    EXPECT_FALSE(fs::exists(home.path() / ".openclaw" / "openclaw.json"));
    // A filename of the wrong JSON type fails the call instead of being turned into text.
    EXPECT_FALSE(call("read_workspace_file", {{"filename", 7}}).first);

    // Bytes that are not UTF-8 make the read fail, but they do not block a write, so such a file
    // can still be replaced.
    test::write_text(workspace() / "USER.md", "ok\xFF");
    auto bad = call("read_workspace_file", {{"filename", "USER.md"}});
    EXPECT_FALSE(bad.first);
    EXPECT_TRUE(bad.second.get<std::string>().starts_with("Failed to read workspace file USER.md: ")) << bad.second;
    EXPECT_TRUE(call("write_workspace_file", {{"filename", "USER.md"}, {"content", "fixed"}}).first);
    EXPECT_EQ(call("read_workspace_file", {{"filename", "USER.md"}}).second, Json("fixed"));

    // A link planted in the folder leads neither the read nor the write elsewhere.
    test::write_text(home.path() / "secret.txt", "secret");
    fs::create_symlink(home.path() / "secret.txt", workspace() / "TOOLS.md");
    auto linked = call("read_workspace_file", {{"filename", "TOOLS.md"}});
    EXPECT_FALSE(linked.first);
    EXPECT_EQ(linked.second.get<std::string>().find("secret\""), std::string::npos);
    EXPECT_EQ(
        call("write_workspace_file", {{"filename", "TOOLS.md"}, {"content", "mine"}}),
        std::make_pair(false, Json("Failed to write workspace file TOOLS.md: the path leads outside its folder")));
    EXPECT_EQ(test::read_text(home.path() / "secret.txt"), "secret");
}

TEST_F(OpenclawWorkspaceCommands, LinksAreFollowedOnlyWhenTheyEndInsideTheFolder) {
    const fs::path outside = home.path() / "outside";
    fs::create_directories(outside);
    // The memory folder must exist before links can be placed in it.
    fs::create_directories(memory());
    test::write_text(outside / "existing.md", "theirs");
    test::write_text(workspace() / "USER.md", "user");
    struct Case {
        const char* command;
        fs::path link;
        fs::path target;  // what the link names, relative to the link's folder or absolute
        fs::path landing; // where a followed write lands; empty: refused
    };
    // Relative targets start from the link's own folder: from `.openclaw/workspace`,
    // `../../outside/rel.md` climbs to the home and ends in `outside`. `./sub/../IDENTITY.md`
    // still lands on `IDENTITY.md` although no `sub` folder is created here.
    const Case cases[] = {
        {"write_workspace_file", workspace() / "SOUL.md", outside / "newfile.md", {}}, // dangling, outside
        {"write_workspace_file", workspace() / "TOOLS.md", outside / "existing.md", {}},
        {"write_workspace_file", workspace() / "AGENTS.md", "../../outside/rel.md", {}},
        {"write_workspace_file", workspace() / "BOOT.md", "SOUL.md", {}}, // a chain that leaves at its end
        {"write_daily_memory_file", memory() / "2024-03-03.md", outside / "day.md", {}},
        {"write_daily_memory_file", memory() / "2024-03-04.md", "../2024-03-04.md", {}}, // the workspace is not memory
        {"write_workspace_file", workspace() / "MEMORY.md", "USER.md", workspace() / "USER.md"},
        {"write_workspace_file", workspace() / "HEARTBEAT.md", "./sub/../IDENTITY.md", workspace() / "IDENTITY.md"},
        {"write_daily_memory_file", memory() / "2024-03-05.md", memory() / "2024-03-06.md",
         memory() / "2024-03-06.md"}, // dangling, inside
    };
    // Every link is made before the first write, since `BOOT.md` leads out only through the
    // `SOUL.md` link. Targets need not exist at this point.
    for (const auto& c : cases) fs::create_symlink(c.target, c.link);
    for (const auto& c : cases) {
        const std::string name = c.link.filename().string();
        auto result = call(c.command, {{"filename", name}, {"content", "mine"}});
        if (c.landing.empty()) {
            // The error names the kind of file, which follows from the folder the link sits in.
            const std::string what = c.link.parent_path() == memory() ? "daily memory file " : "workspace file ";
            EXPECT_EQ(result, std::make_pair(false, Json("Failed to write " + what + name +
                                                         ": the path leads outside its folder")))
                << name;
            // A refused write must leave the link itself in place, neither removed nor replaced by
            // a regular file.
            EXPECT_TRUE(fs::is_symlink(c.link)) << name;
        } else {
            EXPECT_TRUE(result.first) << name << result.second;
            // For a followed link the content is read at the landing path, which shows that the
            // write went through to the target.
            EXPECT_EQ(test::read_text(c.landing), "mine") << name;
        }
    }
    // An error answer alone would not prove that nothing was written, so the targets are checked
    // too: the existing file keeps its text and no dangling target has come into being.
    EXPECT_EQ(test::read_text(outside / "existing.md"), "theirs");
    EXPECT_FALSE(fs::exists(outside / "newfile.md"));
    EXPECT_FALSE(fs::exists(outside / "rel.md"));
    EXPECT_FALSE(fs::exists(outside / "day.md"));
    EXPECT_FALSE(fs::exists(workspace() / "2024-03-04.md"));
}

TEST_F(OpenclawWorkspaceCommands, OpenDirectoryCreatesAndOpensOnlyTheTwoFolders) {
    std::vector<fs::path> opened;
    // The hook records each path and reports success, so no real file manager is started.
    platform::testing::set_opener_hook([&](std::string_view, const fs::path& path) -> Result<void> {
        opened.push_back(path);
        return {};
    });
    // Only the exact text `memory` selects the memory folder. Anything else, a different case or a
    // climbing path included, falls back to the workspace and still succeeds.
    for (const char* subdir : {"memory", "Memory", "", "../.."})
        EXPECT_EQ(call("open_workspace_directory", {{"subdir", subdir}}), std::make_pair(true, Json(nullptr)));
    // The hook captures the local `opened` by reference, so it has to be cleared before this test
    // returns.
    platform::testing::set_opener_hook({});
    EXPECT_EQ(opened, (std::vector<fs::path>{memory(), workspace(), workspace(), workspace()}));
    EXPECT_TRUE(fs::is_directory(memory()));
}

TEST_F(OpenclawWorkspaceCommands, DailyFilesWriteReadDelete) {
    // With no memory folder yet, reading gives null, listing gives an empty array and deleting
    // succeeds, so deleting a file that is already gone is no error.
    EXPECT_EQ(call("read_daily_memory_file", {{"filename", "2024-01-01.md"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(call("list_daily_memory_files").second, Json::array());
    EXPECT_EQ(call("delete_daily_memory_file", {{"filename", "2024-01-01.md"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_TRUE(call("write_daily_memory_file", {{"filename", "2024-01-01.md"}, {"content", "day one"}}).first);
    EXPECT_EQ(call("read_daily_memory_file", {{"filename", "2024-01-01.md"}}).second, Json("day one"));
    EXPECT_TRUE(call("delete_daily_memory_file", {{"filename", "2024-01-01.md"}}).first);
    EXPECT_FALSE(fs::exists(memory() / "2024-01-01.md"));

    // All three commands check the name first and answer with the same refusal.
    for (const char* command : {"read_daily_memory_file", "write_daily_memory_file", "delete_daily_memory_file"}) {
        auto refused = call(command, {{"filename", "../2024-01-01.md"}, {"content", "x"}});
        EXPECT_EQ(refused, std::make_pair(false, Json("Invalid daily memory filename: ../2024-01-01.md. Expected: "
                                                      "YYYY-MM-DD.md")))
            << command;
    }
    // The name is a valid daily one but belongs to an empty directory, which a plain filesystem
    // remove would delete. The command must fail and leave it there.
    fs::create_directories(memory() / "2024-02-02.md");
    auto dir_delete = call("delete_daily_memory_file", {{"filename", "2024-02-02.md"}});
    EXPECT_FALSE(dir_delete.first);
    EXPECT_TRUE(dir_delete.second.get<std::string>().starts_with("Failed to delete daily memory file 2024-02-02.md: "));
    EXPECT_TRUE(fs::is_directory(memory() / "2024-02-02.md"));

    test::write_text(memory() / "2024-03-03.md", "bad \xFF bytes");
    auto not_text = call("read_daily_memory_file", {{"filename", "2024-03-03.md"}});
    EXPECT_FALSE(not_text.first);
    EXPECT_TRUE(not_text.second.get<std::string>().starts_with("Failed to read daily memory file 2024-03-03.md: "))
        << not_text.second;
}

// A memory path that exists but is no folder cannot be enumerated: the list and a search
// fail with the folder message, while an empty query still answers without looking.
TEST_F(OpenclawWorkspaceCommands, AMemoryPathThatCannotBeEnumeratedFailsTheScan) {
    test::write_text(memory(), "not a folder");
    for (auto [command, args] : {std::pair{"list_daily_memory_files", Json::object()},
                                 std::pair{"search_daily_memory_files", Json{{"query", "x"}}}}) {
        auto [ok, answer] = call(command, args);
        EXPECT_FALSE(ok) << command;
        EXPECT_TRUE(answer.get<std::string>().starts_with("Failed to read memory directory: ")) << answer;
    }
    EXPECT_EQ(call("search_daily_memory_files", {{"query", ""}}), std::make_pair(true, Json::array()));
}

TEST_F(OpenclawWorkspaceCommands, ListTakesRegularMarkdownFilesNewestFirst) {
    test::write_text(memory() / "2024-01-01.md", std::string(300, 'a'));
    std::string chinese;
    // 150 characters of three bytes each make 450 bytes. The whole text is expected back as the
    // preview, so the limit of 200 counts characters, not bytes.
    for (int i = 0; i < 150; ++i) chinese += "记";
    test::write_text(memory() / "2024-01-02.md", chinese);
    test::write_text(memory() / "notes.md", "bad \xFF bytes");
    test::write_text(memory() / "2024-01-03.MD", "x");
    test::write_text(memory() / "a.md.md", "");
    // A directory and a symbolic link are left out even with a fitting name, and the link is
    // skipped although its target lies in the same folder.
    fs::create_directories(memory() / "2024-01-04.md");
    fs::create_symlink(memory() / "2024-01-01.md", memory() / "2024-01-05.md");
    // A link the system reports by its own means (a Windows link to a file, stood in for here).
    platform::testing::ScopedOverrides overrides;
    test::write_text(memory() / "2024-01-06.md", "linked");
    platform::testing::add_fake_junction(memory() / "2024-01-06.md", home.path() / "elsewhere.md");
    // A time before 1970 would be negative as a Unix time; the list must report it as 0.
    fs::last_write_time(memory() / "a.md.md", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                                                  std::chrono::sys_days{std::chrono::year{1960} / 1 / 1})));

    auto [ok, list] = call("list_daily_memory_files");
    ASSERT_TRUE(ok) << list;
    // Left are the two dated files, `notes.md` and `a.md.md`. The upper-case extension, the
    // directory and both kinds of link are gone.
    ASSERT_EQ(list.size(), 4u) << list;
    // The order is by filename, descending, not by modification time: `a.md.md` carries the oldest
    // time and still precedes the 2024 files, because letters sort after digits.
    EXPECT_EQ(list[0]["filename"], "notes.md");
    EXPECT_EQ(list[0]["date"], "notes");
    // Content that is not text gives an empty preview without failing the list, and the size still
    // counts the raw 11 bytes.
    EXPECT_EQ(list[0]["preview"], "");
    EXPECT_EQ(list[0]["sizeBytes"], 11);
    EXPECT_EQ(list[1]["filename"], "a.md.md");
    // The `.md` ending is stripped repeatedly, so `a.md.md` becomes `a` and not `a.md`.
    EXPECT_EQ(list[1]["date"], "a");
    EXPECT_EQ(list[1]["modifiedAt"], 0);
    EXPECT_EQ(list[2]["filename"], "2024-01-02.md");
    EXPECT_EQ(list[2]["preview"], chinese);
    EXPECT_EQ(list[3]["preview"], std::string(200, 'a'));
    EXPECT_GT(list[3]["modifiedAt"].get<std::uint64_t>(), 1'600'000'000u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : list[3].items()) keys.push_back(key);
    // This order is not alphabetical, so the check pins the order in which the command emits the
    // fields.
    EXPECT_EQ(keys, (std::vector<std::string>{"filename", "date", "sizeBytes", "modifiedAt", "preview"}));
}

TEST_F(OpenclawWorkspaceCommands, SearchCountsCaseInsensitiveMatchesAndCutsSnippets) {
    // Searching before the memory folder exists gives no hits rather than an error.
    EXPECT_EQ(call("search_daily_memory_files", {{"query", "x"}}).second, Json::array());
    std::string far(1000, '.');
    // The seven letters replace seven dots, so the length stays 1000 and the match starts at 200.
    far.replace(200, 7, "Meeting");
    test::write_text(memory() / "2024-01-01.md", far);
    test::write_text(memory() / "2024-01-02.md", std::string(30, '-') + "meeting MEETING aaaa");
    test::write_text(memory() / "2024-01-03.md", std::string(121, 'z'));
    test::write_text(memory() / "2024-02-01.md", "nothing here");
    test::write_text(memory() / "notes.md", "a meeting note");
    test::write_text(memory() / "2024-02-02.md", "meeting \xFF not text"); // counts as empty

    auto [ok, hits] = call("search_daily_memory_files", {{"query", "Meeting"}});
    ASSERT_TRUE(ok) << hits;
    ASSERT_EQ(hits.size(), 3u) << hits;
    EXPECT_EQ(hits[0]["filename"], "notes.md");
    EXPECT_EQ(hits[1]["filename"], "2024-01-02.md");
    // Both spellings count, whatever the case of the query.
    EXPECT_EQ(hits[1]["matchCount"], 2);
    EXPECT_EQ(hits[1]["snippet"], std::string(30, '-') + "meeting MEETING aaaa");
    EXPECT_EQ(hits[2]["matchCount"], 1);
    // The snippet starts 50 characters before the match, 200 - 50 = 150, and runs for 120. Text is
    // cut off on both sides, hence both ellipses. In the hit before, the match is at 30, so the
    // start stops at 0 and the 50-character text appears whole.
    EXPECT_EQ(hits[2]["snippet"], "..." + far.substr(150, 120) + "...");

    // The query occurs only in the names, and a name match is enough for a hit. The match count is
    // then 0 and the snippet is the head of the text: 121 letters are cut to 120 plus an ellipsis.
    auto by_date = call("search_daily_memory_files", {{"query", "2024-01"}}).second;
    ASSERT_EQ(by_date.size(), 3u);
    EXPECT_EQ(by_date[0]["filename"], "2024-01-03.md");
    EXPECT_EQ(by_date[0]["matchCount"], 0);
    EXPECT_EQ(by_date[0]["snippet"], std::string(120, 'z') + "...");
    // A text no longer than the head is the whole snippet, with nothing added.
    EXPECT_EQ(by_date[1]["filename"], "2024-01-02.md");
    EXPECT_EQ(by_date[1]["snippet"], std::string(30, '-') + "meeting MEETING aaaa");

    // Matches do not overlap: `aaaa` holds `aa` twice, where overlapping counting would give 3.
    EXPECT_EQ(call("search_daily_memory_files", {{"query", "aa"}}).second[0]["matchCount"], 2);
    EXPECT_EQ(call("search_daily_memory_files", {{"query", ""}}).second, Json::array());
    // The query is not trimmed, so a single space is searched for. It is found in `notes.md`,
    // `2024-02-01.md` and `2024-01-02.md`, but not in the file that counts as empty.
    EXPECT_EQ(call("search_daily_memory_files", {{"query", " "}}).second.size(), 3u);
}

} // namespace
} // namespace quvix
