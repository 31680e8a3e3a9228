// The links open_external lets through, and the opener that never sees the others.

#include "services/tools/external_links.h"

#include <gtest/gtest.h>

#include "app/events.h"
#include "assembly/command_registry.h"
#include "platform/opener.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

TEST(ExternalLinks, AcceptsWebAndMailLinksOnly) {
    const std::string bad_scheme = "只能打开 http、https 或 mailto 链接";
    const std::string bad_link = "链接格式无效";
    struct Case {
        const char* text;
        std::expected<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"example.com/docs", "https://example.com/docs"},
        {"  https://Example.COM  ", "https://example.com/"},
        {"http://h:8080/a?b=1#c", "http://h:8080/a?b=1#c"},
        {"mailto:me@example.com", "mailto:me@example.com"},
        {"http://", std::unexpected(bad_link)},
        {"javascript:alert(1)", std::unexpected(bad_scheme)},
        {"file:///etc/passwd", std::unexpected(bad_scheme)},
        {"data:text/html,<b>x</b>", std::unexpected(bad_scheme)},
        {"ftp://example.com", std::unexpected(bad_scheme)},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_external_url(c.text), c.expected) << c.text;
}

TEST(ExternalLinks, TheCommandOpensOnlyWhatPassed) {
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    const app::CommandTable table = assembly::build_command_table();
    std::vector<std::string> opened;
    platform::testing::set_opener_hook([&](std::string_view, const std::filesystem::path& p) -> Result<void> {
        opened.push_back(p.string());
        return {};
    });
    EXPECT_EQ(test::call_command(table, app, "open_external", Json{{"url", "javascript:alert(1)"}}),
              std::make_pair(false, Json("只能打开 http、https 或 mailto 链接")));
    EXPECT_EQ(test::call_command(table, app, "open_external", Json{{"url", "example.com"}}),
              std::make_pair(true, Json(nullptr)));
    platform::testing::set_opener_hook({});
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/"});
}

} // namespace
} // namespace quvix::services::tools
