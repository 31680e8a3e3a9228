#include "clients/codex/catalog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "clients/codex/codex_config.h"
#include "live/live_engine.h"
#include "platform/process_query.h"
#include "support/temp_home.h"

namespace quvix::clients::codex {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha(const std::string& text) { return *live::live_digest(text); }

// A fake of the system operations for the test's lifetime.
class FakeSystem {
  public:
    FakeSystem() {
        auto system = std::make_shared<CodexClientSystem>();
        system->now_ms = [this] { return now; };
        system->daemon_state = [this] { return daemon; };
        system->run_daemon_restart = [this](std::uint64_t limit) {
            limits.push_back(limit);
            return restart_result;
        };
        m_previous = replace_codex_client_system(system);
    }
    ~FakeSystem() { replace_codex_client_system(m_previous); }

    std::uint64_t now = 1000;
    CodexDaemonState daemon;
    Result<CliCapture> restart_result = CliCapture{0, "", ""};
    std::vector<std::uint64_t> limits;

  private:
    std::shared_ptr<const CodexClientSystem> m_previous;
};

class CodexClientCatalog : public ::testing::Test {
  protected:
    test::TempHome home;
    fs::path engine = home.path() / "engine";
    fs::path codex = codex::get_codex_config_dir();
};

TEST_F(CodexClientCatalog, HistoryAppendsOnlyChangesAndKeepsTheNewest32) {
    const fs::path path = engine / kCatalogHistoryFile;
    EXPECT_EQ(append_codex_client_history(engine, kCatalogHistoryFile, "a", 1), (std::vector<Generation>{{"a", 1}}));
    const std::string first = read_file(path);
    EXPECT_EQ(first, "[\n  {\n    \"fingerprint\": \"a\",\n    \"sinceMs\": 1\n  }\n]");
    // The same fingerprint again: nothing written, even with a later time.
    EXPECT_EQ(append_codex_client_history(engine, kCatalogHistoryFile, "a", 2).size(), 1u);
    EXPECT_EQ(read_file(path), first);

    for (int i = 1; i <= 32; ++i) append_codex_client_history(engine, kCatalogHistoryFile, std::to_string(i), 10 + i);
    auto history = append_codex_client_history(engine, kCatalogHistoryFile, "32", 99);
    ASSERT_EQ(history.size(), 32u);
    EXPECT_EQ(history.front(), (Generation{"1", 11}));
    EXPECT_EQ(history.back(), (Generation{"32", 42}));
}

TEST_F(CodexClientCatalog, UnreadableHistoryCountsAsEmpty) {
    const fs::path path = engine / kLoginHistoryFile;
    struct Case {
        const char* content;
        std::size_t kept; // entries read before the new one is appended
    };
    const Case cases[] = {
        {"not json", 0},
        {"[{\"fingerprint\": \"x\", \"sinceMs\": -1}]", 0},
        {"[{\"fingerprint\": \"x\"}]", 0},
        {"[]", 0},
        {"[{\"fingerprint\": \"x\", \"sinceMs\": 5, \"extra\": true}, [6, \"y\"]]", 2},
    };
    for (const auto& c : cases) {
        write_file(path, c.content);
        auto history = append_codex_client_history(engine, kLoginHistoryFile, "new", 7);
        ASSERT_EQ(history.size(), c.kept + 1) << c.content;
        EXPECT_EQ(history.back(), (Generation{"new", 7}));
    }
    // Unknown keys do not survive a write.
    EXPECT_EQ(read_file(path).find("extra"), std::string::npos);
}

TEST_F(CodexClientCatalog, Fingerprints) {
    const fs::path catalog = codex::get_codex_model_catalog_path();
    EXPECT_EQ(codex_catalog_fingerprint(), "none");
    write_file(codex / "config.toml", "model_catalog_json = \"" + catalog.string() + "\"\n");
    EXPECT_EQ(codex_catalog_fingerprint(), "none"); // the catalogue file is missing
    write_file(catalog, "{\"models\":[]}");
    EXPECT_EQ(codex_catalog_fingerprint(), sha("{\"models\":[]}"));
    write_file(catalog, "{\"models\":[\"\xFF\"]}"); // not UTF-8, still read and hashed
    EXPECT_EQ(codex_catalog_fingerprint(), sha("{\"models\":[\"\xFF\"]}"));
    write_file(codex / "config.toml", "model_catalog_json = \"/elsewhere/models.json\"\n");
    EXPECT_EQ(codex_catalog_fingerprint(), "none");

    EXPECT_EQ(codex_login_fingerprint(), std::nullopt);
    write_file(codex / "auth.json", R"({"tokens": {"account_id": "  "}})");
    EXPECT_EQ(codex_login_fingerprint(), std::nullopt);
    write_file(codex / "auth.json", R"({"tokens": {"account_id": "acct-1"}})");
    EXPECT_EQ(codex_login_fingerprint(), sha("[\"acct-1\",null]"));
    // header {"alg":"RS256"}, payload {"sub":" user-1 "}, empty signature
    write_file(codex / "auth.json", R"({"tokens": {"account_id": "acct-1",
        "id_token": "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIgdXNlci0xICJ9."}})");
    EXPECT_EQ(codex_login_fingerprint(), sha("[\"acct-1\",\"sub:user-1\"]"));
    write_file(codex / "config.toml", "cli_auth_credentials_store = \"keyring\"\n");
    EXPECT_EQ(codex_login_fingerprint(), std::nullopt);
}

