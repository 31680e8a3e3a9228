// Pi and Oh My Pi session files read into the request log: rows, resumed appends, files
// rewritten or half-written, the dedup ledger, sub-agents and child sessions, and files that
// are no session at all.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/shared/pi_session_usage.h"
#include "database/database.h"
#include "support/temp_home.h"

namespace quvix::clients::shared::pi_family {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;

PiSessionFileList pu_test_no_files() { return std::vector<fs::path>{}; }

const PiSessionUsageConfig kPiTest{
    "pi:child-cutoff", "pi",  "pi_session", "_pi_session", "pi_session", "pi-session", "Pi",
    &pu_test_no_files, false, false,        true};
const PiSessionUsageConfig kOmpTest{std::nullopt,  "omp",         "omp_session", "_omp_session",
                                    "omp_session", "omp-session", "Oh My Pi",    &pu_test_no_files,
                                    true,          true,          false};

std::string header(const std::string& id = "sess-1") {
    return R"({"type":"session","id":")" + id + R"(","timestamp":"2023-11-14T22:00:00Z"})" + "\n";
}

std::string assistant(int n, int input, const std::string& model = "pi-test-model", bool with_id = true) {
    std::string line = R"({"type":"message",)";
    if (with_id) line += R"("id":"e)" + std::to_string(n) + R"(",)";
    line += R"("timestamp":"2023-11-14T22:13:)" + std::to_string(10 + n) +
            R"(Z","message":{"role":"assistant",)"
            R"("provider":"prov","model":")" +
            model + R"(","usage":{"input":)" + std::to_string(input) + R"(,"output":10}}})" + "\n";
    return line;
}

class PiSessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        // Per million: input 2, output 10.
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('pi-test-model', 'Test', '2', '10', '0', '0')"));
        // A cutoff long ago: no entry of these tests is older.
        ASSERT_TRUE(lock->conn().execute("INSERT INTO session_log_sync (file_path, last_modified, last_line_offset, "
                                         "last_synced_at) VALUES ('pi:child-cutoff', 0, 0, 1000)"));
    }

    fs::path dir() const { return m_tmp.path() / "sessions" / "proj"; }

    SessionSyncResult sync(std::vector<fs::path> files, const PiSessionUsageConfig& config = kPiTest) {
        std::sort(files.begin(), files.end());
        return import_pi_session_files(*m_db, config, files);
    }

    void write(const fs::path& file, const std::string& text, bool append = true) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(file, m_clock);
    }

    std::int64_t count(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        auto step = stmt->step();
        return step && *step ? stmt->integer_or_zero(0) : -1;
    }
    std::string text(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        auto step = stmt->step();
        return step && *step ? stmt->text_or_empty(0) : "<none>";
    }
    std::int64_t rows() { return count("SELECT COUNT(*) FROM proxy_request_logs"); }

    test::TempDir m_tmp{"quvix-pi-usage"};
    database::SharedDatabase m_db;
    fs::file_time_type m_clock = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(PiSessionUsage, ImportsOnceThenOnlyWhatIsAppended) {
    const fs::path file = dir() / "a.jsonl";
    write(file, header() + assistant(1, 1000) + "{not json\n" + "   \n" +
                    "{\"type\":\"message\",\"x\":\"\xff\xfe\"}\n" + // not UTF-8
                    assistant(2, 2000, "no-price-model", false) +
                    R"({"type":"compaction","usage":{"input":5,"cost":{"input":"0.5","output":"0.25"}}})"
                    "\n");
    SessionSyncResult first = sync({file});
    EXPECT_EQ(first.imported, 3u);
    EXPECT_EQ(first.skipped, 0u);
    EXPECT_EQ(first.files_scanned, 1u);
    EXPECT_EQ(first.deferred_files, 0u);
    EXPECT_TRUE(first.errors.empty()) << first.errors.front();

    // Priced from the table: 1000 × 2 + 10 × 10 per million.
    EXPECT_EQ(text("SELECT total_cost_usd || '|' || provider_id || '|' || app_type || '|' || data_source || '|' || "
                   "provider_type || '|' || pricing_model || '|' || input_token_semantics || '|' || session_id || '|' "
                   "|| cost_multiplier || '|' || created_at FROM proxy_request_logs WHERE input_tokens = 1000"),
              "0.0021|prov|pi|pi_session|pi_session|pi-test-model|2|sess-1|1.0|1699999991");
    EXPECT_EQ(text("SELECT input_cost_usd || '|' || output_cost_usd || '|' || total_cost_usd || '|' || model FROM "
                   "proxy_request_logs WHERE input_tokens = 2000"),
              "0|0|0|no-price-model");
    // Logged costs win, the total made from the parts.
    EXPECT_EQ(text("SELECT total_cost_usd || '|' || model || '|' || provider_id FROM proxy_request_logs "
                   "WHERE input_tokens = 5"),
              "0.75|unknown|_pi_session");
    EXPECT_EQ(count("SELECT last_line_offset FROM session_log_sync WHERE file_path = '" + file.string() + "'"), 7);
    EXPECT_LT(count("SELECT last_synced_at FROM session_log_sync WHERE file_path = '" + file.string() + "'"), 0);

    EXPECT_EQ(sync({file}), (SessionSyncResult{0, 0, 1, 0, 0, {}}));

    // Resumed after the old end: the old entries are not even looked at again.
    write(file, assistant(3, 3000) + assistant(4, 4000));
    SessionSyncResult grown = sync({file});
    EXPECT_EQ(grown.imported, 2u);
    EXPECT_EQ(grown.skipped, 0u);
    EXPECT_EQ(rows(), 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_usage_dedup WHERE data_source = 'pi_session'"), 5);
}

TEST_F(PiSessionUsage, HalfWrittenAndRewrittenFiles) {
    const fs::path file = dir() / "b.jsonl";
    const std::string line2 = assistant(2, 200);
    write(file, header() + assistant(1, 100) + line2.substr(0, 30));
    SessionSyncResult first = sync({file});
    EXPECT_EQ(first.imported, 1u);
    EXPECT_EQ(first.deferred_files, 1u);
    // Unchanged: passed over.
    EXPECT_EQ(sync({file}), (SessionSyncResult{0, 0, 1, 0, 0, {}}));

    // The writer finishes the line, and the last one lacks its line feed but is whole.
    const std::string line3 = assistant(3, 300);
    write(file, line2.substr(30) + line3.substr(0, line3.size() - 1));
    SessionSyncResult second = sync({file});
    EXPECT_EQ(second.imported, 2u);
    EXPECT_EQ(second.skipped, 1u); // read from the start: entry 1 meets the ledger
    EXPECT_EQ(second.deferred_files, 0u);

    // Read from the start again once it changes; entry 3 counts as skipped.
    write(file, "\n" + assistant(4, 400));
    SessionSyncResult third = sync({file});
    EXPECT_EQ(third.imported, 1u);
    EXPECT_EQ(third.skipped, 3u);

    // Rewritten from outside with more bytes: the old tail no longer matches, so the whole file
    // is read again and only the new entry lands.
    write(file,
          header() + assistant(1, 100) + assistant(5, 555) + assistant(2, 200) + line3 + assistant(4, 400) +
              assistant(6, 600),
          false);
    SessionSyncResult rewritten = sync({file});
    EXPECT_EQ(rewritten.imported, 2u);
    EXPECT_EQ(rewritten.skipped, 4u);
    EXPECT_EQ(rows(), 6);

    // A file holding only half a header waits without an error.
    const fs::path half = dir() / "half.jsonl";
    write(half, header().substr(0, 20));
    SessionSyncResult waiting = sync({half});
    EXPECT_EQ(waiting.deferred_files, 1u);
    EXPECT_TRUE(waiting.errors.empty());
}

TEST_F(PiSessionUsage, RewrittenWithTheSameSizeAndTimeIsReadAgain) {
    // A tool that rewrites a session in place and puts its time back (or a rewrite within the
    // clock's resolution) leaves size and time as they were: the tail tells it apart.
    const fs::path file = dir() / "same.jsonl";
    write(file, header() + assistant(1, 100));
    const auto stamp = fs::last_write_time(file);
    EXPECT_EQ(sync({file}).imported, 1u);
    write(file, header() + assistant(2, 100), false);
    fs::last_write_time(file, stamp);
    const SessionSyncResult rewritten = sync({file});
    EXPECT_EQ(rewritten.imported, 1u);
    EXPECT_TRUE(rewritten.errors.empty());
    // The last byte alone differs: no line feed now, so the newline flag is cleared as well.
    std::string body = header() + assistant(2, 100);
    body.back() = ' ';
    write(file, body, false);
    fs::last_write_time(file, stamp);
    const SessionSyncResult trailing = sync({file});
    EXPECT_EQ(trailing.skipped, 1u);
    EXPECT_EQ(
        count("SELECT (last_synced_at >> 60) & 1 FROM session_log_sync WHERE file_path = '" + file.string() + "'"), 0);
    // Now truly unchanged: nothing is read or written.
    EXPECT_EQ(sync({file}), (SessionSyncResult{0, 0, 1, 0, 0, {}}));
    EXPECT_EQ(rows(), 2);
}

TEST_F(PiSessionUsage, EntryWithAndWithoutIdCountOnce) {
    const std::string no_id = assistant(1, 100, "pi-test-model", false);
    const std::string with_id = assistant(1, 100, "pi-test-model", true);
    write(dir() / "c1.jsonl", header("s1") + no_id + with_id + no_id);
    SessionSyncResult first = sync({dir() / "c1.jsonl"});
    EXPECT_EQ(first.imported, 1u);
    EXPECT_EQ(first.skipped, 2u);

    // The other order: the one with an id lands first, the id-less copy is the duplicate.
    write(dir() / "c2.jsonl", header("s2") + assistant(7, 700, "m", true) + assistant(7, 700, "m", false));
    SessionSyncResult second = sync({dir() / "c2.jsonl"});
    EXPECT_EQ(second.imported, 1u);
    EXPECT_EQ(second.skipped, 1u);
    // Oh My Pi keeps its own ledger.
    const fs::path omp = dir() / "o.jsonl";
    write(omp, R"({"type":"title","title":"t"})"
               "\n" +
                   header("s1") + no_id);
    SessionSyncResult third = sync({omp}, kOmpTest);
    EXPECT_EQ(third.imported, 1u);
    EXPECT_EQ(text("SELECT app_type || '|' || provider_type FROM proxy_request_logs WHERE data_source = "
                   "'omp_session'"),
              "omp|omp_session");
}

TEST_F(PiSessionUsage, FilesThatAreNoSessionFailAlone) {
    struct Case {
        const char* name;
        std::string content;
        const char* error;
        const PiSessionUsageConfig* config = &kPiTest;
    };
    const Case cases[] = {
        {"empty.jsonl", "", "Pi 会话没有有效 header"},
        {"blank.jsonl", "\n\n", "Pi 会话没有有效 header"},
        {"title.jsonl",
         R"({"type":"title"})"
         "\n" +
             header(),
         "Pi 会话的首条有效 JSON 不是 session header"},
        {"noid.jsonl",
         R"({"type":"session","timestamp":1})"
         "\n",
         "Pi 会话 header 缺少 id"},
        {"badid.jsonl", header("../etc"), "Pi 会话 header 缺少 id"},
        {"notitle.jsonl", assistant(1, 1), "Oh My Pi 会话的首条有效 JSON 不是 session header", &kOmpTest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir() / c.name;
        write(file, c.content);
        SessionSyncResult r = sync({file}, *c.config);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0], file.string() + ": 配置错误: " + c.error);
        // Every run tries again.
        EXPECT_EQ(sync({file}, *c.config).errors.size(), 1u);
    }
    // Not regular JSONL files.
    fs::create_directories(dir() / "folder.jsonl");
    write(dir() / "other.txt", header());
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir() / "pipe.jsonl").c_str(), 0600), 0);
    fs::create_symlink(dir() / "good.jsonl", dir() / "link.jsonl");
