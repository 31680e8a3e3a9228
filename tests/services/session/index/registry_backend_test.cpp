/*
 * Runs the session index end to end: fake session files go in, a registered command syncs them,
 * and another command searches them. The fixture joins both commands to one application and one
 * event sink, and the index fixture beneath it supplies the store. A sync works in the background,
 * so a search is meaningful only after the build has stopped running. The later tests check how
 * file times become signed 64-bit nanoseconds since 1970, first through real files and the stored
 * fingerprint, then by calling the conversion directly with the extreme values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "app/dispatch.h"
#include "app/events.h"
#include "commands/session_index.h"
#include "platform/file_stamp.h"
#include "services/session/fake_session_module.h"
#include "services/session/index/content_search.h"
#include "services/session/index/index_fixture.h"
#include "services/session/index/registry_backend.h"
#include "services/session/session_registry.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/far_file_times.h"

namespace quvix::services::session::index::test {
namespace {

class SessionIndexEndToEnd : public SessionIndexTest {
  protected:
    SessionIndexEndToEnd() {
        commands::register_session_index_commands(m_table);
        (void)take_session_list_snapshot(); // a list another test left must not stand in for ours
    }
    // The command's return does not mean the build is done, so this polls for up to 4000 × 5 ms,
    // about 20 seconds plus overhead. A failed ASSERT leaves only this helper, not the test that
    // called it, so later expectations still run and may fail as a consequence.
    void sync_and_wait() {
        auto [ok, status] = quvix::test::call_command(m_table, m_app, "sync_session_index", Json::object());
        ASSERT_TRUE(ok) << status;
        for (int i = 0; i < 4000 && session_index_build_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(session_index_build_running());
    }
    // Uses EXPECT because an ASSERT cannot return from a function with a result. The third member
    // of each result stays empty; callers here look only at the path and the match count.
    std::vector<SessionSearchResult> search(const std::string& q) {
        auto [ok, value] = quvix::test::call_command(m_table, m_app, "search_session_content", Json{{"query", q}});
        EXPECT_TRUE(ok) << value;
        std::vector<SessionSearchResult> out;
        for (const auto& h : value["hits"])
            out.push_back({h["providerId"], h["sourcePath"], {}, h["matchCount"].get<std::uint64_t>()});
        return out;
    }

    // Must stay declared before m_app, which is constructed from it: members are built in
    // declaration order and destroyed in reverse.
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table;
    quvix::test::TempDir m_store;
};

TEST_F(SessionIndexEndToEnd, SyncFillsFollowsAndForgets) {
    auto root = m_store.path() / "codex";
    quvix::test::FakeSessionModule codex("codex", {root});
    ScopedSessionProviders scope({{"codex", &codex}});
    quvix::test::write_fake_session(root / "en.jsonl", 2, [](int i) {
        return i == 0 ? "How do I configure the Proxy?" : "Set HTTPS_PROXY first.";
    });
    quvix::test::write_fake_session(root / "zh.jsonl", 1, [](int) { return "帮我重构会话索引模块"; });
    quvix::test::write_fake_session(root / "code.jsonl", 1, [](int) { return "fn main() { println!(\"hi\"); }"; });

    sync_and_wait();
    auto events = m_events.event_lines();
    ASSERT_FALSE(events.empty());
    // Only the last event is compared, so the number and content of earlier progress events stay
    // open. Three files were written, hence 3 of 3.
    EXPECT_EQ(events.back(), R"(session-index-status {"running":false,"processed":3,"total":3})");
    ASSERT_EQ(search("proxy").size(), 1u);
    // One match in each message, "Proxy" in the question and "HTTPS_PROXY" in the answer, so case
    // is ignored and a match may lie inside a word.
    EXPECT_EQ(search("proxy")[0].match_count, 2u);
    EXPECT_EQ(search("会话索引").size(), 1u);
    EXPECT_EQ(search("println!(\"hi\")").size(), 1u);

    // Unchanged files are not loaded again; a changed one is.
    codex.loads = 0;
    quvix::test::write_fake_session(root / "zh.jsonl", 2, [](int i) { return i == 0 ? "第一条" : "全新的回答内容"; });
    sync_and_wait();
    // The counter was reset after the first sync, so 1 means only zh.jsonl was read; the two
    // untouched files were skipped.
    EXPECT_EQ(codex.loads, 1);
    EXPECT_EQ(search("全新的回答").size(), 1u);
    EXPECT_TRUE(search("会话索引").empty());

    std::filesystem::remove(root / "en.jsonl");
    // A sync must also drop stored sources whose file is gone, or the old text would still be
    // found.
    sync_and_wait();
    EXPECT_TRUE(search("proxy").empty());
}

// A session file dated past 2262, where 64 bits of nanoseconds from 1970 end, is stored with
// the largest time instead of a wrapped one; one dated before it keeps its exact time.
TEST_F(SessionIndexEndToEnd, SessionFilesDatedPast2262StoreTheLargestTime) {
    using namespace std::chrono;
    if (!quvix::test::file_system_keeps_year_2400(m_store.path())) GTEST_SKIP() << "this file system stops before 2400";
    auto root = m_store.path() / "codex";
    quvix::test::FakeSessionModule codex("codex", {root});
    ScopedSessionProviders scope({{"codex", &codex}});
    // Half a second past midnight, in the file clock's own tick, so the 2200 case also shows that
    // the fraction of a second survives storage.
    const auto file_time_at = [](sys_days day) {
        return time_point_cast<std::filesystem::file_time_type::duration>(file_clock::from_sys(sys_seconds(day))) +
               milliseconds(500);
    };
    struct Case {
        const char* name;
        sys_days day;
        std::int64_t modified_ns;
    };
    const Case cases[] = {
        {"y2200.jsonl", sys_days(year(2200) / 1 / 1),
         duration_cast<nanoseconds>(sys_days(year(2200) / 1 / 1).time_since_epoch()).count() + 500'000'000},
        {"y2400.jsonl", sys_days(year(2400) / 1 / 1), std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        quvix::test::write_fake_session(root / c.name, 1, [&](int) { return std::string("dated ") + c.name; });
        // Set after the file is written, because writing would move the time back to now.
        ASSERT_TRUE(platform::set_file_modified(root / c.name, file_time_at(c.day))) << c.name;
    }
    sync_and_wait();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text contains its own file name, so the query can hit just one source, and that hit
        // supplies the path under which the fingerprint is read back.
        auto hits = search(std::string("dated ") + c.name);
        ASSERT_EQ(hits.size(), 1u);
        auto stored = read_indexed_fingerprint("codex", hits[0].source_path);
        // Two separate questions: whether the read worked, and whether an entry was there.
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->modified_ns, c.modified_ns);
    }
}

TEST(SessionIndexFingerprint, FileTimesBecomeNanosecondsSince1970) {
    quvix::test::TempDir dir;
    quvix::test::write_text(dir.path() / "f", "12345");
    auto t = std::filesystem::last_write_time(dir.path() / "f");
    // Holds the raw count of the file clock, not nanoseconds since 1970; the conversion has to
    // account for both the tick and the epoch.
    SessionSourceFingerprint fp{5, static_cast<std::int64_t>(t.time_since_epoch().count())};
    auto index_fp = file_index_fingerprint(fp);
    EXPECT_EQ(index_fp.len, 5);
    ASSERT_TRUE(index_fp.modified_ns);
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The file was written a moment ago, so a correct time is within 60 seconds of now, whereas a
    // wrong epoch would miss by years.
    EXPECT_LT(std::llabs(now - *index_fp.modified_ns), 60'000'000'000LL);
    // All 64 bits set would read as -1 if merely cast; the length is held at the signed maximum
    // instead.
    EXPECT_EQ(file_index_fingerprint({~0ULL, std::nullopt}).len, std::numeric_limits<std::int64_t>::max());
}

TEST(SessionIndexFingerprint, TimesOutsideTheNanosecondRangeAreHeldNotWrapped) {
    using std::chrono::file_clock;
    using namespace std::chrono_literals;
    const auto file_ticks = [](std::chrono::sys_time<std::chrono::nanoseconds> t) {
        return static_cast<std::int64_t>(file_clock::from_sys(t).time_since_epoch().count());
    };
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const std::chrono::sys_time<std::chrono::nanoseconds> epoch{};
    struct Case {
        const char* what;
        std::int64_t ticks;
        std::optional<std::int64_t> modified_ns;
    };
    const Case cases[] = {
        {"1970 itself", file_ticks(epoch), 0},
        {"a nanosecond before 1970", file_ticks(epoch - 1ns), std::nullopt},
        {"the last nanosecond 64 bits reach", file_ticks(epoch + std::chrono::nanoseconds(kMax)), kMax},
        // The file clock's largest time lies centuries past 2262 (its epoch is not 1970).
        {"the file clock's largest time", std::numeric_limits<std::int64_t>::max(), kMax},
        {"the file clock's smallest time", std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The two ends differ: a time too late becomes the maximum, while a time before 1970
        // becomes no value at all, even when it is only 1 ns early.
        EXPECT_EQ(file_index_fingerprint({1, c.ticks}).modified_ns, c.modified_ns);
    }
}

} // namespace
} // namespace quvix::services::session::index::test
