/*
 * Runs the commands that list, add, remove and mark a provider's custom endpoints against a real
 * database in a throwaway home. Each command goes through the command table and comes back as a
 * success flag with a JSON value, which is the error text on failure. The tests share one `claude`
 * provider, `p1`, since an endpoint needs a provider row to belong to. Some reach past the
 * commands to the database itself, to set times or to compare the provider row before and after a
 * call.
 */
#include "services/provider/endpoints.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

class CustomEndpointCommands : public ::testing::Test {
  protected:
    // The fixture keeps the same database handle that it gives the application, so rows changed
    // directly and rows changed by commands are the same rows. `p1` has to exist before any
    // endpoint is added.
    void SetUp() override {
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
        Provider p;
        p.id = "p1";
        p.name = "P1";
        p.settingsConfig = Json::object();
        ASSERT_TRUE(database::dao::upsert_provider_row(*db, "claude", p, database::dao::ReplaceEndpoints::No));
    }

    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(table, app, name, std::move(args));
    }
    std::pair<bool, Json> with_url(const std::string& name, const std::string& url, const char* provider = "p1") {
        return call(name, {{"app", "claude"}, {"providerId", provider}, {"url", url}});
    }
    // Uses EXPECT, as a function returning a value cannot use ASSERT. If the command fails, the
    // error value is returned as the list and the caller's comparison fails too.
    Json list(const char* provider = "p1") {
        auto [ok, v] = call("get_custom_endpoints", {{"app", "claude"}, {"providerId", provider}});
        EXPECT_TRUE(ok) << v.dump();
        return v;
    }
    // The lock lives only as long as this function, so the next command can take the database
    // again. False covers both a lock that was not obtained and a statement that failed.
    bool exec_sql(const char* sql) {
        auto lock = db->lock();
        return lock && (*lock)->execute(sql).has_value();
    }
    std::vector<std::string> urls() {
        std::vector<std::string> out;
        for (const auto& e : list()) out.push_back(e["url"].get<std::string>());
        return out;
    }

    test::TempHome home;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(CustomEndpointCommands, AddListAndRemoveWithNormalisedUrls) {
    EXPECT_EQ(list(), Json::array());
    EXPECT_EQ(with_url("add_custom_endpoint", "  https://a.example.com/ "), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(urls(), std::vector<std::string>{"https://a.example.com"});
    EXPECT_TRUE(list()[0]["addedAt"].is_number_integer());
    // The key is absent, not null, for an endpoint that has never been marked as used.
    EXPECT_FALSE(list()[0].contains("lastUsed"));

    // Removing matches the normalised form.
    EXPECT_EQ(with_url("remove_custom_endpoint", "https://a.example.com///"), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(list(), Json::array());

    // Empty after normalising: refused on adding, nothing on removing.
    for (const char* blank : {"   ", "///", " / "}) {
        EXPECT_EQ(with_url("add_custom_endpoint", blank),
                  std::make_pair(false, Json("URL 不能为空 (URL cannot be empty)")))
            << blank;
        EXPECT_EQ(with_url("remove_custom_endpoint", blank), std::make_pair(true, Json(nullptr))) << blank;
    }
    EXPECT_EQ(list(), Json::array());
}

TEST_F(CustomEndpointCommands, OnlyOneLineHttpAddressesOfBoundedLengthAreStored) {
    const std::string invalid = "端点地址必须是 http 或 https 地址 (The endpoint URL must be an http or https address)";
    const std::string too_long = "端点地址过长（最多 2048 字节） (The endpoint URL is too long (at most 2048 bytes))";
    const std::string longest = "https://a.example/" + std::string(2048 - 18, 'a');
    struct Case {
        std::string url;
        std::optional<std::string> error; // none: stored
    };
    const Case cases[] = {
        {"javascript:alert(1)", invalid},
        {"JavaScript:alert(1)//", invalid},
        {"data:text/html,<b>x</b>", invalid},
        {"ftp://files.example", invalid},
        {"file:///etc/passwd", invalid},
        {"https://", invalid},
        {"example.com/v1", invalid},
        {"https://a.example/v1\nX-Injected: 1", invalid},
        {"https://a.example/v1\rmore", invalid},
        {"https://a.example/\tv1", invalid},
        {"https://a.example/" + std::string(1 << 20, 'a'), too_long},
        {longest + "a", too_long},
        {longest, std::nullopt},
        {"HTTP://B.example:8080/v1/", std::nullopt},
    };
    for (const auto& c : cases) {
        auto [ok, value] = with_url("add_custom_endpoint", c.url);
        // The URL is cut to 60 characters in failure messages, because one case is over a million
        // characters long.
        EXPECT_EQ(ok, !c.error) << c.url.substr(0, 60);
        if (c.error) {
            EXPECT_EQ(value, Json(*c.error)) << c.url.substr(0, 60);
        }
    }
    // The two stored are `longest` and the HTTP one, so no refused address left a row behind.
    EXPECT_EQ(urls().size(), 2U);
}

TEST_F(CustomEndpointCommands, DuplicatesOrderAndUnknowns) {
    // Inserted past the command so that its time can be set to 10 while it is the only row. Adding
    // the same URL by command later gives a second row instead of changing this one.
    ASSERT_TRUE(database::dao::insert_provider_endpoint(*db, "claude", "p1", "https://old"));
    ASSERT_TRUE(exec_sql("UPDATE provider_endpoints SET added_at = 10"));
    ASSERT_TRUE(with_url("add_custom_endpoint", "https://new").first);
    ASSERT_TRUE(with_url("add_custom_endpoint", "https://old").first);
    ASSERT_TRUE(exec_sql("UPDATE provider_endpoints SET added_at = 30 WHERE url = 'https://new'"));
    ASSERT_TRUE(exec_sql("UPDATE provider_endpoints SET added_at = 20 WHERE url = 'https://old' AND added_at <> 10"));
    // The URL added twice shows once, with the later time; newest first.
    EXPECT_EQ(list().dump(), R"([{"url":"https://new","addedAt":30},{"url":"https://old","addedAt":20}])");
    // Removing it once removes both rows.
    ASSERT_TRUE(with_url("remove_custom_endpoint", "https://old/").first);
    // Had only the row with time 20 been removed, the one with time 10 would now appear in the
    // list.
    EXPECT_EQ(urls(), std::vector<std::string>{"https://new"});

    // Listing for an unknown provider is an empty success, while adding to one fails. An empty
    // list therefore does not show that the provider exists.
    EXPECT_EQ(list("ghost"), Json::array());
    EXPECT_FALSE(with_url("add_custom_endpoint", "https://x", "ghost").first) << "no provider row to belong to";
    auto [ok, error] = call("get_custom_endpoints", {{"app", "nosuch"}, {"providerId", "p1"}});
    EXPECT_FALSE(ok);
    EXPECT_NE(error.get<std::string>().find("nosuch"), std::string::npos) << error.dump();
}

TEST_F(CustomEndpointCommands, MarkingAsUsedKeepsTheRows) {
    ASSERT_TRUE(with_url("add_custom_endpoint", "https://a").first);
    // Both snapshots are taken before any marking: the list shows the endpoint rows, the query the
    // provider itself.
    const auto before = list();
    const auto before_provider = *database::dao::query_provider_by_id(*db, "p1", "claude");
    // Unknown provider or URL: success, nothing written.
    EXPECT_EQ(with_url("update_endpoint_last_used", "https://b"), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(with_url("update_endpoint_last_used", "https://a", "ghost"), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(*database::dao::query_provider_by_id(*db, "p1", "claude"), before_provider);
    EXPECT_EQ(with_url("update_endpoint_last_used", " https://a/ "), std::make_pair(true, Json(nullptr)));
    // The provider was saved without rewriting its endpoint rows.
    EXPECT_EQ(list(), before);
}

} // namespace
} // namespace quvix
