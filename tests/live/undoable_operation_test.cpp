// The undo of a failed undoable run, and the settle of an undo cut off by a crash: a file is put
// back only while it still holds what the run wrote; a save another program made in between wins.

#include "live/undoable_operation.h"

#include <functional>
#include <map>

#include "live/live_test_support.h"

using namespace quvix;
using namespace quvix::live;

namespace {

struct UndoCrash {};

using Contents = std::map<std::string, std::optional<std::string>>;

class UndoableOperationTest : public live::test::TempHome {
  public: // the tables' cases arrange the home through it
    void SetUp() override {
        TempHome::SetUp();
        reset();
    }
    void TearDown() override {
        fault::set_step_hook(nullptr);
        TempHome::TearDown();
    }
    // The client files as before the run, and an engine that has never run.
    void reset() {
        std::filesystem::remove_all(root() / "client");
        std::filesystem::remove_all(engine_dir());
        write(path("a"), "a0");
        write(path("b"), "b0");
        // "c" does not exist yet: the run creates it. The run leaves "d" alone.
        write(path("d"), "d0");
    }

    std::string path(const std::string& name) const { return (root() / "client" / name).string(); }
    Contents contents() const {
        Contents out;
        for (const char* name : {"a", "b", "c", "d"}) out[name] = read(path(name));
        return out;
    }
    static Contents before() { return {{"a", "a0"}, {"b", "b0"}, {"c", std::nullopt}, {"d", "d0"}}; }

    // One group per file: a and b rewritten, c created, d left as it is. The commit runs `meanwhile`
    // (another program at work while the run waits on its second store) and then fails.
    Result<void> run(const std::function<void()>& meanwhile, std::vector<std::string>* kept = nullptr) {
        const std::map<std::string, std::optional<std::string>> next = {
            {"a", "a1"}, {"b", "b1"}, {"c", "c1"}, {"d", std::nullopt}};
        std::vector<UndoableFileGroup> groups;
        for (const auto& [name, bytes] : next)
            groups.push_back(UndoableFileGroup{{path(name)},
                                               [bytes](const std::vector<std::optional<std::string>>&)
                                                   -> Result<std::vector<std::optional<std::string>>> {
                                                   return std::vector<std::optional<std::string>>{bytes};
                                               }});
        CommitStep commit = [&](const PendingTarget&) -> Result<void> {
            if (meanwhile) meanwhile();
            return AppError::message("database or disk is full");
        };
        return run_undoable_live_operation(engine_dir(), "chain", "test", groups, PendingTarget{}, commit, kept);
    }

    // Nothing is pending and no staged copy is left beside the client files.
    void expect_settled() {
        EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "chain"));
        for (const auto& name : files_in(root() / "client"))
            EXPECT_EQ(name.find(std::string(kStagedCopyTag)), std::string::npos) << name;
    }
};

} // namespace

