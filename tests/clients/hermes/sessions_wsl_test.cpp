// The Hermes WSL bridge: share paths, the wsl.exe command line, answer frames, the failures
// of the child, and the reader script itself run by the local python3 in place of WSL.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clients/hermes/sessions_wsl.h"
#include "database/sqlite.h"
#include "platform/platform_error.h"
#include "platform/wsl.h"
#include "support/temp_home.h"

namespace quvix::clients::hermes {
namespace {

namespace fs = std::filesystem;

TEST(HermesWsl, SharePaths) {
    auto parsed = parse_wsl_unc_path("\\\\wsl$\\Ubuntu\\home\\me\\state.db");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, "Ubuntu");
    EXPECT_EQ(parsed->second, "/home/me/state.db");
    auto upper = parse_wsl_unc_path("\\\\?\\UNC\\WSL.LOCALHOST\\Debian\\x");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->second, "/x");
    for (const char* bad : {"\\\\wsl.localhost\\Debian", "\\\\wsl$\\-d\\x", "\\\\wsl$\\D\\a\\..\\x",
                            "\\\\wsl$\\D\\a\\\\x", "//wsl$/D/x", "\\\\server\\D\\x", "C:\\wsl$\\D\\x", "\\\\wsl$\\\\x"})
        EXPECT_FALSE(is_wsl_unc_path(bad)) << bad;
}

TEST(HermesWsl, FramesJoinIntoTheAnswer) {
    EXPECT_EQ(*decode_wsl_frames("\"{\\\"a\\\":\"\n\"[1,\\\"\u00e9\\\"]}\"\n"), "{\"a\":[1,\"\u00e9\"]}");
    EXPECT_EQ(*decode_wsl_frames(""), "");
    auto torn = decode_wsl_frames("\"abc\"\n\"de");
    ASSERT_FALSE(torn);
    EXPECT_EQ(torn.error(), "Hermes WSL frame exceeds its limit or is incomplete");
    EXPECT_FALSE(decode_wsl_frames("\"" + std::string(1'048'576, 'x') + "\"\n"));
    EXPECT_FALSE(decode_wsl_frames("42\n"));
}

TEST(HermesWsl, ChildOutcomesBecomeTheBridgesErrors) {
    const std::string path = "\\\\wsl$\\Deb\\home\\state.db";
    std::vector<std::string> seen;
    const auto answering = [&](platform::ProcessOutput out) {
        return [&seen, out](const std::vector<std::string>& args, std::chrono::milliseconds) {
            seen = args;
            return Result<platform::ProcessOutput>(out);
        };
    };
    platform::ProcessOutput ok;
    ok.exit_code = 0;
    ok.stdout_data = "\"{\\\"sessions\\\":[]}\"\n";
    auto answer = run_hermes_wsl_query(path, Json{{"operation", "scan"}}, answering(ok));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json::parse("{\"sessions\":[]}"));
    ASSERT_EQ(seen.size(), 11U);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 8),
              (std::vector<std::string>{"--distribution", "Deb", "--exec", "timeout", "8s", "python3", "-I", "-c"}));
    EXPECT_EQ(seen[9], "/home/state.db");
    EXPECT_EQ(seen[10], "{\"operation\":\"scan\"}");

    platform::ProcessOutput failed;
    failed.exit_code = 1;
    failed.stdout_data = "\"{\\\"partial";
    failed.stderr_data = "  Unsupported Hermes content column\n";
    EXPECT_EQ(run_hermes_wsl_query(path, Json::object(), answering(failed)).error(),
              "Hermes WSL read failed (python3 is required): Unsupported Hermes content column");
    failed.stderr_data = std::string(4096, 'e') + std::string(5904, 'f');
    EXPECT_EQ(run_hermes_wsl_query(path, Json::object(), answering(failed)).error(),
              "Hermes WSL read failed (python3 is required): " + std::string(4096, 'e'));
    platform::ProcessOutput hung;
    hung.timed_out = true;
    EXPECT_EQ(run_hermes_wsl_query(path, Json::object(), answering(hung)).error(), "Hermes WSL reader timed out");
    platform::ProcessOutput torn = ok;
    torn.stdout_data = "\"{\"";
    EXPECT_EQ(run_hermes_wsl_query(path, Json::object(), answering(torn)).error(),
              "Invalid Hermes WSL response: Hermes WSL frame exceeds its limit or is incomplete");
    EXPECT_EQ(run_hermes_wsl_query("/home/state.db", Json::object(), answering(ok)).error(),
              "Invalid Hermes WSL database path");
    // This platform has no WSL: the real facility says so.
    auto here = run_hermes_wsl_query(path, Json::object());
    ASSERT_FALSE(here);
    EXPECT_TRUE(here.error().starts_with("Failed to start Hermes WSL reader: ")) << here.error();
    EXPECT_TRUE(platform::is_not_supported(platform::run_wsl({}, std::chrono::milliseconds(1)).error()));
}

