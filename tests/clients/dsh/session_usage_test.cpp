// DeepSeek Harness logs read into the request log: step timing across runs, plain and
// zstd-framed logs with their byte cursors, account sessions, digest ids, and damaged logs.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <zstd.h>

#include "clients/dsh/session_usage.h"
#include "database/database.h"
#include "support/temp_home.h"

namespace quvix::clients::dsh {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;

// Writes a step's opening line. The importer pairs it with the reply that carries the same turn
// and step, so the difference of the two times gives the reply's latency.
std::string start_line(std::int64_t time, int turn = 1, int step = 1) {
    return R"({"type":"step/start","time":)" + std::to_string(time) + R"(,"data":{"turn":)" + std::to_string(turn) +
           R"(,"step":)" + std::to_string(step) + "}}\n";
}

// `message` is the JSON of data.message, or empty for none; `extra` more members of data.
std::string reply_line(std::int64_t time, const std::string& message, int output = 10, int turn = 1, int step = 1,
                       const std::string& extra = "") {
    // The input and cache counts are fixed, so replies differ in usage by `output` alone. The line
    // written ends in a line feed, which the importer needs before it takes a line as finished.
    std::string data = R"({"turn":)" + std::to_string(turn) + R"(,"step":)" + std::to_string(step) +
                       R"(,"usage":{"inputTokens":100,"outputTokens":)" + std::to_string(output) +
                       R"(,"cacheReadTokens":20,"cacheWriteTokens":0})";
    // With no message the reply has neither an id nor a model, which leads to a digest request id
    // and the model "unknown".
    if (!message.empty()) data += R"(,"message":)" + message;
    data += extra + "}";
    return R"({"type":"assistant/message","time":)" + std::to_string(time) + R"(,"data":)" + data + "}\n";
}

// The arguments go in unescaped, so a test can pass a raw byte such as \xe9 and get a line that is
// not valid UTF-8.
std::string msg(const std::string& id, const std::string& model = "ds-chat", const std::string& provider = "api") {
    return R"({"id":")" + id + R"(","source":{"model":")" + model + R"(","provider":")" + provider + R"("}})";
}

// One call gives one complete frame, and joining results gives a log of several frames. The buffer
// starts at the worst-case size and is then cut to the bytes written; without the cut, zero
// padding would follow the frame and shift the byte offsets that the tests compare.
std::string zstd_frame(const std::string& text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}

// One request log row as `row` reads it. `first_token` is optional because NULL, meaning no first
// token time is known, must stay distinct from 0 ms.
struct DsRow {
    std::string provider, provider_type, model, pricing_model, total, session;
    std::int64_t latency, created_at;
    std::optional<std::int64_t> first_token;
};

// Gives each test its own database and an initially missing sessions folder. A test writes logs
// with `append` or `replace`, runs `sync`, then checks the returned counts against the stored rows
// and cursors; repeated runs share the database, so cursors and parser states carry over between
// them.
class DshSessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        // Held until SetUp returns, so it is released before a test body starts taking the lock
        // through the helpers.
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        // Per million: input 1, output 2, cache read 0.5.
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('ds-chat', 'DS', '1', '2', '0.5', '0')"));
    }

    fs::path sessions() const { return m_tmp.path() / "dsh" / "sessions"; }
    // The folder directly above the file is what the rows are expected to show as their session:
    // log("A") gives session "A", and "g1" does not appear in it.
    fs::path log(const std::string& session, const std::string& name = "session.jsonl") const {
        return sessions() / "g1" / session / name;
    }
    void append(const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        // The stream is a temporary, closed and flushed at the end of this statement. That has to
        // come before the time is set below, since a later write would replace the set time.
        std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
        // Moves the time forward 10 s per write, so two writes in quick succession still differ in
        // modification time and do not depend on the file system's resolution.
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(file, m_clock);
    }
    void replace(const fs::path& file, const std::string& bytes) {
        fs::remove(file);
        append(file, bytes);
    }

    // For runs that should succeed: a failed run is recorded as a test failure and gives an empty
    // result, so the checks after it still run. Errors of single logs are in the result's `errors`
    // and do not fail the run.
    SessionSyncResult sync() {
        auto result = import_dsh_session_usage(*m_db, sessions());
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    }

    // Looks a row up by its full request id, prefix "dsh:" included. The filter on source and app
    // means a row filed under another client counts as absent.
    std::optional<DsRow> row(const std::string& request_id) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(
            "SELECT provider_id, provider_type, model, COALESCE(pricing_model, ''), total_cost_usd, session_id, "
            "latency_ms, created_at, first_token_ms FROM proxy_request_logs WHERE request_id = ?1 AND "
            "data_source = 'dsh_session' AND app_type = 'dsh'");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, request_id));
        auto step = stmt->step();
        if (!step || !*step) return std::nullopt;
        DsRow r{stmt->text_or_empty(0),   stmt->text_or_empty(1),   stmt->text_or_empty(2),
                stmt->text_or_empty(3),   stmt->text_or_empty(4),   stmt->text_or_empty(5),
                stmt->integer_or_zero(6), stmt->integer_or_zero(7), std::nullopt};
        if (!stmt->is_null(8)) r.first_token = stmt->integer_or_zero(8);
        return r;
    }
    // Returns the first column of the first row, or -1 when there is no row or the step fails. It
    // takes the lock itself, so the tests call it outside their own lock blocks.
    std::int64_t query(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        return step && *step ? stmt->integer_or_zero(0) : -1;
    }
    std::int64_t rows() { return query("SELECT COUNT(*) FROM proxy_request_logs"); }
    // Cursors are keyed by "dsh:" plus the log's path. A result of -1 means that no cursor is
    // stored for the log.
    std::int64_t stored_offset(const fs::path& file) {
        return query("SELECT last_byte_offset FROM session_log_sync WHERE file_path = 'dsh:" + file.string() + "'");
    }

    // Declared before the database handle and therefore destroyed after it, so the handle is let
    // go while the directory object still exists.
    test::TempDir m_tmp{"quvix-dsh-usage"};
    database::SharedDatabase m_db;
    // Starts an hour back so that the 10 s steps stay in the past.
    fs::file_time_type m_clock = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

