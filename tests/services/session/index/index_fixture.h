#pragma once
// A temporary home with content search switched on, and an index connection slot that is
// empty before and after each test (the slot is process-wide).

#include <gtest/gtest.h>

#include "services/session/index/index_status.h"
#include "services/session/index/index_store.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::session::index::test {

inline void set_content_search(bool on) {
    auto changed = settings::modify_settings([on](settings::AppSettings& s) -> Result<void> {
        s.session_content_search_enabled = on;
        return {};
    });
    ASSERT_TRUE(changed) << changed.error().display();
}

class SessionIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        (void)close_and_delete_session_index();
        reset_index_status();
        set_content_search(true);
    }
    void TearDown() override {
        (void)close_and_delete_session_index();
        reset_index_status();
        std::filesystem::remove(m_home.data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }

    // Writes one source with the given texts at message indexes 0, 1, 2 ...
    void write_source(const std::string& provider, const std::string& path, const std::vector<std::string>& texts,
                      IndexFingerprint fp = {1, 10}) {
        std::vector<IndexedMessageText> messages;
        for (std::size_t i = 0; i < texts.size(); ++i) messages.push_back({i, texts[i]});
        auto r = with_session_index_raw(
            [&](database::Connection& db) { return upsert_indexed_source(db, provider, path, fp, messages); });
        ASSERT_TRUE(r) << r.error();
    }

    quvix::test::TempHome m_home;
};

} // namespace quvix::services::session::index::test
