// The written rules of the house that a line of source can break, as one table: each small
// utility has one home (random bytes in core/text/random; "~" and UTF-8 paths in
// core/text/unicode, never a path's narrow form; shell words in core/text/shell_quote; percent
// escapes in core/text/percent;
// the reachability rules' shared readings and the device-local tables written once), platform
// conditionals and POSIX headers stay behind platform/, transactions go through the one guard in
// database/, session-usage rows are inserted by the one row writer (database/session_rows.cpp),
// and test-only entry points and the stand-ins built only for tests stay out of the program. A
// new breach fails here with
// its file and line; the known exceptions are listed with why, and the list may only shrink (an
// exception the tree no longer needs fails too). A planted breach of every row in a fixture tree
// proves each row finds what it looks for.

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
    // Where they may be (a path under src/): a file, which must hold them; a folder ("platform/"),
    // anywhere under which they may be; "*_testing", any file whose name ends so (those are
    // built only into tests); or nothing, nowhere.
    std::string home;
    // Other files that still may, each with why.
    std::vector<std::pair<std::string, std::string>> known;
};

using Known = std::vector<std::pair<std::string, std::string>>;

Known not_yet_behind_platform() {
    Known out;
    // Below the platform floor: core may not ask platform/ which system it runs on.
    out.emplace_back("core/error.cpp", "Windows' own disk-full codes, in the floor below platform/");
    // A file name's native form is UTF-16 on Windows: the check has no meaning there.
    out.emplace_back("clients/dsh/session_usage.cpp", "a check of the native form of a file name");
    return out;
}

Known posix_headers_outside_platform() { return {}; }

Known own_transactions() {
    // Python run inside WSL against Hermes' database: not this program's connection.
    return {{"clients/hermes/sessions_wsl.cpp", "a script for another interpreter"}};
}

Known own_usage_row_inserts() { return {}; }

Known test_entry_points() {
    // Built only into the tests and a build made to run them (the program links no_test_routes.cpp).
    return {{"shell/test_routes.cpp", "the test routes, outside the program a user runs"}};
}

Known test_headers_in_the_program() {
    return {{"shell/test_routes.cpp", "the test routes, outside the program a user runs"}};
}

Known fake_headers_in_the_program() {
    // Linux keeps the registry's answers in memory: the stand-in is the program's own there.
    return {
        {"platform/linux/registry.cpp", "the Linux registry is the in-memory one"},
        {"services/desktop_app_manager/fake_windows_engine.cpp", "the scripted engine itself, built only for tests"}};
}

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
        // The narrow form goes through the C runtime's code page on Windows: core::text::path_to_utf8.
        {"a path's narrow text", {{".string()"}, {"->string()"}}, "", {}},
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
        {"a platform conditional", {{"#if", "_WIN32"}, {"#elif", "_WIN32"}}, "platform/", not_yet_behind_platform()},
        {"a POSIX header",
         {{"#include <unistd.h>"},
          {"#include <fcntl.h>"},
          {"#include <sys/"},
          {"#include <signal.h>"},
          {"#include <pwd.h>"},
          {"#include <dlfcn.h>"},
          {"#include <poll.h>"},
          {"#include <spawn.h>"}},
         "platform/",
         posix_headers_outside_platform()},
        {"a hand-written transaction",
         {{"\"ROLLBACK"}, {"exec(\"BEGIN"}, {"\"SAVEPOINT"}},
         "database/database.cpp",
         own_transactions()},
        {"a session-usage row insert",
         {{"INTO proxy_request_logs"}, {"session_rows_insert_sql("}},
         "database/session_rows.cpp",
         own_usage_row_inserts()},
        {"a test-only entry point", {{"_for_testing"}, {"_for_tests("}}, "*_testing", test_entry_points()},
        {"a test-only header", {{"_testing.h\""}}, "*_testing", test_headers_in_the_program()},
        {"a stand-in built only for tests",
         {{"#include \"platform/fake/"}, {"#include \"services/desktop_app_manager/fake_windows_engine.h\""}},
         "platform/fake/",
         fake_headers_in_the_program()},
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
                if (home.home.ends_with('/') && relative.starts_with(home.home)) continue;
                if (home.home.starts_with('*') && entry.path().stem().string().ends_with(home.home.substr(1))) continue;
                bool known = false;
                for (const auto& [file, why] : home.known)
                    if (file == relative) known = true;
                if (known) {
                    known_seen.insert(relative);
                    continue;
                }
                report += "src/" + relative + ":" + std::to_string(number) + ": " + home.what +
                          (home.home.empty() || home.home.starts_with('*')
                               ? " in the program\n"
                               : " outside its home: use src/" + home.home + "\n");
            }
        }
        const bool home_is_file = !home.home.empty() && !home.home.ends_with('/') && !home.home.starts_with('*');
        if (home_is_file && !home_has_it)
            report += "src/" + home.home + " no longer holds " + home.what + ": update this table\n";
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

TEST(HouseRules, SourceTreeKeepsThem) {
    const fs::path src = utility_source_tree();
    ASSERT_TRUE(fs::exists(src / "main.cpp")) << src;
    EXPECT_EQ(utility_home_report(src, utility_homes()), "");
}

// Every row, planted: a tree whose homes hold what they may and where one file outside holds a
// breach of each must be reported line by line, and nothing inside a home folder is; an emptied
// home and a stale exception are reported too.
TEST(HouseRules, FindsPlantedBreaches) {
    const fs::path root = fs::temp_directory_path() / ("quvix-utility-homes-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path src = root / "src";
    const std::vector<UtilityHome>& table = utility_homes();
    // Each home holds the first needle of its row; the planted file holds one of every needle.
    std::string planted;
    for (const UtilityHome& home : table) {
        std::string line;
        for (const auto& part : home.needles.front()) line += part + " ";
        if (home.home.starts_with('*'))
            plant_file(src / ("services/planted/allowed_here" + home.home.substr(1) + ".cpp"), line + "\n");
        else if (!home.home.empty() && !home.home.ends_with('/'))
            plant_file(src / home.home, read_source_text(src / home.home) + line + "\n");
        else if (!home.home.empty())
            plant_file(src / home.home / "allowed_here.cpp", line + "\n"); // inside its folder: no breach
        for (const Needle& needle : home.needles) {
            std::string copy;
            for (const auto& part : needle) copy += part + " ";
            planted += copy + "\n";
        }
        for (const auto& [file, why] : home.known) plant_file(src / file, line + "\n");
    }
    plant_file(src / "services/planted/copies.cpp", planted);
    const std::string report = utility_home_report(src, table);
    EXPECT_EQ(report.find("allowed_here"), std::string::npos) << report;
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
