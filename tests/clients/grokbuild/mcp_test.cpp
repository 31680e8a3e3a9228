#include "clients/grokbuild/mcp.h"

#include <chrono>

#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::grokbuild {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfig = R"(# Grok Build
default_model = "grok-code"

[models.grok-code]
base_url = "https://api.x.ai/v1"  # official

# my search server
[mcp_servers.search]
url = "https://search.example/mcp"
timeout = 30

[mcp_servers.search.headers]
Authorization = "Bearer ${SEARCH}"
)";

class GrokBuildMcp : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path dir() const { return home.path() / ".grok"; }
    fs::path file() const { return dir() / "config.toml"; }
    void write_config(const std::string& text) {
        fs::create_directories(dir());
        test::write_text(file(), text);
    }
    test::TempHome home;
};

TEST_F(GrokBuildMcp, WritesHeadersAndKeepsTimeouts) {
    ASSERT_TRUE(upsert_grok_build_mcp_server("a", Json{{"command", "x"}}));
    EXPECT_FALSE(fs::exists(dir()));

    write_config(kConfig);
    ASSERT_TRUE(upsert_grok_build_mcp_server(
        "remote",
        Json::parse(R"({"type":"http","url":"https://r","headers":{"K":"v"},"timeout":60,"autoApprove":["t"]})")));
    const std::string text = test::read_text(file());
    EXPECT_TRUE(text.starts_with(kConfig)) << text;
    EXPECT_EQ(text.substr(std::string_view(kConfig).size()),
              "\n[mcp_servers.remote]\nurl = \"https://r\"\ntimeout = 60\nautoApprove = [\"t\"]\n\n"
              "[mcp_servers.remote.headers]\nK = \"v\"\n");

    ASSERT_TRUE(remove_grok_build_mcp_server("remote"));
    EXPECT_EQ(test::read_text(file()), kConfig);

    write_config("mcp_servers = [1]\n");
    ASSERT_TRUE(upsert_grok_build_mcp_server("a", Json{{"command", "x"}}));
    EXPECT_EQ(test::read_text(file()), "[mcp_servers.a]\ncommand = \"x\"\n");

    write_config("[mcp_servers\n");
    auto refused = upsert_grok_build_mcp_server("a", Json{{"command", "x"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().display().starts_with("MCP 校验失败: 解析 Grok Build config.toml 失败: "));
    EXPECT_TRUE(remove_grok_build_mcp_server("a").has_value());
    EXPECT_EQ(test::read_text(file()), "[mcp_servers\n");
}

TEST_F(GrokBuildMcp, ImportConvertsEveryKey) {
    write_config(R"(
[mcp_servers.both]
url = "https://b"
headers = { a = "1" }
http_headers = { b = "2" }
when = 2024-01-01T00:00:00Z
nested = { z = 1, a = [true] }

[mcp_servers.plain]
args = ["x"]

[mcp_servers.numbered]
type = 5
command = "c"

[mcp_servers.socket]
type = "websocket"
url = "ws://x"
)");
    std::optional<McpServerMap> servers;
    auto count = import_grok_build_mcp_servers(servers);
    ASSERT_TRUE(count.has_value()) << count.error().display();
    EXPECT_EQ(*count, 2u);
    EXPECT_EQ(servers->at("both").server.dump(),
              Json::parse(R"({"headers":{"b":"2"},"nested":{"a":[true],"z":1},"url":"https://b",)"
                          R"("when":"2024-01-01T00:00:00Z","type":"http"})")
                  .dump());
    EXPECT_EQ(servers->at("numbered").server["type"], 5); // the number is kept; the check took it as stdio
    EXPECT_TRUE(servers->at("numbered").apps.grokbuild);
    EXPECT_FALSE(servers->contains("plain")); // stdio without a command
    EXPECT_FALSE(servers->contains("socket"));

    write_config("mcp_servers = 1\n");
    std::optional<McpServerMap> none;
    EXPECT_EQ(*import_grok_build_mcp_servers(none), 0u);
    write_config("[x");
    auto broken = import_grok_build_mcp_servers(none);
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().display().starts_with("MCP 校验失败: 解析 ~/.grok/config.toml 失败: "));
}

TEST_F(GrokBuildMcp, ImportTypesAndTheFileAroundTheServers) {
    write_config(R"(
[mcp_servers.events]
type = "sse"
url = "https://e"

[mcp_servers.hosted]
url = "https://h"
http_headers = { k = "v" }

[mcp_servers.local]
command = "run"
args = ["a", 7]

[mcp.servers.old]
command = "legacy"
)");
    std::optional<McpServerMap> servers;
    ASSERT_TRUE(import_grok_build_mcp_servers(servers).has_value());
    ASSERT_TRUE(servers);
    EXPECT_EQ(servers->at("events").server["type"], "sse");
    EXPECT_EQ(servers->at("hosted").server.dump(),
              Json::parse(R"({"headers":{"k":"v"},"url":"https://h","type":"http"})").dump());
    EXPECT_EQ(servers->at("local").server["args"], Json::parse(R"(["a",7])")); // the check lets it pass
    EXPECT_FALSE(servers->contains("old"));                                    // the legacy table is not read

    // The legacy table is not cleaned either; the file is written back even when nothing changed.
    const std::string before = test::read_text(file());
    const auto old_time = fs::last_write_time(file()) - std::chrono::hours(1);
    fs::last_write_time(file(), old_time);
    ASSERT_TRUE(remove_grok_build_mcp_server("absent"));
    EXPECT_EQ(test::read_text(file()), before);
    EXPECT_NE(fs::last_write_time(file()), old_time);
    ASSERT_TRUE(upsert_grok_build_mcp_server("new", Json{{"command", "x"}}));
    EXPECT_NE(test::read_text(file()).find("[mcp.servers.old]\ncommand = \"legacy\""), std::string::npos);

    write_config(" \n\t\n");
    ASSERT_TRUE(upsert_grok_build_mcp_server("a", Json{{"command", "x"}}));
    EXPECT_EQ(test::read_text(file()), "[mcp_servers.a]\ncommand = \"x\"\n");
}

} // namespace
} // namespace quvix::clients::grokbuild
