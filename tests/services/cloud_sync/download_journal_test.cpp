// What a start finds of a sync download an earlier run was ended in, when it is not a journal
// it can finish: nothing at all, the snapshot's files without their journal (the run ended
// before it changed anything), or a journal that cannot be read. None of them is acted on,
// and none is left to block the next start. (A journal that can be finished is the business of
// the commands' test, which kills a real program between the download's steps.)

#include "services/cloud_sync/download_journal.h"

#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::cloud_sync {
namespace {

namespace fs = std::filesystem;

TEST(DownloadJournalAtStart, WhatCannotBeFinishedIsNeitherActedOnNorKept) {
    test::TempHome home;
    ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    auto opened = database::open_main_database(home.data_dir());
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    const fs::path dir = download_journal_dir();
    int reapplied = 0;
    const Reapply count = [&](const Json&) { ++reapplied; };

    EXPECT_EQ(finish_interrupted_download(**opened, count), false);

    struct Case {
        const char* name;
        const char* journal; // none: no journal.json
        bool error;
    };
    const Case cases[] = {
        {"artifacts without their journal", nullptr, false},
        {"a journal cut short", "{\"backend\": \"webdav\", \"imp", true},
        {"a journal of an unknown backend",
         R"({"backend": "ftp", "imported": true, "manifestHash": "h", "before": {}})", true},
        {"a journal whose snapshot is gone", R"({"backend": "s3", "imported": false, "manifestHash": "h"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.journal) test::write_text(dir / "journal.json", c.journal);
        if (!c.journal || std::string(c.journal).find("\"ftp\"") != std::string::npos)
            test::write_text(dir / "db.sql", "-- not applied");
        auto finished = finish_interrupted_download(**opened, count);
        EXPECT_EQ(finished.has_value(), !c.error);
        if (finished) {
            EXPECT_FALSE(*finished);
        }
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_EQ(finish_interrupted_download(**opened, count), false);
    }
    EXPECT_EQ(reapplied, 0);
}

} // namespace
} // namespace quvix::services::cloud_sync
