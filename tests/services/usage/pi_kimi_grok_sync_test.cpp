// One sync run over a home where Pi, Oh My Pi, Kimi Code and Grok Build each left a session
// log: every client's module finds its own logs, and a second run imports nothing.

#include <gtest/gtest.h>

#include <string>

#include "services/usage/session_sync.h"
#include "support/temp_home.h"

namespace quvix::services::usage {
namespace {

TEST(SessionSyncRun, PiOhMyPiKimiAndGrokBuildLogsOfAHome) {
    test::TempHome home;
    // A value inherited from the surrounding environment could send a client's reader to a folder
    // outside the temporary home.
    for (const char* name : {"PI_CODING_AGENT_SESSION_DIR", "PI_CODING_AGENT_DIR", "PI_CONFIG_DIR", "OMP_PROFILE",
                             "PI_PROFILE", "KIMI_CODE_HOME"})
        home.env().unset(name);
    // Pi and Oh My Pi share this record. It holds no session id, so the id has to come from the
    // session line written before it.
    const std::string usage_line = R"({"type":"message","timestamp":1700000000,"message":{"role":"assistant",)"
                                   R"("model":"m","usage":{"input":10,"output":2}}})"
                                   "\n";
    test::write_text(home.path() / ".pi" / "agent" / "sessions" / "p" / "a.jsonl", R"({"type":"session","id":"pi-1"})"
                                                                                   "\n" +
                                                                                       usage_line);
    // Here a title line precedes the session line, so the reader may not expect the session on the
    // first line.
    test::write_text(home.path() / ".omp" / "agent" / "sessions" / "p" / "b.jsonl", R"({"type":"title"})"
                                                                                    "\n"
                                                                                    R"({"type":"session","id":"omp-1"})"
                                                                                    "\n" +
                                                                                        usage_line);
    // No session id stands in this record; the expected k-1 appears only as a folder name in the
    // path, and the same holds for g-1 below.
    test::write_text(home.path() / ".kimi-code" / "sessions" / "g" / "k-1" / "agents" / "main" / "wire.jsonl",
                     R"({"type":"agent.message.appended","time":1700000000,"message":{"message":{"role":"assistant"},)"
                     R"("meta":{"messageId":"m1","usage":{"inputOther":5}}}})"
                     "\n");
    test::write_text(home.path() / ".grok" / "sessions" / "g-1" / "updates.jsonl",
                     R"({"method":"_x.ai/session/update","timestamp":1700000000,)"
                     R"("params":{"update":{"prompt_id":"p","usage":{"inputTokens":3}}}})"
                     "\n");
    auto db = database::open_main_database(home.data_dir());
    ASSERT_TRUE(db) << db.error().display();

    const SessionSyncResult first = sync_all_session_usage(**db);
    EXPECT_TRUE(first.errors.empty()) << first.errors.front();
    // Each file holds one usage record, and the title and session lines add nothing to the count.
    EXPECT_EQ(first.imported, 4u);
    EXPECT_EQ(first.files_scanned, 4u);
    {
        // The lock lives only in this block, so it is released before the second sync needs the
        // database.
        auto lock = (*db)->lock();
        ASSERT_TRUE(lock);
        // The inner query sorts the rows first, so the joined text follows the order of app_type
        // and not that of import.
        auto stmt = lock->conn().prepare("SELECT group_concat(app_type || ':' || session_id, ',') FROM "
                                         "(SELECT * FROM proxy_request_logs ORDER BY app_type)");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->step());
        EXPECT_EQ(stmt->text_or_empty(0), "grokbuild:g-1,kimi:k-1,omp:omp-1,pi:pi-1");
    }
    const SessionSyncResult second = sync_all_session_usage(**db);
    // A run that failed could also import 0 rows, so the empty error list below is needed to show
    // that the logs were really recognised as done.
    EXPECT_EQ(second.imported, 0u);
    EXPECT_TRUE(second.errors.empty());
}

} // namespace
} // namespace quvix::services::usage
