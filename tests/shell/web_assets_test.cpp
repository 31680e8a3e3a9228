#include "shell/web_assets.h"
#include "support/pattern.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <memory>

#include "app/application.h"
#include "app/dispatch.h"
#include "shell/bridge.h"
#include "shell/event_hub.h"

namespace quvix::shell {
namespace {

const std::string kWebTestThemeScript = "document.documentElement.classList.add('dark')";
const std::string kWebTestTrayScript = "document.documentElement.classList.add('light')";

EmbeddedAssetSet web_test_assets() {
    return EmbeddedAssetSet::from_plain(
        {{"/index.html", "<html><script>" + kWebTestThemeScript + "</script>main</html>"},
         {"/tray-panel.html", "<html><script>" + kWebTestTrayScript + "</script>tray</html>"},
         {"/assets/main-AAAA.js", "console.log('main')"},
         {"/assets/app-icon.svg", "<svg/>"}},
        {{"/index.html", {source_hash(kWebTestThemeScript)}}, {"/tray-panel.html", {source_hash(kWebTestTrayScript)}}});
}

// Answers sent at the same time share one decompressed copy; it goes with the last of them.
TEST(EmbeddedAssets, AnswersAtOnceShareOneCopy) {
    const auto assets = web_test_assets();
    auto first = assets.shared("/assets/main-AAAA.js");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "console.log('main')");
    EXPECT_EQ(assets.shared("/assets/main-AAAA.js").get(), first.get());
    std::weak_ptr<const std::string> gone = first;
    first.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(*assets.shared("/assets/main-AAAA.js"), "console.log('main')");
    EXPECT_FALSE(assets.shared("/assets/none.js"));
}

TEST(EmbeddedAssets, AddressesResolveToFilesOrTheMainPage) {
    const auto assets = web_test_assets();
    const struct {
        const char* address;
        const char* file;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index", "/index.html"},
        {"/tray-panel", "/tray-panel.html"},
        {"/tray-panel/", "/tray-panel.html"},
        // One trailing slash goes, not more: the rest names no file.
        {"/tray-panel//", "/index.html"},
        {"/assets/main-AAAA.js", "/assets/main-AAAA.js"},
        {"/settings/general", "/index.html"},
        {"/assets/missing.js", "/index.html"},
    };
    for (const auto& c : cases) {
        auto file = assets.open(c.address);
        ASSERT_TRUE(file) << c.address;
        EXPECT_EQ(file->path, c.file) << c.address;
        EXPECT_EQ(*file->bytes, *assets.get(c.file)) << c.address;
    }
    EXPECT_EQ(assets.get("/assets/main-AAAA.js"), "console.log('main')");
    EXPECT_FALSE(assets.get("/nope"));
    EXPECT_EQ(assets.list().size(), 4u);
    EXPECT_FALSE(EmbeddedAssetSet().open("/"));
}

// Stored bytes that do not decompress (not Brotli, or not the size recorded) are no file:
// the address goes on to the next candidate, and without a main page to show nothing is served.
TEST(EmbeddedAssets, FilesThatDoNotDecompressCountAsAbsent) {
    const auto good = EmbeddedAssetSet::from_plain({{"/index.html", "<html>main</html>"}, {"/a.js", "1"}});
    std::string main_page(good.list()[1].second), script(good.list()[0].second);
    const auto assets = EmbeddedAssetSet::from_stored({{"/index.html", main_page, 17},
                                                       {"/tray-panel.html", "not brotli", 4},
                                                       {"/settings.html", main_page, 18},
                                                       {"/a.js", script, 1}});
    EXPECT_FALSE(assets.get("/tray-panel.html"));
    EXPECT_FALSE(assets.get("/settings.html"));
    for (const char* address : {"/tray-panel", "/tray-panel.html", "/settings"}) {
        auto file = assets.open(address);
        ASSERT_TRUE(file) << address;
        EXPECT_EQ(file->path, "/index.html") << address;
        EXPECT_EQ(*file->bytes, "<html>main</html>");
    }
    EXPECT_EQ(assets.open("/a.js")->path, "/a.js");
    EXPECT_EQ(assets.digests("/index.html"), std::vector<std::string>{source_hash("1")});
    EXPECT_FALSE(EmbeddedAssetSet::from_stored({{"/index.html", "not brotli", 4}}).open("/"));
}

TEST(EmbeddedAssets, PagesGetTheScriptDigestsThenTheirOwn) {
    const auto assets = web_test_assets();
    auto index = assets.digests("/index.html");
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0], source_hash("console.log('main')"));
    EXPECT_EQ(index[1], source_hash(kWebTestThemeScript));
    EXPECT_EQ(assets.digests("/tray-panel.html").size(), 2u);
    EXPECT_EQ(assets.configured_script_hash(), source_hash(kWebTestTrayScript));
    EXPECT_EQ(EmbeddedAssetSet().configured_script_hash(), "");
    // A path that is no page has no inline scripts of its own.
    EXPECT_EQ(assets.digests("/assets/main-AAAA.js"), std::vector<std::string>{index[0]});
    EXPECT_EQ(assets.digests("/nope.html"), std::vector<std::string>{index[0]});
    // The known SHA-256 of "abc", in the policy's own form.
    EXPECT_EQ(source_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    EXPECT_EQ(page_content_security_policy("'sha256-t'", {"'sha256-x'"}),
              "default-src 'self'; img-src 'self' data: https: http:; frame-src 'none'; "
              "script-src 'self' 'sha256-t' 'sha256-x'; "
              "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost");
}

