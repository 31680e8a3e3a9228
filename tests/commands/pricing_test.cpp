// The price table and catalogue sync commands as the page calls them: argument forms, the
// answers' JSON and the errors' display texts.

#include "commands/pricing.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

// The state must be managed before the first call, since the commands reach the database through
// it. Each test starts with a new home, so edits to prices and sync settings do not carry over.
class PricingCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_db = *opened;
        m_app.manage(std::make_shared<app::AppState>(app::AppState{m_db}));
    }
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    // Finds a row through the listing command, not by a query, so what is tested is what a caller
    // sees. Null means that the model is not listed.
    Json listed(const std::string& id) {
        auto [ok, list] = call("get_model_pricing");
        EXPECT_TRUE(ok) << list;
        for (const auto& row : list)
            if (row["modelId"] == id) return row;
        return nullptr;
    }

    test::TempHome m_home;
    database::SharedDatabase m_db;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

// A built-in row gone from the table (not deleted through the page, which the pricing file
// remembers) is back, with the list's values, in the next listing.
TEST_F(PricingCommands, ABuiltinRowGoneFromTheTableIsListedAgain) {
    {
        // Deleting by SQL goes round the delete command, so nothing records the removal as
        // intended. The enclosing block releases the lock before the listing needs the connection.
        auto lock = m_db->lock();
        ASSERT_TRUE(lock.has_value());
        ASSERT_TRUE(lock->conn().execute("DELETE FROM model_pricing WHERE model_id = 'o3-mini'"));
    }
    EXPECT_EQ(listed("o3-mini"), Json::parse(R"({"modelId":"o3-mini","displayName":"OpenAI o3-mini",)"
                                             R"("inputCostPerMillion":"1.10","outputCostPerMillion":"4.40",)"
                                             R"("cacheReadCostPerMillion":"0.55","cacheCreationCostPerMillion":"0"})"));
}

