// Data access of the settings and provider tables.

#include <gtest/gtest.h>

#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/sync_notify.h"
#include "db_test_support.h"
#include "support/log_capture.h"

namespace quvix::database::dao {
namespace {

using namespace quvix::database::testing;

using Dao = OpenedDatabaseTest;

// ---- settings ------------------------------------------------------------------------------

TEST_F(Dao, SettingsReadWriteAndFlags) {
    // A missing key is a successful read with no value. The dereference takes off the error layer,
    // leaving the optional to compare.
    EXPECT_EQ(*read_setting(*db, "k"), std::nullopt);
    ASSERT_TRUE(write_setting(*db, "k", "x"));
    ASSERT_TRUE(write_setting(*db, "k", "y"));
    EXPECT_EQ(*read_setting(*db, "k"), "y");
    // The second write must replace the first row, not add another. The rows helper returns one
    // string per result row with its columns joined by "|".
    EXPECT_EQ(rows("SELECT COUNT(*) FROM settings WHERE key = 'k'"), std::vector<std::string>{"1"});

    // Just the exact texts "true" and "1" count as set. The match is case-sensitive, and any other
    // text in the list, the empty one included, reads as false without an error.
    struct Case {
        const char* value;
        bool flag;
    };
    for (const Case& c : {Case{"true", true}, Case{"1", true}, Case{"TRUE", false}, Case{"True", false},
                          Case{"yes", false}, Case{"0", false}, Case{"false", false}, Case{"", false}}) {
        ASSERT_TRUE(write_setting(*db, "flag", c.value));
        EXPECT_EQ(*read_bool_setting(*db, "flag"), c.flag) << c.value;
    }
    EXPECT_FALSE(*read_bool_setting(*db, "missing"));

    // A NULL value cannot be read as text.
    {
        auto lock = db->lock();
        exec_ok(lock->conn(), "INSERT INTO settings VALUES ('null', NULL)");
    }
    // The failure keeps this case apart from a missing key: a row that exists but holds NULL is an
    // error, not an absent value.
    EXPECT_FALSE(read_setting(*db, "null"));
}

TEST_F(Dao, CommonConfigSnippetsAndClearedFlags) {
    // A snippet is unset when there is neither a stored text nor a cleared flag. The flag records
    // that the user emptied the snippet on purpose, so setting it alone already makes the answer
    // false.
    EXPECT_TRUE(*is_common_config_snippet_unset(*db, "claude-desktop"));
    ASSERT_TRUE(write_common_config_cleared_flag(*db, "claude-desktop", true));
    EXPECT_FALSE(*is_common_config_snippet_unset(*db, "claude-desktop"));
    ASSERT_TRUE(write_common_config_cleared_flag(*db, "claude-desktop", false));
    // Withdrawing the flag removes its row instead of storing "false", so the table is back to its
    // first state.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM settings WHERE key LIKE 'common_config_%'"), std::vector<std::string>{"0"});

    ASSERT_TRUE(write_common_config_snippet(*db, "codex", std::string()));
    EXPECT_EQ(*read_common_config_snippet(*db, "codex"), "");
    // An empty snippet is a stored value like any other. Only passing no text removes the row, as
    // the next call does.
    EXPECT_FALSE(*is_common_config_snippet_unset(*db, "codex"));
    ASSERT_TRUE(write_common_config_snippet(*db, "codex", std::nullopt));
    ASSERT_TRUE(write_common_config_snippet(*db, "gemini", std::nullopt)); // nothing to remove
    EXPECT_EQ(rows("SELECT COUNT(*) FROM settings"), std::vector<std::string>{"0"});

    ASSERT_TRUE(write_setting(*db, "common_config_kimi_cleared", "1"));
    // The value "1" does not count as cleared here, although read_bool_setting accepts it. Code
    // that sets the flag must go through write_common_config_cleared_flag.
    EXPECT_FALSE(*is_common_config_cleared(*db, "kimi"));
    ASSERT_TRUE(mark_common_config_legacy_migrated(*db, true));
    EXPECT_TRUE(*is_common_config_legacy_migrated(*db));
}

TEST_F(Dao, GlobalProxyUrlIsTrimmedOrRemoved) {
    ASSERT_TRUE(write_global_proxy_url_setting(*db, std::string("  http://127.0.0.1:7890  ")));
    EXPECT_EQ(*read_setting(*db, "global_proxy_url"), "http://127.0.0.1:7890");
    // U+3000 is the ideographic space, so trimming has to know Unicode whitespace and not just
    // ASCII. Nothing is left of the text, and the row written before is removed.
    ASSERT_TRUE(write_global_proxy_url_setting(*db, std::string(" \u3000 ")));
    EXPECT_EQ(*read_setting(*db, "global_proxy_url"), std::nullopt);
    // A value is stored first so that the following call without a URL has something to remove.
    ASSERT_TRUE(write_global_proxy_url_setting(*db, std::string("socks5://h:1")));
    ASSERT_TRUE(write_global_proxy_url_setting(*db, std::nullopt));
    EXPECT_EQ(*read_setting(*db, "global_proxy_url"), std::nullopt);
}

// ---- providers -------------------------------------------------------------------------------

Provider make_provider(std::string id, std::optional<std::uint64_t> sort = std::nullopt,
                       std::optional<std::int64_t> created = std::nullopt) {
    Provider p;
    p.id = std::move(id);
    // The name must be built from p.id, because the parameter id has been moved from on the line
    // above.
    p.name = "Name " + p.id;
    p.settingsConfig = Json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"https://x"}})");
    p.sortIndex = sort;
    p.createdAt = created;
    return p;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> ids(const ProviderList& list) {
    std::vector<std::string> out;
    for (const auto& [id, p] : list) out.push_back(id);
    return out;
}

