// An OpenCode session kept as storage files, loaded through the content cache: its messages
// sit in one folder and their parts in folders beside it, so a part that changes or appears
// must make the cached session stale although the message folder itself is untouched.

#include <gtest/gtest.h>

#include "services/session/session_content.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

namespace fs = std::filesystem;

class OpencodeSessionContent : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home.env().set("XDG_DATA_HOME", (m_home.path() / "xdg").string());
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        set_content_cache_enabled(false);
        set_content_cache_enabled(true);
        m_storage = m_home.path() / "xdg" / "opencode" / "storage";
        test::write_text(m_storage / "session" / "prj" / "ses_a.json", R"({"id":"ses_a","title":"A"})");
        test::write_text(m_storage / "message" / "ses_a" / "msg_1.json",
                         R"({"id":"msg_1","role":"user","time":{"created":1767000000000}})");
        test::write_text(m_storage / "message" / "ses_a" / "msg_2.json",
                         R"({"id":"msg_2","role":"assistant","time":{"created":1767000001000}})");
        test::write_text(m_part1, R"({"type":"text","text":"first"})");
        test::write_text(m_storage / "part" / "msg_2" / "a.json", R"({"type":"text","text":"reply"})");
    }
    void TearDown() override { set_content_cache_enabled(true); }

    LoadedSessionContent load() {
        auto loaded = load_session_content("opencode", (m_storage / "message" / "ses_a").string());
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
        return loaded ? *loaded : LoadedSessionContent{};
    }
    static std::string texts(const LoadedSessionContent& loaded) {
        std::string out;
        if (!loaded.content) return out;
        for (const auto& m : loaded.content->messages) out += m.content + "|";
        return out;
    }

    test::TempHome m_home;
    fs::path m_storage;
    fs::path m_part1 = m_home.path() / "xdg" / "opencode" / "storage" / "part" / "msg_1" / "a.json";
};

TEST_F(OpencodeSessionContent, APartThatChangesOrAppearsReloadsTheSession) {
    EXPECT_EQ(texts(load()), "first|reply|");
    ASSERT_TRUE(load().cached);

    // Same size, only a later time: the edit alone has to tell.
    const auto before = fs::last_write_time(m_part1);
    test::write_text(m_part1, R"({"type":"text","text":"again"})");
    fs::last_write_time(m_part1, before + std::chrono::seconds(10));
    auto edited = load();
    EXPECT_FALSE(edited.cached);
    EXPECT_EQ(texts(edited), "again|reply|");
    ASSERT_TRUE(load().cached);

    // A new part of the second message.
    test::write_text(m_storage / "part" / "msg_2" / "b.json", R"({"type":"text","text":"more"})");
    auto grown = load();
    EXPECT_FALSE(grown.cached);
    ASSERT_EQ(grown.content->messages.size(), 2U);
    EXPECT_EQ(grown.content->messages[1].blocks.size(), 2U);
    EXPECT_TRUE(load().cached);
}

} // namespace
} // namespace quvix::services::session
