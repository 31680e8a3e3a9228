/*
 * Runs the write path for Copilot's providers.json against a temporary home and a real database,
 * because one change has to reach both places or neither. A change is committed to the file first
 * and followed by a database step; when that step fails, the file is rolled back. The tests break
 * into that sequence at two points: before the commit through a hook, and after it through the
 * step callback. File contents are largely compared as raw text, since keeping the user's bytes is
 * part of what is promised.
 */
#include "clients/copilot/copilot_providers_write.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "clients/copilot/copilot_providers_write_testing.h"
#include "core/log/live_log.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "support/temp_home.h"

namespace quvix::clients::copilot {
namespace {

// A file a user keeps by hand: four-space indentation, an extra member, their own provider.
const char* kPwTestHandFile = R"({
    "version": 1,
    "providers": [
        {"name": "mine", "baseUrl": "https://mine.example/v1", "apiKey": "sk-mine"}
    ],
    "models": [
        {"id": "m-small", "provider": "mine"}
    ]
}
)";

// The card carries no provider name. The entry's name comes from the id passed to the save, so the
// same card can be stored under several ids.
Json pw_test_card(const char* model = "big") {
    Json card = Json::parse(R"({"provider":{"type":"openai","baseUrl":"https://acme.example/v1","apiKey":"sk-acme"},
                                "models":[]})");
    card["models"].push_back(Json{{"id", model}});
    return card;
}

class CopilotProvidersWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        // With both variables unset, Copilot's files are expected under .copilot in the temporary
        // home, which is where file() and settings() look.
        m_home.env().unset("COPILOT_HOME");
        m_home.env().unset("COPILOT_PROVIDERS_CONFIG");
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state.db = *opened;
    }
    void TearDown() override {
        // The hook and the lock state outlive a single test. A hook left installed would still
        // refer to locals of a finished test, and a lock left poisoned would make the next test's
        // saves fail.
        testing::set_before_commit_hook(nullptr);
        testing::reset_copilot_providers_lock();
    }
    std::filesystem::path file() const { return m_home.path() / ".copilot" / "providers.json"; }
    std::filesystem::path settings() const { return m_home.path() / ".copilot" / "settings.json"; }
    Provider provider(const std::string& id, Json settings) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings);
        return p;
    }
    // Gives nullopt both for a missing row and for a failed query, but a failed query also fails
    // the test, so EXPECT_FALSE(row(...)) cannot pass quietly on a database error.
    std::optional<Provider> row(const std::string& id) {
        auto stored = database::dao::query_provider_by_id(*m_state.db, id, "copilot");
        EXPECT_TRUE(stored.has_value());
        return stored ? *stored : std::nullopt;
    }
    // Counts staging files left next to providers.json. The directory must already exist,
    // otherwise the iterator throws, so callers use this after the file has been written once.
    std::size_t staged_files() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(file().parent_path()))
            if (e.path().filename().string().find(".tmp.") != std::string::npos) ++n;
        return n;
    }

    // Declared before m_state and therefore destroyed after it: the home outlives the state whose
    // database lives inside it.
    test::TempHome m_home;
    app::AppState m_state;
};