#endif
    // Larger than the limit (sparse, nothing is read).
    write(dir() / "huge.jsonl", header());
    fs::resize_file(dir() / "huge.jsonl", kPiMaxFileBytes + 1);
    write(dir() / "good.jsonl", header() + assistant(1, 10));
    SessionSyncResult r = sync({dir() / "folder.jsonl", dir() / "other.txt", dir() / "pipe.jsonl", dir() / "link.jsonl",
                                dir() / "huge.jsonl", dir() / "good.jsonl"});
    EXPECT_EQ(r.imported, 1u);
    EXPECT_EQ(r.files_scanned, 6u);
    std::vector<std::string> expected = {
        (dir() / "folder.jsonl").string() + ": 配置错误: Pi 会话路径不是普通 JSONL 文件",
        (dir() / "huge.jsonl").string() + ": 配置错误: Pi 会话文件超过 134217728 字节安全上限",
        (dir() / "link.jsonl").string() + ": 配置错误: Pi 会话路径不是普通 JSONL 文件",
        (dir() / "other.txt").string() + ": 配置错误: Pi 会话路径不是普通 JSONL 文件",
        (dir() / "pipe.jsonl").string() + ": 配置错误: Pi 会话路径不是普通 JSONL 文件",
    };
#ifdef _WIN32
    expected.erase(expected.begin() + 4);
    expected.erase(expected.begin() + 2);
