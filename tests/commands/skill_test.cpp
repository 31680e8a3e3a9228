// The skill commands the page calls, on a throwaway home: repositories, the skill folders,
// the client argument checks, and the unmanaged skills of the clients' folders.

#include "commands/skill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/dao/skills.h"
#include "platform/dialogs.h"
#include "platform/dialogs_testing.h"
#include "platform/opener.h"
#include "platform/opener_testing.h"
#include "services/skill/discovery.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;

// An output stream does not create directories, so the parents are made first. Binary mode keeps
// "\n" as one byte on every platform, and the temporary stream closes at the end of the statement,
// so the text is on disk when the call returns.
void skill_cmd_write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Gives each test its own home, database, command table and list of opened paths. The members are
// built top to bottom, so home exists before SetUp reads from it, and events exists before app is
// constructed from it and is destroyed after it.
class SkillCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings are reached through free functions, not through this fixture, so they are
        // read again from the new home before a test relies on them.
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        // The same database the commands use, kept here so that a test can write a row directly,
        // as the discovery test does.
        db = *opened;
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
        app.manage(std::make_shared<services::skill::RepoSkillsCache>());
        // Stands in for the system's file manager: each request is noted as the action, a space
        // and the path, and reported as opened. The lambda holds this fixture's address, so it
        // must not stay installed once the test is over.
        platform::testing::set_opener_hook([this](std::string_view action, const fs::path& p) -> Result<void> {
            opened_paths.push_back(std::string(action) + " " + p.string());
            return {};
        });
    }
    void TearDown() override {
        // Both hooks live outside the fixture and may hold references to it or to a test's locals,
        // so they are emptied after each test, whichever of them it had set.
        platform::testing::set_opener_hook({});
        platform::testing::set_file_picker_hook({});
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto [good, value] = test::call_command(table, app, name, std::move(args));
        EXPECT_TRUE(good) << name << ": " << value;
        return value;
    }
    // Runs a command that has to fail and gives its error as text. A plain message comes back
    // unquoted; an error that is an object, such as one with message and folder, comes back as its
    // JSON dump, so tests compare it with a dump too.
    std::string error(const std::string& name, Json args = Json::object()) {
        auto [good, value] = test::call_command(table, app, name, std::move(args));
        EXPECT_FALSE(good) << name << ": " << value;
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    fs::path skill_dir(const char* client) const { return home.path() / client / "skills"; }
    void make_skill(const fs::path& dir, const std::string& front) {
        skill_cmd_write(dir / "SKILL.md", front + "# body\n");
    }

    test::TempHome home;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
    std::vector<std::string> opened_paths;
};

TEST_F(SkillCommands, RepositoriesAreListedReplacedAndRemovedAndBadReferencesWriteNothing) {
    EXPECT_EQ(ok("get_skill_repos"), Json::array());

    // The empty branch is accepted here. The next call has the same owner and name, so it replaces
    // this entry, while "Acme" with a capital is a repository of its own.
    EXPECT_EQ(ok("add_skill_repo", {{"repo", {{"owner", "acme"}, {"name", "kit"}, {"branch", ""}, {"enabled", true}}}}),
              true);
    EXPECT_EQ(ok("add_skill_repo",
                 {{"repo", {{"owner", "acme"}, {"name", "kit"}, {"branch", "release/1.0"}, {"enabled", false}}}}),
              true);
    EXPECT_EQ(
        ok("add_skill_repo", {{"repo", {{"owner", "Acme"}, {"name", "kit"}, {"branch", "head"}, {"enabled", true}}}}),
        true);
    const Json listed = ok("get_skill_repos");
    // Three calls leave two entries. "Acme" comes first although it was added last, and "acme"
    // holds the branch and the switch from its second call.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["owner"], "Acme");
    EXPECT_EQ(listed[1], Json({{"owner", "acme"}, {"name", "kit"}, {"branch", "release/1.0"}, {"enabled", false}}));

    // Each row has a single bad part beside otherwise good ones, so a refusal can only come from
    // that part. The first owner is 40 characters long.
    const char* bad[][3] = {
        {"a-very-long-owner-name-of-forty-chars-xx", "kit", "main"},
        {"ac_me", "kit", "main"},
        {"ac.me", "kit", "main"},
        {"acme", ".", "main"},
        {"acme", "..", "main"},
        {"acme", "kit", "feature/x.lock"},
        {"acme", "kit", "a//b"},
        {"acme", "kit", "docs/.x"},
        {"acme", "kit", "v1."},
        {"acme", "kit", "has space"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string(b[0]) + "/" + b[1] + "@" + b[2]);
        auto text =
            error("add_skill_repo", {{"repo", {{"owner", b[0]}, {"name", b[1]}, {"branch", b[2]}, {"enabled", true}}}});
        EXPECT_NE(text.find("INVALID_REPO_REF"), std::string::npos) << text;
    }
    // Comparing with the list taken before the loop shows that none of the ten refusals added or
    // changed an entry.
    EXPECT_EQ(ok("get_skill_repos"), listed);
    // Branch and enabled are left out altogether. Only the failure is required here, not its
    // wording.
    EXPECT_NE(error("add_skill_repo", {{"repo", {{"owner", "acme"}, {"name", "kit"}}}}), "");

    // Removing a repository that is not listed succeeds as well, so the caller need not check
    // first. The removal below matches letter case: "Acme" goes and "acme" stays.
    EXPECT_EQ(ok("remove_skill_repo", {{"owner", "nobody"}, {"name", "none"}}), true);
    EXPECT_EQ(ok("remove_skill_repo", {{"owner", "Acme"}, {"name", "kit"}}), true);
    EXPECT_EQ(ok("get_skill_repos").size(), 1u);

    // Dots inside a component, a leading dash and the empty text are branches too; kept as given.
    const char* good[][2] = {{"n1", "a..b"}, {"n2", "-x"}, {"n3", ""}};
    for (const auto& g : good)
        EXPECT_EQ(
            ok("add_skill_repo", {{"repo", {{"owner", "ok"}, {"name", g[0]}, {"branch", g[1]}, {"enabled", true}}}}),
            true)
            << g[1];
    const Json all = ok("get_skill_repos");
    ASSERT_EQ(all.size(), 4u);
    // Entry 0 is the remaining acme/kit, which sorts before the owner "ok", so the three new ones
    // start at index 1 in the order of their names.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(all[i + 1]["branch"], good[i][1]);
}

