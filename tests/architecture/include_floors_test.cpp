// The floors of the source tree: an area may include headers of its own floor and of the floors
// below it, never above, and folders of one floor never include each other in a loop. A
// client's folder holds one client: it may use the shared client code and the client
// interface, never another client's folder. Every `#include "…"` of src/ is held against
// these rules, so a layering mistake fails here with its file, line and rule instead of
// growing into a tangle. The floors are read from src/floors.txt, the table CMake builds the
// areas from.

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "records/app_type.h"
#include "support/pattern.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// From the ground up; the areas of one row share a floor.
using FloorTable = std::vector<std::vector<std::string>>;

// The table as src/floors.txt writes it and CMake reads it: one floor a line, its areas
// separated by blanks, a line starting with `#` a comment. A name CMake would not read as the
// same area, an area on two floors or a table without floors is refused, so the tree is never
// held to a table other than the one the build uses.
std::expected<FloorTable, std::string> parse_floor_table(const std::string& text) {
    static const quvix::test::Pattern area_name(R"re([a-z_]+(\.cpp)?)re");
    FloorTable floors;
    std::vector<std::string> seen;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with('#')) continue;
        std::istringstream words(line);
        std::vector<std::string> floor;
        for (std::string area; words >> area;) {
            if (!area_name.matches(area)) return std::unexpected("not an area name: `" + area + "`");
            if (std::find(seen.begin(), seen.end(), area) != seen.end())
                return std::unexpected("the area `" + area + "` is on two floors");
            seen.push_back(area);
            floor.push_back(area);
        }
        if (!floor.empty()) floors.push_back(std::move(floor));
    }
    if (floors.empty()) return std::unexpected(std::string("the floor table has no floors"));
    return floors;
}

std::optional<std::size_t> floor_of(const FloorTable& floors, const std::string& area) {
    for (std::size_t i = 0; i < floors.size(); ++i)
        if (std::find(floors[i].begin(), floors[i].end(), area) != floors[i].end()) return i;
    return std::nullopt;
}

std::vector<std::string> path_parts(const std::string& relative) {
    std::vector<std::string> parts;
    for (const auto& part : fs::path(relative)) parts.push_back(part.string());
    return parts;
}

std::string floor_names(const FloorTable& floors, std::size_t floor) {
    std::string out;
    for (const auto& area : floors[floor]) out += (out.empty() ? "" : ", ") + area;
    return out;
}

// The rule an include from `from` (relative to src/) to `to` (relative to src/) breaks, if any.
std::optional<std::string> broken_rule(const FloorTable& floors, const std::string& from, const std::string& to) {
    auto from_parts = path_parts(from);
    auto to_parts = path_parts(to);
    const std::string& from_area = from_parts.front();
    const std::string& to_area = to_parts.front();
    auto from_floor = floor_of(floors, from_area);
    auto to_floor = floor_of(floors, to_area);
    if (!from_floor) return "the area `" + from_area + "` is not in the floor table";
    if (!to_floor) return "the area `" + to_area + "` is not in the floor table";
    if (*to_floor > *from_floor)
        return "`" + from_area + "` (" + floor_names(floors, *from_floor) + ") may not include the higher floor `" +
               to_area + "`";
    // Inside clients/: one folder per client. The interface and the registry sit at the top
    // of clients/, the code every client shares in clients/shared/.
    if (from_area == "clients" && to_area == "clients" && from_parts.size() > 2 && to_parts.size() > 2) {
        const std::string& from_client = from_parts[1];
        const std::string& to_client = to_parts[1];
        if (to_client != "shared" && to_client != from_client)
            return from_client == "shared"
                       ? "shared client code may not include the client `" + to_client + "`"
                       : "the client `" + from_client + "` may not include the client `" + to_client + "`";
    }
    return std::nullopt;
}