TEST_F(CodexClientCatalog, RecordAndAcknowledge) {
    FakeSystem system;
    system.now = 500;
    const fs::path catalog = codex::get_codex_model_catalog_path();
    write_file(codex / "config.toml", "model_catalog_json = \"quvix-model-catalog.json\"\n");
    write_file(catalog, "C");
    write_file(codex / "auth.json", R"({"tokens": {"account_id": "acct"}})");
    record_codex_client_fingerprints(engine);
    record_codex_client_fingerprints(engine);
    EXPECT_EQ(read_file(engine / kCatalogHistoryFile),
              "[\n  {\n    \"fingerprint\": \"" + sha("C") + "\",\n    \"sinceMs\": 500\n  }\n]");
    EXPECT_NE(read_file(engine / kLoginHistoryFile).find(sha("[\"acct\",null]")), std::string::npos);

    write_codex_client_ack(engine);
    EXPECT_EQ(read_file(engine / kClientAckFile),
              "{\n  \"catalog\": \"" + sha("C") + "\",\n  \"login\": \"" + sha("[\"acct\",null]") + "\"\n}");

    // The keyring keeps the login: no login history entry, no `login` key.
    write_file(codex / "config.toml", "cli_auth_credentials_store = \"keyring\"\n");
    fs::remove(engine / kLoginHistoryFile);
    record_codex_client_fingerprints(engine);
    EXPECT_FALSE(fs::exists(engine / kLoginHistoryFile));
    write_codex_client_ack(engine);
    EXPECT_EQ(read_file(engine / kClientAckFile), "{\n  \"catalog\": \"none\"\n}");

    // A folder that is gone is made again.
    write_codex_client_ack(engine / "gone");
    EXPECT_EQ(read_file(engine / "gone" / kClientAckFile), "{\n  \"catalog\": \"none\"\n}");
}

TEST_F(CodexClientCatalog, DaemonStateFollowsThePidFile) {
    const fs::path pid_file = codex / "app-server-daemon" / "daemon.pid";
    EXPECT_FALSE(read_codex_daemon_state().running);

    auto self = platform::query_running_process(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self);
    const std::string created = std::to_string(self->creation_filetime);
    write_file(pid_file, "{\"pid\": " + std::to_string(::getpid()) + ", \"processStartTime\": \"" + created + "\"}");
    auto state = read_codex_daemon_state();
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.start_ms, self->creation_filetime / 10'000 - 11'644'473'600'000ULL);

    const std::string pid = std::to_string(::getpid());
    const std::string refused[] = {
        // The pid exists but was created at another time: a reused id.
        "{\"pid\": " + pid + ", \"processStartTime\": \"" + std::to_string(self->creation_filetime - 600'000'000ULL) +
            "\"}",
        "{\"pid\": " + pid + ", \"processStartTime\": " + created + "}",
        "{\"pid\": " + pid + ", \"processStartTime\": \"-" + created + "\"}",
        "{\"pid\": -1, \"processStartTime\": \"" + created + "\"}",
        "{\"pid\": 4294967296, \"processStartTime\": \"" + created + "\"}",
        "[" + pid + "]",
        "not json",
    };
    for (const auto& text : refused) {
        write_file(pid_file, text);
        EXPECT_FALSE(read_codex_daemon_state().running) << text;
    }
}

TEST_F(CodexClientCatalog, RestartLimitFromDaemonSettings) {
    const fs::path settings = codex / "app-server-daemon" / "settings.json";
    EXPECT_EQ(codex_daemon_restart_limit(), 135u);
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"{\"shutdownGraceSeconds\": 1000}", 375},
        {"{\"shutdownGraceSeconds\": 10}", 85},
        {"{\"shutdownGraceSeconds\": -5}", 135},
        {"{\"shutdownGraceSeconds\": \"10\"}", 135},
        {"[]", 135},
    };
    for (const auto& [text, limit] : cases) {
        write_file(settings, text);
        EXPECT_EQ(codex_daemon_restart_limit(), limit) << text;
    }
}

TEST_F(CodexClientCatalog, RestartOutcomes) {
    FakeSystem system;
    // Not running: nothing is run.
    EXPECT_EQ(restart_managed_codex_daemon(), true);
    EXPECT_TRUE(system.limits.empty());

    system.daemon = CodexDaemonState{true, 1};
    struct Case {
        Result<CliCapture> run;
        Result<bool> outcome;
    };
    const std::string failed = "重启 Codex 守护进程失败 (Failed to restart the Codex daemon)";
    const Case cases[] = {
        {CliCapture{0, "\n  {\"status\":\"notRunning\"}\n{\"x\":1}\n", ""}, true},
        {CliCapture{0, "{\"status\":\"restarted\"}\n", ""}, false},
        {CliCapture{0, "daemon restarted\n", ""}, false},
        {CliCapture{0, "", ""}, false},
        {CliCapture{1, "out", " boom \n"}, AppError::message(failed + ": boom")},
        {CliCapture{1, " only out ", ""}, AppError::message(failed + ": only out")},
        {CliCapture{std::nullopt, "", ""}, AppError::message(failed)},
        {AppError::message("Command timed out after 135s"), AppError::message("Command timed out after 135s")},
    };
    for (const auto& c : cases) {
        system.restart_result = c.run;
        // Compared as the plain expected values they are.
        using Outcome = std::expected<bool, AppError>;
        EXPECT_EQ(Outcome(restart_managed_codex_daemon()), Outcome(c.outcome))
            << (c.run ? c.run->stdout_bytes : c.run.error().display());
    }
    EXPECT_EQ(system.limits.front(), 135u);
}

} // namespace
} // namespace quvix::clients::codex