TEST_F(SkillCommands, OneRepositorysDiscoveryNeedsItListedAndSwitchedOn) {
    // The row goes in through the database layer with enabled set to false, so the test starts
    // from a listed repository that is switched off.
    ASSERT_TRUE(dao::upsert_skill_repo_row(*db, {"acme", "off", "main", false}));
    const Json empty = {{"skills", Json::array()}, {"failures", Json::array()}};
    // Neither is downloaded: a download would have failed here and been listed.
    EXPECT_EQ(ok("discover_repo_skills", {{"owner", "acme"}, {"name", "off"}}), empty);
    EXPECT_EQ(ok("discover_repo_skills", {{"owner", "ACME"}, {"name", "off"}}), empty);
    EXPECT_EQ(ok("discover_repo_skills", {{"owner", "nobody"}, {"name", "x"}}), empty);
}

TEST_F(SkillCommands, AnUnknownClientIsRefusedBeforeAnythingIsTouched) {
    // This file is never created. A command that opened the archive before checking the client
    // would fail with a different text from the one expected below.
    const fs::path zip = home.path() / "never-read.zip";
    struct Case {
        const char* command;
        Json args;
    };
    // The skills, the folder and the backup named here do not exist either, so a command that
    // looked them up first would also answer with another error.
    const Case cases[] = {
        {"get_skills_for_app", {{"app", "nope"}}},
        {"install_skill_for_app", {{"app", "nope"}, {"directory", "pdf"}}},
        {"toggle_skill_app", {{"id", "local:x"}, {"app", "nope"}, {"enabled", true}}},
        {"uninstall_skill_for_app", {{"app", "nope"}, {"directory", "pdf"}}},
        {"install_skills_from_zip", {{"filePath", zip.string()}, {"currentApp", "nope"}}},
        {"restore_skill_backup", {{"backupId", "x"}, {"currentApp", "nope"}}},
    };
    // The refusal is taken from one command and not spelled out, so its wording may change freely;
    // what counts is that all the commands give the same one and that it names the client.
    const std::string expected = error("get_skills_for_app", {{"app", "nope"}});
    EXPECT_NE(expected.find("nope"), std::string::npos) << expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(error(c.command, c.args), expected);
    }
    // The arguments are all read first: a missing one is reported before the client is parsed.
    const std::string missing = error("toggle_skill_app", {{"id", "local:x"}, {"app", "nope"}});
    EXPECT_NE(missing, expected);
    EXPECT_NE(missing.find("enabled"), std::string::npos) << missing;
}