// The two folders an include joins for the loop check: two areas of one floor, or two folders
// directly inside one area. None for an include across floors (the floor order rules those),
// inside one folder, or from or to a file at the top of an area: an area's top level is its
// front door, which its own folders use and which may gather them (clients/client_modules.cpp
// names every client's module).
std::optional<std::pair<std::string, std::string>> joined_folders(const FloorTable& floors, const std::string& from,
                                                                  const std::string& to) {
    auto from_parts = path_parts(from);
    auto to_parts = path_parts(to);
    auto from_floor = floor_of(floors, from_parts.front());
    auto to_floor = floor_of(floors, to_parts.front());
    if (!from_floor || !to_floor || *from_floor != *to_floor) return std::nullopt;
    if (from_parts.front() != to_parts.front()) return std::pair{from_parts.front(), to_parts.front()};
    if (from_parts.size() < 3 || to_parts.size() < 3 || from_parts[1] == to_parts[1]) return std::nullopt;
    return std::pair{from_parts[0] + "/" + from_parts[1], to_parts[0] + "/" + to_parts[1]};
}

// One quoted include of a file of src/, both paths relative to src/.
struct Include {
    std::string file;
    int line = 0;
    std::string spelled;
    std::string target;
};

std::string where(const Include& include) {
    return "src/" + include.file + ":" + std::to_string(include.line) + ": #include \"" + include.spelled + "\"";
}

struct Violation {
    std::string file;
    int line = 0;
    std::string include;
    std::string rule;
};

std::string describe(const Violation& v) {
    return "src/" + v.file + ":" + std::to_string(v.line) + ": #include \"" + v.include + "\": " + v.rule;
}

// Every quoted include of every source under `src` that names a file of `src`, in file order.
std::vector<Include> read_includes(const fs::path& src) {
    static const quvix::test::Pattern include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Include> out;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        auto ext = entry.path().extension().string();
        if (ext == ".cpp" || ext == ".h" || ext == ".inc") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::string from = fs::relative(file, src).generic_string();
        std::ifstream in(file);
        std::string text;
        int number = 0;
        while (std::getline(in, text)) {
            ++number;
            // The expression is slow to search with (most of this test's time went to lines
            // without the word), and it matches no line without it.
            if (text.find("include") == std::string::npos) continue;
            const auto match = include_line.search(text);
            if (!match) continue;
            std::string include = (*match)[1];
            std::string to;
            if (fs::exists(src / include))
                to = fs::path(include).lexically_normal().generic_string();
            else if (fs::exists(file.parent_path() / include))
                to = fs::relative(fs::weakly_canonical(file.parent_path() / include), fs::weakly_canonical(src))
                         .generic_string();
            else
                continue; // a third-party header spelled with quotes
            out.push_back({from, number, include, to});
        }
    }
    return out;
}

std::vector<Violation> broken_includes(const FloorTable& floors, const std::vector<Include>& includes) {
    std::vector<Violation> out;
    for (const auto& include : includes)
        if (auto rule = broken_rule(floors, include.file, include.target))
            out.push_back({include.file, include.line, include.spelled, *rule});
    return out;
}

