// The written rules of the house that a line of source can break, as one table: each small
// utility has one home (random bytes in core/text/random; "~" and UTF-8 paths in
// core/text/unicode, never a path's narrow form; shell words in core/text/shell_quote; percent
// escapes in core/text/percent; ASCII case folding in core/text/ascii; the reachability rules' shared readings and the
// device-local tables written once). Some rows are classes rather than spellings: any test of the system a build is for
// and any system header (anything but the C++ library and the libraries the program links) stay behind platform/; any
// transaction statement and any write to or read of a table of the program's database stay in database/;
// session-usage rows are inserted by the one row writer (database/session_rows.cpp); test-only entry points, namespaces
// of test hooks and the stand-ins built only for tests stay out of the program. A new breach fails here with its file
// and line; the known exceptions are listed with why, and the list may only shrink (an
// exception the tree no longer needs fails too). A planted breach of every row in a fixture tree
// proves each row finds what it looks for, and planted look-alikes prove it finds no more.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "database/schema.h"
#include "database/sqlite.h"
#include "platform/known_folders.h"
#include "support/pattern.h"

namespace fs = std::filesystem;

namespace {

fs::path utility_source_tree() {
    auto self = quvix::platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "src").lexically_normal();
}

// A line holds the utility when it holds every text of one of the needles.
using Needle = std::vector<std::string>;

// A class of spellings: a line that holds one of `hints` (a cheap test first: an expression
// over every line of the tree is slow) and matches `expression`, where `counts`, when set,
// accepts the match. `planted` are breaches the fixture tree plants, one per line.
struct Spelling {
    std::vector<std::string> hints;
    std::string expression;
    std::function<bool(const quvix::test::PatternMatch&)> counts;
    std::vector<std::string> planted;
    // Only in .cpp files (a header may declare what a *_testing.cpp defines).
    bool sources_only = false;
};