TEST_F(UndoableOperationTest, UndoKeepsAFileSavedByAnotherProgramAndNamesIt) {
    struct Case {
        const char* name;
        std::function<void(UndoableOperationTest&)> edit; // while the run waits on its commit
        Contents expected_edits;                          // what differs from before()
        std::vector<std::string> kept;                    // in the undo's order: c, b, a
        std::function<void(UndoableOperationTest&)> hook = {};
    };
    const Case cases[] = {
        {"nothing edited", {}, {}, {}},
        {"a rewritten file edited", [](auto& t) { write(t.path("b"), "b-user"); }, {{"b", "b-user"}}, {"b"}},
        {"a created file edited", [](auto& t) { write(t.path("c"), "c-user"); }, {{"c", "c-user"}}, {"c"}},
        // Nothing of the other program's is lost: nothing to name.
        {"a file saved back as it was", [](auto& t) { write(t.path("b"), "b0"); }, {}, {}},
        // The run never wrote it: not the undo's to keep or name.
        {"a file the run left alone edited", [](auto& t) { write(t.path("d"), "d-user"); }, {{"d", "d-user"}}, {}},
        {"a rewritten file deleted",
         [](auto& t) { std::filesystem::remove(t.path("a")); },
         {{"a", std::nullopt}},
         {"a"}},
        {"two files edited",
         [](auto& t) {
             write(t.path("a"), "a-user");
             write(t.path("c"), "c-user");
         },
         {{"a", "a-user"}, {"c", "c-user"}},
         {"c", "a"}},
        // a and b are written, then a is saved again and c made by someone else: c's write is
        // refused, and of what was written only b goes back.
        {"edited while the next write is refused",
         {},
         {{"a", "a-user"}, {"c", "c-user"}},
         {"a"},
         [](auto& t) {
             fault::set_step_hook([&t, n = 0](std::string_view step) mutable {
                 if (step != "applied" || ++n != 2) return;
                 write(t.path("a"), "a-user");
                 write(t.path("c"), "c-user");
             });
         }},
    };
    for (const auto& c : cases) {
        for (bool caller_lists : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (caller_lists ? " (listed by the caller)" : ""));
            reset();
            if (c.hook) c.hook(*this);
            std::vector<std::string> kept;
            auto result = run(
                [&] {
                    if (c.edit) c.edit(*this);
                },
                caller_lists ? &kept : nullptr);
            fault::set_step_hook(nullptr);
            ASSERT_FALSE(result);

            Contents expected = before();
            for (const auto& [name, bytes] : c.expected_edits) expected[name] = bytes;
            EXPECT_EQ(contents(), expected);
            expect_settled();

            std::vector<std::string> kept_paths;
            for (const auto& name : c.kept) kept_paths.push_back(path(name));
            const std::string cause =
                c.hook ? format::live_error_to_app_error(format::LiveError::conflict(path("c"))).display()
                       : "database or disk is full";
            if (caller_lists) {
                EXPECT_EQ(kept, kept_paths);
                EXPECT_EQ(result.error().display(), cause);
            } else if (kept_paths.empty()) {
                EXPECT_EQ(result.error().display(), cause);
            } else {
                std::string listed;
                for (const auto& p : kept_paths) listed += (listed.empty() ? "" : ", ") + p;
                EXPECT_EQ(
                    result.error().display(),
                    "Config update failed (" + cause +
                        "); not restored because another program changed them after the update wrote them: " + listed);
            }
        }
    }
}

// The process dies part way through an undo; another program saves a file before the next
// start settles the undo record. That file keeps its save, every other one goes back.
TEST_F(UndoableOperationTest, SettlingACutOffUndoKeepsAFileSavedMeanwhile) {
    struct Case {
        const char* name;
        const char* crash_step;
        int occurrence;
        const char* edited;             // saved by another program after the crash
        const char* during_settle = {}; // saved while the settle is under way, after its first file
    };
    const Case cases[] = {
        {"before any file is back", "undo-journal", 1, "b"},
        {"after the first file is back", "undo-applied", 1, "a"},
        {"a created file, before any file is back", "undo-journal", 1, "c"},
        {"during the settle itself", "undo-journal", 1, nullptr, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fault::set_step_hook([step = std::string(c.crash_step), left = c.occurrence](std::string_view at) mutable {
            if (at == step && --left == 0) throw UndoCrash{};
        });
        EXPECT_THROW((void)run({}), UndoCrash);
        fault::set_step_hook(nullptr);
        ASSERT_TRUE(has_unsettled_live_operation(engine_dir(), "chain"));

        const char* edited = c.edited ? c.edited : c.during_settle;
        if (c.edited) write(path(edited), "user save");
        if (c.during_settle)
            // Once, after the settle has put back its first file: later files were read before.
            fault::set_step_hook(
                [this, name = std::string(c.during_settle), done = false](std::string_view at) mutable {
                    if (at != "recovery-applied" || done) return;
                    done = true;
                    write(path(name), "user save");
                });
        auto settled = recover_live_operations(LiveCommitServices{}, engine_dir());
        fault::set_step_hook(nullptr);

        ASSERT_EQ(settled.size(), 1u);
        ASSERT_TRUE(settled[0].result) << settled[0].result.error().display();
        ASSERT_TRUE(*settled[0].result);
        EXPECT_EQ(**settled[0].result, (RecoveryOutcome{RecoveryOutcome::Kind::RolledForwardExcept, {path(edited)}}));
        Contents expected = before();
        expected[edited] = "user save";
        EXPECT_EQ(contents(), expected);
        expect_settled();
    }
}
