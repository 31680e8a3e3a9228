// The pricing service: the user's pricing file and the price table kept together, the file's
// loading rules, the catalogue sync settings and the pricing of session usage entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "database/backup.h"
#include "database/database.h"
#include "services/pricing/model_pricing.h"
#include "services/pricing/pricing_file.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::pricing {
namespace {

using database::ModelPricingInfo;

// Exercises the pricing functions against a real database opened in a temporary home, where a
// price lives twice: as a model_pricing row and as an entry in the pricing file. SetUp opens the
// database, a test then saves, deletes or syncs, and row() and file() read the two sides back
// separately, so a write that reaches only one of them shows. Some tests write the file by hand
// instead and check that the table follows it or that the operation is refused. Sync settings
// share that file with the prices, and the last tests follow prices on into request and usage
// costs.
struct PricingFixture : ::testing::Test {
    test::TempHome home;
    database::SharedDatabase db;

    void SetUp() override {
        auto opened = database::open_main_database(home.data_dir());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can
        // dereference db without checking it.
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
    }

    // Reads one row straight from the table, past the pricing functions under test. An absent id
    // and a failed step both come back as nullopt.
    std::optional<ModelPricingInfo> row(const std::string& id) {
        // Declared before the statement, so the statement is destroyed first and the lock is
        // released last.
        auto lock = db->lock();
        auto stmt = lock->conn().prepare(
            "SELECT model_id, display_name, input_cost_per_million, output_cost_per_million, "
            "cache_read_cost_per_million, cache_creation_cost_per_million FROM model_pricing WHERE model_id = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, id));
        auto found = stmt->step();
        if (!found || !*found) return std::nullopt;
        // The columns are selected in the field order of ModelPricingInfo. All six values are
        // text, so a swapped column would compile and quietly move a price into another field.
        return ModelPricingInfo{stmt->text_or_empty(0), stmt->text_or_empty(1), stmt->text_or_empty(2),
                                stmt->text_or_empty(3), stmt->text_or_empty(4), stmt->text_or_empty(5)};
    }

    // Loads the file under its lock. A refused load is recorded as a test failure and gives a
    // default record, so the calling test goes on to its own checks.
    database::ModelPricingFile file() {
        std::lock_guard lock(model_pricing_file_lock());
        auto loaded = load_model_pricing_file();
        EXPECT_TRUE(loaded) << loaded.error().display();
        return loaded ? *loaded : database::ModelPricingFile{};
    }
    std::string file_text() { return test::read_text(model_pricing_file_path()); }
};

TEST_F(PricingFixture, BatchWritesFileAndTableTogether) {
    const std::vector<ModelPricingInfo> batch = {
        {"zeta-1", "Zeta", " 3.00 ", "15", "0.30", "0"},
        {"alpha-1", "Alpha", "1", "2", "0", "0"},
        {"zeta-1", "Zeta 2", "4.50", "15", "0.30", "0"}, // the later entry for an id wins
    };
    auto changed = upsert_model_prices(*db, batch, true);
    ASSERT_TRUE(changed) << changed.error().display();
    // Three entries hold two distinct ids, and the count is of rows, not entries.
    EXPECT_EQ(*changed, 2);
    EXPECT_EQ(row("zeta-1"), (ModelPricingInfo{"zeta-1", "Zeta 2", "4.50", "15", "0.30", "0"}));
    auto f = file();
    ASSERT_EQ(f.models.size(), 2u);
    EXPECT_EQ(f.models[0].modelId, "alpha-1"); // ascending ids
    // The file entry must equal the table row in each field, not just in its id.
    EXPECT_EQ(f.models[1], *row("zeta-1"));
    EXPECT_TRUE(file_text().ends_with("}\n"));

    // Saving the same values again changes no row, but still writes the file.
    std::filesystem::remove(model_pricing_file_path());
    auto again = upsert_model_prices(*db, {{"alpha-1", "Alpha", "1", "2", "0", "0"}}, true);
    ASSERT_TRUE(again);
    // The count covers rows whose values differ from before, so 0 is a success here and not a sign
    // that the entry was ignored.
    EXPECT_EQ(*again, 0);
    EXPECT_TRUE(std::filesystem::exists(model_pricing_file_path()));

    // An empty batch touches neither.
    std::filesystem::remove(model_pricing_file_path());
    auto empty = upsert_model_prices(*db, {}, true);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, 0);
    // The file was removed just before the call, so its absence shows that an empty batch does not
    // even create one.
    EXPECT_FALSE(std::filesystem::exists(model_pricing_file_path()));
}

TEST_F(PricingFixture, AMissingFileIsCreatedAndChangesNoRow) {
    // Removing a path that does not exist is no error, so this works whether or not opening the
    // database made the file.
    std::filesystem::remove(model_pricing_file_path());
    const auto before = row("gpt-5");
    // Without this check, two empty optionals would compare equal at the end and the test would
    // pass with no row at all.
    ASSERT_TRUE(before) << "a built-in price";
    auto changed = pricing::sync_model_pricing_file(*db);
    ASSERT_TRUE(changed) << changed.error().display();
    EXPECT_EQ(*changed, 0);
    EXPECT_TRUE(std::filesystem::exists(model_pricing_file_path()));
    EXPECT_EQ(row("gpt-5"), before);
}

TEST_F(PricingFixture, InvalidEntryTouchesNothing) {
    // The valid entry comes first on purpose: code that wrote entries while still checking the
    // batch would leave ok-1 behind.
    auto r =
        upsert_model_prices(*db, {{"ok-1", "Ok", "1", "1", "1", "1"}, {"bad-1", "Bad", "1", "-1", "0", "0"}}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key(), "usage.invalidPrice");
    // The price -1 stands in the output position, so the message must name that field.
    EXPECT_NE(r.error().display().find("output_cost"), std::string::npos);
    EXPECT_FALSE(row("ok-1"));
    EXPECT_FALSE(std::filesystem::exists(model_pricing_file_path()));
    // Three spaces trim to an empty id, which is refused as missing and not looked up as a model.
    auto blank = delete_model_price(*db, "   ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().key(), "usage.modelIdRequired");
}

TEST_F(PricingFixture, TextThatIsNotUtf8IsRefusedAndTheFileKept) {
    // Known content is put in place first, so a save that truncated or replaced the file before
    // failing would show.
    test::write_text(model_pricing_file_path(), "{}\n");
    database::ModelPricingFile record;
    record.models.push_back({"ok", "Ok", "1", "1", "1", "1"});
    // The four letters of "gone" take indexes 0 to 3, which puts the bad byte at the index 4 that
    // the message reports. The model entry is valid, so the error can only come from this list.
    record.deletedModelIds.push_back("gone\xFF");
    auto saved = save_model_pricing_file(record);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), AppError::Kind::Config);
    EXPECT_NE(saved.error().display().find("序列化模型定价配置失败: invalid UTF-8 byte at index 4"), std::string::npos)
        << saved.error().display();
    EXPECT_EQ(file_text(), "{}\n");
}

