// The order in which a live write reaches the disk, read from the platform's file-system
// recorder: every step the journal relies on is synced (file and folder) before the journal
// moves past it, and stray staged copies are recognised and swept.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "live/live_operation.h"
#include "live/live_test_support.h"
#include "platform/fake/recording_fs.h"
#include "platform/fake/testing.h"

using namespace quvix;
using namespace quvix::live;
using quvix::platform::testing::FsEvent;
using quvix::platform::testing::FsRecorder;
namespace fs = std::filesystem;

namespace {

format::LiveTransform fixed_content(std::optional<std::string> content) {
    return [content](const std::string&,
                     const std::optional<format::Bytes>&) -> format::LiveResult<std::optional<format::Bytes>> {
        return content;
    };
}

struct DurabilityCrash {};

// One expected entry of the log.
struct Step {
    std::string what;
    std::function<bool(const FsEvent&)> match;
};

bool starts_with(const fs::path& p, const std::string& prefix) { return p.string().starts_with(prefix); }

Step write_of(const std::string& prefix) {
    return {"write " + prefix + "*",
            [=](const FsEvent& e) { return e.kind == FsEvent::Kind::write && starts_with(e.path, prefix); }};
}
Step sync_of(const std::string& prefix) {
    return {"sync " + prefix + "*",
            [=](const FsEvent& e) { return e.kind == FsEvent::Kind::sync_file && starts_with(e.path, prefix); }};
}
Step rename_to(const fs::path& target) {
    return {"rename * -> " + target.string(),
            [=](const FsEvent& e) { return e.kind == FsEvent::Kind::rename && e.to == target; }};
}
Step dir(const fs::path& folder) {
    return {"sync dir " + folder.string(),
            [=](const FsEvent& e) { return e.kind == FsEvent::Kind::sync_dir && e.path == folder; }};
}
Step removed(const fs::path& file) {
    return {"remove " + file.string(),
            [=](const FsEvent& e) { return e.kind == FsEvent::Kind::remove && e.path == file; }};
}
Step mark(const std::string& label) {
    return {"mark " + label, [=](const FsEvent& e) { return e.kind == FsEvent::Kind::mark && e.path == label; }};
}

// The log holds the steps in this order (other events may come between them). Each step is
// matched at its first occurrence after the previous one, so "A then B" proves that B
// happened after A.
void expect_in_order(const std::vector<FsEvent>& log, const std::vector<Step>& steps) {
    std::size_t at = 0;
    for (const auto& step : steps) {
        while (at < log.size() && !step.match(log[at])) ++at;
        if (at == log.size()) {
            std::string dump;
            for (const auto& e : log) dump += "  " + e.text() + "\n";
            ADD_FAILURE() << "missing, or out of order: " << step.what << "\nlog:\n" << dump;
            return;
        }
        ++at;
    }
}

class LiveDurabilityTest : public live::test::TempHome {
  protected:
    void SetUp() override {
        TempHome::SetUp();
        fault::set_step_hook([this](std::string_view step) { recorder.mark(std::string(step)); });
    }
    void TearDown() override {
        fault::set_step_hook(nullptr);
        TempHome::TearDown();
    }

    fs::path codex() const { return root() / ".codex"; }
    std::string config() const { return (codex() / "config.toml").string(); }
    std::string auth() const { return (codex() / "auth.json").string(); }
    fs::path journal() const { return engine_dir() / "live-state.json"; }
    fs::path backups() const { return live_first_write_dir(engine_dir()); }
    // The first-write backup's content copy (or marker) of a path.
    fs::path backup_of(const std::string& path, const std::string& suffix = "") const {
        return backups() / (live_digest(path)->substr(0, 12) + "-" + fs::path(path).filename().string() + suffix);
    }
    std::string staged(const std::string& path) const { return path + "." + std::string(kStagedCopyTag) + "."; }

    LiveCommitServices services() {
        return LiveCommitServices{[this](const std::string&, const std::string&) -> Result<void> {
            recorder.mark("commit");
            return {};
        }};
    }
    Result<LiveRunReport> run(std::vector<LiveFileSpec> files) {
        return run_live_operation(engine_dir(), "codex", "switch", files, new_live_apply_context("p"),
                                  standard_commit(services(), engine_dir(), "codex"));
    }

    FsRecorder recorder;
};

} // namespace

