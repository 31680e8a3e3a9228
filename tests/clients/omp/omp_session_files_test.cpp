#include "clients/omp/session_files.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace quvix::clients::omp
