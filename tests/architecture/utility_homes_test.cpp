// The small utilities each have one home, and a new copy elsewhere fails here with its file and
// line: random bytes come from core/text/random, whatever they are for; a leading "~" is
// expanded, and UTF-8 text made a path, in core/text/unicode; shell words are quoted in
// core/text/shell_quote, percent escapes read in core/text/percent; the reachability rules'
// shared readings and the device-local tables are written once. A planted copy in a fixture
// tree proves each row finds what it looks for.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace {

fs::path utility_source_tree() {
    auto self = quvix::platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "src").lexically_normal();
}

// A line holds the utility when it holds every text of one of the needles.
using Needle = std::vector<std::string>;

struct UtilityHome {
    std::string what;
    std::vector<Needle> needles;
    std::string home; // the file (path under src/) that may hold them
    // Other files that still may, each with why.
    std::vector<std::pair<std::string, std::string>> known;
};

const std::vector<UtilityHome>& utility_homes() {
    static const std::vector<UtilityHome> table = {
        {"random bytes",
         {{"RAND_bytes("}, {"std::random_device"}, {"std::mt19937"}, {"std::default_random_engine"}},
         "core/text/random.cpp",
         {{"platform/private_file.cpp", "built into the Windows cross build, which has no OpenSSL"},
          {"services/desktop_app_manager/win_engine/portable_msix_install.cpp",
           "built into the Windows cross build, which has no OpenSSL"}}},
        {"\"~\" expansion",
         {{"starts_with(\"~/\")"}, {"starts_with(\"~\\\\\")"}, {"[0] == '~'"}},
         "core/text/unicode.cpp",
         {}},
        {"UTF-8 text made a path", {{"std::u8string("}}, "core/text/unicode.cpp", {}},
        {"POSIX single-quoting", {{"\"'\\\\''\""}}, "core/text/shell_quote.cpp", {}},
        {"PowerShell quote doubling (U+2018..U+201B)", {{"0x98"}}, "core/text/shell_quote.cpp", {}},
        {"percent-decoding", {{"'%'", "i + 2"}, {"'%'", "escaped_byte("}}, "core/text/percent.cpp", {}},
        {"the official provider's reachability refusal",
         {{"\"Official providers do not expose a reachability-check target\""}},
         "clients/shared/reachability.cpp",
         {}},
        {"the device-local tables",
         {{"std::array<std::string_view", "\"proxy_request_logs\""}},
         "database/sql_dump.h",
         {}},
    };
    return table;
}

std::string read_source_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the tree under `src` does against the table: each copy outside its home with its file
// and line, a home that lost its utility, a known exception that no longer needs to be one.
std::string utility_home_report(const fs::path& src, const std::vector<UtilityHome>& table) {
    std::string report;
    for (const UtilityHome& home : table) {
        std::set<std::string> known_seen;
        bool home_has_it = false;
        for (const auto& entry : fs::recursive_directory_iterator(src)) {
            if (!entry.is_regular_file()) continue;
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string relative = entry.path().lexically_relative(src).generic_string();
            const std::string text = read_source_text(entry.path());
            std::istringstream lines(text);
            std::size_t number = 0;
            for (std::string line; std::getline(lines, line);) {
                ++number;
                bool found = false;
                for (const Needle& needle : home.needles) {
                    bool all = !needle.empty();
                    for (const auto& part : needle) all = all && line.find(part) != std::string::npos;
                    found = found || all;
                }
                if (!found) continue;
                if (relative == home.home) {
                    home_has_it = true;
                    continue;
                }
                bool known = false;
                for (const auto& [file, why] : home.known)
                    if (file == relative) known = true;
                if (known) {
                    known_seen.insert(relative);
                    continue;
                }
                report += "src/" + relative + ":" + std::to_string(number) + ": " + home.what +
                          " outside their home: use src/" + home.home + "\n";
            }
        }
        if (!home_has_it) report += "src/" + home.home + " no longer holds " + home.what + ": update this table\n";
        for (const auto& [file, why] : home.known)
            if (!known_seen.contains(file))
                report += "src/" + file + " no longer needs its own " + home.what + ": take it off this table\n";
    }
    return report;
}

void plant_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(UtilityHomes, EachUtilityLivesInItsHome) {
    const fs::path src = utility_source_tree();
    ASSERT_TRUE(fs::exists(src / "main.cpp")) << src;
    EXPECT_EQ(utility_home_report(src, utility_homes()), "");
}

// Every row, planted: a tree whose homes hold their utilities and where one file outside holds a
// copy of each must be reported line by line; an emptied home and a stale exception too.
TEST(UtilityHomes, FindsPlantedCopies) {
    const fs::path root = fs::temp_directory_path() / ("quvix-utility-homes-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path src = root / "src";
    const std::vector<UtilityHome>& table = utility_homes();
    // Each home holds the first needle of its row; the planted file holds one of every needle.
    std::string planted;
    for (const UtilityHome& home : table) {
        std::string line;
        for (const auto& part : home.needles.front()) line += part + " ";
        plant_file(src / home.home, read_source_text(src / home.home) + line + "\n");
        for (const Needle& needle : home.needles) {
            std::string copy;
            for (const auto& part : needle) copy += part + " ";
            planted += copy + "\n";
        }
        for (const auto& [file, why] : home.known) plant_file(src / file, line + "\n");
    }
    plant_file(src / "services/planted/copies.cpp", planted);
    const std::string report = utility_home_report(src, table);
    std::size_t number = 0;
    for (const UtilityHome& home : table)
        for (std::size_t n = 0; n < home.needles.size(); ++n) {
            ++number;
            const std::string expected = "src/services/planted/copies.cpp:" + std::to_string(number) + ": " + home.what;
            EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
        }

    // A home emptied of its utility, and an exception the tree no longer needs, are reported too.
    fs::remove(src / "services/planted/copies.cpp");
    fs::remove(src / "core/text/percent.cpp");
    plant_file(src / "core/text/percent.cpp", "// nothing here\n");
    fs::remove(src / "platform/private_file.cpp");
    const std::string stale = utility_home_report(src, table);
    EXPECT_NE(stale.find("src/core/text/percent.cpp no longer holds percent-decoding"), std::string::npos) << stale;
    EXPECT_NE(stale.find("src/platform/private_file.cpp no longer needs its own random bytes"), std::string::npos)
        << stale;
    fs::remove_all(root);
}
