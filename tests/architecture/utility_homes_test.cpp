// The small utilities each have one home, and a new copy elsewhere fails here with its file and
// line: random bytes come from core/text/random, whatever they are for; a leading "~" is
// expanded, and UTF-8 text made a path, in core/text/unicode.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace {

fs::path utility_source_tree() {
    auto self = quvix::platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "src").lexically_normal();
}

struct UtilityHome {
    std::string what;
    std::vector<std::string> needles;
    std::string home; // the file (path under src/) that may hold them
    // Other files that still may, each with why.
    std::vector<std::pair<std::string, std::string>> known;
};

const std::vector<UtilityHome>& utility_homes() {
    static const std::vector<UtilityHome> table = {
        {"random bytes",
         {"RAND_bytes(", "std::random_device", "std::mt19937", "std::default_random_engine"},
         "core/text/random.cpp",
         {{"platform/private_file.cpp", "built into the Windows cross build, which has no OpenSSL"},
          {"services/desktop_app_manager/win_engine/portable_msix_install.cpp",
           "built into the Windows cross build, which has no OpenSSL"}}},
        {"\"~\" expansion",
         {"starts_with(\"~/\")", "starts_with(\"~\\\\\")", "[0] == '~'"},
         "core/text/unicode.cpp",
         {}},
        {"UTF-8 text made a path", {"std::u8string("}, "core/text/unicode.cpp", {}},
    };
    return table;
}

std::string read_source_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(UtilityHomes, EachUtilityLivesInItsHome) {
    const fs::path src = utility_source_tree();
    ASSERT_TRUE(fs::exists(src / "main.cpp")) << src;
    std::string report;
    for (const UtilityHome& home : utility_homes()) {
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
                for (const auto& needle : home.needles) found = found || line.find(needle) != std::string::npos;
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
    EXPECT_EQ(report, "");
}
