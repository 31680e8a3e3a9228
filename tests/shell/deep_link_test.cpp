#include "shell/deep_link.h"

#include <stdexcept>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/application.h"
#include "services/deeplink/link_parser.h"
#include "services/tray/tray_runtime.h"
#include "shell/recording_event_sink.h"
#include "support/log_capture.h"

namespace quvix::shell {
namespace {

TEST(RedactUrlForLog, KeepsNoCredentialsQueryOrFragment) {
    struct Case {
        const char* url;
        std::vector<std::string> secrets;
        const char* expected;
    };
    const Case cases[] = {
        {"https://user:pass@api.example.com:8443/v1/models?key=sk-1#frag",
         {},
         "https://api.example.com:8443/v1/models"},
        {"https://api.example.com/v1?key=sk-1", {}, "https://api.example.com/v1"},
        {"//user:pw@api.example.com/v1?key=1", {}, "//api.example.com/v1"},
        {"quvix://v1/import?resource=provider&apiKey=sk-live-secret", {}, "quvix://v1/import"},
        {"tandro://v1/import#apiKey=sk-live-secret", {}, "tandro://v1/import"},
        // Not a URL with a host: cut at "?" or "#", then drop credentials before the first "/".
        {"user:pw@host with space/path?apiKey=1", {}, "host with space/path"},
        {"a@b@c?x=1", {}, "c"},
        {"/local/path@2?x#y", {}, "/local/path@2"},
        {"plain", {}, "plain"},
        // Secrets in what is left: eight characters or more.
        {"https://api.example.com/sk-abcdefgh/x", {"sk-abcdefgh"}, "https://api.example.com/[REDACTED]/x"},
        {"https://api.example.com/short/x", {"short"}, "https://api.example.com/short/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(network::redact_url_for_log(c.url, c.secrets), c.expected) << c.url;
}

// Links containing "bad" fail to parse; others name their resource and app.
Result<Json> deep_link_test_parser(std::string_view url) {
    if (url.find("bad") != std::string_view::npos) return AppError::message("unsupported version");
    Json request = Json::object();
    request["resource"] = "provider";
    request["app"] = "claude";
    request["name"] = std::string(url.substr(url.rfind('=') + 1));
    return request;
}

class DeepLinkIntakeTest : public ::testing::Test {
  protected:
    RecordingEventSink m_events;
    DeepLinkIntake m_intake{m_events, deep_link_test_parser};
};

TEST_F(DeepLinkIntakeTest, OnlyTheApplicationsSchemesExactlyAreLinks) {
    int fronted = 0;
    m_intake.set_bring_to_front([&] { return ++fronted > 0; });
    for (const char* not_link :
         {"QUVIX://v1/import?name=a", "Tandro://v1/import", "quvix:/v1", "https://x.example/", "quvix", "--headless"})
        EXPECT_FALSE(m_intake.handle_deeplink_url(not_link, true, "get_current")) << not_link;
    EXPECT_FALSE(m_intake.peek_pending_deeplink_slot());
    EXPECT_TRUE(m_events.records().empty());
    EXPECT_EQ(fronted, 0);

    EXPECT_TRUE(m_intake.handle_deeplink_url("quvix://v1/import?name=a", true, "get_current"));
    EXPECT_EQ(fronted, 1);
    ASSERT_EQ(m_events.payloads_of("deeplink-pending").size(), 1u);
    EXPECT_TRUE(m_events.payloads_of("deeplink-pending")[0].is_null());
    auto entry = m_intake.peek_pending_deeplink_slot();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, 1u);
    EXPECT_EQ(to_json_compact(entry->link),
              R"({"kind":"import","request":{"resource":"provider","app":"claude","name":"a"}})");
}

// The window is said to be shown only when there was one: a link on the command line comes
// before the window is made.
TEST_F(DeepLinkIntakeTest, TheWindowIsSaidShownOnlyWhenThereWasOne) {
    test::TargetLogCapture log("quvix_lib");
    bool window = false;
    m_intake.set_bring_to_front([&] { return window; });
    ASSERT_TRUE(m_intake.handle_deeplink_url("quvix://v1/import?name=a", true, "get_current"));
    EXPECT_FALSE(log.has("info ✓ Window shown and focused"));
    window = true;
    ASSERT_TRUE(m_intake.handle_deeplink_url("quvix://v1/import?name=b", true, "on_open_url"));
    EXPECT_TRUE(log.has("info ✓ Window shown and focused"));
}

// The parsed link's log line writes its optional fields in debug form: a control character is
// escaped as `\u{..}` (DEL and the C1 range too), an absent field is None.
TEST_F(DeepLinkIntakeTest, TheParsedLinksLogLineWritesItsFieldsInDebugForm) {
    test::TargetLogCapture log("quvix_lib");
    ASSERT_TRUE(
        m_intake.handle_deeplink_url("quvix://v1/import?name=a\"b\x01\x7f\xC2\x85\xC3\xA9", false, "get_current"));
    EXPECT_TRUE(log.has(R"(info ✓ Successfully parsed deep link: resource=provider, app=Some("claude"), )"
                        R"(name=Some("a\"b\u{1}\u{7f}\u{85}é"))"))
        << fmt::format("{}", fmt::join(log.lines(), "\n"));
    DeepLinkIntake nameless{m_events, [](std::string_view) -> Result<Json> { return Json{{"resource", "mcp"}}; }};
    ASSERT_TRUE(nameless.handle_deeplink_url("quvix://v1/import", false, "get_current"));
    EXPECT_TRUE(log.has("info ✓ Successfully parsed deep link: resource=mcp, app=None, name=None"));
}

TEST_F(DeepLinkIntakeTest, TheSearchStopsAtTheFirstLinkEvenOneThatFailsToParse) {
    std::vector<std::string> args{"/usr/bin/quvixhub", "word", "quvix://bad/Import?name=A%2Bb%20",
                                  "quvix://v1/import?name=ok"};
    EXPECT_TRUE(m_intake.handle_args(args, false, "single_instance args"));
    auto entry = m_intake.peek_pending_deeplink_slot();
    ASSERT_TRUE(entry);
    EXPECT_EQ(to_json_compact(entry->link),
              R"({"kind":"error","url":"quvix://bad/Import?name=A%2Bb%20","error":"unsupported version"})");
    EXPECT_EQ(m_events.payloads_of("deeplink-pending").size(), 1u);
    EXPECT_FALSE(m_intake.handle_args({"/usr/bin/quvixhub", "word"}, false, "single_instance args"));
    // The link that failed used up its number.
    ASSERT_TRUE(m_intake.handle_deeplink_url("quvix://v1/import?name=ok", false, "on_open_url"));
    EXPECT_EQ(m_intake.peek_pending_deeplink_slot()->id, 2u);
}

// The system's open-URL event: the window comes back from lightweight mode first (a failure
// is logged, the links are still taken), each URL is logged without its query, and the first
// link ends the search.
// With the program's own parser the page reads the request in its key order, and a link that
// does not parse keeps its text as given beside the invalid-input message.
TEST(DeepLinkIntake, TheProgramsParserFillsBothFormsOfThePendingLink) {
    RecordingEventSink events;
    DeepLinkIntake intake{events, services::deeplink::parse_incoming_deeplink_json};
    ASSERT_TRUE(intake.handle_deeplink_url("quvix://v1/import?branch=dev&repo=o/r&resource=skill", false, "t"));
    EXPECT_EQ(to_json_compact(intake.peek_pending_deeplink_slot()->link),
              R"({"kind":"import","request":{"version":"v1","resource":"skill","sourceScheme":"quvix",)"
              R"("repo":"o/r","branch":"dev"}})");
    ASSERT_TRUE(intake.handle_deeplink_url("tandro://v2/Import?name=A%2Bb%20&X=1", false, "t"));
    EXPECT_EQ(to_json_compact(intake.peek_pending_deeplink_slot()->link),
              R"({"kind":"error","url":"tandro://v2/Import?name=A%2Bb%20&X=1",)"
              R"("error":"无效输入: Unsupported protocol version: v2"})");
}

TEST_F(DeepLinkIntakeTest, AnOpenUrlEventLeavesLightweightModeAndTakesTheFirstLink) {
    test::TargetLogCapture log("quvix_lib");
    int restores = 0;
    const auto failing_restore = [&]() -> Result<void> {
        ++restores;
        return AppError::message("no window");
    };
    EXPECT_TRUE(m_intake.take_open_url_event(
        {"https://x.example/?k=1", "quvix://v1/import?apiKey=sk-1&name=a", "quvix://v1/import?name=b"},
        failing_restore));
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(m_intake.peek_pending_deeplink_slot()->link["request"]["name"], "a");
    const std::vector<std::string> lines = log.lines();
    const std::vector<std::string> head(lines.begin(), lines.begin() + 5);
    EXPECT_EQ(head,
              (std::vector<std::string>{"info === Deep Link Event Received (on_open_url) ===", "info Received 3 URL(s)",
                                        "error 退出轻量模式重建窗口失败: no window",
                                        "debug   URL[0]: https://x.example/", "debug   URL[1]: quvix://v1/import"}));
    EXPECT_FALSE(log.has("debug   URL[2]: quvix://v1/import"));
    // Not in lightweight mode: nothing to restore; no link among the URLs.
    EXPECT_FALSE(m_intake.take_open_url_event({"https://x.example/"}, {}));
}

// The running application's handler: lightweight mode asks for the window first, also for an
// event without URLs; a window that cannot be rebuilt (a headless run) is logged and the link
// still waits for the page.
TEST_F(DeepLinkIntakeTest, TheRunningApplicationsHandlerRebuildsTheWindowOnlyInLightweightMode) {
    app::NullEventSink no_events;
    app::Application app(no_events, 1, 1);
    const std::string restore_failed = "error 退出轻量模式重建窗口失败: 创建主窗口失败: this run has no native windows";
    {
        test::TargetLogCapture log("quvix_lib");
        handle_open_url_event(app, m_intake, {"quvix://v1/import?name=a"});
        EXPECT_FALSE(log.has(restore_failed));
        EXPECT_EQ(m_intake.peek_pending_deeplink_slot()->id, 1u);
    }
    services::tray::tray_runtime(app).set_lightweight(true);
    for (const std::vector<std::string>& urls :
         {std::vector<std::string>{}, std::vector<std::string>{"quvix://v1/import?name=b"}}) {
        test::TargetLogCapture log("quvix_lib");
        handle_open_url_event(app, m_intake, urls);
        const std::vector<std::string> lines = log.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[2], restore_failed);
    }
    auto entry = m_intake.peek_pending_deeplink_slot();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, 2u);
    EXPECT_EQ(entry->link["request"]["name"], "b");
    EXPECT_EQ(m_events.payloads_of("deeplink-pending"), (std::vector<Json>{Json(nullptr), Json(nullptr)}));
}

TEST_F(DeepLinkIntakeTest, OnlyTheLatestLinkWaitsAndAnOldNumberDoesNotClearIt) {
    ASSERT_TRUE(m_intake.handle_deeplink_url("quvix://v1/import?name=first", false, "on_open_url"));
    ASSERT_TRUE(m_intake.handle_deeplink_url("tandro://v1/import?name=second", false, "on_open_url"));
    auto entry = m_intake.peek_pending_deeplink_slot();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, 2u);
    EXPECT_EQ(entry->link["request"]["name"], "second");
    // A look leaves the link where it is.
    EXPECT_EQ(to_json_compact(m_intake.peek_pending_deeplink_slot()->link), to_json_compact(entry->link));
    m_intake.ack_pending_deeplink_slot(1);
    ASSERT_TRUE(m_intake.peek_pending_deeplink_slot());
    m_intake.ack_pending_deeplink_slot(2);
    EXPECT_FALSE(m_intake.peek_pending_deeplink_slot());
    m_intake.ack_pending_deeplink_slot(2);
    EXPECT_FALSE(m_intake.peek_pending_deeplink_slot());
    // Numbers keep counting after an acknowledgement.
    ASSERT_TRUE(m_intake.handle_deeplink_url("quvix://v1/import?name=third", false, "on_open_url"));
    EXPECT_EQ(m_intake.peek_pending_deeplink_slot()->id, 3u);
}

TEST(DeepLinkIntake, AFailedAnnouncementStillLeavesTheLinkWaitingAndShowsTheWindow) {
    struct FailingEvents final : app::EventSink {
        void emit(std::string_view, const Json&) override { throw std::runtime_error("channel closed"); }
        void emit_to(std::string_view, std::string_view, const Json&) override {}
    } events;
    DeepLinkIntake intake{events, deep_link_test_parser};
    int fronted = 0;
    intake.set_bring_to_front([&] { return ++fronted > 0; });
    EXPECT_TRUE(intake.handle_deeplink_url("quvix://v1/import?name=a", true, "on_open_url"));
    ASSERT_TRUE(intake.peek_pending_deeplink_slot());
    EXPECT_EQ(intake.peek_pending_deeplink_slot()->link["request"]["name"], "a");
    EXPECT_EQ(fronted, 1);
}

TEST_F(DeepLinkIntakeTest, ThePageReadsAndClearsTheSlotThroughItsCommands) {
    app::CommandTable table;
    register_deep_link_commands(table, m_intake);
    app::NullEventSink no_events;
    app::Application app(no_events, 1, 1);
    auto run = [&](const char* name, Json args) {
        Payload payload = Payload::from_json(std::move(args));
        app::CommandContext ctx{name, payload, app, "main"};
        return table.find(name)->body(ctx);
    };
    EXPECT_EQ(run("peek_pending_deeplink", Json::object()), Json(nullptr));
    ASSERT_TRUE(m_intake.handle_deeplink_url("quvix://v1/import?name=a", false, "get_current"));
    auto peeked = run("peek_pending_deeplink", Json::object());
    ASSERT_TRUE(peeked);
    EXPECT_EQ((*peeked)["id"], 1);
    EXPECT_EQ((*peeked)["link"]["kind"], "import");
    EXPECT_TRUE(run("ack_pending_deeplink", Json{{"id", 1}}));
    EXPECT_EQ(run("peek_pending_deeplink", Json::object()), Json(nullptr));
    EXPECT_FALSE(run("ack_pending_deeplink", Json{{"id", "one"}}));
}

} // namespace
} // namespace quvix::shell