// The user's own entries and layout keep their bytes; only the new entry is spelt, in the
// file's own indentation.
TEST_F(CopilotProvidersWrite, SaveKeepsTheUsersLayoutAndEntries) {
    test::write_text(file(), kPwTestHandFile);
    const Json card = pw_test_card();
    // Comparing with true checks the returned value as well as the success of the call.
    ASSERT_EQ(save_copilot_provider_to_live("acme", card, true, m_state, provider("acme", card)), true);
    EXPECT_EQ(test::read_text(file()), R"({
    "version": 1,
    "providers": [
        {"name": "mine", "baseUrl": "https://mine.example/v1", "apiKey": "sk-mine"},
        {
            "name": "acme",
            "type": "openai",
            "baseUrl": "https://acme.example/v1",
            "apiKey": "sk-acme"
        }
    ],
    "models": [
        {"id": "m-small", "provider": "mine"},
        {
            "id": "big",
            "provider": "acme"
        }
    ]
}
)");
    EXPECT_TRUE(row("acme"));
    // The file holds API keys: owner-only.
    auto perms = std::filesystem::status(file()).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);

    // Saving the same settings again (even with members in another order) writes nothing.
    const std::string before = test::read_text(file());
    // The extra line feeds change the bytes but not the JSON. Any rewrite would lose them, so
    // finding them afterwards proves that nothing was written.
    test::write_text(file(), before + "\n\n");
    const Json reordered = Json::parse(R"({"models":[{"id":"big"}],
        "provider":{"apiKey":"sk-acme","baseUrl":"https://acme.example/v1","type":"openai"}})");
    ASSERT_TRUE(save_copilot_provider_to_live("acme", reordered, false, m_state, provider("acme", reordered)));
    EXPECT_EQ(test::read_text(file()), before + "\n\n");

    // Passing true asks for a new entry, so a name already in the file is refused even though the
    // database has no row for it. The refusal must not leave a row behind either.
    auto exists = save_copilot_provider_to_live("mine", card, true, m_state, provider("mine", card));
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().key(), "copilot.provider.exists");
    EXPECT_FALSE(row("mine"));

    // A file that is not there yet is written whole, two-spaced, with a final line feed.
    std::filesystem::remove(file());
    ASSERT_TRUE(save_copilot_provider_to_live("acme", card, false, m_state, provider("acme", card)));
    // The expected text is built from the file's own content, so this line checks layout alone;
    // the next one pins the indentation and that the name comes first.
    EXPECT_EQ(test::read_text(file()), copilot_providers_written_form(Json::parse(test::read_text(file()))));
    EXPECT_TRUE(test::read_text(file()).starts_with("{\n  \"providers\": [\n    {\n      \"name\": \"acme\","));
}

TEST_F(CopilotProvidersWrite, RemovalOfAnAbsentEntryLeavesTheFileAsWritten) {
    test::write_text(file(), kPwTestHandFile);
    Provider ghost = provider("ghost", pw_test_card());
    // The row goes straight into the database, giving a provider that is known there but has no
    // entry in providers.json.
    ASSERT_TRUE(database::dao::upsert_provider_row(*m_state.db, "copilot", ghost, database::dao::ReplaceEndpoints::No));
    ASSERT_TRUE(remove_copilot_provider_from_live("ghost", m_state));
    EXPECT_EQ(test::read_text(file()), kPwTestHandFile);
    // Removing from live keeps the row and marks it as not live-managed, whereas the delete
    // further down drops the row as well.
    ASSERT_TRUE(row("ghost") && row("ghost")->meta);
    EXPECT_EQ(row("ghost")->meta->liveConfigManaged, false);
    ASSERT_TRUE(delete_copilot_provider("ghost", m_state));
    EXPECT_FALSE(row("ghost"));
    EXPECT_EQ(test::read_text(file()), kPwTestHandFile);

    // This provider has an entry but no row, and the delete still succeeds. Its model m-small goes
    // with it, which leaves both arrays empty.
    ASSERT_TRUE(delete_copilot_provider("mine", m_state));
    EXPECT_EQ(Json::parse(test::read_text(file())), Json::parse(R"({"version":1,"providers":[],"models":[]})"));
}

TEST_F(CopilotProvidersWrite, FailedDatabaseStepPutsTheFileBack) {
    const Json card = pw_test_card();
    auto failing = [] { return Result<bool>(AppError::database("disk full")); };

    // A file this change created is deleted again.
    auto created = change_copilot_providers_json("acme", &card, true, failing);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().display(), AppError::database("disk full").display());
    EXPECT_FALSE(std::filesystem::exists(file()));

    test::write_text(file(), kPwTestHandFile);
    ASSERT_FALSE(change_copilot_providers_json("acme", &card, true, failing));
    EXPECT_EQ(test::read_text(file()), kPwTestHandFile);
    EXPECT_EQ(staged_files(), 0u);

    // Somebody rewrote the file after our write: it is left as found, with a warning.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto logger = core::log::live_logger(std::string(kCopilotConfigLogTarget));
    logger->sinks().push_back(sink);
    const std::string theirs = R"({"providers":[]})";
    // The step runs after the commit, so writing here puts another program's content between our
    // write and the rollback. The rollback must notice that the file no longer holds what was
    // written.
    auto overwritten = change_copilot_providers_json("acme", &card, true, [&] {
        test::write_text(file(), theirs);
        return Result<bool>(AppError::database("locked"));
    });
    // Detached before the next ASSERT, because a failing ASSERT returns from the test at once and
    // would leave the sink on the shared logger.
    logger->sinks().pop_back();
    ASSERT_FALSE(overwritten);
    // The caller gets the database step's own error; the skipped rollback shows up in the log.
    EXPECT_EQ(overwritten.error().text(), "locked");
    EXPECT_EQ(test::read_text(file()), theirs);
    std::string logged;
    for (const auto& line : sink->last_formatted()) logged += line;
    EXPECT_NE(logged.find(file().string() + " changed after Tandro wrote it; not rolling back"), std::string::npos)
        << logged;
    EXPECT_EQ(staged_files(), 0u);
}