TEST_F(Dao, ProvidersListInSortOrderWithEndpoints) {
    ASSERT_TRUE(upsert_provider_row(*db, "claude", make_provider("two", 2, 5), ReplaceEndpoints::No));
    ASSERT_TRUE(upsert_provider_row(*db, "claude", make_provider("none", std::nullopt, 1), ReplaceEndpoints::No));
    ASSERT_TRUE(upsert_provider_row(*db, "claude", make_provider("zero", 0, 9), ReplaceEndpoints::No));
    ASSERT_TRUE(upsert_provider_row(*db, "codex", make_provider("other"), ReplaceEndpoints::No));
    {
        auto lock = db->lock();
        // These states cannot be produced through the save functions used here, so they are
        // written in SQL: an endpoint without a time, settings that are not JSON and metadata cut
        // off in the middle.
        exec_ok(lock->conn(), "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES "
                              "('two', 'claude', 'https://b', 2), ('two', 'claude', 'https://a', 2), "
                              "('two', 'claude', 'https://n', NULL);"
                              "UPDATE providers SET settings_config = 'not json', meta = '{\"isPartner\":1' "
                              "WHERE id = 'none';");
    }
    auto list = query_providers_of_app(*db, "claude");
    ASSERT_TRUE(list) << list.error().display();
    // Providers with a sort index come first in rising order. "none" has no index and goes last,
    // although its creation time 1 is the earliest of the three. The codex provider does not
    // appear.
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"zero", "two", "none"}));
    const Provider& two = (*list)[1].second;
    ASSERT_TRUE(two.meta);
    EXPECT_EQ(two.meta->custom_endpoints.size(), 3u);
    // An endpoint without a stored time gets 0 instead of failing the read.
    EXPECT_EQ(two.meta->custom_endpoints.at("https://n").addedAt, 0);
    // Settings that cannot be parsed become JSON null and the provider is still listed, so one
    // damaged row does not hide the others.
    EXPECT_TRUE((*list)[2].second.settingsConfig.is_null());
    EXPECT_EQ((*list)[2].second.meta, ProviderMeta{}); // damaged metadata still lists, as none

    auto one = query_provider_by_id(*db, "two", "claude");
    ASSERT_TRUE(one && *one);
    EXPECT_TRUE((*one)->meta->custom_endpoints.empty()); // only the list read attaches endpoints
    EXPECT_EQ(*query_provider_by_id(*db, "two", "codex"), std::nullopt);
    EXPECT_EQ(query_provider_ids_of_app(*db, "claude")->size(), 3u);
    EXPECT_TRUE(query_providers_of_app(*db, "gemini")->empty());

    ASSERT_TRUE(delete_provider_row(*db, "claude", "two"));
    // Deleting the provider takes its three endpoints with it, leaving no rows that point to a
    // provider that is gone.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM provider_endpoints"), std::vector<std::string>{"0"});
}