// Base time in milliseconds; rows store `created_at` in seconds.
constexpr std::int64_t kT = 1700000000000;

TEST_F(DshSessionUsage, PlainLogsBecomeRowsWithStepTiming) {
    EXPECT_EQ(sync(), SessionSyncResult{}); // no sessions folder
    // Turn 4 has no start line, and the reply has no message to take an id or model from.
    const std::string no_message = reply_line(kT + 9000, "", 7, 4, 1);
    append(log("A"), start_line(kT) +
                         // Streamed from 700 ms on; an account session; priced under the name after ":".
                         reply_line(kT + 1500, msg("m1", "deepseek:ds-chat", "deepseek-account"), 10, 1, 1,
                                    R"(,"stream":[{"time":)" + std::to_string(kT + 800) + R"(},{"time0":)" +
                                        std::to_string(kT + 700) + "}]") +
                         "not json\n   \n" + reply_line(kT + 1600, msg("caf\xe9")) + start_line(kT + 2000, 2, 1) +
                         reply_line(kT + 2099, msg("m2"), 10, 2, 1) + // 99 ms: too quick to be a latency
                         start_line(kT + 3000, 3, 1) +
                         reply_line(kT + 3000 + 3600000, msg("m3"), 10, 3, 1,
                                    R"(,"stream":[{"time":)" + std::to_string(kT + 3000 + 3600001) + "}]") +
                         no_message + R"({"type":"assistant/message","time":1,"data":{"usage":{"inputTokens":0}}})" +
                         "\n" + start_line(kT + 10000, 5, 1));
    // Files that are no logs.
    append(log("A", "session.jsonl.bak"), reply_line(kT, msg("other")));
    // The two names fail in opposite ways: the one above starts like a log but has the wrong
    // ending, this one has the right ending but the wrong start.
    append(log("A", "notes.jsonl"), reply_line(kT, msg("other2")));
    // A directory and a FIFO named like logs are no logs.
    fs::create_directories(log("A", "session.dir.jsonl"));
#ifndef _WIN32
    // Opening a FIFO for reading blocks while it has no writer, so an importer that went by name
    // alone would hang here.
    ASSERT_EQ(::mkfifo(log("A", "session.fifo.jsonl").c_str(), 0600), 0);
#endif

    const SessionSyncResult first = sync();
    // Six replies were written and four become rows: m1, m2, m3 and one without a message. The
    // reply with the invalid UTF-8 id and a reply without usable usage count neither as skipped
    // nor as errors.
    EXPECT_EQ(first.imported, 4u);
    EXPECT_EQ(first.skipped, 0u);
    EXPECT_EQ(first.files_scanned, 1u);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(rows(), 4);

    auto m1 = row("dsh:m1");
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->provider, "_dsh_account_session");
    EXPECT_EQ(m1->provider_type, "dsh_account_session");
    EXPECT_EQ(m1->model, "deepseek:ds-chat");
    EXPECT_EQ(m1->pricing_model, "ds-chat");
    EXPECT_EQ(m1->latency, 1500);
    // The earliest frame wins, whatever its place in the list or its key: the frames lie 800 and
    // 700 ms after the start, and the later entry, under "time0", gives 700.
    EXPECT_EQ(m1->first_token, 700);
    // The reply's time in whole seconds: 1700000001500 ms becomes 1700000001, with the half second
    // dropped.
    EXPECT_EQ(m1->created_at, 1700000001);
    EXPECT_EQ(m1->session, "A");
    EXPECT_NE(m1->total, "0");

    auto m2 = row("dsh:m2");
    // The short gap does not cost the row, only its latency, which is stored as 0.
    EXPECT_EQ(m2->latency, 0);
    EXPECT_FALSE(m2->first_token);
    EXPECT_EQ(m2->provider, "_dsh_session");
    EXPECT_EQ(m2->pricing_model, "");
    auto m3 = row("dsh:m3");
    // A gap of exactly one hour is still accepted as a latency.
    EXPECT_EQ(m3->latency, 3600000);
    EXPECT_FALSE(m3->first_token); // the stream began after the response
    // The length of 68 is the 4 characters of "dsh:" plus 64 of digest.
    EXPECT_EQ(query("SELECT COUNT(*) FROM proxy_request_logs WHERE model = 'unknown' AND length(request_id) = 68"), 1);

    // With nothing appended the whole result is empty, so an unchanged log does not even count as
    // scanned.
    EXPECT_EQ(sync(), SessionSyncResult{});

    // The open step 5 is answered in a later run: its start came from the stored state.
    append(log("A"), reply_line(kT + 10400, msg("m5"), 10, 5, 1));
    // The same response id in another session is not counted twice.
    append(log("B"), reply_line(kT, msg("m1")));
    const SessionSyncResult later = sync();
    EXPECT_EQ(later.imported, 1u);
    // The request id "dsh:m1" does not contain the session, so B's reply meets the row already
    // stored for A, which stays as it was.
    EXPECT_EQ(later.skipped, 1u);
    EXPECT_EQ(later.files_scanned, 2u);
    EXPECT_EQ(row("dsh:m1")->session, "A");
    EXPECT_EQ(row("dsh:m5")->latency, 400);
}

