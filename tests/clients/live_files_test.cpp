// Start-up recovery acts on a journal record only when the record names files the client's own
// live writes touch; every real interrupted write of a client is still finished.

#include "clients/live_commit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clients/agy/legacy_launcher.h"
#include "clients/agy/paths.h"
#include "clients/gemini/gemini_projection.h"
#include "clients/gemini/paths.h"
#include "clients/registry.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "live/live_state.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// Stages a crash in the middle of a live write by throwing this type from the step hook, then runs
// the start-up recovery on the journal left behind and checks whether the file was finished or
// left alone. The fixture installs the lookup of each client's files that recovery judges records
// by. Having its own type lets the tests tell the staged crash from any other exception.
struct LiveFilesCrash {};

class KnownLiveFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        // Recovery compares the paths in a record with what this lookup gives for the record's
        // key.
        live::set_known_live_files(clients::live_files_of_target);
    }
    // Both settings outlive the fixture, so they are cleared here; this also runs when a fatal
    // assertion ended the test early.
    void TearDown() override {
        live::fault::set_step_hook(nullptr);
        live::set_known_live_files(nullptr);
    }

    // Runs one operation of `key` writing `content` to `path` and dies once the plan is
    // published, before the file is replaced.
    void interrupted_write(const std::string& key, const fs::path& path, const std::string& content) {
        crash_at("published");
        // The callback ignores the bytes it is handed and returns the captured content, so the
        // planned result does not depend on what the file holds.
        live::LiveFileSpec spec{path.string(), false,
                                [content](const std::string&, const std::optional<format::Bytes>&)
                                    -> format::LiveResult<std::optional<format::Bytes>> { return content; }};
        // This also proves that the named step was reached: an operation that runs through without
        // throwing fails the test here.
        EXPECT_THROW((void)live::run_live_operation(engine(), key, "apply", {spec},
                                                    live::new_live_apply_context(std::nullopt),
                                                    [](const live::PendingTarget&) -> Result<void> { return {}; }),
                     LiveFilesCrash);
        // Cleared before recovery runs, so that the staged crash cannot strike there as well.
        live::fault::set_step_hook(nullptr);
    }
    // The step name is captured by value because the hook is called after this function has
    // returned.
    void crash_at(std::string step) {
        live::fault::set_step_hook([step](std::string_view at) {
            if (at == step) throw LiveFilesCrash{};
        });
    }
    // The start-up recovery; the one entry it reports for `key`.
    std::optional<live::RecoveryOutcome> recover(const std::string& key) {
        auto entries = live::recover_live_operations({}, engine(), clients::live_managed_files());
        std::optional<live::RecoveryOutcome> found;
        // Entries that failed or carry no outcome are passed over, so the caller sees an empty
        // result for them. If several match, the last one counts.
        for (auto& entry : entries)
            if (entry.key == key && entry.result && *entry.result) found = **entry.result;
        // Holds for abandoned records too: a record left pending would be met again at the next
        // start.
        auto pending = live::list_pending_live_targets(engine());
        EXPECT_TRUE(pending && pending->empty());
        return found;
    }
    fs::path engine() const { return live::quvix_data_dir(); }

    test::TempHome home;
};

TEST_F(KnownLiveFiles, RecordsNamingOtherFilesAreLeftAlone) {
    struct Case {
        const char* name;
        std::string key;
        fs::path path;
    };
    // The third path leads to the same file as its plain spelling, and the fourth is a plain path
    // under an unknown key. So both the way a path is written and the key decide, not just the
    // file it reaches.
    const Case cases[] = {
        {"outside any client folder", "claude", home.path() / "notes" / "todo.txt"},
        {"another app's file", "claude", clients::gemini::get_gemini_env_path()},
        {"a path with ..", "claude", home.path() / ".claude" / ".." / ".claude" / "settings.json"},
        {"a key no client has", "nobody", home.path() / ".claude" / "settings.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_text(c.path, "theirs");
        interrupted_write(c.key, c.path, "planted");
        auto outcome = recover(c.key);
        ASSERT_TRUE(outcome);
        // The outcome names the path it gave up on, and the planted bytes never reach the file.
        EXPECT_EQ(outcome->kind, live::RecoveryOutcome::Kind::Abandoned);
        EXPECT_EQ(outcome->paths, std::vector<std::string>{c.path.string()});
        EXPECT_EQ(test::read_text(c.path), "theirs");
    }
}

// Each file a client's live writes may touch, written by an operation of that client and
// interrupted once published, is finished at the next start.
TEST_F(KnownLiveFiles, AnInterruptedWriteOfEveryClientFileIsFinished) {
    std::size_t checked = 0;
    for (const auto* module : clients::all_client_modules()) {
        for (const auto& path : module->provider_live()->live_files()) {
            SCOPED_TRACE(path.string());
            const std::string key(module->key());
            test::write_text(path, "before");
            // Every file gets its own write, crash and recovery before the next one starts. The
            // key in the content ties the finished file to the client that wrote it.
            interrupted_write(key, path, "after " + key);
            auto outcome = recover(key);
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->kind, live::RecoveryOutcome::Kind::RolledForward);
            EXPECT_EQ(test::read_text(path), "after " + key);
            ++checked;
        }
    }
    // Without this floor the test would pass with no checks at all if the registry or the file
    // lists came back empty.
    EXPECT_GE(checked, 20u);
}

// The clients' own writers, interrupted after their first file is in place.
TEST_F(KnownLiveFiles, RealWritersInterruptedAreFinished) {
    const auto env_path = clients::gemini::get_gemini_env_path();
    const auto settings_path = clients::gemini::get_gemini_settings_path();
    test::write_text(settings_path, "{\"ui\": {\"theme\": \"x\"}}\n");
    // At this step one file has been replaced and the operation is not yet complete, so recovery
    // has to finish the rest.
    crash_at("applied");
    Provider gemini;
    gemini.settingsConfig = {{"env", {{"GEMINI_API_KEY", "gk-1"}}}};
    EXPECT_THROW(
        (void)clients::gemini::apply_gemini_provider(
            clients::gemini::GeminiLiveContext{{}, engine(), env_path.string(), settings_path.string()}, gemini),
        LiveFilesCrash);
    live::fault::set_step_hook(nullptr);
    auto outcome = recover("gemini");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, live::RecoveryOutcome::Kind::RolledForward);
    // Both files are checked, so it does not matter which of them was already in place at the
    // crash.
    EXPECT_EQ(test::read_text(env_path), "GEMINI_API_KEY=gk-1\n");
    EXPECT_NE(test::read_text(settings_path).find("gemini-api-key"), std::string::npos);

    const auto agy_settings = clients::agy::get_agy_settings_path();
    test::write_text(agy_settings, "{\"modelProvider\": \"x\", \"theme\": \"dark\"}\n");
    // The plan is published but the file not yet replaced, so the missing key at the end is the
    // work of recovery and not of the interrupted call.
    crash_at("published");
    EXPECT_THROW((void)clients::agy::remove_agy_model_provider_setting({{}, engine()}), LiveFilesCrash);
    live::fault::set_step_hook(nullptr);
    outcome = recover("agy");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, live::RecoveryOutcome::Kind::RolledForward);
    EXPECT_EQ(test::read_text(agy_settings).find("modelProvider"), std::string::npos);
}

} // namespace
} // namespace quvix