TEST_F(PricingFixture, DeletedBuiltinStaysDeletedAcrossRestartAndListing) {
    ASSERT_TRUE(row("gpt-5")) << "a built-in price";
    // The id is trimmed before use: the row and the file entry are both for "gpt-5".
    ASSERT_TRUE(delete_model_price(*db, " gpt-5 "));
    // Deleting a model that has no row still succeeds, and its id is recorded in the file like the
    // other.
    ASSERT_TRUE(delete_model_price(*db, "no-such-model"));
    EXPECT_FALSE(row("gpt-5"));
    EXPECT_EQ(file().deletedModelIds, (std::vector<std::string>{"gpt-5", "no-such-model"}));

    // The start-up seeding puts the built-in row back; the file sync that follows removes it.
    database::set_model_pricing_file_sync(pricing::sync_model_pricing_file);
    // The sync hook outlives the test, and a failed ASSERT returns early. Clearing it in a
    // destructor covers each way out, so later tests do not open their databases with the hook
    // still set.
    struct Unset {
        ~Unset() { database::set_model_pricing_file_sync({}); }
    } unset;
    // The fixture gives up its handle before the same directory is opened again, so that the
    // second open stands for a restart.
    db.reset();
    auto reopened = database::open_main_database(home.data_dir());
    ASSERT_TRUE(reopened);
    db = *reopened;
    EXPECT_FALSE(row("gpt-5"));
    auto listed = list_model_pricing(*db);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(std::none_of(listed->begin(), listed->end(), [](const auto& m) { return m.modelId == "gpt-5"; }));
    // Equal display names may stand next to each other: is_sorted fails only where a later name
    // compares smaller than the one before it.
    EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(),
                               [](const auto& a, const auto& b) { return a.displayName < b.displayName; }));

    // Saving the model again takes it off the deleted list.
    ASSERT_TRUE(upsert_model_price(*db, {"gpt-5", "GPT-5", "1.25", "10", "0.125", "0"}));
    // Only the saved id leaves the list; the other deletion must survive the rewrite of the file.
    EXPECT_EQ(file().deletedModelIds, (std::vector<std::string>{"no-such-model"}));
    EXPECT_EQ(row("gpt-5")->cacheReadCostPerMillion, "0.125");
}

