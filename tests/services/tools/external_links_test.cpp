// The links open_external lets through, and the opener that never sees the others.

#include "services/tools/external_links.h"

#include <gtest/gtest.h>

#include "app/events.h"
#include "assembly/command_registry.h"
#include "network/endpoints.h"
#include "platform/opener.h"
#include "platform/opener_testing.h"
#include "services/tray/tray_fixture.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

// Covers link handling at two levels. Tables of inputs drive validate_external_url and
// portable_update_download_url directly, while the other tests send commands by name through the
// real command table. There a hook stands in for the desktop's opener and records what it is
// handed, so a test can prove both what was opened and what was not. The hook outlives the call
// that sets it and captures test locals by reference, so it has to be cleared before those locals
// go. The window theme test swaps in a recording set of windows instead.
TEST(ExternalLinks, AcceptsWebAndMailLinksOnly) {
    const std::string bad_scheme = "只能打开 http、https 或 mailto 链接";
    const std::string bad_link = "链接格式无效";
    struct Case {
        const char* text;
        std::expected<std::string, std::string> expected;
    };
    // A link without a scheme gets https, and the third row's multi-byte blanks are trimmed like
    // the plain spaces above them. In the row with "/a b/../c/./d", the ".." cancels "a b" and the
    // "." drops out, leaving "/c/d". Escaped dots count as well: "%2E%2e" is a ".." that has
    // nothing above it to remove. "mailto:/.//x" keeps its "/." because a bare "//x" would read as
    // an authority.
    const Case cases[] = {
        {"example.com/docs", "https://example.com/docs"},
        {"  https://Example.COM  ", "https://example.com/"},
        {"\xE3\x80\x80https://example.com/a\xC2\xA0", "https://example.com/a"},
        {"http://h:8080/a?b=1#c", "http://h:8080/a?b=1#c"},
        {"mailto:me@example.com", "mailto:me@example.com"},
        // The address a browser would write: dot segments resolved, backslashes as slashes,
        // spaces and non-ASCII escaped; a mail link keeps its fragment.
        {"https://example.com/a b/../c/./d?q=a b's#f g", "https://example.com/c/d?q=a%20b%27s#f%20g"},
        {"https://example.com\\x\\..\\y/..", "https://example.com/"},
        {"example.com/%2E%2e/caf\xC3\xA9", "https://example.com/caf%C3%A9"},
        {"mailto:me@example.com?subject=Hi there#top", "mailto:me@example.com?subject=Hi%20there#top"},
        // Written with an authority or a rooted path, a mail link keeps them, normalised.
        {"mailto://me@example.com", "mailto://me@example.com"},
        {"mailto://a b@h:25/x/../y?s=1", "mailto://a%20b@h:25/y?s=1"},
        {"mailto:/a/./b/../c d", "mailto:/a/c%20d"},
        {"mailto:/.//x", "mailto:/.//x"},
        {"mailto://h\xC3\xA9llo/x", "mailto://h%C3%A9llo/x"},
        {"http://", std::unexpected(bad_link)},
        {"https:", std::unexpected(bad_link)},
        {"javascript:alert(1)", std::unexpected(bad_scheme)},
        {"file:///etc/passwd", std::unexpected(bad_scheme)},
        {"data:text/html,<b>x</b>", std::unexpected(bad_scheme)},
        {"ftp://example.com", std::unexpected(bad_scheme)},
    };
    // Comparing whole std::expected values checks the normalised text of an accepted link and the
    // exact message of a refused one, so a refusal for the wrong reason fails too.
    for (const auto& c : cases) EXPECT_EQ(validate_external_url(c.text), c.expected) << c.text;
}

// Follows one command from validation to the opener: a refused link returns the validator's
// message, an opened one returns null, and an opener failure returns an error of its own.
TEST(ExternalLinks, TheCommandOpensOnlyWhatPassed) {
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    const app::CommandTable table = assembly::build_command_table();
    std::vector<std::string> opened;
    bool fail = false;
    platform::testing::set_opener_hook([&](std::string_view, const std::filesystem::path& p) -> Result<void> {
        // Recorded before the failure check, so the mailto attempt that fails still shows up in
        // the list compared below.
        opened.push_back(p.string());
        if (fail) return std::unexpected(AppError::message("no browser"));
        return {};
    });
    EXPECT_EQ(test::call_command(table, app, "open_external", Json{{"url", "javascript:alert(1)"}}),
              std::make_pair(false, Json("只能打开 http、https 或 mailto 链接")));
    EXPECT_EQ(test::call_command(table, app, "open_external", Json{{"url", "https:"}}),
              std::make_pair(false, Json("链接格式无效")));
    EXPECT_EQ(test::call_command(table, app, "open_external", Json{{"url", "example.com"}}),
              std::make_pair(true, Json(nullptr)));
    // A desktop without a browser is told as such, with the opener's own words after the prefix.
    fail = true;
    const auto refused = test::call_command(table, app, "open_external", Json{{"url", "mailto:me@example.com"}});
    platform::testing::set_opener_hook({});
    // Two entries from four calls: neither the javascript link nor "https:" reached the opener.
    // The first entry ends in a slash because the opener gets the normalised link, not the text
    // that was typed.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/", "mailto:me@example.com"}));
    EXPECT_FALSE(refused.first);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(refused.second.get<std::string>().rfind("打开链接失败: ", 0), 0u) << refused.second;
    EXPECT_NE(refused.second.get<std::string>().find("no browser"), std::string::npos) << refused.second;
}