// One line per loop of folders on one floor, however many steps it takes: the loop through
// its alphabetically first folder by the fewest steps, each step shown with the first include
// that makes it. The other folders caught in the same loop are not reported again.
std::vector<std::string> folder_loops(const FloorTable& floors, const std::vector<Include>& includes) {
    std::map<std::string, std::map<std::string, const Include*>> steps;
    for (const auto& include : includes)
        if (auto joined = joined_folders(floors, include.file, include.target))
            steps[joined->first].try_emplace(joined->second, &include);
    // The folders reached from `start`, each with the folder it was first reached from.
    auto walk = [&](const std::string& start) {
        std::map<std::string, std::string> came_from;
        std::vector<std::string> queue{start};
        for (std::size_t head = 0; head < queue.size(); ++head) {
            auto out = steps.find(queue[head]);
            if (out == steps.end()) continue;
            for (const auto& step : out->second) {
                if (!came_from.try_emplace(step.first, queue[head]).second) continue;
                queue.push_back(step.first);
            }
        }
        return came_from;
    };
    std::vector<std::string> reported;
    std::vector<std::string> out;
    for (const auto& start : steps) {
        const std::string& folder = start.first;
        if (std::find(reported.begin(), reported.end(), folder) != reported.end()) continue;
        auto came_from = walk(folder);
        if (!came_from.contains(folder)) continue;
        std::vector<std::string> loop{folder};
        for (std::string at = came_from[folder]; at != folder; at = came_from[at]) loop.push_back(at);
        loop.push_back(folder);
        std::reverse(loop.begin(), loop.end());
        std::string names;
        std::string because;
        for (std::size_t i = 0; i + 1 < loop.size(); ++i) {
            names += loop[i] + " -> ";
            because += (i ? "; " : "") + where(*steps[loop[i]][loop[i + 1]]);
        }
        out.push_back("folders of one floor include each other in a loop: " + names + loop.back() + " (" + because +
                      ")");
        for (const auto& reached : came_from)
            if (walk(reached.first).contains(folder)) reported.push_back(reached.first);
    }
    return out;
}

fs::path source_root() {
    auto self = quvix::platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "src").lexically_normal();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const FloorTable& source_floors() {
    static const FloorTable floors = [] {
        auto table = parse_floor_table(read_file(source_root() / "floors.txt"));
        EXPECT_TRUE(table) << (source_root() / "floors.txt").string() << ": " << table.error();
        return table ? *table : FloorTable();
    }();
    return floors;
}

const std::vector<Include>& source_includes() {
    static const std::vector<Include> includes = read_includes(source_root());
    return includes;
}

// Includes that still break the floors while the code is moved to where they point down. The
// list only shrinks: a new break fails, and so does an entry that no longer breaks anything.
const std::vector<std::pair<std::string, std::string>> kKnownBreaks = {};

