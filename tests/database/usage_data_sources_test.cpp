/*
 * Fills a temporary main database with five request-log rows at times 100 to 500 and asks which
 * time windows contain one. The window leaves out its start and takes in its end. The database
 * lock is held from the first insert to the last query, because the connection is reached through
 * it.
 */
#include "database/usage_data_sources.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::database {
namespace {

TEST(UsageDataSources, TheWindowHoldsRowsAfterItsStartUpToItsEnd) {
    test::TempDir dir{"quvix-usage-sources"};
    auto db = open_main_database(dir.path() / "data");
    ASSERT_TRUE(db) << db.error().display();
    {
        auto lock = (*db)->lock();
        auto& c = lock->conn();
        // The time is also bound as ?2, the input tokens. A null source drops both the column and
        // ?5, so the argument count must change with it.
        const auto add = [&](const char* id, const char* source, const char* cost, std::int64_t at) {
            // Without a data source the column default applies: a proxy row.
            const std::string sql = std::string("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, "
                                                "model, input_tokens, output_tokens, total_cost_usd, latency_ms, "
                                                "status_code, created_at") +
                                    (source ? ", data_source" : "") +
                                    ") VALUES (?1, 'p', 'codex', 'm', ?2, 1, ?3, 0, 200, ?4" + (source ? ", ?5" : "") +
                                    ")";
            auto added = source ? c.execute(sql, id, at, cost, at, source) : c.execute(sql, id, at, cost, at);
            ASSERT_TRUE(added);
        };
        add("a", nullptr, "0.5", 100);
        add("b", "codex_session", "0.25", 200);
        add("c", "codex_session", "0.25", 300);
        add("d", "proxy", "1", 400);
        add("e", "codex_session", "x", 500);

        // Row "e" at 500 is outside 500 to 600 but inside 499 to 500. The last window ends one
        // second before the first row.
        EXPECT_FALSE(*request_log_rows_in_window(c, 500, 600));
        EXPECT_TRUE(*request_log_rows_in_window(c, 499, 500));
        EXPECT_FALSE(*request_log_rows_in_window(c, 0, 99));
    }
}

} // namespace
} // namespace quvix::database