struct UtilityHome {
    std::string what;
    std::vector<Needle> needles;
    // Where they may be (a path under src/): a file, which must hold them; a folder ("platform/"),
    // anywhere under which they may be; "*_testing", any file whose name ends so (those are
    // built only into tests); or nothing, nowhere.
    std::string home;
    // Other files that still may, each with why.
    std::vector<std::pair<std::string, std::string>> known;
    // Classes of spellings besides the needles.
    std::vector<Spelling> spellings = {};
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

Known own_transactions() {
    // Python run inside WSL against Hermes' database: not this program's connection.
    return {{"clients/hermes/sessions_wsl.cpp", "a script for another interpreter"}};
}

Known own_usage_row_inserts() { return {}; }

Known tables_written_by_hand() { return {}; }

// Sources built into the program that still define test hooks; each moves into its own
// *_testing.cpp or takes the dependency as a parameter. The atomic writer's fault points stay:
// the crash-safety tests arm them inside the program's own write path.
Known seams_in_the_program() {
    return {{"config/atomic_write.cpp", "the atomic writer's fault points"},
            {"platform/fake/", "the stand-ins, built only for tests"}};
}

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

// Any test of which system the build is for: only platform/ asks.
Spelling os_conditional() {
    return {{"#"},
            R"(^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|WIN32|__linux__|__linux|__gnu_linux__|__APPLE__|)"
            R"(__MACH__|__unix__|__unix|__MINGW32__|__MINGW64__|_MSC_VER|__CYGWIN__|__FreeBSD__|__ANDROID__)\b)",
            nullptr,
            {"#if defined(__linux__)", "#ifdef __APPLE__", "#elif defined(_WIN32)", "#ifndef _MSC_VER"}};
}

// The headers a file outside platform/ may include: the C++ library's, and the libraries the
// program is built with. Any other angle-bracket include is the system's (POSIX, Windows, a
// desktop toolkit) and belongs behind platform/.
bool allowed_outside_platform(const std::string& header) {
    static const std::set<std::string> standard = {
        "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype", "cerrno", "cfloat",
        "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath", "codecvt", "compare", "complex", "concepts",
        "condition_variable", "coroutine", "csetjmp", "csignal", "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib",
        "cstring", "ctime", "cuchar", "cwchar", "cwctype", "deque", "exception", "execution", "expected", "filesystem",
        "format", "forward_list", "fstream", "functional", "future", "initializer_list", "iomanip", "ios", "iosfwd",
        "iostream", "istream", "iterator", "latch", "limits", "list", "locale", "map", "memory", "memory_resource",
        "mutex", "new", "numbers", "numeric", "optional", "ostream", "queue", "random", "ranges", "ratio", "regex",
        "scoped_allocator", "semaphore", "set", "shared_mutex", "source_location", "span", "sstream", "stack",
        "stdexcept", "stop_token", "streambuf", "string", "string_view", "syncstream", "system_error", "thread",
        "tuple", "type_traits", "typeindex", "typeinfo", "unordered_map", "unordered_set", "utility", "valarray",
        "variant", "vector", "version",
        // The compiler's own: demangling and the SSE2 intrinsics.
        "cxxabi.h", "emmintrin.h"};
    static const std::vector<std::string> libraries = {"asio.hpp",   "brotli/",   "curl/",    "fmt/",    "libfyaml.h",
                                                       "lzma.h",     "nlohmann/", "openssl/", "pcre2.h", "quickjs.h",
                                                       "simdjson.h", "sodium.h",  "spdlog/",  "spng.h",  "sqlite3.h",
                                                       "toml++/",    "zip.h",     "zlib.h",   "zstd.h"};
    if (standard.contains(header)) return true;
    for (const auto& library : libraries)
        if (library.ends_with('/') ? header.starts_with(library) : header == library) return true;
    return false;
}

Spelling system_header() {
    return {{"include"},
            R"(^\s*#\s*include\s*<([^>]+)>)",
            [](const quvix::test::PatternMatch& m) { return !allowed_outside_platform(m[1]); },
            {"#include <dirent.h>", "#include <pthread.h>", "#include <windows.h>", "#include <netdb.h>",
             "#include <sys/stat.h>", "#include <gtk/gtk.h>"}};
}

// A statement that opens, ends or nests a transaction, in either case, as a text literal; a
// trigger's BEGIN ... END body is none.
Spelling transaction_statement() {
    return {{"BEGIN", "begin", "COMMIT", "commit", "ROLLBACK", "rollback", "SAVEPOINT", "savepoint", "RELEASE",
             "release", "END", "end"},
            // Upper case as a statement alone; lower case only with its second word, since "commit"
            // and "rollback" alone are also JSON keys and step names.
            R"("\s*(BEGIN(\s+(IMMEDIATE|DEFERRED|EXCLUSIVE|TRANSACTION))?\s*;?\s*"|(COMMIT|ROLLBACK)(\s+)"
            R"(TRANSACTION)?\s*;?\s*"|END\s+TRANSACTION|ROLLBACK\s+TO\b|SAVEPOINT\b|RELEASE\b|begin\s+)"
            R"((immediate|deferred|exclusive|transaction)\b|(commit|end)\s+transaction\b|rollback\s+(to|)"
            R"(transaction)\b|savepoint\s+\w|release\s+savepoint\b))",
            nullptr,
            {"conn.execute(\"BEGIN IMMEDIATE\");", "db.exec(\"COMMIT\");", "db.exec(\"rollback to work\");",
             "run(\"SAVEPOINT \" + name);", "run(\"ROLLBACK TO work\");", "run(\"RELEASE work\");",
             "exec(\"begin transaction;\");"}};
}

// The tables of the program's own database, as a fresh one has them (the roll-up tables are
// made when first needed and all begin "usage_rollup_").
const std::set<std::string>& program_tables() {
    static const std::set<std::string> tables = [] {
        std::set<std::string> out;
        auto conn = quvix::database::Connection::open_in_memory();
        if (!conn || !quvix::database::create_tables(*conn)) return out;
        auto rows = conn->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        if (!rows) return out;
        while (true) {
            auto more = rows->step();
            if (!more || !*more) break;
            out.insert(rows->text_or_empty(0));
        }
        return out;
    }();
    return tables;
}

bool program_table(const std::string& name) {
    return program_tables().contains(name) || name.starts_with("usage_rollup_");
}

Spelling table_write() {
    return {{"INSERT", "UPDATE", "DELETE", "REPLACE"},
            R"(\b(INSERT(\s+OR\s+[A-Z]+)?\s+INTO|UPDATE(\s+OR\s+[A-Z]+)?|DELETE\s+FROM|REPLACE\s+INTO)\s+["`]?)"
            R"(([A-Za-z_][A-Za-z_0-9]*))",
            [](const quvix::test::PatternMatch& m) { return program_table(m[4]); },
            {"conn.execute(\"UPDATE proxy_request_logs SET latency_ms = 1\");",
             "conn.execute(\"DELETE FROM settings WHERE key = ?1\", key);",
             "\"INSERT OR REPLACE INTO session_log_sync (file_path) VALUES (?1)\"",
             "\"REPLACE INTO providers (id) VALUES (?1)\""}};
}

// A read of a table of the program's database: its name after FROM or JOIN, in upper case as
// every statement of the tree writes them (a lower-case "from" is prose), on the statement's
// first line or on one of its own, quoted or not. A DELETE FROM is a write, the row above's.
Spelling table_read() {
    return {{"FROM", "JOIN"},
            R"(\b(DELETE\s+)?(FROM|JOIN)\s+\\?["`]?([A-Za-z_][A-Za-z_0-9]*))",
            [](const quvix::test::PatternMatch& m) { return m[1].empty() && program_table(m[3]); },
            {"conn.prepare(\"SELECT id, name FROM providers WHERE app_type = ?1\");",
             "\"  FROM session_log_sync WHERE file_path = ?1\"",
             "\" LEFT JOIN \\\"model_pricing\\\" p ON p.model_id = l.model\"",
             "\"SELECT day, total FROM usage_rollup_days\""}};
}