TEST_F(PricingCommands, EditListAndDelete) {
    // A single edit names its prices `inputCost` and so on, while listings and batches use
    // `inputCostPerMillion`. Prices are text: " 3.00 " loses its blanks but keeps its zeros and is
    // listed as "3.00", not "3".
    const Json one{{"modelId", "my-model"}, {"displayName", "Mine"},   {"inputCost", " 3.00 "},
                   {"outputCost", "15"},    {"cacheReadCost", "0.30"}, {"cacheCreationCost", "0"}};
    EXPECT_EQ(call("update_model_pricing", one), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(listed("my-model"),
              Json::parse(R"({"modelId":"my-model","displayName":"Mine",)"
                          R"("inputCostPerMillion":"3.00","outputCostPerMillion":"15",)"
                          R"("cacheReadCostPerMillion":"0.30","cacheCreationCostPerMillion":"0"})"));

    const Json batch = Json::parse(R"({"entries":[
        {"modelId":"my-model","displayName":"Mine","inputCostPerMillion":"3.00","outputCostPerMillion":"15",
         "cacheReadCostPerMillion":"0.30","cacheCreationCostPerMillion":"0"},
        {"modelId":"other","displayName":"Other","inputCostPerMillion":"1","outputCostPerMillion":"2",
         "cacheReadCostPerMillion":"0","cacheCreationCostPerMillion":"0"}]})");
    // The answer counts changed rows, not entries sent. The first entry equals what is already
    // stored and only "other" is new, so two entries give 1.
    EXPECT_EQ(call("update_model_pricing_batch", batch), std::make_pair(true, Json(1)));
    // An empty batch is a success that changes nothing.
    EXPECT_EQ(call("update_model_pricing_batch", Json{{"entries", Json::array()}}), std::make_pair(true, Json(0)));

    EXPECT_EQ(call("delete_model_pricing", Json{{"modelId", "other"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(listed("other"), Json(nullptr));
}

TEST_F(PricingCommands, RefusedArgumentsAndEntries) {
    // The price is the number 3 instead of text, so decoding the arguments fails, and the message
    // must name the field.
    Json number_price{{"modelId", "m"},    {"displayName", "M"},   {"inputCost", 3},
                      {"outputCost", "1"}, {"cacheReadCost", "0"}, {"cacheCreationCost", "0"}};
    auto [typed_ok, typed] = call("update_model_pricing", number_price);
    EXPECT_FALSE(typed_ok);
    EXPECT_NE(typed.get<std::string>().find("inputCost"), std::string::npos) << typed;

    // Now the type is right and the value is not. This message uses the name `input_cost`, not the
    // argument's `inputCost`.
    number_price["inputCost"] = "-1";
    EXPECT_EQ(
        call("update_model_pricing", number_price),
        std::make_pair(false, Json("input_cost 价格必须为非负数: -1 (input_cost price must be non-negative: -1)")));
    // An id made of blanks counts as missing, for deleting as well as for the edit below.
    EXPECT_EQ(call("delete_model_pricing", Json{{"modelId", " "}}),
              std::make_pair(false, Json("模型 ID 不能为空 (Model ID is required)")));
    // The price is made valid again, so the blank id is the only fault left in the entry.
    number_price["inputCost"] = "0";
    number_price["modelId"] = "   ";
    EXPECT_EQ(call("update_model_pricing", number_price),
              std::make_pair(false, Json("模型 ID 不能为空 (Model ID is required)")));
    // `syncedAt` must be a whole number; 1.5 is refused, not rounded.
    EXPECT_FALSE(call("record_models_dev_sync_result", Json{{"syncedAt", 1.5}}).first);
}

TEST_F(PricingCommands, SyncSettingsRoundTrip) {
    // Taken before anything is saved, so this is the default configuration. The last check of the
    // test compares against it again.
    auto [ok, view] = call("get_models_dev_sync_config");
    ASSERT_TRUE(ok) << view;
    EXPECT_EQ(view["config"], Json::parse(R"({"autoSyncEnabled":true,"includeCommonModels":true,)"
                                          R"("selectedModelKeys":[],"excludedCommonModelKeys":[],)"
                                          R"("lastSyncAt":null,"lastSyncError":null})"));
    EXPECT_TRUE(view["configPath"].get<std::string>().ends_with("model-pricing.json"));
    // Collects the names to show that the answer has exactly these two members, which the checks
    // on single fields would not reveal.
    std::vector<std::string> keys;
    for (const auto& [key, value] : view.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"config", "configPath"}));

    // Fields left out of `config` are allowed. The keys are sent as b, a and come back as a, b.
    EXPECT_TRUE(call("save_models_dev_sync_config",
                     Json{{"config", Json{{"autoSyncEnabled", false}, {"selectedModelKeys", {"b", "a"}}}}})
                    .first);
    EXPECT_TRUE(call("record_models_dev_sync_result", Json{{"syncedAt", 1700000000000}, {"error", nullptr}}).first);
    // Records a failure without `syncedAt`. The time of the earlier success stays: `lastSyncAt` is
    // still 1700000000000 below, next to the new error.
    EXPECT_TRUE(call("record_models_dev_sync_result", Json{{"error", "network down"}}).first);
    auto config = call("get_models_dev_sync_config").second["config"];
    EXPECT_EQ(config["autoSyncEnabled"], false);
    EXPECT_EQ(config["selectedModelKeys"], Json({"a", "b"}));
    EXPECT_EQ(config["lastSyncAt"], 1700000000000);
    EXPECT_EQ(config["lastSyncError"], "network down");

    // An empty object is the defaults; the last sync is not kept unless it is sent again.
    EXPECT_TRUE(call("save_models_dev_sync_config", Json{{"config", Json::object()}}).first);
    // Equality with the first answer covers all fields at once: the switch is on again, the
    // selected keys are gone, and the time and error of the last sync are null.
    EXPECT_EQ(call("get_models_dev_sync_config").second["config"], view["config"]);
}

} // namespace
} // namespace quvix