TEST(HermesWsl, CellRequestAndAnswersThatAreNotText) {
    std::vector<std::string> seen;
    const auto answering = [&](std::string frames) {
        return [&seen, frames](const std::vector<std::string>& args, std::chrono::milliseconds) {
            seen = args;
            platform::ProcessOutput out;
            out.exit_code = 0;
            out.stdout_data = frames;
            return Result<platform::ProcessOutput>(out);
        };
    };
    const std::string path = R"(\\?\UNC\wsl.localhost\Deb\home\state.db)";
    auto text = read_hermes_wsl_cell(path, "s1", "17", "tool_calls",
                                     answering(R"("\"[1]\"")"
                                               "\n"));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "[1]");
    ASSERT_EQ(seen.size(), 11U);
    EXPECT_EQ(seen[9], "/home/state.db");
    EXPECT_EQ(seen[10],
              R"({"operation":"cell","session_id":"s1","id":"17","column":"tool_calls","max_bytes":33554432})");
    EXPECT_EQ(read_hermes_wsl_cell(path, "s1", "17", "content", answering("\"42\"\n")).error(), "引用的内容不是文本");
    EXPECT_EQ(read_hermes_wsl_cell("C:\\state.db", "s1", "17", "content", answering("")).error(),
              "Invalid Hermes WSL database path");
}

// Runs what wsl.exe would run inside the distribution ("timeout 8s python3 -I -c ...") here.
Result<platform::ProcessOutput> hw_local_python(const std::vector<std::string>& args, std::chrono::milliseconds) {
    platform::SpawnOptions options;
    options.program = args.at(3);
    options.args.assign(args.begin() + 4, args.end());
    options.stdin_data = std::string();
    return platform::run_process(options);
}

TEST(HermesWsl, ReaderScriptAnswersEachOperation) {
    platform::SpawnOptions probe;
    probe.program = "python3";
    probe.args = {"-c", "import sqlite3"};
    auto probed = platform::run_process(probe);
    if (!probed || !probed->success()) GTEST_SKIP() << "python3 with sqlite3 is not available";
    test::TempDir dir;
    const fs::path db = dir.path() / "state.db";
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec(
            "CREATE TABLE sessions (id TEXT, title TEXT, icon BLOB);"
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content TEXT, active INTEGER);"
            "INSERT INTO sessions VALUES ('s1', 'One', X'01'), ('s2', NULL, NULL);"
            "INSERT INTO messages VALUES (1, 's1', 'user', 'first', 1), (2, 's1', 'assistant', 'reply', 1),"
            " (3, 's1', 'user', 'hidden', 0), (4, 's2', 'user', 'zweite \u00e9', 1);"));
    }
    std::string share = "\\\\wsl$\\Local";
    for (const auto& part : db.relative_path()) share += "\\" + part.string();

    auto scan = run_hermes_wsl_query(share, Json{{"operation", "scan"}}, hw_local_python);
    ASSERT_TRUE(scan) << scan.error();
    EXPECT_EQ(scan->at("sessions"), Json::parse(R"([{"id":"s2","title":null,"icon":null},
                                                    {"id":"s1","title":"One","icon":null}])"));
    EXPECT_EQ(scan->at("first"), Json::parse(R"([{"session_id":"s1","content":"first"},
                                                 {"session_id":"s2","content":"zweite \u00e9"}])"));
    EXPECT_EQ(scan->at("last").at(0), Json::parse(R"({"session_id":"s1","content":"reply"})"));

    auto messages = run_hermes_wsl_query(share, Json{{"operation", "messages"}, {"session_id", "s1"}}, hw_local_python);
    ASSERT_TRUE(messages) << messages.error();
    ASSERT_EQ(messages->size(), 2U);
    EXPECT_EQ(messages->at(1).at("content"), "reply");

    auto cell = run_hermes_wsl_query(
        share, Json{{"operation", "cell"}, {"session_id", "s2"}, {"id", 4}, {"column", "content"}, {"max_bytes", 100}},
        hw_local_python);
    ASSERT_TRUE(cell) << cell.error();
    EXPECT_EQ(*cell, "zweite \u00e9");
    auto refused = run_hermes_wsl_query(share, Json{{"operation", "cell"}, {"column", "role"}}, hw_local_python);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Hermes WSL read failed (python3 is required): Unsupported Hermes content column");
    auto unknown = run_hermes_wsl_query(share, Json{{"operation", "drop"}}, hw_local_python);
    EXPECT_EQ(unknown.error(), "Hermes WSL read failed (python3 is required): Unsupported Hermes read operation");

    // The content view's cell read: the row id goes as text, as the reference holds it.
    auto text = read_hermes_wsl_cell(share, "s2", "4", "content", hw_local_python);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "zweite \u00e9");
    EXPECT_EQ(read_hermes_wsl_cell(share, "s1", "4", "content", hw_local_python).error(),
              "Hermes WSL read failed (python3 is required): Hermes content is no longer available");

    // An answer larger than one frame arrives in several and decodes to the same value.
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn->execute("UPDATE messages SET content = ?1 WHERE id = 2", std::string(300'000, 'z')));
    }
    auto big = run_hermes_wsl_query(share, Json{{"operation", "messages"}, {"session_id", "s1"}}, hw_local_python);
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->at(1).at("content").get<std::string>().size(), 300'000U);
}

} // namespace
} // namespace quvix::clients::hermes