// One id may name a provider in several apps: deleting it in one app leaves the others, with
// their endpoints.
TEST_F(Dao, DeletingAProviderKeepsTheSameIdInOtherApps) {
    for (const char* app : {"claude", "codex", "gemini"})
        ASSERT_TRUE(upsert_provider_row(*db, app, make_provider("shared"), ReplaceEndpoints::No));
    {
        auto lock = db->lock();
        exec_ok(lock->conn(), "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES "
                              "('shared', 'claude', 'https://c', 1), ('shared', 'codex', 'https://x', 1);");
    }
    // The delete has to match on id and app together, for the provider row and for its endpoints.
    // Matching on the id alone would empty all three apps.
    ASSERT_TRUE(delete_provider_row(*db, "codex", "shared"));
    EXPECT_EQ(*query_provider_by_id(*db, "shared", "codex"), std::nullopt);
    EXPECT_NE(*query_provider_by_id(*db, "shared", "claude"), std::nullopt);
    EXPECT_NE(*query_provider_by_id(*db, "shared", "gemini"), std::nullopt);
    EXPECT_EQ(rows("SELECT app_type || ' ' || url FROM provider_endpoints ORDER BY app_type"),
              std::vector<std::string>{"claude https://c"});
}

TEST_F(Dao, SavingAnUnchangedProviderWritesNothing) {
    Provider p = make_provider("p", 1, 100);
    p.meta = ProviderMeta::from_json(Json::parse(R"({"commonConfigEnabled":true,"apiFormat":"anthropic"})"));
    ASSERT_TRUE(upsert_provider_row(*db, "claude", p, ReplaceEndpoints::No));
    {
        auto lock = db->lock();
        // Same members, other order: equal as JSON, so the stored text stays.
        exec_ok(lock->conn(), R"(UPDATE providers SET meta = '{"apiFormat":"anthropic", "commonConfigEnabled":true}')");
    }
    std::vector<std::string> notices;
    // The callback stands in for the sync listener and collects what is announced. It holds a
    // reference to the local notices, so it is detached before the test ends.
    webdav_auto_sync_notifier().attach([&](std::string t) {
        notices.push_back(t);
        return true;
    });
    ASSERT_TRUE(upsert_provider_row(*db, "claude", p, ReplaceEndpoints::No));
    ASSERT_TRUE(upsert_provider_row(*db, "claude", p, ReplaceEndpoints::No));
    webdav_auto_sync_notifier().detach();
    EXPECT_TRUE(notices.empty());
    // The stored text still has its own member order and the space after the comma. A save that
    // compared text instead of JSON values would have rewritten it in the record's order.
    EXPECT_EQ(rows("SELECT meta FROM providers"),
              std::vector<std::string>{R"({"apiFormat":"anthropic", "commonConfigEnabled":true})"});
}

TEST_F(Dao, ExistingRowsKeepFlagsAndEndpointsUnlessReplaced) {
    Provider p = make_provider("p");
    ASSERT_TRUE(upsert_provider_row(*db, "claude", p, ReplaceEndpoints::No));
    ASSERT_TRUE(insert_provider_endpoint(*db, "claude", "p", "https://old"));
    ASSERT_TRUE(mark_provider_current(*db, "claude", "p"));

    p.inFailoverQueue = true;
    p.meta = ProviderMeta{};
    p.meta->custom_endpoints["https://a"] = CustomEndpoint{"https://a", 1, std::nullopt};
    p.meta->custom_endpoints["https://b"] = CustomEndpoint{"https://b", 2, 7};
    ASSERT_TRUE(upsert_provider_row(*db, "claude", p, ReplaceEndpoints::No));
    // Saving over an existing row keeps is_current at 1 and ignores the new failover flag, since
    // both are state that an edit of the provider must not change. The endpoints set in the
    // metadata are left out of the meta column, hence "{}".
    EXPECT_EQ(rows("SELECT is_current, in_failover_queue, meta FROM providers"), std::vector<std::string>{"1|0|{}"});
    // With ReplaceEndpoints::No the two endpoints in the record are ignored and the stored one
    // stays.
    EXPECT_EQ(rows("SELECT url FROM provider_endpoints"), std::vector<std::string>{"https://old"});
    ASSERT_TRUE(upsert_provider_row(*db, "claude", p, ReplaceEndpoints::Yes));
    EXPECT_EQ(rows("SELECT url, added_at FROM provider_endpoints ORDER BY url"),
              (std::vector<std::string>{"https://a|1", "https://b|2"}));

    Provider fresh = make_provider("q");
    // On a first save there is no stored state to protect, so the failover flag of the record is
    // taken over, unlike in the update above.
    fresh.inFailoverQueue = true;
    ASSERT_TRUE(upsert_provider_row(*db, "claude", fresh, ReplaceEndpoints::No));
    EXPECT_EQ(rows("SELECT in_failover_queue FROM providers WHERE id = 'q'"), std::vector<std::string>{"1"});

    ASSERT_TRUE(update_provider_settings_config(*db, "claude", "q", Json::parse(R"({"a": 1})")));
    // The settings are written in compact form from the parsed value: the space in the input is
    // gone.
    EXPECT_EQ(rows("SELECT settings_config FROM providers WHERE id = 'q'"), std::vector<std::string>{R"({"a":1})"});
    ASSERT_TRUE(delete_provider_endpoint(*db, "claude", "p", "https://a"));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM provider_endpoints"), std::vector<std::string>{"1"});
}

