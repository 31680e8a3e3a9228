// The OMO and OMO Slim configuration files: where each flavour's content is found, how it is
// read for the page, and how a provider's configuration is written into it.

#include "clients/opencode/omo_config.h"

#include <gtest/gtest.h>

#include "clients/opencode/omo_service.h"
#include "format/jsonc_document.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::opencode {
namespace {

namespace fs = std::filesystem;

class OmoConfigWrite : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }

    fs::path opencode_dir() const { return home.path() / ".config" / "opencode"; }
    fs::path home_file() const { return home.path() / ".omo" / "omo.jsonc"; }
    std::vector<fs::path> homes() const { return {home.path()}; }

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
    auto located = locate_omo_config_file(kOmoVariant, homes(), opencode_dir());
    ASSERT_TRUE(located.has_value() && located->has_value());
    EXPECT_EQ((*located)->path, opencode_dir() / "oh-my-opencode.json");
    test::write_text(opencode_dir() / "oh-my-openagent.json", "{}");
    EXPECT_EQ((*locate_omo_config_file(kOmoVariant, homes(), opencode_dir()))->path,
              opencode_dir() / "oh-my-openagent.json");
    EXPECT_FALSE(locate_omo_config_file(kOmoSlimVariant, homes(), opencode_dir())->has_value());
    // OMO Slim never looks at the shared home file.
    test::write_text(home_file(), R"({"[opencode]": {}})");
    EXPECT_EQ((*locate_omo_config_file(kOmoVariant, homes(), opencode_dir()))->kind,
              OmoConfigLocation::Kind::HomeSection);
    EXPECT_FALSE(locate_omo_config_file(kOmoSlimVariant, homes(), opencode_dir())->has_value());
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
    auto reread = format::jsonc::read_json5_value(after);
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ((*reread)["[opencode]"], Json::parse(R"({"agents": {"y": 2}})"));
    // The flavour file in OpenCode's directory is not the target while the home file exists.
    EXPECT_EQ(test::read_text(opencode_dir() / "oh-my-openagent.jsonc"), "{}");
    // OMO Slim never uses the home file.
    ASSERT_TRUE(write_omo_config(kOmoSlimVariant, std::nullopt).has_value());
    EXPECT_EQ(test::read_text(home_file()), after);

    // A home file without the section gets it after its other sections, comments kept.
    fs::remove(home_file());
    test::write_text(home.path() / ".omo" / "omo.json", "{\n  // codex\n  \"[codex]\": {}\n}\n");
    EXPECT_EQ(read_omo_local_file_data(kOmoVariant).error().display(), "OMO 配置文件不存在");
    ASSERT_TRUE(write_omo_config(kOmoVariant, std::nullopt).has_value());
    after = test::read_text(home.path() / ".omo" / "omo.json");
    EXPECT_NE(after.find("// codex"), std::string::npos) << after;
    EXPECT_LT(after.find("[codex]"), after.find("[opencode]")) << after;
    EXPECT_EQ(format::jsonc::read_json5_value(after)->at("[opencode]"), Json::object());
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
    // Even a flavour file in OpenCode's directory does not stand in for a broken home file.
    test::write_text(opencode_dir() / "oh-my-openagent.json", R"({"agents": {}})");
    for (const auto& c : cases) {
        test::write_text(home_file(), c.text);
        auto r = write_omo_config(kOmoVariant, std::nullopt);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
        auto read = read_omo_local_file_data(kOmoVariant);
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().display().starts_with(c.error)) << read.error().display();
        EXPECT_EQ(test::read_text(home_file()), c.text);
        EXPECT_EQ(test::read_text(opencode_dir() / "oh-my-openagent.json"), R"({"agents": {}})");
        EXPECT_FALSE(fs::exists(opencode_dir() / "opencode.json"));
    }
}

TEST_F(OmoConfigWrite, SharedHomeFileEditedSinceItWasReadIsNotOverwritten) {
    test::write_text(home_file(), "{\"[opencode]\": {}}");
    auto section = open_omo_section_document(home_file());
    ASSERT_TRUE(section) << section.error().display();
    ASSERT_TRUE(*set_omo_section(*section, Json::parse(R"({"agents": {"a": 1}})")));
    const std::string outside = "{\"[opencode]\": {}, \"[codex]\": {}}";
    test::write_text(home_file(), outside);
    auto saved = save_omo_section_document(*section);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "配置错误: OMO config changed on disk. Please reload and try again.");
    EXPECT_EQ(test::read_text(home_file()), outside);
}