TEST_F(CopilotProvidersWrite, AnotherWriterBeforeTheCommitWins) {
    test::write_text(file(), kPwTestHandFile);
    const std::string theirs = R"({"providers":[],"models":[],"from":"copilot"})";
    // The hook fires after the file was read and before the new version replaces it, the last
    // moment at which a foreign write can still be detected and kept.
    testing::set_before_commit_hook([&] { test::write_text(file(), theirs); });
    bool stepped = false;
    const Json card = pw_test_card();
    auto changed = change_copilot_providers_json("acme", &card, true, [&] {
        stepped = true;
        return Result<bool>(true);
    });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().key(), "copilot.providers.changed");
    EXPECT_EQ(changed.error().english(),
              file().string() + " was just changed by another program (possibly Copilot). Please try again");
    // The database step must not run when the commit is refused, or the row would describe an
    // entry the file does not have.
    EXPECT_FALSE(stepped);
    EXPECT_EQ(test::read_text(file()), theirs);
    EXPECT_EQ(staged_files(), 0u);
}

TEST_F(CopilotProvidersWrite, DefaultModelAndBrokenSettingsGuardOnlyTheirOwnProvider) {
    test::write_text(file(), kPwTestHandFile);
    // The default model is written as provider/model, so this value makes "mine" the provider in
    // use and blocks its deletion.
    test::write_text(settings(), R"({"model":"mine/m-small"})");
    auto removing = delete_copilot_provider("mine", m_state);
    ASSERT_FALSE(removing);
    EXPECT_EQ(removing.error().key(), "copilot.provider.default_cannot_remove");
    EXPECT_EQ(test::read_text(file()), kPwTestHandFile);

    test::write_text(settings(), "{ not json");
    // With unreadable settings nobody can tell whether "mine" is the default, so the delete fails
    // instead of guessing.
    EXPECT_EQ(delete_copilot_provider("mine", m_state).error().kind(), AppError::Kind::Config);
    EXPECT_EQ(test::read_text(file()), kPwTestHandFile);
    // A provider without an entry, and adding to live, never read settings.json.
    EXPECT_TRUE(delete_copilot_provider("nobody", m_state));
    const Json card = pw_test_card();
    EXPECT_TRUE(add_copilot_provider_to_live("acme", card, m_state, provider("acme", card)));
    EXPECT_TRUE(row("acme"));

    // An existing entry is kept byte for byte when added to live again with other settings.
    const std::string now = test::read_text(file());
    // The file keeps the entry with model "big" while the row takes the new settings with model
    // "other", so the two may differ after an add.
    const Json other = pw_test_card("other");
    EXPECT_TRUE(add_copilot_provider_to_live("acme", other, m_state, provider("acme", other)));
    EXPECT_EQ(test::read_text(file()), now);
    EXPECT_EQ(row("acme")->settingsConfig, other);
}

TEST_F(CopilotProvidersWrite, AHolderThatThrowsPoisonsTheLock) {
    // The exception does not escape: it comes back as an error carrying its text. The lock stays
    // poisoned, so the save below is refused before it creates a file.
    auto failed = testing::run_under_copilot_providers_lock([] { throw std::runtime_error("boom"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AppError::message("boom"));
    const Json card = pw_test_card();
    auto refused = save_copilot_provider_to_live("acme", card, true, m_state, provider("acme", card));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "poisoned lock: another task failed inside");
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// Each save reads the whole file, changes it and writes it back. Without the lock, two threads
// could start from the same document and one entry would be lost or refused. All four use the
// model id "big", which is allowed because model ids need to be unique only within one provider.
TEST_F(CopilotProvidersWrite, ConcurrentChangesAreSerialised) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([this, i] {
            const std::string id = "p" + std::to_string(i);
            const Json card = pw_test_card();
            EXPECT_TRUE(save_copilot_provider_to_live(id, card, true, m_state, provider(id, card)));
        });
    for (auto& t : threads) t.join();
    auto doc = Json::parse(test::read_text(file()));
    EXPECT_EQ(doc["providers"].size(), 4u);
    EXPECT_EQ(doc["models"].size(), 4u);
}

} // namespace
} // namespace quvix::clients::copilot