TEST_F(Dao, NegativeSortIndexFailsTheWholeRead) {
    ASSERT_TRUE(upsert_provider_row(*db, "claude", make_provider("p"), ReplaceEndpoints::No));
    {
        auto lock = db->lock();
        exec_ok(lock->conn(), "UPDATE providers SET sort_index = -1");
    }
    // The sort index is unsigned in the record, so -1 has no valid reading. Unlike damaged
    // settings or metadata, which are listed with empty values, it fails the read for the whole
    // app.
    EXPECT_FALSE(query_providers_of_app(*db, "claude"));
}

TEST_F(Dao, CurrentFlagsPerAppAndPerCategory) {
    for (const char* id : {"a", "b"})
        ASSERT_TRUE(upsert_provider_row(*db, "claude", make_provider(id), ReplaceEndpoints::No));
    EXPECT_EQ(*query_current_provider_id(*db, "claude"), std::nullopt);
    ASSERT_TRUE(mark_provider_current(*db, "claude", "a"));
    // Marking "b" must first clear "a", as an app has at most one current provider when it is set
    // this way.
    ASSERT_TRUE(mark_provider_current(*db, "claude", "b"));
    EXPECT_EQ(*query_current_provider_id(*db, "claude"), "b");
    // An unknown id is no error here. The old mark is cleared and no row receives the new one, so
    // the app ends up without a current provider. The category variant below refuses the same
    // case.
    ASSERT_TRUE(mark_provider_current(*db, "claude", "missing"));
    EXPECT_EQ(*query_current_provider_id(*db, "claude"), std::nullopt);

    Provider omo = make_provider("omo1");
    omo.category = "omo";
    Provider slim = make_provider("slim1");
    slim.category = "omo-slim";
    Provider other = make_provider("x1");
    other.category = "custom";
    for (const auto& p : {omo, slim, other}) ASSERT_TRUE(upsert_provider_row(*db, "opencode", p, ReplaceEndpoints::No));
    // The custom provider is marked first to show that later changes in the omo categories leave
    // it alone.
    ASSERT_TRUE(mark_provider_current_in_category(*db, "opencode", "x1", "custom"));
    ASSERT_TRUE(mark_provider_current_in_category(*db, "opencode", "slim1", "omo-slim"));
    ASSERT_TRUE(mark_provider_current_in_category(*db, "opencode", "omo1", "omo"));
    // The categories "omo" and "omo-slim" exclude each other: marking omo1 cleared slim1. "custom"
    // is independent, so several providers of one app can be current at once in different
    // categories.
    EXPECT_FALSE(*is_provider_current_in_category(*db, "opencode", "slim1", "omo-slim"));
    EXPECT_TRUE(*is_provider_current_in_category(*db, "opencode", "x1", "custom"));

    // x1 exists in this app but belongs to "custom". The category is part of the match, so the
    // call fails with the same message as for an unknown id.
    auto wrong = mark_provider_current_in_category(*db, "opencode", "x1", "omo");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(),
              "数据库错误: Failed to set omo provider current: provider 'x1' not found in app 'opencode'");
    EXPECT_TRUE(*is_provider_current_in_category(*db, "opencode", "omo1", "omo")); // rolled back
    // The call names the other category on purpose. Marking in "omo-slim" also clears "omo", and
    // the failure must restore that mark too, not just those of its own category.
    auto ghost = mark_provider_current_in_category(*db, "opencode", "ghost", "omo-slim");
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error().text(),
              "Failed to set omo-slim provider current: provider 'ghost' not found in app 'opencode'");
    EXPECT_TRUE(*is_provider_current_in_category(*db, "opencode", "omo1", "omo")); // the sibling's clear undone too
    // The siblings the other way round: OMO Slim taking over clears OMO, and back again.
    ASSERT_TRUE(mark_provider_current_in_category(*db, "opencode", "slim1", "omo-slim"));
    EXPECT_FALSE(*is_provider_current_in_category(*db, "opencode", "omo1", "omo"));
    EXPECT_TRUE(*is_provider_current_in_category(*db, "opencode", "x1", "custom"));
    ASSERT_TRUE(mark_provider_current_in_category(*db, "opencode", "omo1", "omo"));

    auto current = query_current_provider_in_category(*db, "opencode", "omo");
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->id, "omo1");
    {
        auto lock = db->lock();
        exec_ok(lock->conn(), "UPDATE providers SET meta = '   ' WHERE id = 'omo1'");
    }
    // Metadata of blanks alone is accepted as absent, in contrast to the text "nope" below.
    EXPECT_TRUE(query_current_provider_in_category(*db, "opencode", "omo"));
    {
        auto lock = db->lock();
        exec_ok(lock->conn(), "UPDATE providers SET meta = 'nope' WHERE id = 'omo1'");
    }
    auto broken = query_current_provider_in_category(*db, "opencode", "omo");
    // Reading the current provider is strict where the list is lenient: damaged metadata is
    // reported with the provider's id instead of being replaced by an empty value.
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("Failed to parse omo provider meta (provider_id=omo1): "));
    // The cause is the reader's own text, the bad key named, also for a key given twice.
    for (const auto& [meta, cause] : std::vector<std::pair<std::string, std::string>>{
             {R"({"maxOutputTokens":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 21"},
             {R"({"isPartner":true,"isPartner":false})", "duplicate field `isPartner` at line 1 column 29"},
         }) {
        {
            auto lock = db->lock();
            exec_ok(lock->conn(), "UPDATE providers SET meta = '" + meta + "' WHERE id = 'omo1'");
        }
        auto bad = query_current_provider_in_category(*db, "opencode", "omo");
        ASSERT_FALSE(bad) << meta;
        // The columns point at where the reader stopped. In the first text 21 is the last digit of
        // -1; in the second 29 is the closing quote of the repeated key, before its value is read.
        EXPECT_EQ(bad.error().text(), "Failed to parse omo provider meta (provider_id=omo1): " + cause);
    }
    {
        auto lock = db->lock();
        // The metadata still holds the repeated key from the loop above. The error nevertheless
        // names settings_config, which shows that the settings are parsed before the metadata.
        exec_ok(lock->conn(), "UPDATE providers SET settings_config = '{' WHERE id = 'omo1'");
    }
    auto bad_settings = query_current_provider_in_category(*db, "opencode", "omo");
    ASSERT_FALSE(bad_settings);
    EXPECT_TRUE(
        bad_settings.error().text().starts_with("Failed to parse omo provider settings_config (provider_id=omo1): "))
        << bad_settings.error().text();

    ASSERT_TRUE(mark_provider_current(*db, "opencode", "x1")); // clears the category selections too
    EXPECT_FALSE(*is_provider_current_in_category(*db, "opencode", "omo1", "omo"));
    // Unmarking touches the one provider named. As the call before had cleared the other marks,
    // nothing in the app is current afterwards.
    ASSERT_TRUE(unmark_provider_current_in_category(*db, "opencode", "x1", "custom"));
    EXPECT_EQ(*query_current_provider_id(*db, "opencode"), std::nullopt);

    // A refused flag takes the clearing of the app back with it.
    ASSERT_TRUE(mark_provider_current(*db, "claude", "a"));
    {
        auto lock = db->lock();
        // The trigger refuses setting "b" but lets the clearing of marks pass, so the failure
        // comes after "a" was already cleared.
        exec_ok(lock->conn(), "CREATE TRIGGER refuse_b BEFORE UPDATE OF is_current ON providers "
                              "WHEN OLD.id = 'b' AND NEW.is_current = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_FALSE(mark_provider_current(*db, "claude", "b"));
    // "a" is still current because clearing and setting share one transaction. Without it the app
    // would be left with no current provider.
    EXPECT_EQ(*query_current_provider_id(*db, "claude"), "a");
}

TEST_F(Dao, SortIndexesAndExistence) {
    EXPECT_FALSE(*app_has_providers(*db, "claude"));
    EXPECT_TRUE(*providers_table_is_empty(*db));
    // The next index is one more than the highest in the app, and 0 when there is none. A provider
    // without an index does not count, so the answer is still 0 after "a" is saved.
    EXPECT_EQ(*next_provider_sort_index(*db, "claude"), 0);
    ASSERT_TRUE(upsert_provider_row(*db, "claude", make_provider("a"), ReplaceEndpoints::No));
    EXPECT_FALSE(*providers_table_is_empty(*db));
    EXPECT_EQ(*next_provider_sort_index(*db, "claude"), 0);
    ASSERT_TRUE(upsert_provider_row(*db, "claude", make_provider("b", 0), ReplaceEndpoints::No));
    ASSERT_TRUE(upsert_provider_row(*db, "claude", make_provider("c", 7), ReplaceEndpoints::No));
    // Gaps are not filled: with indexes 0 and 7 in use the answer is 8, not 1.
    EXPECT_EQ(*next_provider_sort_index(*db, "claude"), 8);
    EXPECT_TRUE(*app_has_providers(*db, "claude"));
    EXPECT_FALSE(*app_has_providers(*db, "codex"));

    // An id that does not exist is passed over and does not stop the ones after it: "b" follows
    // "missing" and still gets its index.
    ASSERT_TRUE(update_provider_sort_indexes(*db, "claude", {{"a", 2}, {"c", 0}, {"missing", 1}, {"b", 1}}));
    EXPECT_EQ(ids(*query_providers_of_app(*db, "claude")), (std::vector<std::string>{"c", "b", "a"}));
    ASSERT_TRUE(update_provider_sort_indexes(*db, "claude", {}));

    // One refused update takes every earlier one of the call back with it.
    {
        auto lock = db->lock();
        exec_ok(lock->conn(), "CREATE TRIGGER refuse_b BEFORE UPDATE OF sort_index ON providers WHEN OLD.id = 'b' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // "c" is updated to 9 before "b" is refused. Had that first change stayed, the order would now
    // be b, a, c instead of the unchanged c, b, a.
    EXPECT_FALSE(update_provider_sort_indexes(*db, "claude", {{"c", 9}, {"b", 6}}));
    EXPECT_EQ(ids(*query_providers_of_app(*db, "claude")), (std::vector<std::string>{"c", "b", "a"}));

    // A provider at the last position the column holds leaves no next one, and the official
    // card is refused instead of being stored wrapped to a position no read accepts.
    ASSERT_TRUE(upsert_provider_row(*db, "codex", make_provider("last", 9223372036854775807ULL), ReplaceEndpoints::No));
    // 9223372036854775807 is the largest signed 64-bit integer, which is what an SQLite integer
    // column can hold. Adding one would overflow, so the function returns an error instead of a
    // number.
    auto next = next_provider_sort_index(*db, "codex");
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().display(), "数据库错误: sortIndex out of range");
    // The seed asks for the next index of its app and therefore fails along with it. The listing
    // afterwards shows that no partial row was written.
    EXPECT_FALSE(ensure_official_provider_seed(*db, "codex-official", AppType::Codex));
    auto listed = query_providers_of_app(*db, "codex");
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_EQ(ids(*listed), std::vector<std::string>{"last"});
    // This value is one above the limit. Cast to a signed integer it would become negative, and as
    // NegativeSortIndexFailsTheWholeRead shows, one such row makes the provider list of the app
    // unreadable.
    auto wrapped =
        upsert_provider_row(*db, "codex", make_provider("past", 9223372036854775808ULL), ReplaceEndpoints::No);
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().display(), "数据库错误: sortIndex out of range");
}

// ---- official seeds and unbinding ---------------------------------------------------------

TEST_F(Dao, OfficialSeedsAreInsertedOnce) {
    // A provider of the user at index 4 is there first, so the codex seed must line up behind it
    // at 5 instead of taking 0.
    ASSERT_TRUE(upsert_provider_row(*db, "codex", make_provider("mine", 4), ReplaceEndpoints::No));
    std::vector<std::string> seeded_lines;
    {
        test::TargetLogCapture log("quvix_lib::database::dao::providers");
        auto n = seed_official_providers(*db);
        ASSERT_TRUE(n) << n.error().display();
        EXPECT_EQ(*n, 5);
        // The capture may hold other lines of the same target, so just the seed messages are
        // picked out. Their order is the order in which the seeds are inserted.
        for (const auto& line : log.lines())
            if (line.starts_with("info ✓ Seeded official provider: ")) seeded_lines.push_back(line);
    }
    EXPECT_EQ(seeded_lines, (std::vector<std::string>{"info ✓ Seeded official provider: Claude Official (claude)",
                                                      "info ✓ Seeded official provider: Claude Desktop Official "
                                                      "(claude-desktop)",
                                                      "info ✓ Seeded official provider: OpenAI Official (codex)",
                                                      "info ✓ Seeded official provider: Google Official (gemini)",
                                                      "info ✓ Seeded official provider: Grok Official (grokbuild)"}));
    EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'official_providers_seeded'"),
              std::vector<std::string>{"true"});
    // An app without providers gives its seed the first index.
    EXPECT_EQ(rows("SELECT sort_index FROM providers WHERE id = 'claude-official'"), std::vector<std::string>{"0"});
    // The seeds of one run share a single creation time: it is taken once and not anew for every
    // row.
    EXPECT_EQ(rows("SELECT COUNT(DISTINCT created_at) FROM providers WHERE category = 'official'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT sort_index, name, icon_color FROM providers WHERE id = 'codex-official'"),
              std::vector<std::string>{"5|OpenAI Official|#00A67E"});
    EXPECT_EQ(rows("SELECT settings_config FROM providers WHERE id = 'gemini-official'"),
              std::vector<std::string>{R"({"env":{},"config":{}})"});
    // With the flag stored, a second run inserts nothing.
    EXPECT_EQ(*seed_official_providers(*db), 0);

    ASSERT_TRUE(delete_provider_row(*db, "gemini", "gemini-official"));
    EXPECT_EQ(*seed_official_providers(*db), 0); // a deleted seed is not brought back
    // Asking for one particular seed ignores that flag and inserts it again, which is how a
    // deleted official provider can be restored. The result tells whether a row was added, so
    // repeating the call gives false.
    EXPECT_TRUE(*ensure_official_provider_seed(*db, "gemini-official", AppType::Gemini));
    EXPECT_FALSE(*ensure_official_provider_seed(*db, "gemini-official", AppType::Gemini));
    // A seed is identified by id and app together. The id is known, but not for claude, so this is
    // an error and not a plain false.
    auto wrong = ensure_official_provider_seed(*db, "codex-official", AppType::Claude);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "数据库错误: unknown official seed: id=codex-official, app_type=claude");

    // claude holds nothing but its seed, while codex also has "mine". The seeds must not count as
    // the user's own providers.
    EXPECT_FALSE(*app_has_non_official_providers(*db, "claude"));
    EXPECT_TRUE(*app_has_non_official_providers(*db, "codex"));
    EXPECT_TRUE(is_official_seed_id("grokbuild-official"));
    EXPECT_FALSE(is_official_seed_id("mine"));
}

