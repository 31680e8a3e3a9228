// Reading the newest version out of dist-tags and release documents, and npm's platform rule.

#include "services/tools/latest_versions.h"

#include <gtest/gtest.h>

namespace quvix::services::tools {
namespace {

// Pure checks on literal JSON and hand-built releases: the version pickers yield nothing when a
// document has no usable version, and the install rule weighs platform fit before version order.
TEST(LatestVersions, DistTagsOfferNextOnlyToSomeoneAheadOfLatest) {
    const Json tags = Json::parse(R"({"latest":"1.0.0","next":"1.1.0-beta.1"})");
    const std::string_view next[] = {"next"};
    EXPECT_EQ(latest_from_dist_tags(tags, next, "1.0.0"), "1.0.0");
    EXPECT_EQ(latest_from_dist_tags(tags, next, "1.1.0-beta.0"), "1.1.0-beta.1");
    // The installed version only decides which tag is read. 1.2.0 is ahead of latest 1.0.0, so
    // next is returned even though 1.1.0-beta.1 is lower than what is installed.
    EXPECT_EQ(latest_from_dist_tags(tags, next, "1.2.0"), "1.1.0-beta.1");
    EXPECT_EQ(latest_from_dist_tags(tags, {}, "1.2.0"), "1.0.0");
    EXPECT_EQ(latest_from_dist_tags(tags, next, std::nullopt), "1.0.0");
    // A non-string latest, a document that is not an object and a missing tag all give no version
    // instead of throwing.
    for (const char* doc : {R"({"latest":1})", R"(["1.0.0"])", R"("1.0.0")", "{}"})
        EXPECT_EQ(latest_from_dist_tags(Json::parse(doc), next, std::nullopt), std::nullopt) << doc;
    // A scoped name has to stay one path segment, so its slash is escaped while the @ is kept.
    EXPECT_EQ(npm_dist_tags_url("https://r.test", "@openai/codex"),
              "https://r.test/-/package/@openai%2fcodex/dist-tags");
    EXPECT_EQ(npm_release_url("https://r.test", "@openai/codex", "1.2.3-beta.1"),
              "https://r.test/@openai%2fcodex/1.2.3-beta.1");
    // The registry's answer names a version, never another path or query.
    EXPECT_EQ(npm_release_url("https://r.test", "x", "../../-/user?q"), "https://r.test/x/..%2F..%2F-%2Fuser%3Fq");
}

TEST(LatestVersions, ReleaseNameThenTag) {
    EXPECT_EQ(latest_from_github_release(Json::parse(R"j({"name":"Release v0.9.3 (stable)","tag_name":"x"})j")),
              "0.9.3");
    EXPECT_EQ(latest_from_github_release(Json::parse(R"({"name":"Nightly","tag_name":"v0.9.4"})")), "0.9.4");
    // A bare run of digits does not count as a version, so neither field yields one.
    EXPECT_EQ(latest_from_github_release(Json::parse(R"({"name":"Build","tag_name":"20240101"})")), std::nullopt);
    EXPECT_EQ(latest_from_github_release(Json::parse(R"([1])")), std::nullopt);
}

TEST(LatestVersions, PlatformListsAndPreferredRelease) {
    using L = std::vector<std::string>;
    EXPECT_FALSE(npm_platform_list_allows(L{"!win32"}, "win32"));
    EXPECT_FALSE(npm_platform_list_allows(L{"darwin", "linux"}, "win32"));
    EXPECT_TRUE(npm_platform_list_allows(L{"win32"}, "win32"));
    EXPECT_TRUE(npm_platform_list_allows(L{}, "win32"));
    // A list holding only exclusions allows every system it does not name.
    EXPECT_TRUE(npm_platform_list_allows(L{"!darwin"}, "win32"));
    // Fitness is the machine's own system and processor (the x64 build on Windows).
    const bool windows = npm_host_os() == "win32";
    const std::string own_cpu(windows ? "x64" : npm_host_cpu());
    // The processor is picked to differ from the host's, so this release never fits despite having
    // the highest version.
    const NpmRelease other_cpu{"3.0.0", {}, {own_cpu == "arm64" ? "x64" : "arm64"}};
    const NpmRelease fit2{"2.0.0", {std::string(npm_host_os())}, {own_cpu}};
    EXPECT_FALSE(fits_install_host(NpmRelease{"1.0.0", {windows ? "linux" : "win32"}, {}}));
    EXPECT_TRUE(fits_install_host(NpmRelease{"1.0.0", {std::string(npm_host_os())}, {}}));
    EXPECT_FALSE(is_newer_installable_release(other_cpu, std::nullopt));
    EXPECT_TRUE(is_newer_installable_release(fit2, NpmRelease{"1.9.0", {}, {}}));
    EXPECT_FALSE(is_newer_installable_release(fit2, NpmRelease{"2.0.0", {}, {}}));
    // 2.0.0 replaces 3.0.0 because the current candidate does not fit this host.
    EXPECT_TRUE(is_newer_installable_release(fit2, other_cpu));
    // The non-string entry 3 is dropped and the rest of the list is kept.
    EXPECT_EQ(npm_release_of(Json::parse(R"({"version":"1.0.0","os":["linux",3],"cpu":"x64"})")).os, L{"linux"});
}

} // namespace
} // namespace quvix::services::tools