TEST(ExternalLinks, ThePortablePackageOfAVersionOrTheLatestRelease) {
    const std::string repo = "https://github.com/o/r";
    struct Case {
        const char* version;
        // nullopt means the text names no usable version, so no package address can be built from
        // it.
        std::optional<std::string> url;
        bool arm64 = false;
    };
    // Surrounding blanks are trimmed and a missing "v" is added, so "  2.0.0-beta.1 " yields
    // v2.0.0-beta.1 in both the folder and the file name. Text that could alter the address, such
    // as "/../" or "?", is refused rather than escaped.
    const Case cases[] = {
        {"v1.4.0", repo + "/releases/download/v1.4.0/Tandro-v1.4.0-Windows-Portable.zip"},
        {" v1.4.0 ", repo + "/releases/download/v1.4.0/Tandro-v1.4.0-Windows-arm64-Portable.zip", true},
        {"  2.0.0-beta.1 ", repo + "/releases/download/v2.0.0-beta.1/Tandro-v2.0.0-beta.1-Windows-Portable.zip"},
        {"1.0+build.7", repo + "/releases/download/v1.0+build.7/Tandro-v1.0+build.7-Windows-Portable.zip"},
        {"", std::nullopt},
        {"vv1.0", std::nullopt},
        {"1.2.3 beta", std::nullopt},
        {"latest", std::nullopt},
        {"1.0/../../x", std::nullopt},
        {"1.0?x=y", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(portable_update_download_url(repo, c.version, c.arm64), c.url) << c.version << c.arm64;
}

TEST(ExternalLinks, TheUpdateCommandsOpenTheMakersPagesAndSayWhyTheyCouldNot) {
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    const app::CommandTable table = assembly::build_command_table();
    std::vector<std::string> opened;
    bool fail = false;
    // Here the failure check comes first, so only successful opens are recorded.
    platform::testing::set_opener_hook([&](std::string_view, const std::filesystem::path& p) -> Result<void> {
        if (fail) return std::unexpected(AppError::message("no browser"));
        opened.push_back(p.string());
        return {};
    });
    EXPECT_EQ(test::call_command(table, app, "check_for_updates", Json::object()), std::make_pair(true, Json(true)));
    // "latest" is not a version and falls back to the releases page, while "v1.4.0" leads straight
    // to its package.
    for (const char* version : {"latest", "v1.4.0"})
        EXPECT_EQ(test::call_command(table, app, "open_portable_update_download", Json{{"version", version}}),
                  std::make_pair(true, Json(true)));
    fail = true;
    auto refused = test::call_command(table, app, "check_for_updates", Json::object());
    // "1.0" is a valid version, so this refusal comes from the opener and not from the version
    // check.
    auto refused_download = test::call_command(table, app, "open_portable_update_download", Json{{"version", "1.0"}});
    // Cleared before the ASSERT below, which leaves the test at once when it fails and would
    // otherwise leave the hook pointing at dead locals.
    platform::testing::set_opener_hook({});
    const std::string repository = network::vendor_endpoints().quvix_release_repository;
    // The checks that follow index the list, so a wrong size has to stop the test here.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], network::vendor_endpoints().quvix_download_page);
    EXPECT_EQ(opened[1], repository + "/releases/latest");
    // The one package without an architecture suffix, on every processor.
    EXPECT_EQ(opened[2], repository + "/releases/download/v1.4.0/Tandro-v1.4.0-Windows-Portable.zip");
    EXPECT_FALSE(refused.first);
    EXPECT_TRUE(refused.second.get<std::string>().starts_with("打开 Quvix 下载页面失败: ")) << refused.second;
    EXPECT_FALSE(refused_download.first);
    EXPECT_TRUE(refused_download.second.get<std::string>().starts_with("打开更新页面失败: "))
        << refused_download.second;

    // Without a window or a clipboard of its own, each says so instead of claiming success.
    auto theme = test::call_command(table, app, "set_window_theme", Json{{"theme", "dark"}});
    EXPECT_FALSE(theme.first);
    auto copied = test::call_command(table, app, "copy_text_to_clipboard", Json{{"text", "x"}});
    EXPECT_FALSE(copied.first);
    EXPECT_TRUE(copied.second.get<std::string>().starts_with("写入系统剪贴板失败: ")) << copied.second;
}

TEST(ExternalLinks, TheCallingWindowTakesDarkOrLightExactlyAndOtherwiseFollowsTheSystem) {
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    // The test keeps its own pointer to read the recorded calls after the application has been
    // given the same object.
    auto windows = std::make_shared<tray::test_support::RecordingWindows>();
    app.manage<tray::TrayWindows>(windows);
    const app::CommandTable table = assembly::build_command_table();
    for (const char* theme : {"dark", "light", "Dark", ""})
        EXPECT_EQ(test::call_command(table, app, "set_window_theme", Json{{"theme", theme}}),
                  std::make_pair(true, Json(nullptr)))
            << theme;
    using Set = std::pair<std::string, std::optional<bool>>;
    // One entry for each call, in order: true is dark, false is light, and nullopt follows the
    // system. "Dark" and the empty text both give nullopt, since the match is case-sensitive and
    // an unknown theme is not an error.
    EXPECT_EQ(windows->window_themes,
              (std::vector<Set>{{"main", true}, {"main", false}, {"main", std::nullopt}, {"main", std::nullopt}}));
}

} // namespace
} // namespace quvix::services::tools