TEST_F(LiveDurabilityTest, EveryStepIsDurableBeforeTheJournalMovesPastIt) {
    // A file replaced, one created in a folder that does not exist yet, one deleted.
    write(config(), "old");
    write(codex() / "stale.json", "{}");
    const std::string fresh = (root() / ".fresh" / "settings.json").string();
    const std::string stale = (codex() / "stale.json").string();
    auto report = run({{config(), false, fixed_content("new")},
                       {fresh, true, fixed_content("{}")},
                       {stale, false, fixed_content(std::nullopt)}});
    ASSERT_TRUE(report) << report.error().display();
    ASSERT_EQ(report->written.size(), 3u);

    expect_in_order(recorder.events(), {
                                           // Staged copies are synced, and so are their folders (a new folder into its
                                           // parent) before the plan names them.
                                           write_of(staged(config())),
                                           sync_of(staged(config())),
                                           dir(root()),
                                           write_of(staged(fresh)),
                                           sync_of(staged(fresh)),
                                           dir(codex()),
                                           dir(root() / ".fresh"),
                                           rename_to(journal()),
                                           mark("journal"),
                                           // The first-write backup: the copy is durable before the marker, the marker
                                           // before the record is published.
                                           write_of(backup_of(config()).string()),
                                           sync_of(backup_of(config()).string()),
                                           rename_to(backup_of(config())),
                                           dir(backups()),
                                           write_of(backup_of(config(), ".source").string()),
                                           rename_to(backup_of(config(), ".source")),
                                           dir(backups()),
                                           // Published durably before the first client file moves.
                                           rename_to(journal()),
                                           dir(engine_dir()),
                                           mark("published"),
                                           rename_to(config()),
                                           mark("applied"),
                                           rename_to(backup_of(fresh, ".source")),
                                           dir(backups()),
                                           rename_to(fresh),
                                           mark("applied"),
                                           rename_to(backup_of(stale)),
                                           dir(backups()),
                                           rename_to(backup_of(stale, ".source")),
                                           dir(backups()),
                                           removed(stale),
                                           mark("applied"),
                                           // Every changed folder is synced before the commit and the clear rely on it.
                                           dir(codex()),
                                           dir(root() / ".fresh"),
                                           mark("commit"),
                                           mark("committed"),
                                           rename_to(journal()),
                                       });
}

TEST_F(LiveDurabilityTest, RollingForwardSyncsTheBackupAndTheFolderBeforeCommitting) {
    write(config(), "old c");
    write(auth(), "old a");
    fault::set_step_hook([](std::string_view step) {
        if (step == "applied") throw DurabilityCrash{};
    });
    EXPECT_THROW((void)run({{config(), false, fixed_content("new c")}, {auth(), true, fixed_content("new a")}}),
                 DurabilityCrash);
    fault::set_step_hook(nullptr);
    recorder.clear();

    auto entries = recover_live_operations(services(), engine_dir());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(**entries[0].result, (RecoveryOutcome{RecoveryOutcome::Kind::RolledForward, {}}));
    EXPECT_EQ(*read(auth()), "new a");
    expect_in_order(recorder.events(), {
                                           rename_to(backup_of(auth())),
                                           dir(backups()),
                                           rename_to(backup_of(auth(), ".source")),
                                           dir(backups()),
                                           rename_to(auth()),
                                           dir(codex()),
                                           mark("commit"),
                                           rename_to(journal()),
                                       });
}

// A published record must be on the disk before any client file moves: when the journal's
// folder cannot be synced, the switch fails as a whole and every file keeps what it held.
TEST_F(LiveDurabilityTest, AJournalFolderThatCannotBeSyncedStopsTheSwitchBeforeAnyFile) {
    write(config(), "old");
    write(auth(), "{\"old\": true}");
    // A first switch leaves the first-write backups behind, so the next one syncs the engine's
    // folder only for its journal.
    ASSERT_TRUE(run({{config(), false, fixed_content("first")}, {auth(), true, fixed_content("{}")}}));

    platform::testing::ScopedOverrides overrides;
    platform::testing::fail_dir_syncs(engine_dir(), EIO);
    recorder.clear();
    auto report = run({{config(), false, fixed_content("second")}, {auth(), true, fixed_content("{\"n\": 2}")}});
    ASSERT_FALSE(report);
    EXPECT_EQ(read(config()), "first");
    EXPECT_EQ(read(auth()), "{}");
    EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "codex"));
    for (const auto& e : recorder.events()) {
        EXPECT_FALSE(e.kind == FsEvent::Kind::rename && (e.to == config() || e.to == auth())) << e.text();
        EXPECT_FALSE(e.kind == FsEvent::Kind::mark && e.path == "commit") << e.text();
    }
    EXPECT_EQ(files_in(codex()), (std::vector<std::string>{"auth.json", "config.toml"})) << "no staged copy stays";
}

