#include "clients/grokbuild/sessions.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "clients/grokbuild/paths.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::grokbuild_config {
namespace {

namespace fs = std::filesystem;

class GrokBuildSessions : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path put(const fs::path& relative, const std::string& text) {
        fs::path path = get_grok_build_config_dir() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::vector<Json> scan(bool& incomplete) {
        std::vector<Json> out;
        for (const auto& entry : scan_grok_build_sessions(incomplete)) out.push_back(session_list_entry_to_json(entry));
        return out;
    }

    test::TempHome m_home;
};

TEST_F(GrokBuildSessions, NoRootsIsAnEmptyCompleteScan) {
    bool incomplete = false;
    EXPECT_TRUE(scan(incomplete).empty());
    EXPECT_FALSE(incomplete);
}

TEST_F(GrokBuildSessions, FindsEverySummaryAtAnyDepthAndSkipsWhatIsNoSession) {
    const auto top = put("sessions/summary.json", R"({"info":{"id":"top"}})");
    const auto deep = put("archived_sessions/a/b/c/summary.json", R"({"info":{"id":"deep","cwd":null}})");
    put("sessions/x/Summary.json", R"({"info":{"id":"case"}})");
    put("sessions/x/summary.json.bak", R"({"info":{"id":"prefix"}})");
    put("sessions/n1/summary.json", R"({"generated_title":"t"})");
    put("sessions/n2/summary.json", R"({"info":{"cwd":"/p"}})");
    put("sessions/n3/summary.json", R"({"info":{"id":"n3"},"generated_title":7})");
    put("sessions/n4/summary.json", R"({"info":{"id":"n4"},"info":{"id":"again"}})");
    put("sessions/n5/summary.json", R"({"info":{"id":"half)");
    bool incomplete = false;
    auto entries = scan(incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (Json{{"providerId", "grokbuild"},
                                {"sessionId", "top"},
                                {"sourcePath", top.string()},
                                {"resumeCommand", "grok --resume top"}}));
    EXPECT_EQ(entries[1]["sessionId"], "deep");
    EXPECT_EQ(entries[1]["sourcePath"], deep.string());
    EXPECT_FALSE(entries[1].contains("projectDir"));
}

TEST_F(GrokBuildSessions, AnUnreadableSummaryMarksTheScanIncomplete) {
    put("sessions/bad/summary.json", std::string("{\"info\":{\"id\":\"\xff\"}}"));
    put("sessions/good/summary.json", R"({"info":{"id":"good"}})");
    bool incomplete = false;
    auto entries = scan(incomplete);
    EXPECT_TRUE(incomplete);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["sessionId"], "good");
}

TEST_F(GrokBuildSessions, ACycleOfLinksEnds) {
    put("sessions/a/summary.json", R"({"info":{"id":"a"}})");
    std::error_code ec;
    fs::create_directory_symlink(get_grok_build_config_dir() / "sessions",
                                 get_grok_build_config_dir() / "sessions/a/loop", ec);
    if (ec) GTEST_SKIP() << "links are not available here: " << ec.message();
    bool incomplete = false;
    EXPECT_EQ(scan(incomplete).size(), 1u);
}

TEST_F(GrokBuildSessions, EntryFields) {
    const std::string hundred(100, 'x');
    const std::string eighty(80, 'y');
    struct Case {
        const char* what;
        Json summary;  // `info` is added
        Json expected; // the keys checked; null means the key must be absent
    };
    const Case cases[] = {
        {"blank title falls back to the trimmed summary",
         {{"generated_title", "   "}, {"session_summary", "  hello  "}},
         {{"title", "hello"}, {"summary", "hello"}}},
        {"title cut after 80 characters",
         {{"generated_title", hundred}},
         {{"title", std::string(80, 'x') + "..."}, {"summary", nullptr}}},
        {"80 characters stay whole", {{"generated_title", eighty}}, {{"title", eighty}}},
        {"characters, not bytes",
         {{"generated_title", std::string(79, 'a') + "日本"}},
         {{"title", std::string(79, 'a') + "日..."}}},
        {"summary limit 160",
         {{"session_summary", std::string(161, 's')}},
         {{"summary", std::string(160, 's') + "..."}, {"title", std::string(80, 's') + "..."}}},
        {"seconds and milliseconds",
         {{"last_active_at", nullptr}, {"updated_at", 1700000000}, {"created_at", 1700000000000}},
         {{"lastActiveAt", 1700000000000}, {"createdAt", 1700000000000}}},
        {"RFC 3339 with an offset", {{"created_at", "2023-11-15T06:13:20+08:00"}}, {{"createdAt", 1700000000000}}},
        {"unusable last_active_at does not fall back",
         {{"last_active_at", true}, {"updated_at", 1700000000}},
         {{"lastActiveAt", nullptr}}},
        {"unparsable text", {{"created_at", "yesterday"}}, {{"createdAt", nullptr}}},
        {"fractional seconds truncated", {{"created_at", 1700000000.9}}, {{"createdAt", 1700000000000}}},
    };
    for (const auto& c : cases) {
        Json summary = c.summary;
        summary["info"] = Json{{"id", " id 1 "}, {"cwd", "/work/p"}};
        auto path = put("sessions/s/summary.json", summary.dump());
        bool incomplete = false;
        auto entry = read_grok_session_summary(path, incomplete);
        ASSERT_TRUE(entry) << c.what;
        Json json = session_list_entry_to_json(*entry);
        EXPECT_EQ(json["resumeCommand"], "grok --resume  id 1 ") << c.what;
        EXPECT_EQ(json["projectDir"], "/work/p") << c.what;
        for (const auto& [key, value] : c.expected.items()) {
            if (value.is_null()) {
                EXPECT_FALSE(json.contains(key)) << c.what << ": " << key;
            } else {
                EXPECT_EQ(json[key], value) << c.what << ": " << key;
            }
        }
    }
}

} // namespace
} // namespace quvix::grokbuild_config