TEST_F(DshSessionUsage, OnlyWholeNumberFrameTimesCountForTheFirstToken) {
    // Fractions, texts, other kinds and integers beyond i64 would all come before the start.
    append(log("A"), start_line(kT) + reply_line(kT + 1500, msg("m1"), 10, 1, 1,
                                                 R"(,"stream":[{"time":)" + std::to_string(kT + 900) +
                                                     R"(},{"time":1.5},{"time":"1"},"x",)"
                                                     R"({"time0":18446744073709551615},{"time0":)" +
                                                     std::to_string(kT + 600) + "}]"));
    EXPECT_EQ(sync().imported, 1u);
    // Only the frames at 900 and 600 ms qualify, and the earlier one counts. The largest unsigned
    // value would become -1 if it were forced into 64 signed bits, and would then win as the
    // minimum.
    EXPECT_EQ(row("dsh:m1")->first_token, 600);
}

TEST_F(DshSessionUsage, AnUnfinishedLastLineWaitsForItsLineFeed) {
    const std::string head = reply_line(kT, msg("m1"));
    const std::string next = reply_line(kT + 5000, msg("m2"));
    // The first 30 bytes of the second reply arrive without a line feed, as when a log is read
    // while it is being written.
    append(log("A"), head + next.substr(0, 30));
    EXPECT_EQ(sync().imported, 1u);
    // The cursor stops after the last line feed, not at the end of the file. Had it passed the 30
    // bytes, the next run would start in the middle of the JSON and lose m2.
    EXPECT_EQ(stored_offset(log("A")), static_cast<std::int64_t>(head.size()));
    append(log("A"), next.substr(30));
    const SessionSyncResult rest = sync();
    EXPECT_EQ(rest.imported, 1u);
    EXPECT_EQ(rest.skipped, 0u); // only the new part was read
    EXPECT_EQ(rows(), 2);
}

