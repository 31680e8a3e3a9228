#include "clients/opencode/omo_config.h"

#include <gtest/gtest.h>

#include "format/jsonc_document.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::common_config {
namespace {

namespace fs = std::filesystem;

class OmoConfigWrite : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }

    fs::path opencode_dir() const { return home.path() / ".config" / "opencode"; }
    fs::path home_file() const { return home.path() / ".omo" / "omo.jsonc"; }

    static Provider provider(const char* settings) {
        Provider p;
        p.id = "omo-1";
        p.settingsConfig = *parse_json(settings);
        p.category = "omo";
        return p;
    }

    test::TempHome home;
};

TEST_F(OmoConfigWrite, FlavourFileIsReplacedBySortedContentFromTheProvider) {
    // Other fields keep their values; agents replaces an other field of the same name.
    auto p = provider(R"({"agents": {"b": 1, "a": 2}, "categories": ["c"],
                          "otherFields": {"z": 1, "agents": "old", "$schema": "s"}})");
    ASSERT_TRUE(write_omo_config_from_provider(p, kOmoVariant).has_value());
    EXPECT_EQ(test::read_text(opencode_dir() / "oh-my-openagent.jsonc"),
              "{\n  \"$schema\": \"s\",\n  \"agents\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n"
              "  \"categories\": [\n    \"c\"\n  ],\n  \"z\": 1\n}");

    // OMO Slim has no categories; an existing candidate file is the target, comments and
    // all replaced.
    test::write_text(opencode_dir() / "oh-my-opencode-slim.json", "// mine\n{\"old\": true}\n");
    ASSERT_TRUE(write_omo_config_from_provider(p, kOmoSlimVariant).has_value());
    EXPECT_EQ(test::read_text(opencode_dir() / "oh-my-opencode-slim.json"),
              "{\n  \"$schema\": \"s\",\n  \"agents\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"z\": 1\n}");
    EXPECT_FALSE(fs::exists(opencode_dir() / "oh-my-opencode-slim.jsonc"));

    // No provider: the empty object.
    ASSERT_TRUE(write_omo_config(kOmoVariant, std::nullopt).has_value());
    EXPECT_EQ(test::read_text(opencode_dir() / "oh-my-openagent.jsonc"), "{}");
}

TEST_F(OmoConfigWrite, CandidatesAreTriedInOrder) {
    test::write_text(opencode_dir() / "oh-my-opencode.json", "{}");
    auto located = locate_omo_config_file(kOmoVariant, opencode_dir());
    ASSERT_TRUE(located.has_value() && located->has_value());
    EXPECT_EQ((*located)->path, opencode_dir() / "oh-my-opencode.json");
    test::write_text(opencode_dir() / "oh-my-openagent.json", "{}");
    EXPECT_EQ((*locate_omo_config_file(kOmoVariant, opencode_dir()))->path, opencode_dir() / "oh-my-openagent.json");
    EXPECT_FALSE(locate_omo_config_file(kOmoSlimVariant, opencode_dir())->has_value());
}

TEST_F(OmoConfigWrite, SharedHomeFileHasOnlyItsOpencodeSectionReplaced) {
    const std::string before = "{\n  // other tools\n  \"[claude]\": {\"keep\": 1},\n"
                               "  \"[opencode]\": {\"agents\": {\"x\": 1}, \"stale\": true}\n}\n";
    test::write_text(home_file(), before);
    test::write_text(opencode_dir() / "oh-my-openagent.jsonc", "{}");
    ASSERT_TRUE(write_omo_config_from_provider(provider(R"({"agents": {"y": 2}})"), kOmoVariant).has_value());
    std::string after = test::read_text(home_file());
    EXPECT_NE(after.find("// other tools"), std::string::npos) << after;
    EXPECT_NE(after.find("\"[claude]\": {\"keep\": 1}"), std::string::npos) << after;
    EXPECT_EQ(after.find("stale"), std::string::npos) << after;
    auto reread = live::jsonc::read_json5_value(after);
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ((*reread)["[opencode]"], Json::parse(R"({"agents": {"y": 2}})"));
    // The flavour file in OpenCode's directory is not the target while the home file exists.
    EXPECT_EQ(test::read_text(opencode_dir() / "oh-my-openagent.jsonc"), "{}");
    // OMO Slim never uses the home file.
    ASSERT_TRUE(write_omo_config(kOmoSlimVariant, std::nullopt).has_value());
    EXPECT_EQ(test::read_text(home_file()), after);
}

TEST_F(OmoConfigWrite, BadSharedHomeFileIsRefusedUntouched) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"[opencode]": {}, "[opencode]": {}})", "配置错误: OMO config contains duplicate [opencode] sections"},
        {R"({"[opencode]": [1]})", "配置错误: OMO [opencode] section must be an object: "},
        {R"([1])", "配置错误: JSONC config root must be a JSON object"},
    };
    for (const auto& c : cases) {
        test::write_text(home_file(), c.text);
        auto r = write_omo_config(kOmoVariant, std::nullopt);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
        EXPECT_EQ(test::read_text(home_file()), c.text);
        EXPECT_FALSE(fs::exists(opencode_dir() / "oh-my-openagent.jsonc"));
    }
}

} // namespace
} // namespace quvix::common_config
