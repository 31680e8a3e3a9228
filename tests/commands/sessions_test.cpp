// The session list and message commands through the command table, over a small session store
// of a stand-in client: the list, the messages at once, and the stream over the page's channel.

#include "commands/sessions.h"

#include <gtest/gtest.h>

#include "assembly/command_registry.h"
#include "services/session/fake_session_module.h"
#include "services/session/session_content.h"
#include "services/session/session_registry.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace session_svc = services::session;

class SessionCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::canonical(m_home.path()) / "sessions";
        test::write_fake_session(root / "small.jsonl", 2);
        test::write_fake_session(root / "long.jsonl", 400, [](int i) { return "line " + std::to_string(i); });
        test::write_fake_session(root / "empty.jsonl", 0);
        session_svc::set_content_cache_enabled(false);
        session_svc::set_content_cache_enabled(true);
    }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    std::vector<Json> chunks(const std::string& channel) { return m_sink.payloads_of("channel:" + channel); }

    test::TempHome m_home;
    fs::path root;
    test::FakeSessionModule m_module{"claude", {fs::canonical(m_home.path()) / "sessions"}};
    session_svc::ScopedSessionProviders m_scope{{{"claude", &m_module}}};
    shell::RecordingEventSink m_sink;
    app::Application m_app{m_sink, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(SessionCommands, ListThenOpenAndStream) {
    auto [listed, list] = call("list_sessions", Json::object());
    ASSERT_TRUE(listed) << list;
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0]["sessionId"], "long"); // the largest file sorts first in this store
    EXPECT_EQ(list[0]["providerId"], "claude");

    EXPECT_EQ(list[1]["sessionId"], "small");
    const std::string small = list[1]["sourcePath"].get<std::string>();
    auto [loaded, messages] = call("get_session_messages", {{"providerId", "claude"}, {"sourcePath", small}});
    ASSERT_TRUE(loaded) << messages;
    EXPECT_EQ(messages, Json::parse(R"([{"role":"user","blocks":[{"type":"text","text":"message 0"}]},)"
                                    R"({"role":"assistant","blocks":[{"type":"text","text":"message 1"}]}])"));

    auto [streamed, result] =
        call("stream_session_messages",
             {{"providerId", "claude"}, {"sourcePath", list[0]["sourcePath"]}, {"onChunk", "c-1"}});
    ASSERT_TRUE(streamed) << result;
    EXPECT_TRUE(result.is_null());
    auto sent = chunks("c-1");
    ASSERT_EQ(sent.size(), 5U);
    EXPECT_EQ(sent[0]["type"], "header");
    EXPECT_EQ(sent[0]["total"], 400);
    std::vector<int> starts;
    for (std::size_t i = 1; i + 1 < sent.size(); ++i) starts.push_back(sent[i]["start"].get<int>());
    EXPECT_EQ(starts, (std::vector<int>{0, 150, 300}));
    EXPECT_EQ(sent[3]["messages"][99]["blocks"][0]["text"], "line 399");
    EXPECT_EQ(sent[4]["type"], "done");
    // Each chunk reached only the calling window.
    for (const auto& r : m_sink.records())
        if (r.event == "channel:c-1") {
            EXPECT_EQ(r.window_label, "main");
        }

    ASSERT_TRUE(call("stream_session_messages",
                     {{"providerId", "claude"}, {"sourcePath", (root / "empty.jsonl").string()}, {"onChunk", "c-2"}})
                    .first);
    auto empty = chunks("c-2");
    ASSERT_EQ(empty.size(), 2U);
    EXPECT_EQ(empty[0]["total"], 0);
    EXPECT_TRUE(empty[0]["turns"].empty());
    EXPECT_EQ(empty[1], (Json{{"type", "done"}, {"payloadBytes", 0}}));
}

TEST_F(SessionCommands, ErrorsReachThePageAsTexts) {
    const std::string outside = (m_home.path() / "elsewhere.jsonl").string();
    test::write_fake_session(outside, 1);
    auto [ok, error] = call("get_session_messages", {{"providerId", "claude"}, {"sourcePath", outside}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Session source path is outside provider roots: " + outside);

    auto [streamed, text] =
        call("stream_session_messages", {{"providerId", "codex"}, {"sourcePath", outside}, {"onChunk", "e-1"}});
    EXPECT_FALSE(streamed);
    EXPECT_EQ(text, "Unsupported provider: codex");
    EXPECT_EQ(chunks("e-1"), (std::vector<Json>{{{"type", "error"}, {"message", "Unsupported provider: codex"}}}));

    auto [bad_channel, why] =
        call("stream_session_messages", {{"providerId", "claude"}, {"sourcePath", outside}, {"onChunk", "no spaces"}});
    EXPECT_FALSE(bad_channel);
    EXPECT_NE(why.get<std::string>().find("onChunk"), std::string::npos) << why;
    EXPECT_FALSE(call("get_session_messages", {{"providerId", "claude"}}).first);
}

// The settings page's question goes to Pi's own module; the answer follows the configured
// directory at every call.
TEST(SessionDiscoveryCommand, AnswersForPiThroughItsModule) {
    test::TempHome home;
    shell::RecordingEventSink sink;
    app::Application app{sink, 1, 1};
    app::CommandTable table = assembly::build_command_table();
    home.env().set("PI_CODING_AGENT_SESSION_DIR", "projects/sessions");
    auto [ok, relative] = test::call_command(table, app, "get_pi_session_discovery", Json::object());
    ASSERT_TRUE(ok) << relative;
    EXPECT_EQ(relative, (Json{{"status", "requires_project_context"}, {"configuredPath", "projects/sessions"}}));
    home.env().unset("PI_CODING_AGENT_SESSION_DIR");
    EXPECT_EQ(test::call_command(table, app, "get_pi_session_discovery", Json::object()).second,
              (Json{{"status", "available"}}));
}

} // namespace
} // namespace quvix