// A database from before the table's migration: the listing answers an empty table and says
// why, as the usage commands log.
TEST_F(PricingFixture, WithoutThePriceTableTheListingIsEmptyAndLogged) {
    test::TargetLogCapture log("quvix_lib::commands::usage");
    // The lock is a temporary that ends with this statement, so it is free again before the
    // listing runs.
    ASSERT_TRUE(db->lock()->conn().exec("DROP TABLE model_pricing"));
    auto listed = list_model_pricing(*db);
    // The missing table is reported through the log alone; the caller gets a success with no
    // entries.
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_TRUE(listed->empty());
    // The whole list is compared, so an extra line under this log target fails the test as much as
    // a missing one.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info 获取模型定价列表",
                                                     "error model_pricing 表不存在,可能需要重启应用以触发数据库迁移"}));
}

TEST_F(PricingFixture, FileEditedByHandWinsOverTheTable) {
    // Two entries for one model: the later is used and the file keeps one.
    test::write_text(model_pricing_file_path(), R"({"version":0,"unknown":1,"models":[
        {"modelId":"claude-sonnet-4-6","displayName":"Old","inputCostPerMillion":"8","outputCostPerMillion":"8",
         "cacheReadCostPerMillion":"0.8","cacheCreationCostPerMillion":"8"},
        {"modelId":"claude-sonnet-4-6","displayName":"Mine","inputCostPerMillion":"9","outputCostPerMillion":"9",
         "cacheReadCostPerMillion":"0.9","cacheCreationCostPerMillion":"9.90"},
        {"modelId":"gone","displayName":"Gone","inputCostPerMillion":"1","outputCostPerMillion":"1",
         "cacheReadCostPerMillion":"1","cacheCreationCostPerMillion":"1"}],
        "deletedModelIds":[" gone ","","gone","o3"]})");
    auto synced = pricing::sync_model_pricing_file(*db);
    ASSERT_TRUE(synced) << synced.error().display();
    EXPECT_EQ(*synced, 2); // one row changed, o3 deleted
    // The second entry's text arrives as written: 9.90 keeps its trailing zero.
    EXPECT_EQ(row("claude-sonnet-4-6")->cacheCreationCostPerMillion, "9.90");
    EXPECT_FALSE(row("o3"));
    // This id is listed both with prices and as deleted. The deletion wins: no row is made, and
    // the model entry leaves the file too, which is why one model remains below.
    EXPECT_FALSE(row("gone"));
    auto f = file();
    // The hand-written version 0 is raised to 1.
    EXPECT_EQ(f.version, 1u);
    // Ids are trimmed, blanks dropped and repeats merged: " gone ", "", "gone", "o3" becomes
    // "gone", "o3".
    EXPECT_EQ(f.deletedModelIds, (std::vector<std::string>{"gone", "o3"}));
    ASSERT_EQ(f.models.size(), 1u);
    EXPECT_EQ(f.models[0].displayName, "Mine");
    // Applying an unchanged file again changes nothing.
    EXPECT_EQ(*pricing::sync_model_pricing_file(*db), 0);
}