TEST_F(LiveDurabilityTest, JournalIsOwnerOnlyFromTheOpen) {
    const mode_t saved_umask = ::umask(022);
    write(config(), "old");
    auto report = run({{config(), false, fixed_content("new")}});
    ::umask(saved_umask);
    ASSERT_TRUE(report);
    int journal_writes = 0;
    for (const auto& e : recorder.events()) {
        if (e.kind != FsEvent::Kind::write || !starts_with(e.path, journal().string() + ".")) continue;
        ++journal_writes;
        EXPECT_EQ(e.mode, fs::perms::owner_read | fs::perms::owner_write) << e.path;
    }
    EXPECT_EQ(journal_writes, 3); // plan, publish, clear
    EXPECT_EQ(fs::status(journal()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LiveDurabilityTest, StrayStagedCopiesAreSweptAndNothingElse) {
    write(config(), "old");
    // Beside config.toml: what the engine stages (swept) and look-alikes it never made (kept).
    const std::vector<std::pair<std::string, bool>> names = {
        {"config.toml.tmp.quvix-live.12.1765840000123456789.7", true},
        {"config.toml.tmp.quvix-live.1.2.3", true},
        {"config.toml.tmp.12.1765840000123456789.7", false}, // the plain writer's, or anyone's
        {"config.toml.tmp.quvix-live.1.2", false},
        {"config.toml.tmp.quvix-live.1.2.3.bak", false},
        {"config.toml.tmp.quvix-live.1.x.3", false},
        {"config.toml.tmp.quvix-live..2.3", false},
        {"xconfig.toml.tmp.quvix-live.1.2.3", false},
        {"other.toml.tmp.quvix-live.1.2.3", false}, // not beside a file of this operation
    };
    for (const auto& [name, ours] : names) write(codex() / name, "x");
    fs::create_directories(codex() / "config.toml.tmp.quvix-live.4.5.6"); // a folder is never ours
    fs::create_symlink(codex() / "other.toml.tmp.quvix-live.1.2.3", codex() / "config.toml.tmp.quvix-live.7.8.9");

    ASSERT_TRUE(run({{config(), false, fixed_content("new")}}));
    for (const auto& [name, ours] : names) EXPECT_EQ(fs::exists(codex() / name), !ours) << name;
    EXPECT_TRUE(fs::is_directory(codex() / "config.toml.tmp.quvix-live.4.5.6"));
    EXPECT_TRUE(fs::is_symlink(codex() / "config.toml.tmp.quvix-live.7.8.9"));

    // A copy a pending record still names is kept.
    write(codex() / "config.toml.tmp.quvix-live.1.1.1", "x");
    write(codex() / "config.toml.tmp.quvix-live.2.2.2", "x");
    auto gone = remove_stray_staged_copies({config()}, {(codex() / "config.toml.tmp.quvix-live.1.1.1").string()});
    EXPECT_EQ(gone, std::vector<std::string>{(codex() / "config.toml.tmp.quvix-live.2.2.2").string()});
}

TEST_F(LiveDurabilityTest, StrayCopiesOfEveryFileOfOneFolderAreSwept) {
    // config.toml and auth.json share a folder: the copies of both go, a copy one of them
    // cannot own stays, and a file named twice is swept once.
    write(codex() / "config.toml.tmp.quvix-live.1.2.3", "x");
    write(codex() / "auth.json.tmp.quvix-live.4.5.6", "x");
    write(codex() / "auth.json.tmp.quvix-live.7.8.9", "x");
    write(codex() / "mcp.json.tmp.quvix-live.1.2.3", "x");
    auto gone = remove_stray_staged_copies({config(), auth(), config()},
                                           {(codex() / "auth.json.tmp.quvix-live.7.8.9").string()});
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::string>{(codex() / "auth.json.tmp.quvix-live.4.5.6").string(),
                                              (codex() / "config.toml.tmp.quvix-live.1.2.3").string()}));
    EXPECT_TRUE(fs::exists(codex() / "auth.json.tmp.quvix-live.7.8.9"));
    EXPECT_TRUE(fs::exists(codex() / "mcp.json.tmp.quvix-live.1.2.3"));
}
