// A client file changed together with a second store: a failed second step puts the file's
// previous bytes back (or removes a file that did not exist), and a failed restore is reported
// with both errors and the path.

#include "live/client_file_rollback.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/atomic_write.h"
#include "support/temp_home.h"

namespace quvix::live {
namespace {

namespace fs = std::filesystem;

Result<void> rollback_test_fail() { return AppError::database("row rejected"); }

TEST(ClientFileRollback, SecondStepFailureRestoresTheTarget) {
    struct Case {
        const char* name;
        std::optional<std::string> before; // none: the target does not exist
        bool second_fails;
        std::optional<std::string> expected; // none: the target is gone
    };
    for (const auto& c : {
             Case{"existing file, second step fails", "C = 1\n", true, "C = 1\n"},
             Case{"new file, second step fails", std::nullopt, true, std::nullopt},
             Case{"existing file, both steps succeed", "C = 1\n", false, "D = 2\n"},
             Case{"new file, both steps succeed", std::nullopt, false, "D = 2\n"},
         }) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path target = dir.path() / "sub" / "config.toml";
        if (c.before) test::write_text(target, *c.before);
        bool second_ran = false;
        auto out = write_client_file_with_rollback(
            target, [&]() { return config::write_file_with_parent_dirs(target, "D = 2\n"); },
            [&]() -> Result<int> {
                second_ran = true;
                if (c.second_fails) return AppError::database("row rejected");
                return 7;
            });
        EXPECT_TRUE(second_ran);
        if (c.second_fails) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().display(), AppError::database("row rejected").display());
        } else {
            ASSERT_TRUE(out);
            EXPECT_EQ(*out, 7);
        }
        if (c.expected) {
            EXPECT_EQ(test::read_text(target), *c.expected);
        } else
            EXPECT_FALSE(fs::exists(target));
    }
}

TEST(ClientFileRollback, NothingRunsPastAFailedSnapshotOrFirstStep) {
    test::TempDir dir;
    // A directory in the target's place cannot be snapshotted: neither step runs.
    const fs::path folder = dir.path() / "config.toml";
    fs::create_directories(folder);
    int steps = 0;
    auto refused = write_client_file_with_rollback(
        folder,
        [&]() -> Result<void> {
            ++steps;
            return ok();
        },
        [&]() -> Result<void> {
            ++steps;
            return ok();
        });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Io);
    EXPECT_NE(refused.error().display().find("config.toml"), std::string::npos) << refused.error().display();
    EXPECT_EQ(steps, 0);

    // A failed first step is returned as it is; the second never runs and the file stays.
    const fs::path file = dir.path() / "kept.toml";
    test::write_text(file, "A = 1\n");
    bool second_ran = false;
    auto failed = write_client_file_with_rollback(
        file, []() -> Result<void> { return AppError::config("Invalid Kimi Code table"); },
        [&]() -> Result<void> {
            second_ran = true;
            return ok();
        });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), AppError::config("Invalid Kimi Code table").display());
    EXPECT_FALSE(second_ran);
    EXPECT_EQ(test::read_text(file), "A = 1\n");
}

// Another program saves the file while the second step runs: its save stays, and the error says
// the file was not put back; a save of the very bytes the file held before needs no word.
TEST(ClientFileRollback, ASaveByAnotherProgramBeforeTheRestoreIsKept) {
    struct Case {
        const char* name;
        std::optional<std::string> saved; // what the other program leaves; none: it deletes the file
        bool named;
    };
    for (const auto& c : {
             Case{"edited", "C = 1\nmine = true\n", true},
             Case{"deleted", std::nullopt, true},
             Case{"saved back as it was", "C = 1\n", false},
         }) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path target = dir.path() / "config.toml";
        test::write_text(target, "C = 1\n");
        auto out = write_client_file_with_rollback(
            target, [&]() { return config::write_file_with_parent_dirs(target, "D = 2\n"); },
            [&]() -> Result<void> {
                if (c.saved)
                    test::write_text(target, *c.saved);
                else
                    fs::remove(target);
                return rollback_test_fail();
            });
        ASSERT_FALSE(out);
        const std::string cause = AppError::database("row rejected").display();
        EXPECT_EQ(out.error().display(), c.named ? "Config update failed (" + cause + "); " + target.string() +
                                                       " was not restored because another program changed it "
                                                       "after the update wrote it"
                                                 : cause);
        if (c.saved) {
            EXPECT_EQ(test::read_text(target), *c.saved);
        } else
            EXPECT_FALSE(fs::exists(target));
    }
}

TEST(ClientFileRollback, AFailedRestoreNamesBothErrorsAndThePath) {
    test::TempDir dir;
    // The target did not exist and the first step did not create it: deleting it again fails,
    // which counts as a failed restore.
    const fs::path target = dir.path() / "config.toml";
    auto out = write_client_file_with_rollback(
        target, []() -> Result<void> { return ok(); }, rollback_test_fail);
    ASSERT_FALSE(out);
    const std::string text = out.error().display();
    const std::string head = "Config update failed (" + AppError::database("row rejected").display() + "); restoring " +
                             target.string() + " also failed: ";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_GT(text.size(), head.size());
}

} // namespace
} // namespace quvix::live