// What a hand-written file loads as: defaults for what it leaves out, unknown keys dropped at
// the next save, and a model entry without one of its prices or a key given twice refused.
TEST_F(PricingFixture, FileFormsLoadWithDefaultsOrAreRefused) {
    test::write_text(model_pricing_file_path(), "{}");
    // An empty object must load exactly as a default-constructed record.
    EXPECT_EQ(file(), database::ModelPricingFile{});
    EXPECT_EQ(file().version, 1u);

    test::write_text(model_pricing_file_path(),
                     R"({"version":0,"top":1,"modelsDevSync":{"includeCommonModels":false,"extra":2},"models":[]})");
    auto loaded = file();
    // Defaults apply key by key inside the nested object: the missing switch is on, while the one
    // given as false stays false.
    EXPECT_TRUE(loaded.modelsDevSync.autoSyncEnabled);
    EXPECT_FALSE(loaded.modelsDevSync.includeCommonModels);
    EXPECT_FALSE(loaded.modelsDevSync.lastSyncAt);
    ASSERT_TRUE(save_model_pricing_file(loaded));
    const std::string saved = file_text();
    EXPECT_EQ(saved.find("\"top\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"extra\""), std::string::npos) << saved;
    // The text checks the layout as well as the value: version 0 went in, and a 1 with a space
    // after the colon comes out.
    EXPECT_NE(saved.find("\"version\": 1,"), std::string::npos) << saved;
    EXPECT_TRUE(saved.ends_with("}\n"));

    // The first text leaves out cacheCreationCostPerMillion, and the second gives "version" twice
    // with the same value, which is refused even though the two agree.
    for (const char* bad : {R"({"models":[{"modelId":"m","displayName":"M","inputCostPerMillion":"1",)"
                            R"("outputCostPerMillion":"1","cacheReadCostPerMillion":"1"}]})",
                            R"({"version":1,"version":1})"}) {
        SCOPED_TRACE(bad);
        test::write_text(model_pricing_file_path(), bad);
        // Taken anew in each round and released at its end. The loader is called directly here
        // because file() would turn the refusal into a test failure.
        std::lock_guard lock(model_pricing_file_lock());
        auto r = load_model_pricing_file();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), AppError::Kind::Json) << r.error().display();
        // file_text() reads the path without taking the file lock, so it can be used while this
        // round holds it.
        EXPECT_EQ(file_text(), bad);
    }
}

TEST_F(PricingFixture, UnreadableFilesStopEveryOperationAndStayAsTheyAre) {
    struct Case {
        const char* text;
        const char* message_part;
    };
    for (const Case& c :
         {Case{R"({"version":2})", "model-pricing.json version 2 is newer than supported version 1"},
          Case{R"({"models":[{"modelId":"m","displayName":"M","inputCostPerMillion":1,)"
               R"("outputCostPerMillion":"1","cacheReadCostPerMillion":"1",)"
               R"("cacheCreationCostPerMillion":"1"}]})",
               "expected a string"},
          Case{R"({"models":[{"modelId":"m","displayName":"M","inputCostPerMillion":"abc",)"
               R"("outputCostPerMillion":"1","cacheReadCostPerMillion":"1",)"
               R"("cacheCreationCostPerMillion":"1"}]})",
               "input_cost"},
          Case{"not json", "model-pricing.json"}, Case{"{\"models\":[],\"x\":\"\xff\"}", "valid UTF-8"}}) {
        test::write_text(model_pricing_file_path(), c.text);
        // The new entry is valid by itself, so a refusal can only come from the file already on
        // disk.
        auto r = upsert_model_price(*db, {"x", "X", "1", "1", "1", "1"});
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().display().find(c.message_part), std::string::npos) << r.error().display();
        EXPECT_EQ(file_text(), c.text);
        // The table must stay as it was too; a row written before the file was read would leave
        // the two sides apart.
        EXPECT_FALSE(row("x"));
    }
#ifndef _WIN32
    // A file that cannot even be looked at is not taken for an absent one and replaced.
    std::filesystem::remove(model_pricing_file_path());
    // The link names itself, so following it ends in a loop error and not in "not found". Code
    // that took each failed lookup for an absent file would write a new one over it.
    std::filesystem::create_symlink("model-pricing.json", model_pricing_file_path());
    auto looped = upsert_model_price(*db, {"x", "X", "1", "1", "1", "1"});
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().kind(), AppError::Kind::Io) << looped.error().display();
    // is_symlink looks at the link itself without following it, so the loop does not disturb this
    // check.
    EXPECT_TRUE(std::filesystem::is_symlink(model_pricing_file_path()));
    EXPECT_FALSE(row("x"));
