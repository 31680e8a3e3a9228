/*
 * Checks the values that generate_app_context builds from a set of embedded assets, and the
 * version parser on its own. The first test makes a tiny asset set with a single inline script,
 * generates the context from it, and compares the window, policy, plugin and package fields with
 * literals. The second runs a table of texts through parse_semantic_version, where nullopt marks a
 * text that must be rejected.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>

namespace quvix::shell {
namespace {

// The configuration the shell starts with: identity, the one window (looked up by its label
// again when lightweight mode rebuilds it), the policy naming the tray panel's inline script,
// the two link schemes and the package information.
TEST(AppContext, GathersTheConfiguration) {
    const std::string tray_script = "document.documentElement.classList.add('light')";
    // The hash is listed under the page that holds the script, and the policy check below expects
    // that same source_hash value in script-src.
    const auto assets =
        EmbeddedAssetSet::from_plain({{"/index.html", "<html>main</html>"},
                                      {"/tray-panel.html", "<html><script>" + tray_script + "</script></html>"}},
                                     {{"/tray-panel.html", {source_hash(tray_script)}}});
    const auto context = generate_app_context(assets);
    const auto& config = context.config;
    EXPECT_EQ(config.product_name, "QuvixHub");
    EXPECT_EQ(config.version, "1.0.55");
    EXPECT_EQ(config.identifier, "com.quvix.app");

    ASSERT_EQ(config.windows.size(), 1u);
    const auto* main = config.window("main");
    // Fatal on purpose: the lines below dereference main.
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->title, "Quvix");
    EXPECT_EQ(std::tuple(main->width, main->height, main->min_width, main->min_height),
              std::tuple(1100, 650, 1000, 640));
    EXPECT_TRUE(main->center && main->resizable);
    // The OR is false only when both flags are, so the window must start hidden and undecorated.
    EXPECT_FALSE(main->visible || main->decorations);
    EXPECT_EQ(config.window("tray-panel"), nullptr);

    EXPECT_EQ(config.csp,
              "default-src 'self'; img-src 'self' data: https: http:; frame-src 'none'; script-src 'self' " +
                  source_hash(tray_script) +
                  "; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost");
    EXPECT_EQ(config.plugins["deep-link"].dump(), R"({"desktop":{"schemes":["quvix","tandro"]}})");
    EXPECT_EQ(config.deep_link_schemes(), (std::vector<std::string>{"quvix", "tandro"}));
    ASSERT_TRUE(config.plugins["updater"].contains("endpoints") && config.plugins["updater"].contains("pubkey"));
    EXPECT_EQ(config.plugins.size(), 2u);

    // Compares addresses: the context refers to the caller's set, which therefore has to outlive
    // it.
    EXPECT_EQ(context.assets, &assets);
    EXPECT_EQ(std::pair(context.default_window_icon.width, context.default_window_icon.height), std::pair(32, 32));
    EXPECT_EQ(context.package_info.name, "QuvixHub");
    EXPECT_EQ(context.package_info.short_name, "quvix");
    // The outer parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(context.package_info.version, (SemanticVersion{1, 0, 55, "", ""}));
}

TEST(AppContext, ReadsSemanticVersions) {
    struct Case {
        const char* text;
        std::optional<SemanticVersion> want;
    };
    // Exactly three numbers are required, without leading zeros; "2.10.0-beta.1+7" yields
    // pre-release "beta.1" and build "7", while a bare trailing hyphen fails.
    const Case cases[] = {
        {"1.0.55", SemanticVersion{1, 0, 55, "", ""}},
        {"2.10.0-beta.1+7", SemanticVersion{2, 10, 0, "beta.1", "7"}},
        {"1.0", std::nullopt},
        {"1.0.55.1", std::nullopt},
        {"01.0.0", std::nullopt},
        {"1.0.x", std::nullopt},
        {"1.0.0-", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text), c.want) << c.text;
}

} // namespace
} // namespace quvix::shell