void write_fixture(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(IncludeFloors, FloorTableText) {
    struct Case {
        const char* text;
        std::string read; // the floors joined by " | ", or the error
    };
    const Case cases[] = {
        {"# comment\ncore\n\nformat config\tnetwork\nmain.cpp\n", "core | format config network | main.cpp"},
        {"core\nformat core\n", "the area `core` is on two floors"},
        {"core\n  # not a comment for CMake\n", "not an area name: `#`"},
        {"# only a comment\n\n", "the floor table has no floors"},
    };
    for (const auto& c : cases) {
        auto table = parse_floor_table(c.text);
        std::string read;
        if (table)
            for (const auto& floor : *table) {
                read += read.empty() ? "" : " | ";
                for (std::size_t i = 0; i < floor.size(); ++i) read += (i ? " " : "") + floor[i];
            }
        EXPECT_EQ(table ? read : table.error(), c.read) << c.text;
    }
}

TEST(IncludeFloors, RulesTable) {
    const FloorTable& floors = source_floors();
    ASSERT_FALSE(floors.empty());
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Case cases[] = {
        {"services/provider/switch.cpp", "clients/client.h", true},
        {"services/provider/switch.cpp", "database/dao/providers.h", true},
        {"database/database.cpp", "settings/store.h", true}, // one floor
        {"clients/codex/codex_config.cpp", "clients/codex/history/state_db.h", true},
        {"clients/codex/codex_config.cpp", "clients/shared/editor_rows.h", true},
        {"clients/client_modules.cpp", "clients/codex/module.h", true},
        {"main.cpp", "shell/run.h", true},
        {"core/log/logging.cpp", "config/paths.h", false},
        {"services/provider/switch.cpp", "commands/claude_editor.h", false},
        {"clients/kimi/kimi_lock.cpp", "services/provider/switch.h", false},
        {"records/provider_rules/predicates.cpp", "clients/codex/codex_auth.h", false},
        {"clients/gemini/gemini_projection.h", "clients/claude/claude_projection.h", false},
        {"clients/shared/prompt_file_path.cpp", "clients/pi/paths.h", false},
        {"shell/run.cpp", "nowhere/thing.h", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!broken_rule(floors, c.from, c.to).has_value(), c.allowed) << c.from << " -> " << c.to;
}

// A planted upward include is found, with its file, line and rule.
TEST(IncludeFloors, FindsPlantedUpwardInclude) {
    quvix::test::TempDir home("quvix-floors");
    fs::path src = home.path() / "src";
    write_fixture(src / "services" / "thing.h", "#pragma once\n");
    write_fixture(src / "core" / "text.cpp", "// text\n#include <string>\n\n#include \"services/thing.h\"\n");
    auto found = broken_includes(source_floors(), read_includes(src));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(describe(found[0]),
              "src/core/text.cpp:4: #include \"services/thing.h\": `core` (core) may not include the higher floor "
              "`services`");
}

// Loops between two areas of a floor and between folders of one area are found however many
// steps they take, each once; an area's top level with its own folders, one folder with
// itself and includes down a floor are no loops.
TEST(IncludeFloors, FindsPlantedFolderLoops) {
    quvix::test::TempDir home("quvix-floors");
    fs::path src = home.path() / "src";
    write_fixture(src / "floors.txt", "core\ndatabase settings\nservices\n");
    write_fixture(src / "core" / "text.h", "#pragma once\n");
    write_fixture(src / "database" / "db.h", "#pragma once\n#include \"core/text.h\"\n");
    write_fixture(src / "database" / "backup.cpp", "#include \"database/db.h\"\n#include \"settings/store.h\"\n");
    write_fixture(src / "settings" / "store.h", "#pragma once\n");
    write_fixture(src / "settings" / "current.cpp", "#include \"settings/store.h\"\n#include \"../database/db.h\"\n");
    write_fixture(src / "services" / "registry.h", "#pragma once\n#include \"services/profile/profile.h\"\n");
    write_fixture(src / "services" / "profile" / "profile.h", "#pragma once\n#include \"services/registry.h\"\n");
    write_fixture(src / "services" / "profile" / "apply.cpp", "#include \"services/tray/menu.h\"\n");
    write_fixture(src / "services" / "tray" / "menu.h", "#pragma once\n");
    write_fixture(src / "services" / "tray" / "actions.cpp", "#include \"services/usage/quota.h\"\n");
    write_fixture(src / "services" / "usage" / "quota.h", "#pragma once\n#include \"../profile/profile.h\"\n");
    write_fixture(src / "services" / "usage" / "deep" / "rollup.cpp",
                  "#include \"services/usage/quota.h\"\n#include \"database/db.h\"\n");
    auto floors = parse_floor_table(read_file(src / "floors.txt"));
    ASSERT_TRUE(floors) << floors.error();
    auto includes = read_includes(src);
    EXPECT_TRUE(broken_includes(*floors, includes).empty());
    EXPECT_EQ(folder_loops(*floors, includes),
              (std::vector<std::string>{
                  "folders of one floor include each other in a loop: database -> settings -> database "
                  "(src/database/backup.cpp:2: #include \"settings/store.h\"; src/settings/current.cpp:2: #include "
                  "\"../database/db.h\")",
                  "folders of one floor include each other in a loop: services/profile -> services/tray -> "
                  "services/usage -> services/profile (src/services/profile/apply.cpp:1: #include "
                  "\"services/tray/menu.h\"; src/services/tray/actions.cpp:1: #include \"services/usage/quota.h\"; "
                  "src/services/usage/quota.h:2: #include \"../profile/profile.h\")",
              }));
}

TEST(IncludeFloors, SourceTreeKeepsItsFloors) {
    fs::path src = source_root();
    ASSERT_TRUE(fs::exists(src / "main.cpp")) << src;
    ASSERT_FALSE(source_floors().empty());
    std::string report;
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& v : broken_includes(source_floors(), source_includes())) {
        std::pair<std::string, std::string> key{v.file, v.include};
        seen.push_back(key);
        if (std::find(kKnownBreaks.begin(), kKnownBreaks.end(), key) == kKnownBreaks.end())
            report += describe(v) + "\n";
    }
    for (const auto& known : kKnownBreaks)
        if (std::find(seen.begin(), seen.end(), known) == seen.end())
            report += "src/" + known.first + " no longer includes \"" + known.second +
                      "\" against the floors: take it off kKnownBreaks\n";
    EXPECT_EQ(report, "");
}

TEST(IncludeFloors, SourceTreeHasNoFolderLoops) {
    ASSERT_FALSE(source_floors().empty());
    std::string report;
    for (const auto& loop : folder_loops(source_floors(), source_includes())) report += loop + "\n";
    EXPECT_EQ(report, "");
}

// ---- named client folders -------------------------------------------------------------------
// No service, command, start-up step or shell file includes a header of one named client's
// folder (clients/<client>/): they reach a client through its module's facets and the
// registry (clients/*.h) and through the code every client shares (clients/shared/). The
// named folders are the clients' keys as the records' table gives them, so a new client is
// held to the rule without an edit here.

// Files (or folders, ending in "/") allowed to include a named client's folder, each with why.
// Every client's code now sits behind the facets, so the list is empty: a new include fails,
// and so would an entry that no longer includes one.
const std::vector<std::pair<std::string, std::string>> kKnownClientFolderIncludes = {};

// The files at the top of clients/ that may reach into a named client's folder, each with why:
// the rest of the top level is the interface every client answers, which names none.
const std::vector<std::pair<std::string, std::string>> kClientFrontDoors = {
    {"clients/client_modules.cpp", "gathers every client's module"},
    {"clients/sign_in_vendors.cpp", "gathers the clients' sign-in vendors"},
};

// The folder of each named client: its key with "-" written "_" ("claude-desktop" lives in
// clients/claude_desktop/).
const std::set<std::string>& named_client_folders() {
    static const std::set<std::string> folders = [] {
        std::set<std::string> out;
        for (quvix::AppType app : quvix::all_app_types()) {
            std::string folder(quvix::app_type_as_str(app));
            std::replace(folder.begin(), folder.end(), '-', '_');
            out.insert(folder);
        }
        return out;
    }();
    return folders;
}

bool is_client_front_door(const std::string& file) {
    for (const auto& door : kClientFrontDoors)
        if (door.first == file) return true;
    return fs::path(file).stem().string().ends_with("_testing"); // built only into the tests
}

// The includes from the areas above clients/ (and the program's main file, and the top of
// clients/ outside its front doors) that point into a named client's folder.
std::vector<Violation> client_folder_includes(const std::vector<Include>& includes) {
    static const std::set<std::string> areas_above = {"services", "commands", "assembly", "shell", "main.cpp"};
    std::vector<Violation> out;
    for (const auto& include : includes) {
        const auto from = path_parts(include.file);
        const auto to = path_parts(include.target);
        if (to.size() < 3 || to.front() != "clients" || !named_client_folders().count(to[1])) continue;
        if (from.front() == "clients" && from.size() == 2) {
            if (!is_client_front_door(include.file))
                out.push_back({include.file, include.line, include.spelled,
                               "the top of clients/ may not include the client folder `clients/" + to[1] +
                                   "/`: only its front doors gather the clients"});
            continue;
        }
        if (!areas_above.count(from.front())) continue;
        out.push_back({include.file, include.line, include.spelled,
                       "`" + from.front() + "` may not include the client folder `clients/" + to[1] +
                           "/`: ask the client's module through its facets (clients/client.h)"});
    }
    return out;
}

const std::pair<std::string, std::string>* known_client_folder_include(const std::string& file) {
    for (const auto& known : kKnownClientFolderIncludes)
        if (file == known.first || (known.first.ends_with('/') && file.starts_with(known.first))) return &known;
    return nullptr;
}

// Planted includes: a named folder reached by its path or relative to the including file is
// found in each area above clients/; the facets, the registry, the shared code, a client's
// own folder and the floors below are no finds.
TEST(ClientFolderIncludes, FindsPlantedIncludes) {
    quvix::test::TempDir home("quvix-client-folders");
    fs::path src = home.path() / "src";
    write_fixture(src / "clients" / "client.h", "#pragma once\n");
    write_fixture(src / "clients" / "shared" / "rows.h", "#pragma once\n");
    write_fixture(src / "clients" / "codex" / "codex_config.h", "#pragma once\n#include \"clients/shared/rows.h\"\n");
    write_fixture(src / "clients" / "claude_desktop" / "paths.h", "#pragma once\n");
    write_fixture(src / "core" / "text.h", "#pragma once\n");
    write_fixture(src / "services" / "backup.cpp", "#include \"clients/client.h\"\n#include \"clients/shared/rows.h\"\n"
                                                   "#include \"clients/codex/codex_config.h\"\n");
    write_fixture(src / "commands" / "desktop.cpp", "#include \"../clients/claude_desktop/paths.h\"\n");
    write_fixture(src / "assembly" / "setup.cpp",
                  "#include \"core/text.h\"\n#include \"clients/codex/codex_config.h\"\n");
    write_fixture(src / "shell" / "run.cpp", "#include \"clients/client.h\"\n");
    write_fixture(src / "main.cpp", "#include \"clients/codex/codex_config.h\"\n");
    write_fixture(src / "clients" / "client_modules.cpp", "#include \"clients/codex/codex_config.h\"\n");
    write_fixture(src / "clients" / "lonely.cpp", "#include \"clients/client.h\"\n#include \"codex/codex_config.h\"\n");
    std::vector<std::string> found;
    for (const auto& v : client_folder_includes(read_includes(src))) found.push_back(describe(v));
    EXPECT_EQ(found, (std::vector<std::string>{
                         "src/assembly/setup.cpp:2: #include \"clients/codex/codex_config.h\": `assembly` may not "
                         "include the client folder `clients/codex/`: ask the client's module through its facets "
                         "(clients/client.h)",
                         "src/clients/lonely.cpp:2: #include \"codex/codex_config.h\": the top of clients/ may not "
                         "include the client folder `clients/codex/`: only its front doors gather the clients",
                         "src/commands/desktop.cpp:1: #include \"../clients/claude_desktop/paths.h\": `commands` may "
                         "not include the client folder `clients/claude_desktop/`: ask the client's module through its "
                         "facets (clients/client.h)",
                         "src/main.cpp:1: #include \"clients/codex/codex_config.h\": `main.cpp` may not include the "
                         "client folder `clients/codex/`: ask the client's module through its facets "
                         "(clients/client.h)",
                         "src/services/backup.cpp:3: #include \"clients/codex/codex_config.h\": `services` may not "
                         "include the client folder `clients/codex/`: ask the client's module through its facets "
                         "(clients/client.h)",
                     }));
}

TEST(ClientFolderIncludes, AreasAboveClientsNameNoClientFolder) {
    const fs::path src = source_root();
    ASSERT_TRUE(fs::exists(src / "main.cpp")) << src;
    std::string report;
    // Every key names a folder of the tree: a folder spelled otherwise would escape the rule.
    for (const auto& folder : named_client_folders())
        if (!fs::is_directory(src / "clients" / folder)) report += "no folder src/clients/" + folder + "/\n";
    std::set<std::string> known_seen;
    for (const auto& v : client_folder_includes(source_includes())) {
        if (const auto* known = known_client_folder_include(v.file)) {
            known_seen.insert(known->first);
            continue;
        }
        report += describe(v) + "\n";
    }
    for (const auto& known : kKnownClientFolderIncludes)
        if (!known_seen.count(known.first))
            report += "src/" + known.first +
                      " includes no client folder any more: take it off "
                      "kKnownClientFolderIncludes\n";
    EXPECT_EQ(report, "");
}

// ---- client lists ----------------------------------------------------------------------------
// No service, command or start-up step keeps a list of clients of its own: every set of clients
// is derived from the modules' facets, and the orders the system fixes are written once in
// clients/client_orders.cpp. A list written by hand in src/services, src/commands or
// src/assembly (two clients in one brace list, or three within a few lines) fails here with
// its file and line, so a new client cannot be missed by a service nobody remembered.

// Lines within which three different clients count as a list (a chain of `if (app == …)`
// or of calls, one per client).
constexpr std::size_t kClientListWindow = 12;

// Files that still list clients by hand, each with why. The list only shrinks: a new list
// fails, and so does an entry whose file no longer holds one.
const std::vector<std::pair<std::string, std::string>> kKnownClientLists = {};

struct ClientList {
    std::size_t line = 0;
    std::vector<std::string> clients;
};

// Every client key as a string literal ("\"claude\"" ...), from the records' own table.
const std::set<std::string>& client_key_literals() {
    static const std::set<std::string> keys = [] {
        std::set<std::string> out;
        for (quvix::AppType app : quvix::all_app_types())
            out.insert("\"" + std::string(quvix::app_type_as_str(app)) + "\"");
        return out;
    }();
    return keys;
}

// The clients named in `text`: AppType enumerators by name, keys as string literals.
std::set<std::string> clients_named_in(const std::string& text) {
    std::set<std::string> found;
    // Each expression is searched only in a text that holds what it begins with: searching
    // every line of every file took most of this test's time, and the others match nothing.
    static const quvix::test::Pattern enumerator(R"(AppType::([A-Z][A-Za-z]*))");
    if (text.find("AppType::") != std::string::npos)
        for (const auto& m : enumerator.search_all(text)) found.insert("AppType::" + m[1]);
    static const quvix::test::Pattern literal(R"("[a-z-]+")");
    if (text.find('"') != std::string::npos)
        for (const auto& m : literal.search_all(text))
            if (client_key_literals().count(m[0])) found.insert(m[0]);
    return found;
}

std::size_t line_at(const std::string& text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

// The hand-written client lists of one source text.
std::vector<ClientList> client_lists_in(const std::string& text) {
    std::vector<ClientList> out;
    // A brace list without statements in it that names two clients.
    static const quvix::test::Pattern brace_list(R"(\{[^{};]*\})");
    for (const auto& m : brace_list.search_all(text)) {
        const auto named = clients_named_in(m[0]);
        if (named.size() >= 2) out.push_back({line_at(text, m.position), {named.begin(), named.end()}});
    }
    // Three clients within a few lines, reported once at the first line of the window.
    std::vector<std::set<std::string>> per_line;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) per_line.push_back(clients_named_in(line));
    for (std::size_t first = 0; first < per_line.size(); ++first) {
        if (per_line[first].empty()) continue;
        std::set<std::string> named;
        for (std::size_t i = first; i < std::min(per_line.size(), first + kClientListWindow); ++i)
            named.insert(per_line[i].begin(), per_line[i].end());
        if (named.size() < 3) continue;
        out.push_back({first + 1, {named.begin(), named.end()}});
        first += kClientListWindow - 1;
    }
    return out;
}

fs::path client_lists_source_root() {
    auto self = quvix::platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "src").lexically_normal();
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::pair<std::string, std::string>* known_list_of(const std::string& relative) {
    for (const auto& known : kKnownClientLists)
        if (relative == known.first || (known.first.ends_with('/') && relative.starts_with(known.first))) return &known;
    return nullptr;
}

TEST(ClientLists, FindsPlantedLists) {
    struct Case {
        const char* text;
        std::size_t lists;
    };
    const Case cases[] = {
        {"constexpr AppType kOrder[] = {AppType::Claude, AppType::Codex};\n", 1},
        {"for (auto key : {\"claude\", \"gemini\"}) run(key);\n", 1},
        {"add(AppType::Mcode, true);\nadd(AppType::Pi, false);\n\nadd(AppType::Kimi, true);\n", 1},
        {"if (app == \"claude\") a();\nelse if (app == \"codex\") b();\nelse if (app == \"gemini\") c();\n", 1},
        // One client, a command named after it, or words that only look like keys are no list.
        {"return rebuild(db, AppType::Codex);\n", 0},
        {"log(\"claude\");\nlog(\"piano\", \"omg\");\n", 0},
        {"for (const auto* m : clients::modules_in(clients::ClientOrder::McpImport)) run(*m);\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(client_lists_in(c.text).size(), c.lists) << c.text;
}

TEST(ClientLists, ServicesCommandsAndStartUpListNoClientsByHand) {
    const fs::path src = client_lists_source_root();
    ASSERT_TRUE(fs::exists(src / "main.cpp")) << src;
    std::string report;
    std::set<std::string> known_seen;
    for (const char* area : {"services", "commands", "assembly"}) {
        for (const auto& entry : fs::recursive_directory_iterator(src / area)) {
            if (!entry.is_regular_file()) continue;
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string relative = entry.path().lexically_relative(src).generic_string();
            const auto lists = client_lists_in(read_whole(entry.path()));
            if (lists.empty()) continue;
            if (const auto* known = known_list_of(relative)) {
                known_seen.insert(known->first);
                continue;
            }
            for (const auto& list : lists) {
                report += "src/" + relative + ":" + std::to_string(list.line) + ": lists clients by hand (";
                for (std::size_t i = 0; i < list.clients.size(); ++i) report += (i ? ", " : "") + list.clients[i];
                report += "): derive the set from the facets (clients/registry.h) or name its order in "
                          "clients/client_orders.cpp\n";
            }
        }
    }
    for (const auto& known : kKnownClientLists)
        if (!known_seen.count(known.first))
            report += "src/" + known.first + " lists no clients any more: take it off kKnownClientLists\n";
    EXPECT_EQ(report, "");
}

// ---- commands and the database -----------------------------------------------------------------
// A command is an adapter (arguments, one service call, JSON): the rows it reads or writes go
// through the service that owns them, never the data access layer itself, so a rule of that
// service cannot be skipped by a command that calls the table directly.

std::vector<Violation> command_dao_includes(const std::vector<Include>& includes) {
    std::vector<Violation> out;
    for (const auto& include : includes) {
        const auto from = path_parts(include.file);
        const auto to = path_parts(include.target);
        if (from.front() != "commands" || to.size() < 3 || to[0] != "database" || to[1] != "dao") continue;
        out.push_back({include.file, include.line, include.spelled,
                       "a command reaches the database through its service, not `database/dao/`"});
    }
    return out;
}

TEST(CommandDaoIncludes, FindsPlantedIncludes) {
    quvix::test::TempDir home("quvix-command-dao");
    fs::path src = home.path() / "src";
    write_fixture(src / "database" / "dao" / "skills.h", "#pragma once\n");
    write_fixture(src / "database" / "backup.h", "#pragma once\n");
    write_fixture(src / "services" / "skill" / "repo.h", "#pragma once\n#include \"database/dao/skills.h\"\n");
    write_fixture(src / "commands" / "skill.cpp", "#include \"services/skill/repo.h\"\n#include \"database/backup.h\"\n"
                                                  "#include \"database/dao/skills.h\"\n");
    write_fixture(src / "commands" / "sync.h", "#pragma once\n#include \"../database/dao/skills.h\"\n");
    std::vector<std::string> found;
    for (const auto& v : command_dao_includes(read_includes(src))) found.push_back(describe(v));
    EXPECT_EQ(found, (std::vector<std::string>{
                         "src/commands/skill.cpp:3: #include \"database/dao/skills.h\": a command reaches the "
                         "database through its service, not `database/dao/`",
                         "src/commands/sync.h:2: #include \"../database/dao/skills.h\": a command reaches the "
                         "database through its service, not `database/dao/`",
                     }));
}

TEST(CommandDaoIncludes, CommandsReachNoDaoDirectly) {
    std::string report;
    for (const auto& v : command_dao_includes(source_includes())) report += describe(v) + "\n";
    EXPECT_EQ(report, "");
}

} // namespace