// A namespace of test hooks defined in a source the program is built from.
Spelling testing_namespace() {
    return {{"testing"},
            R"(\bnamespace\s+([A-Za-z_][A-Za-z_0-9]*::)*testing\b)",
            nullptr,
            {"namespace quvix::services::testing {", "namespace testing {"},
            true};
}

// A test hook defined or called by its qualified name.
Spelling testing_qualified_name() {
    return {{"testing::"},
            R"(\btesting::[A-Za-z_][A-Za-z_0-9]*\s*\()",
            nullptr,
            {"void testing::set_opener_hook(Hook hook) {", "platform::testing::reset_registry();"},
            true};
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
        {"a path's narrow text",
         {{".string()"}, {"->string()"}, {".generic_string()"}, {"->generic_string()"}},
         "",
         {}},
        // A C stream opened by a path's text misses every name outside the ANSI code page on
        // Windows: platform::open_c_file opens it by the path.
        {"a C stream opened by a path's text", {{"std::fopen("}}, "platform/", {}},
        {"ASCII case folding",
         {{"- 'A' + 'a'"}, {"- 'a' + 'A'"}, {"std::tolower"}, {"std::toupper"}, {"'Z'", "+ 32"}},
         "core/text/ascii.h",
         {}},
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
        {"a platform conditional", {}, "platform/", not_yet_behind_platform(), {os_conditional()}},
        {"a system header", {}, "platform/", {}, {system_header()}},
        {"a transaction statement", {}, "database/", own_transactions(), {transaction_statement()}},
        {"a session-usage row insert",
         {{"INTO proxy_request_logs"}, {"session_rows_insert_sql("}},
         "database/session_rows.cpp",
         own_usage_row_inserts()},
        {"a write to a table of the program's database", {}, "database/", tables_written_by_hand(), {table_write()}},
        {"a read of a table of the program's database", {}, "database/", {}, {table_read()}},
        {"a test-only entry point", {{"_for_testing"}, {"_for_tests("}}, "*_testing", test_entry_points()},
        {"a test seam in the program",
         {},
         "*_testing",
         seams_in_the_program(),
         {testing_namespace(), testing_qualified_name()}},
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
    // Each expression compiled once, each file read once.
    std::vector<std::vector<quvix::test::Pattern>> compiled(table.size());
    for (std::size_t r = 0; r < table.size(); ++r)
        for (const Spelling& spelling : table[r].spellings) compiled[r].emplace_back(spelling.expression);
    std::vector<std::set<std::string>> known_seen(table.size());
    std::vector<bool> home_has_it(table.size(), false);
    std::string report;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext == ".cpp" || ext == ".h") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        const std::string relative = path.lexically_relative(src).generic_string();
        const bool source = path.extension() == ".cpp";
        const std::string text = read_source_text(path);
        std::istringstream lines(text);
        std::size_t number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            for (std::size_t r = 0; r < table.size(); ++r) {
                const UtilityHome& home = table[r];
                bool found = false;
                for (const Needle& needle : home.needles) {
                    bool all = !needle.empty();
                    for (const auto& part : needle) all = all && line.find(part) != std::string::npos;
                    found = found || all;
                }
                // A comment line names things without doing them.
                const auto first = line.find_first_not_of(" \t");
                const bool comment = first != std::string::npos &&
                                     (line.compare(first, 2, "//") == 0 || line.compare(first, 1, "*") == 0);
                for (std::size_t k = 0; !found && !comment && k < home.spellings.size(); ++k) {
                    const Spelling& spelling = home.spellings[k];
                    if (spelling.sources_only && !source) continue;
                    bool hinted = false;
                    for (const auto& hint : spelling.hints) hinted = hinted || line.find(hint) != std::string::npos;
                    if (!hinted) continue;
                    for (const auto& m : compiled[r][k].search_all(line))
                        if (!spelling.counts || spelling.counts(m)) found = true;
                }
                if (!found) continue;
                if (relative == home.home) {
                    home_has_it[r] = true;
                    continue;
                }
                if (home.home.ends_with('/') && relative.starts_with(home.home)) continue;
                if (home.home.starts_with('*') && path.stem().string().ends_with(home.home.substr(1))) continue;
                const std::pair<std::string, std::string>* known = nullptr;
                for (const auto& entry : home.known)
                    if (entry.first == relative || (entry.first.ends_with('/') && relative.starts_with(entry.first)))
                        known = &entry;
                if (known) {
                    known_seen[r].insert(known->first);
                    continue;
                }
                report += "src/" + relative + ":" + std::to_string(number) + ": " + home.what +
                          (home.home.empty() || home.home.starts_with('*')
                               ? " in the program\n"
                               : " outside its home: use src/" + home.home + "\n");
            }
        }
    }
    for (std::size_t r = 0; r < table.size(); ++r) {
        const UtilityHome& home = table[r];
        const bool home_is_file = !home.home.empty() && !home.home.ends_with('/') && !home.home.starts_with('*');
        if (home_is_file && !home_has_it[r])
            report += "src/" + home.home + " no longer holds " + home.what + ": update this table\n";
        for (const auto& [file, why] : home.known)
            if (!known_seen[r].contains(file))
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
    // Each home holds the first spelling of its row; the planted file holds one line of every
    // needle and every planted spelling, and the report names each by its line.
    std::string planted;
    std::vector<std::pair<std::size_t, std::string>> expected;
    for (const UtilityHome& home : table) {
        std::string line;
        if (!home.needles.empty())
            for (const auto& part : home.needles.front()) line += part + " ";
        else
            line = home.spellings.front().planted.front();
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
            expected.emplace_back(expected.size() + 1, home.what);
        }
        for (const Spelling& spelling : home.spellings)
            for (const auto& breach : spelling.planted) {
                planted += breach + "\n";
                expected.emplace_back(expected.size() + 1, home.what);
            }
        for (const auto& [file, why] : home.known)
            plant_file(src / (file.ends_with('/') ? file + "planted.cpp" : file), line + "\n");
    }
    plant_file(src / "services/planted/copies.cpp", planted);
    const std::string report = utility_home_report(src, table);
    EXPECT_EQ(report.find("allowed_here"), std::string::npos) << report;
    for (const auto& [number, what] : expected) {
        const std::string line = "src/services/planted/copies.cpp:" + std::to_string(number) + ": " + what;
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    }
    // Spellings that only look like a breach: a trigger's body, a step named Rollback, a JSON key,
    // a C++ header, a library's header, a namespace whose name merely ends in "testing", a read
    // of a client's own tables or of SQLite's, a name that only begins as a table's, prose.
    plant_file(src / "services/planted/lookalikes.cpp", "\"BEGIN DELETE FROM tails WHERE id = OLD.id; END;\"\n"
                                                        "names = {\"Rollback\", \"commit\", \"end\", \"release\"};\n"
                                                        "#include <string_view>\n#include <nlohmann/json.hpp>\n"
                                                        "namespace quvix::load_testing_rules {\n"
                                                        "// UPDATE settings when the user saves\n"
                                                        "\"UPDATE message_tails SET x = 1\"\n"
                                                        "#if QUVIX_HAS_TRAY\n"
                                                        "\"SELECT role FROM messages JOIN sessions s ON s.id = 1\"\n"
                                                        "\"SELECT sql FROM sqlite_master\", \"FROM providers_backup\"\n"
                                                        "\"copied from settings\", \"join skills\"\n");
    const std::string clean = utility_home_report(src, table);
    EXPECT_EQ(clean.find("lookalikes.cpp"), std::string::npos) << clean;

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