#endif
    EXPECT_EQ(r.errors, expected);

    // Exactly at the size limit the file is read (sparse after its blank lines); the line limit
    // then stops it, long before the rest.
    const fs::path exact = dir() / "exact.jsonl";
    write(exact, header() + std::string(600'000, '\n'));
    fs::resize_file(exact, kPiMaxFileBytes);
    EXPECT_EQ(sync({exact}).errors,
              std::vector<std::string>{exact.string() + ": 配置错误: Pi 会话超过 500000 条 entry 安全上限"});
}

TEST_F(PiSessionUsage, SubagentResultsAreExpandedOnce) {
    const std::string result_line =
        R"({"type":"message","id":"t1","timestamp":"2023-11-14T22:20:00Z","message":{"role":"toolResult",)"
        R"("toolName":"subagent","details":{"mode":"parallel","results":[)"
        R"({"messages":[{"role":"user"},{"role":"assistant","model":"pi-test-model","usage":{"input":11}},)"
        R"({"role":"assistant","timestamp":"2023-11-14T22:19:00Z","usage":{"input":12}}]},)"
        R"({"messages":[{"role":"assistant"}],"model":"m2","usage":{"input":20,"cost":0.5}},)"
        R"({"messages":[{"role":"assistant","usage":{"input":31}}]}, "not an object"]}}})"
        "\n";
    const fs::path file = dir() / "p.jsonl";
    write(file, header() + result_line);
    SessionSyncResult r = sync({file});
    EXPECT_EQ(r.imported, 4u);
    EXPECT_EQ(count("SELECT SUM(input_tokens) FROM proxy_request_logs"), 11 + 12 + 20 + 31);
    // The aggregate carries the element's model and its own cost value as the total.
    EXPECT_EQ(text("SELECT model || '|' || total_cost_usd FROM proxy_request_logs WHERE input_tokens = 20"), "m2|0.5");
    EXPECT_EQ(count("SELECT created_at FROM proxy_request_logs WHERE input_tokens = 12"), 1'700'000'340);
    // Reading the file again finds the same synthetic ids.
    write(file, "\n");
    EXPECT_EQ(sync({file}).skipped, 0u);
    write(file, "", false);
    write(file, header() + result_line);
    SessionSyncResult again = sync({file});
    EXPECT_EQ(again.imported, 0u);
    EXPECT_EQ(again.skipped, 4u);

    // A result pointing at a session file of its own yields nothing here.
    const std::string referenced =
        R"({"type":"message","message":{"role":"toolResult","toolName":"subagent","details":{"mode":"single",)"
        R"("results":[{"sessionFile":"/x.jsonl","messages":[{"role":"assistant","usage":{"input":99}}]}]}}})"
        "\n";
    write(dir() / "q.jsonl", header("s9") + referenced);
    EXPECT_EQ(sync({dir() / "q.jsonl"}).imported, 0u);
}

TEST_F(PiSessionUsage, ChildSessionsAndTheParentsThatPointAtThem) {
    {
        auto lock = m_db->lock();
        // Cutoff at 2023-11-14T22:13:15Z.
        ASSERT_TRUE(lock->conn().execute(
            "UPDATE session_log_sync SET last_synced_at = 1699999995 WHERE file_path = 'pi:child-cutoff'"));
    }
    const fs::path parent = dir() / "parent.jsonl";
    const fs::path child = dir() / "parent" / "run" / "child.jsonl";
    // Entry 1 is before the cutoff, entry 8 after it.
    write(child, header("child") + assistant(1, 1) + assistant(8, 8));
    const auto tool_result = [&](int n, const fs::path& ref) {
        return R"({"type":"message","timestamp":"2023-11-14T22:)" + std::to_string(n) +
               R"(:00Z","message":{"role":"toolResult","usage":{"input":)" + std::to_string(100 + n) +
               R"(},"details":{"runs":[{"sessionFile":")" + ref.string() + R"("}]}}})" + "\n";
    };
    write(parent, header("parent") + tool_result(10, child) + tool_result(20, child) +
                      tool_result(21, dir() / "missing.jsonl"));
    SessionSyncResult r = sync({parent, child});
    EXPECT_TRUE(r.errors.empty());
    // Child: only entry 8. Parent: the early result (before the cutoff), and the one whose
    // referenced file is not listed.
    EXPECT_EQ(text("SELECT group_concat(input_tokens, ',') FROM (SELECT input_tokens FROM proxy_request_logs "
                   "ORDER BY input_tokens)"),
              "8,110,121");
}

} // namespace
} // namespace quvix::clients::shared::pi_family