TEST_F(DshSessionUsage, CompressedLogsAreReadFrameByFrame) {
    const fs::path file = log("Z", "session.jsonl.zstd");
    // Both lines sit in one frame, so the start and its reply are read together and give the 2000
    // ms checked below.
    const std::string one = zstd_frame(start_line(kT) + reply_line(kT + 2000, msg("z1")));
    const std::string two = zstd_frame(reply_line(kT + 3000, msg("z2")));
    // The second frame is still being written.
    append(file, one + two.substr(0, two.size() / 2));
    EXPECT_EQ(sync().imported, 1u);
    // Offsets in a compressed log count compressed bytes and rest on frame boundaries; the
    // half-written frame is left for the next run without an error.
    EXPECT_EQ(stored_offset(file), static_cast<std::int64_t>(one.size()));
    EXPECT_EQ(row("dsh:z1")->latency, 2000);

    append(file, two.substr(two.size() / 2));
    EXPECT_EQ(sync().imported, 1u);
    EXPECT_EQ(stored_offset(file), static_cast<std::int64_t>(one.size() + two.size()));

    // Rewritten from outside so that the offset falls inside a frame: read again from the
    // start, and the responses read before count as skipped.
    const std::string three = zstd_frame(reply_line(kT + 4000, msg("z3")));
    replace(file, zstd_frame(start_line(kT - 5000, 9, 9)) +
                      zstd_frame(reply_line(kT + 2000, msg("z1")) + reply_line(kT + 3000, msg("z2"))) + three);
    // The new file must be longer than the stored offset. Otherwise the reread could come from an
    // offset past the end, which is a different case from an offset inside a frame.
    ASSERT_GT(fs::file_size(file), one.size() + two.size());
    const SessionSyncResult reread = sync();
    EXPECT_EQ(reread.imported, 1u);
    EXPECT_EQ(reread.skipped, 2u);
    EXPECT_EQ(rows(), 3);

    // A frame whose header descriptor has its unused or reserved bit set is not taken for a
    // complete frame: the log's complete part ends before it.
    for (const unsigned char bit : {0x10, 0x08}) {
        SCOPED_TRACE(static_cast<int>(bit));
        // Session and response ids include the bit's value, giving "Y16" and "Y8", so the second
        // round does not meet the first round's log or rows.
        const fs::path odd = log("Y" + std::to_string(bit), "session.jsonl.zstd");
        const std::string first = zstd_frame(reply_line(kT, msg("y1-" + std::to_string(bit))));
        std::string flagged = zstd_frame(reply_line(kT + 1, msg("y2-" + std::to_string(bit))));
        // The descriptor is the byte right after the 4-byte magic number, hence index 4. The magic
        // stays intact, so the data still begins like a frame.
        flagged[4] = static_cast<char>(static_cast<unsigned char>(flagged[4]) | bit);
        append(odd, first + flagged);
        const SessionSyncResult read = sync();
        EXPECT_EQ(read.imported, 1u);
        EXPECT_TRUE(read.errors.empty());
        EXPECT_EQ(stored_offset(odd), static_cast<std::int64_t>(first.size()));
    }
}