TEST_F(Dao, SeedingSkipsASeedAlreadyPresent) {
    // Adding one seed by itself does not mark the seeding as done, so the full run below still
    // takes place.
    ASSERT_TRUE(ensure_official_provider_seed(*db, "codex-official", AppType::Codex));
    {
        auto lock = db->lock();
        exec_ok(lock->conn(), "UPDATE providers SET name = 'Renamed' WHERE id = 'codex-official'");
    }
    // Four of the five seeds are added. The fifth is recognised by its id and left as it is, with
    // the user's new name.
    EXPECT_EQ(*seed_official_providers(*db), 4);
    EXPECT_EQ(rows("SELECT name FROM providers WHERE id = 'codex-official'"), std::vector<std::string>{"Renamed"});
}

TEST_F(Dao, CodexProvidersAreUnboundFromSignedOutAccounts) {
    // Builds a codex provider tied to a managed account. The settings come as JSON text so that a
    // case can also pass something that is not an object, as "d" does further down.
    auto bound = [](std::string id, std::string account, std::string settings, std::optional<std::string> category) {
        Provider p = make_provider(std::move(id));
        p.settingsConfig = Json::parse(settings);
        p.category = std::move(category);
        p.meta = ProviderMeta::from_json(
            Json::parse(R"({"apiFormat":"openai_responses","authBinding":{"source":"managed_account",)"
                        R"("authProvider":"codex_oauth","accountId":")" +
                        account + R"("}})"));
        return p;
    };
    ASSERT_TRUE(upsert_provider_row(
        *db, "codex", bound("a", "acct-1", R"({"auth":{"tokens":"x"},"config":"model = \"o\""})", std::nullopt),
        ReplaceEndpoints::No));
    ASSERT_TRUE(upsert_provider_row(*db, "codex", bound("b", "acct-2", R"({"auth":{"tokens":"y"}})", std::nullopt),
                                    ReplaceEndpoints::No));
    ASSERT_TRUE(upsert_provider_row(
        *db, "codex", bound("c", "acct-1", R"({"auth":{},"config":"model_provider = \"other\""})", std::nullopt),
        ReplaceEndpoints::No));
    // Codex reads the provider's name trimmed, and a blank one as its own.
    ASSERT_TRUE(upsert_provider_row(
        *db, "codex", bound("c2", "acct-1", R"({"auth":{},"config":"model_provider = \" openai \""})", std::nullopt),
        ReplaceEndpoints::No));
    ASSERT_TRUE(upsert_provider_row(
        *db, "codex", bound("c3", "acct-1", R"({"auth":{},"config":"model_provider = \"\""})", std::nullopt),
        ReplaceEndpoints::No));

    // An empty account list matches nothing. It must not be taken as "every account".
    EXPECT_TRUE(unbind_codex_managed_account_providers(*db, {})->empty());
    // The blanks around the account id are trimmed before matching, so this finds the providers
    // bound to acct-1.
    auto ids = unbind_codex_managed_account_providers(*db, {" acct-1 "});
    ASSERT_TRUE(ids) << ids.error().display();
    EXPECT_EQ(*ids, (std::vector<std::string>{"a", "c", "c2", "c3"}));
    // Unbinding removes authBinding, keeps the rest of the metadata and empties auth, as the lost
    // tokens of "a" show. Providers whose configuration uses Codex's own provider also become
    // "official": "a" names none, "c2" names it with blanks and "c3" leaves it empty. "c" uses
    // another provider and keeps its NULL category, and "b" belongs to the other account and is
    // untouched.
    EXPECT_EQ(
        rows("SELECT id, category, meta, settings_config FROM providers ORDER BY id"),
        (std::vector<std::string>{
            R"(a|official|{"apiFormat":"openai_responses"}|{"auth":{},"config":"model = \"o\""})",
            R"(b|NULL|{"apiFormat":"openai_responses","authBinding":{"source":"managed_account","authProvider":"codex_oauth","accountId":"acct-2"}}|{"auth":{"tokens":"y"}})",
            R"(c|NULL|{"apiFormat":"openai_responses"}|{"auth":{},"config":"model_provider = \"other\""})",
            R"(c2|official|{"apiFormat":"openai_responses"}|{"auth":{},"config":"model_provider = \" openai \""})",
            R"(c3|official|{"apiFormat":"openai_responses"}|{"auth":{},"config":"model_provider = \"\""})"}));

    // A bound provider whose settings are not an object fails the whole unbinding.
    ASSERT_TRUE(upsert_provider_row(*db, "codex", bound("d", "acct-2", "[1]", std::nullopt), ReplaceEndpoints::No));
    auto bad = unbind_codex_managed_account_providers(*db, {"acct-2"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "配置错误: 供应商 d 的 settings_config 必须是对象");
    // Both "b" and "d" are still bound. "b" was fit to be unbound, but one failure in the call
    // keeps the others from being changed.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM providers WHERE meta LIKE '%acct-2%'"), std::vector<std::string>{"2"});

    // A bound provider whose metadata does not read names the reader's cause; nothing is unbound.
    {
        auto lock = db->lock();
        exec_ok(lock->conn(), "DELETE FROM providers WHERE id = 'd'");
        // The metadata stays valid JSON, so SQLite can still select the row by its account. The
        // failure comes later, when the record is read.
        exec_ok(lock->conn(), "UPDATE providers SET meta = json_set(meta, '$.maxOutputTokens', -1) WHERE id = 'b'");
    }
    auto unreadable = unbind_codex_managed_account_providers(*db, {"acct-2"});
    ASSERT_FALSE(unreadable);
    // Here the cause carries no line and column, unlike the message for the current provider in a
    // category.
    EXPECT_EQ(unreadable.error().display(), "数据库错误: 供应商 b 配置无效: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM providers WHERE meta LIKE '%acct-2%'"), std::vector<std::string>{"1"});

    // Metadata that is no JSON text fails the selection itself: SQLite's message, nothing unbound.
    {
        auto lock = db->lock();
        exec_ok(lock->conn(), "UPDATE providers SET meta = json_remove(meta, '$.maxOutputTokens') WHERE id = 'b'");
        // This row has no binding to acct-2 at all, yet it breaks the call: its metadata has to be
        // examined as JSON to find that out.
        exec_ok(lock->conn(), "INSERT INTO providers (id, app_type, name, settings_config, meta) "
                              "VALUES ('e', 'codex', 'E', '{}', '{not json')");
    }
    auto broken = unbind_codex_managed_account_providers(*db, {"acct-2"});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().display().starts_with("数据库错误: ")) << broken.error().display();
    // SQLite words this message itself, so the test looks for "JSON" in it and does not fix the
    // full text.
    EXPECT_NE(broken.error().display().find("JSON"), std::string::npos) << broken.error().display();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM providers WHERE meta LIKE '%acct-2%'"), std::vector<std::string>{"1"});
}

} // namespace
} // namespace quvix::database::dao
