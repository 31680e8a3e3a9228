#include "clients/omp/session_files.h"

#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::omp {
namespace {

namespace fs = std::filesystem;

// In a folder shared with Pi, a file is Oh My Pi's only when its first line is a title record.
TEST(OmpTitledFiles, OnlyAFirstLineTitleRecordKeepsAFile) {
    test::TempHome home;
    const fs::path dir = home.path() / "sessions";
    const std::string long_title(10000, 't');
    const struct {
        const char* name;
        std::string content;
        bool kept;
    } cases[] = {
        {"short.jsonl", "{\"type\":\"title\",\"title\":\"T\"}\n{\"type\":\"session\"}\n", true},
        {"padded.jsonl", "  {\"type\":\"title\"}  \r\n", true},
        {"no-feed.jsonl", "{\"type\":\"title\"}", true},
        {"long-title.jsonl", "{\"type\":\"title\",\"title\":\"" + long_title + "\"}\n{}\n", true},
        {"pi.jsonl", "{\"type\":\"session\",\"id\":\"s\"}\n{\"type\":\"title\"}\n", false},
        {"upper.jsonl", "{\"type\":\"Title\"}\n", false},
        {"array.jsonl", "[{\"type\":\"title\"}]\n", false},
        {"broken.jsonl", "{\"type\":\"title\"\n", false},
        {"empty.jsonl", "", false},
    };
    std::vector<fs::path> files;
    std::vector<fs::path> expected;
    for (const auto& c : cases) {
        test::write_text(dir / c.name, c.content);
        files.push_back(dir / c.name);
        if (c.kept) expected.push_back(dir / c.name);
    }
    files.push_back(dir / "missing.jsonl");
    fs::create_directories(dir / "folder.jsonl");
    files.push_back(dir / "folder.jsonl");
    EXPECT_EQ(keep_omp_titled_files(files), expected);
}

// Only a folder Oh My Pi shares with Pi is narrowed to titled files: in its own folder every
// session stays, whatever its first line.
TEST(OmpSessionListing, OnlyAFolderSharedWithPiIsNarrowed) {
    test::TempHome home;
    test::ScopedEnv env;
    for (const char* name : {"PI_CODING_AGENT_DIR", "PI_CODING_AGENT_SESSION_DIR", "PI_CONFIG_DIR", "PI_PROFILE"})
        env.unset(name);
    ASSERT_TRUE(settings::reload_settings_from_disk());
    const auto listed = [] {
        auto files = list_omp_session_files();
        EXPECT_TRUE(files) << files.error();
        std::vector<std::string> names;
        if (files)
            for (const auto& f : *files) names.push_back(f.filename().string());
        return names;
    };
    const auto write_sessions = [](const fs::path& root) {
        test::write_text(root / "proj" / "pi.jsonl", "{\"type\":\"session\",\"id\":\"s\"}\n");
        test::write_text(root / "proj" / "omp.jsonl", "{\"type\":\"title\",\"title\":\"T\"}\n");
    };

    const auto own = resolve_omp_session_dir();
    ASSERT_TRUE(std::holds_alternative<shared::pi_family::PiSessionRoot>(own));
    write_sessions(std::get<shared::pi_family::PiSessionRoot>(own).path);
    EXPECT_EQ(listed(), (std::vector<std::string>{"omp.jsonl", "pi.jsonl"}));

    // Both clients read the same agent folder: the untitled file is Pi's.
    const fs::path agent = home.path() / "shared-agent";
    env.set("PI_CODING_AGENT_DIR", agent.string());
    write_sessions(agent / "sessions");
    EXPECT_EQ(listed(), std::vector<std::string>{"omp.jsonl"});
}

} // namespace
} // namespace quvix::clients::omp