TEST_F(DshSessionUsage, ACursorFailureEndsTheRunAlsoWithoutASessionsFolder) {
    ASSERT_FALSE(fs::exists(sessions()));
    // Shows first that a missing folder alone is no error, so the failure below can come only from
    // the dropped table.
    EXPECT_EQ(sync(), SessionSyncResult{});
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TABLE session_log_sync"));
    }
    // Called directly because `sync` would record the expected error as a test failure.
    auto result = import_dsh_session_usage(*m_db, sessions());
    ASSERT_FALSE(result);
    // The failure ends the whole run instead of joining the list of single log errors, and it
    // appears although there is no log to read.
    EXPECT_NE(result.error().display().find("预取同步游标失败: "), std::string::npos) << result.error().display();
}

TEST_F(DshSessionUsage, DamagedLogsAndStatesAreReportedAndLeftForLater) {
    // A frame whose compressed content is broken.
    std::string frame = zstd_frame(std::string(4000, 'x') + "\n" + reply_line(kT, msg("b1")));
    // The front of the frame, with its header, and its last 8 bytes are kept. The data is thus
    // still taken for a frame and fails when it is decompressed, as the message checked below
    // shows.
    for (std::size_t i = frame.size() / 2; i < frame.size() - 8; ++i) frame[i] = static_cast<char>(0xFF);
    const fs::path broken = log("Z", "session.jsonl.zstd");
    append(broken, frame);
    append(log("A"), reply_line(kT, msg("a1")));
    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 1u);
    ASSERT_EQ(first.errors.size(), 1u);
    EXPECT_TRUE(first.errors[0].starts_with("DeepSeek Harness 会话 " + broken.string() + ": "));
    // The message names the byte where the failing frame begins, here 0 as it is the first in the
    // log.
    EXPECT_NE(first.errors[0].find("解压 DSH 会话日志帧失败（" + broken.string() + " 第 0 字节处）"),
              std::string::npos);
    EXPECT_EQ(stored_offset(broken), -1); // no cursor

    // A stored state that does not read as one fails the log; its cursor stays.
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute("UPDATE session_log_sync SET parser_state = '{' WHERE file_path = ?1",
                                         "dsh:" + log("A").string()));
    }
    // The log has to change, since an unchanged one is not scanned and its stored state would go
    // unnoticed.
    append(log("A"), reply_line(kT + 1, msg("a2")));
    const SessionSyncResult bad_state = sync();
    EXPECT_EQ(bad_state.imported, 0u);
    // One error is for the unreadable state, the other for the broken frame, which has no cursor
    // and is therefore tried again on every run.
    ASSERT_EQ(bad_state.errors.size(), 2u);
    EXPECT_EQ(std::count_if(bad_state.errors.begin(), bad_state.errors.end(),
                            [](const std::string& e) {
                                return e.find("Invalid DSH session parser state: ") != std::string::npos;
                            }),
              1);

    // An offset past the end: the log is read from its start.
    {
        auto lock = m_db->lock();
        // The state is made readable again, so the offset is the one thing left wrong in this
        // cursor.
        ASSERT_TRUE(lock->conn().execute(
            "UPDATE session_log_sync SET parser_state = '[]', last_byte_offset = 99999 WHERE file_path = ?1",
            "dsh:" + log("A").string()));
    }
    fs::remove(broken);
    const SessionSyncResult from_start = sync();
    // The failed run stored nothing for a2, so it is imported now, while a1 is met again from the
    // start of the log and counts as skipped.
    EXPECT_EQ(from_start.imported, 1u);
    EXPECT_EQ(from_start.skipped, 1u);
    EXPECT_TRUE(from_start.errors.empty());
}

} // namespace
} // namespace quvix::clients::dsh