#endif
}

// A holder that failed half way may have left the file changed: nobody builds on it after.
TEST_F(PricingFixture, AFailureWhileHoldingTheFileLockStopsLaterWriters) {
    try {
        // The guard is destroyed while the exception unwinds the block, and that is what marks the
        // lock as poisoned.
        auto held = take_model_pricing_file_lock();
        ASSERT_TRUE(held);
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    auto r = upsert_model_price(*db, {"x", "X", "1", "1", "1", "1"});
    // The flag is process-wide. It is cleared before the first ASSERT because an early return
    // would otherwise leave the lock poisoned for the tests that follow.
    quvix::services::pricing::detail::pricing_file_lock_poisoned = false;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "配置错误: 模型定价文件锁失败: poisoned lock: another task failed inside");
    EXPECT_FALSE(row("x"));
    // A holder that leaves normally leaves the lock usable.
    { ASSERT_TRUE(take_model_pricing_file_lock()); }
    EXPECT_TRUE(upsert_model_price(*db, {"x", "X", "1", "1", "1", "1"}));
}

TEST_F(PricingFixture, SyncSettingsAreNormalisedAndKeptBesideThePrices) {
    auto fresh = load_models_dev_sync_config(*db);
    ASSERT_TRUE(fresh);
    // With no settings stored yet, the load succeeds and gives the defaults.
    EXPECT_EQ(fresh->config, database::ModelsDevSyncConfig{});
    EXPECT_EQ(fresh->configPath, core::text::path_to_text(home.data_dir() / "model-pricing.json"));

    // A price is saved first, so a settings write that rebuilt the file without its models would
    // be noticed.
    ASSERT_TRUE(upsert_model_price(*db, {"keep-me", "Keep", "1", "1", "1", "1"}));
    database::ModelsDevSyncConfig config;
    config.autoSyncEnabled = false;
    // These keys go through trimming, dropping of blanks, merging of repeats and sorting, which
    // leaves "a", "b".
    config.selectedModelKeys = {" b ", "a", "b", ""};
    config.lastSyncAt = 5;
    // The text stays 1500 bytes long but holds 1498 characters. Cut to 1000 characters it keeps 3
    // + 999 = 1002 bytes; a cut by bytes would give 1000.
    config.lastSyncError = std::string(1500, 'x').replace(0, 3, "\xE4\xB8\xAD"); // one 3-byte character first
    ASSERT_TRUE(store_models_dev_sync_config(*db, config));
    auto stored = file().modelsDevSync;
    EXPECT_EQ(stored.selectedModelKeys, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(stored.autoSyncEnabled);
    EXPECT_EQ(stored.lastSyncError->size(), 3u + 999u); // 1000 characters, not bytes
    EXPECT_EQ(file().models.size(), 1u) << "the prices stay";

    // With no time given, the stored 5 must stay, while the error is trimmed and stored.
    ASSERT_TRUE(store_models_dev_sync_result(*db, std::nullopt, "  timeout "));
    stored = file().modelsDevSync;
    EXPECT_EQ(stored.lastSyncAt, 5);
    EXPECT_EQ(stored.lastSyncError, "timeout");
    // An error of spaces alone counts as none, so it clears "timeout" and does not store an empty
    // text.
    ASSERT_TRUE(store_models_dev_sync_result(*db, 9, "   "));
    stored = file().modelsDevSync;
    EXPECT_EQ(stored.lastSyncAt, 9);
    EXPECT_FALSE(stored.lastSyncError);
    // No error given clears the stored one; no time keeps the stored time.
    ASSERT_TRUE(store_models_dev_sync_result(*db, std::nullopt, "refused"));
    // The call before stored "refused", so there is an error here for the missing one to clear.
    ASSERT_TRUE(store_models_dev_sync_result(*db, std::nullopt, std::nullopt));
    stored = file().modelsDevSync;
    EXPECT_EQ(stored.lastSyncAt, 9);
    EXPECT_FALSE(stored.lastSyncError);
    // Fixes the layout of the nested object, two spaces then four, and shows that the switch
    // turned off earlier survived the result updates.
    EXPECT_NE(file_text().find("\n  \"modelsDevSync\": {\n    \"autoSyncEnabled\": false,"), std::string::npos)
        << file_text();
}

TEST_F(PricingFixture, OnePriceRepairsOnlyTheRequestsItConcerns) {
    {
        // The block ends this lock before the upsert and total() use the database again.
        auto lock = db->lock();
        ASSERT_TRUE(lock);
        // Each request has 1,000,000 input tokens and no output, so its cost in dollars equals the
        // input price per million.
        for (const char* model : {"solo-model-a", "other-model-b"})
            ASSERT_TRUE(lock->conn().exec(fmt::format(
                "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                "output_tokens, latency_ms, status_code, created_at) VALUES ('r-{0}', 'p', 'claude', '{0}', 1000000, "
                "0, 5, 200, 1800000000)",
                model)));
        // The other model has a price already; its request waits for a full backfill.
        ASSERT_TRUE(
            lock->conn().exec("INSERT INTO model_pricing (model_id, display_name, input_cost_per_million, "
                              "output_cost_per_million, cache_read_cost_per_million, "
                              "cache_creation_cost_per_million) VALUES ('other-model-b', 'B', '2', '0', '0', '0')"));
    }
    auto total = [&](const char* request) {
        auto lock = db->lock();
        auto stmt = lock->conn().prepare("SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, request));
        auto found = stmt->step();
        // A missing request gives "(none)", which cannot be mistaken for a stored amount.
        return found && *found ? stmt->text_or_empty(0) : std::string("(none)");
    };
    ASSERT_TRUE(upsert_model_price(*db, {"solo-model-a", "A", "3", "0", "0", "0"}));
    // 1,000,000 tokens at 3 per million, written with six decimals.
    EXPECT_EQ(total("r-solo-model-a"), "3.000000");
    // At its price of 2 this request would cost 2.000000, so finding that amount would mean the
    // upsert had repriced every request.
    EXPECT_NE(total("r-other-model-b"), "2.000000");
}

TEST_F(PricingFixture, UsageEntriesArePricedOncePerModel) {
    ASSERT_TRUE(upsert_model_price(*db, {"priced-1", "P", "3", "15", "0.30", "3.75"}));
    UsagePriceCache cache;
    // Taken after the price is saved and held to the end: from here on the test works through this
    // one connection.
    auto lock = db->lock();
    ASSERT_TRUE(lock);
    // The 40 one-hour tokens are part of the 100 cache creation tokens, which leaves 60 at the
    // ordinary rate.
    database::TokenCounts counts{
        .input = 1000, .output = 200, .cache_read = 5000, .cache_creation = 100, .cache_creation_1h = 40};
    auto cost = usage_entry_cost_strings(lock->conn(), {"priced-1", counts}, cache);
    // 1000 × 3 / 1e6. The output cost below comes to the same figure by another way: 200 × 15 /
    // 1e6.
    EXPECT_EQ(cost.input, "0.003");
    EXPECT_EQ(cost.output, "0.003");
    EXPECT_EQ(cost.cache_read, "0.0015");
    // (60 + 40 × 1.6) × 3.75 / 1e6
    EXPECT_EQ(cost.cache_creation, "0.000465");
    // 0.003 + 0.003 + 0.0015 + 0.000465.
    EXPECT_EQ(cost.total, "0.007965");
    auto none = usage_entry_cost_strings(lock->conn(), {"unpriced-zz", counts}, cache);
    EXPECT_EQ(none.total, "0");
    // The model without a price is remembered too, so a miss is not looked up again for each
    // entry.
    EXPECT_EQ(cache.size(), 2u);
    // Later prices do not reach a run that already looked the model up.
    ASSERT_TRUE(lock->conn().exec("UPDATE model_pricing SET input_cost_per_million = '6' WHERE model_id = 'priced-1'"));
    // A fresh lookup would find the new price of 6 and answer 0.006.
    EXPECT_EQ(usage_entry_cost_strings(lock->conn(), {"priced-1", counts}, cache).input, "0.003");
}

} // namespace
} // namespace quvix::services::pricing