TEST(OmoHomeDirs, AWslOpenCodeDirectoryAddsItsOwnHomeFirst) {
    const fs::path home("/home/me");
    EXPECT_EQ(omo_home_dirs(home, "/home/me/.config/opencode"), std::vector<fs::path>{home});
    EXPECT_EQ(omo_home_dirs(home, "\\\\wsl$\\Ubuntu\\home\\ann\\.config\\opencode"),
              (std::vector<fs::path>{"\\\\wsl$\\Ubuntu\\home\\ann", home}));
    // The WSL home that is the user's home already is not searched twice.
    const fs::path wsl_home("\\\\wsl.localhost\\Debian\\root");
    EXPECT_EQ(omo_home_dirs(wsl_home, "\\\\wsl.localhost\\Debian\\root\\.config\\opencode"),
              std::vector<fs::path>{wsl_home});
    // Compared component by component: a WSL home is a case-sensitive Linux folder, so one
    // that differs from the user's home only by case is another folder.
    const fs::path other_case("\\\\wsl.localhost\\Debian\\Root");
    EXPECT_EQ(omo_home_dirs(other_case, "\\\\wsl.localhost\\Debian\\root\\.config\\opencode"),
              (std::vector<fs::path>{wsl_home, other_case}));
}

TEST_F(OmoConfigWrite, LocalFileIsReadAsThePageShowsIt) {
    EXPECT_EQ(read_omo_local_file_data(kOmoVariant).error().kind(), AppError::Kind::OmoConfigNotFound);

    // JSON5 in a .jsonc file: comments, trailing commas, bare keys.
    const fs::path file = opencode_dir() / "oh-my-openagent.jsonc";
    test::write_text(file, "// mine\n{\n  agents: {\"oracle\": {\"model\": \"x\"}},\n  \"categories\": [1],\n"
                           "  \"$schema\": \"s\", \"theme\": 2,\n}\n");
    auto data = read_omo_local_file_data(kOmoVariant);
    ASSERT_TRUE(data) << data.error().display();
    Json shown = core::codec::Codec<OmoLocalFileData>::write(*data);
    std::vector<std::string> keys;
    for (const auto& [key, value] : shown.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"agents", "categories", "otherFields", "filePath", "lastModified"}));
    EXPECT_EQ(shown["agents"], Json::parse(R"({"oracle": {"model": "x"}})"));
    EXPECT_EQ(shown["categories"], Json::parse("[1]"));
    EXPECT_EQ(shown["otherFields"].dump(), R"({"$schema":"s","theme":2})");
    EXPECT_EQ(shown["filePath"], file.string());
    const std::string modified = shown["lastModified"];
    EXPECT_TRUE(modified.ends_with("+00:00")) << modified;
    EXPECT_EQ(modified[10], 'T') << modified;

    // OMO Slim: a `categories` member is neither categories nor another field; a file with
    // only agents has no other fields at all (null, not an empty object).
    test::write_text(opencode_dir() / "oh-my-opencode-slim.json", R"({"agents": {}, "categories": {"c": 1}})");
    Json slim = core::codec::Codec<OmoLocalFileData>::write(*read_omo_local_file_data(kOmoSlimVariant));
    EXPECT_EQ(slim["agents"], Json::object());
    EXPECT_TRUE(slim["categories"].is_null());
    EXPECT_TRUE(slim["otherFields"].is_null());

    // Broken files are configuration errors naming what is wrong.
    test::write_text(file, "{ agents: ");
    EXPECT_TRUE(
        read_omo_local_file_data(kOmoVariant).error().display().starts_with("配置错误: Failed to parse OMO config: "));
    test::write_text(file, "[1]");
    EXPECT_EQ(read_omo_local_file_data(kOmoVariant).error().display(), "配置错误: Expected JSON object");
}

} // namespace
} // namespace quvix::clients::opencode