TEST_F(SkillCommands, SkillFoldersOpenOnlyPlainNamesThatExistInTheStore) {
    const std::string store = ok("get_tandro_skills_dir");
    EXPECT_FALSE(fs::exists(store)) << "reading the path created the folder";
    // Both kinds of slash, the parent folder, a leading dot, a space at either end (U+3000 is the
    // wide one), the empty name, a drive letter and a line break. The message must repeat the name
    // exactly as it was given.
    for (const char* bad : {"a/b", "a\\b", "..", ".hidden", " pdf", "pdf\u3000", "", "C:", "a\nb"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(error("open_skill_dir", {{"directory", bad}}),
                  std::string("Invalid skill directory (possible path traversal): ") + bad);
    }
    // A well-formed name gets past the name check and fails on the missing folder, with a
    // different message that holds the full path.
    EXPECT_EQ(error("open_skill_dir", {{"directory", "pdf"}}), "目录不存在: " + (fs::path(store) / "pdf").string());
    // Writing this file also creates the store folder. The name now exists, but it is no
    // directory, so the answer is the same as for a missing one.
    skill_cmd_write(fs::path(store) / "notes", "a file, not a skill");
    EXPECT_EQ(error("open_skill_dir", {{"directory", "notes"}}), "目录不存在: " + (fs::path(store) / "notes").string());
    // Checked before the first success, so it covers every refusal above: none of them reached the
    // opener.
    EXPECT_TRUE(opened_paths.empty());

    fs::create_directories(fs::path(store) / "pdf");
    EXPECT_EQ(ok("open_skill_dir", {{"directory", "pdf"}}), true);
    EXPECT_EQ(ok("open_tandro_skills_dir"), true);
    EXPECT_EQ(opened_paths, (std::vector<std::string>{"open " + (fs::path(store) / "pdf").string(), "open " + store}));
}

TEST_F(SkillCommands, WithTheSharedStoreASkillOpensThereWhileTheAppFolderStaysInTheDataDirectory) {
    // Changes the setting alone and moves no files, so the test creates the skill in the shared
    // folder itself.
    auto set_location = [](settings::SkillStorageLocation where) {
        return settings::modify_settings([where](settings::AppSettings& s) -> Result<void> {
            s.skill_storage_location = where;
            return Result<void>{};
        });
    };
    ASSERT_TRUE(set_location(settings::SkillStorageLocation::Unified));
    const fs::path shared = home.path() / ".agents" / "skills";
    fs::create_directories(shared / "pdf");
    EXPECT_EQ(ok("open_skill_dir", {{"directory", "pdf"}}), true);
    const std::string own = ok("get_tandro_skills_dir");
    EXPECT_EQ(ok("open_tandro_skills_dir"), true);
    // One run, two roots: the skill opens under ~/.agents/skills, while the app's own folder
    // command keeps to the data directory.
    EXPECT_EQ(opened_paths, (std::vector<std::string>{"open " + (shared / "pdf").string(), "open " + own}));
    EXPECT_EQ(fs::path(own).parent_path(), home.data_dir());
    ASSERT_TRUE(set_location(settings::SkillStorageLocation::Quvix));
}

TEST_F(SkillCommands, OpeningTheAppSkillsFolderCreatesItFirst) {
    const fs::path store = ok("get_tandro_skills_dir").get<std::string>();
    EXPECT_EQ(ok("open_tandro_skills_dir"), true);
    EXPECT_TRUE(fs::is_directory(store));
    // Takes the place of the recording hook for the rest of the test; TearDown empties it like any
    // other.
    platform::testing::set_opener_hook(
        [](std::string_view, const fs::path&) -> Result<void> { return AppError::message("no file manager"); });
    // A folder that is there but would not open is named with the failure, for the page to show.
    EXPECT_EQ(error("open_tandro_skills_dir"),
              (Json{{"message", "打开文件夹失败: no file manager"}, {"folder", store.string()}}).dump());
    // The folder has to exist, or the command would stop at its own missing-folder message and
    // never call the opener.
    fs::create_directories(store / "pdf");
    EXPECT_EQ(error("open_skill_dir", {{"directory", "pdf"}}),
              (Json{{"message", "打开文件夹失败: no file manager"}, {"folder", (store / "pdf").string()}}).dump());
}

TEST_F(SkillCommands, TheZipPickerOffersZipAndSkillFilesAndAnswersThePathOrNull) {
    std::vector<std::vector<platform::FileFilter>> asked;
    std::optional<std::string> answer = "/home/u/Downloads/pdf.skill";
    // The hook refers to two locals: it notes the filters it was asked for and returns whatever
    // answer holds at that moment, so changing answer between calls changes the pick.
    platform::testing::set_file_picker_hook([&](const std::vector<platform::FileFilter>& filters) {
        asked.push_back(filters);
        return Result<std::optional<std::string>>(answer);
    });
    EXPECT_EQ(ok("open_zip_file_dialog"), "/home/u/Downloads/pdf.skill");
    // No value stands for a dialog closed without a choice. The command still succeeds and answers
    // null.
    answer.reset();
    EXPECT_EQ(ok("open_zip_file_dialog"), Json(nullptr));
    const std::vector<platform::FileFilter> zip{{"ZIP / Skill", {"zip", "skill"}}};
    EXPECT_EQ(asked, (std::vector<std::vector<platform::FileFilter>>{zip, zip}));

    // The real picker with no display (and no window module beside the test program): a
    // refusal the page can show, never a silent cancel.
    platform::testing::set_file_picker_hook({});
    test::ScopedEnv env;
    // Both variables go, because either an X11 or a Wayland display would be enough for a real
    // dialog to open on the machine running the tests.
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    const std::string refusal = error("open_zip_file_dialog");
    EXPECT_NE(refusal.find("file picker"), std::string::npos) << refusal;
}

} // namespace
} // namespace quvix