class WebAssetServing : public ::testing::Test {
  protected:
    void SetUp() override {
        BridgeOptions options;
        options.port = 0;
        options.assets = &m_assets;
        auto bridge = Bridge::start(m_app, m_table, m_events, options);
        ASSERT_TRUE(bridge) << bridge.error().display();
        m_bridge = std::move(*bridge);
    }
    httplib::Client client() const { return httplib::Client("127.0.0.1", m_bridge->port()); }

    EventHub m_events;
    app::Application m_app{m_events, 1, 1};
    app::CommandTable m_table;
    EmbeddedAssetSet m_assets = web_test_assets();
    std::unique_ptr<Bridge> m_bridge;
};

TEST_F(WebAssetServing, PagesCarryThePolicyAndFilesTheirType) {
    auto page = client().Get("/index");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const auto csp = page->get_header_value("Content-Security-Policy");
    // The configured tray panel hash, the script files', then the page's own inline script's.
    EXPECT_NE(csp.find("script-src 'self' " + source_hash(kWebTestTrayScript) + " " +
                       source_hash("console.log('main')") + " " + source_hash(kWebTestThemeScript) + ";"),
              std::string::npos)
        << csp;
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");

    auto script = client().Get("/assets/main-AAAA.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "console.log('main')");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_FALSE(script->has_header("Content-Security-Policy"));

    // Addresses are percent-decoded before the lookup; a "%" that starts no escape is kept as
    // written, and such an address, naming no file, shows the main page like any other.
    for (const auto& [address, shown] :
         {std::pair{"/some/route", "main"}, std::pair{"/tray%2Dpanel", "tray"}, std::pair{"/%zz", "main"},
          std::pair{"/100%", "main"}, std::pair{"/tray-panel%", "main"}}) {
        auto answer = client().Get(address);
        ASSERT_TRUE(answer) << address;
        EXPECT_EQ(answer->status, 200) << address;
        EXPECT_NE(answer->body.find(std::string(shown) + "</html>"), std::string::npos) << address;
    }
    auto head = client().Head("/tray-panel");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"),
              std::to_string(("<html><script>" + kWebTestTrayScript + "</script>tray</html>").size()));
}

TEST_F(WebAssetServing, RefusalsAndCallsAreUnchanged) {
    // The interface is public, but a foreign Host or Origin still gets nothing.
    EXPECT_EQ(client().Get("/", {{"Host", "evil.example"}})->status, 403);
    EXPECT_EQ(client().Get("/", {{"Origin", "http://evil.example"}})->status, 403);
    // Calls and the event stream are never answered with the page.
    EXPECT_EQ(client().Post("/ipc/anything", "{}", "application/json")->status, 401);
    EXPECT_EQ(client().Get("/events")->status, 401);
}

TEST(BuiltinWebAssets, TheMainPageAllowsItsOwnThemeScript) {
    const auto& assets = EmbeddedAssetSet::builtin();
    if (assets.empty()) GTEST_SKIP() << "built without the web interface";
    auto html = assets.get("/index.html");
    ASSERT_TRUE(html);
    const auto m = quvix::test::Pattern("<script>([^<]+)</script>").search(*html);
    ASSERT_TRUE(m);
    const auto digests = assets.digests("/index.html");
    EXPECT_NE(std::find(digests.begin(), digests.end(), source_hash((*m)[1])), digests.end());
    // The configured policy's one hash is the tray panel's inline script as built.
    auto tray = assets.get("/tray-panel.html");
    ASSERT_TRUE(tray);
    const auto t = quvix::test::Pattern("<script>([^<]+)</script>").search(*tray);
    ASSERT_TRUE(t);
    EXPECT_EQ(assets.configured_script_hash(), source_hash((*t)[1]));
    // Every script the page loads is a file of the set.
    const quvix::test::Pattern script_src("src=\"\\.(/assets/[^\"]+\\.js)\"");
    for (const auto& src : script_src.search_all(*html)) EXPECT_TRUE(assets.get(src[1])) << src[1];
    // The tray panel's entry script and its own stylesheet carry the page's name.
    for (const char* entry : {"src=\"\\./assets/tray-panel-[A-Za-z0-9_-]{8}\\.js\"",
                              "href=\"\\./assets/tray-panel-[A-Za-z0-9_-]{8}\\.css\""})
        EXPECT_TRUE(quvix::test::Pattern(entry).search(*tray)) << entry;
}

} // namespace
} // namespace quvix::shell
