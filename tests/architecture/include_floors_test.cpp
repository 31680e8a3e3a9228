// The floors of the source tree: an area may include headers of its own floor and of the floors
// below it, never above. A client's folder holds one client: it may use the shared client code
// and the client interface, never another client's folder. Every `#include "…"` of src/ is
// held against these rules, so a layering mistake fails here with its file, line and rule
// instead of growing into a loop.

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "records/app_type.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// From the ground up; the areas of one row share a floor. `app` holds the runtime types
// (application, state, task pools, command table) that clients and services receive.
const std::vector<std::vector<std::string>> kFloors = {
    {"core"},
    {"platform"},
    {"format", "config", "network"},
    {"records"},
    {"database", "settings", "live"},
    {"app"},
    {"clients"},
    {"services"},
    {"commands"},
    {"assembly"},
    {"shell"},
    {"main.cpp"},
};

std::optional<std::size_t> floor_of(const std::string& area) {
    for (std::size_t i = 0; i < kFloors.size(); ++i)
        if (std::find(kFloors[i].begin(), kFloors[i].end(), area) != kFloors[i].end()) return i;
    return std::nullopt;
}

std::vector<std::string> path_parts(const std::string& relative) {
    std::vector<std::string> parts;
    for (const auto& part : fs::path(relative)) parts.push_back(part.string());
    return parts;
}

std::string floor_names(std::size_t floor) {
    std::string out;
    for (const auto& area : kFloors[floor]) out += (out.empty() ? "" : ", ") + area;
    return out;
}

// The rule an include from `from` (relative to src/) to `to` (relative to src/) breaks, if any.
std::optional<std::string> broken_rule(const std::string& from, const std::string& to) {
    auto from_parts = path_parts(from);
    auto to_parts = path_parts(to);
    const std::string& from_area = from_parts.front();
    const std::string& to_area = to_parts.front();
    auto from_floor = floor_of(from_area);
    auto to_floor = floor_of(to_area);
    if (!from_floor) return "the area `" + from_area + "` is not in the floor table";
    if (!to_floor) return "the area `" + to_area + "` is not in the floor table";
    if (*to_floor > *from_floor)
        return "`" + from_area + "` (" + floor_names(*from_floor) + ") may not include the higher floor `" +
               to_area + "`";
    // Inside clients/: one folder per client. The interface and the registry sit at the top
    // of clients/, the code every client shares in clients/shared/.
    if (from_area == "clients" && to_area == "clients" && from_parts.size() > 2 && to_parts.size() > 2) {
        const std::string& from_client = from_parts[1];
        const std::string& to_client = to_parts[1];
        if (to_client != "shared" && to_client != from_client)
            return from_client == "shared" ? "shared client code may not include the client `" + to_client + "`"
                                           : "the client `" + from_client + "` may not include the client `" +
                                                 to_client + "`";
    }
    return std::nullopt;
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

// Every quoted include of every source under `src` that names a file of `src`.
std::vector<Violation> scan_tree(const fs::path& src) {
    static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Violation> out;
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
            std::smatch match;
            if (!std::regex_search(text, match, include_line)) continue;
            std::string include = match[1].str();
            std::string to;
            if (fs::exists(src / include))
                to = fs::path(include).lexically_normal().generic_string();
            else if (fs::exists(file.parent_path() / include))
                to = fs::relative(fs::weakly_canonical(file.parent_path() / include), fs::weakly_canonical(src))
                         .generic_string();
            else
                continue; // a third-party header spelled with quotes
            if (auto rule = broken_rule(from, to)) out.push_back({from, number, include, *rule});
        }
    }
    return out;
}

// Includes that still break the floors while the code is moved to where they point down. The
// list only shrinks: a new break fails, and so does an entry that no longer breaks anything.
const std::vector<std::pair<std::string, std::string>> kKnownBreaks = {
};

std::string source_root() {
    auto self = quvix::platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "src").lexically_normal().string();
}

TEST(IncludeFloors, RulesTable) {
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
        {"clients/registry.cpp", "clients/codex/module.h", true},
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
        EXPECT_EQ(!broken_rule(c.from, c.to).has_value(), c.allowed) << c.from << " -> " << c.to;
}

// A planted upward include is found, with its file, line and rule.
TEST(IncludeFloors, FindsPlantedUpwardInclude) {
    quvix::test::TempDir home("quvix-floors");
    fs::path src = home.path() / "src";
    fs::create_directories(src / "core");
    fs::create_directories(src / "services");
    std::ofstream(src / "services" / "thing.h") << "#pragma once\n";
    std::ofstream(src / "core" / "text.cpp") << "// text\n#include <string>\n\n#include \"services/thing.h\"\n";
    auto found = scan_tree(src);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(describe(found[0]),
              "src/core/text.cpp:4: #include \"services/thing.h\": `core` (core) may not include the higher floor "
              "`services`");
}

TEST(IncludeFloors, SourceTreeKeepsItsFloors) {
    fs::path src = source_root();
    ASSERT_TRUE(fs::exists(src / "main.cpp")) << src;
    std::string report;
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& v : scan_tree(src)) {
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

// ---- client lists ----------------------------------------------------------------------------
// No service, command or start-up step keeps a list of clients of its own: every set of clients
// is derived from the modules' facets, and the orders the system fixes are written once in
// clients/client_orders.cpp. A list written by hand in src/services, src/commands or
// src/assembly (two clients in one brace list, or three within a few lines) fails here with
// its file and line, so a new client cannot be missed by a service nobody remembered.

// Lines within which three different clients count as a list (a chain of `if (app == …)`
// or of calls, one per client).
constexpr std::size_t kClientListWindow = 8;

// Files that still list clients by hand, each with why. The list only shrinks: a new list
// fails, and so does an entry whose file no longer holds one.
const std::vector<std::pair<std::string, std::string>> kKnownClientLists = {
    {"services/provider/", "the provider workflow, moving behind the provider facet"},
    {"commands/provider_crud.cpp", "the provider commands, moving behind the provider facet"},
    {"services/tray/tray_model.h", "the tray's clients and their sign-in rules wait for the sign-in facet"},
    {"services/tray/tray_model.cpp", "the tray's clients and their sign-in rules wait for the sign-in facet"},
    {"services/tray/tray_actions.cpp", "the profile scopes of the tray's clients"},
    {"services/stream_check.cpp", "the per-client request shapes of the stream check"},
    {"services/env_conflicts.cpp", "the per-client environment variable prefixes"},
    {"services/legacy_config/legacy_prompts.cpp", "the sections of the older config file, a stored format"},
    {"services/legacy_config/legacy_mcp.cpp", "the sections of the older config file, a stored format"},
    {"services/legacy_config/multi_app_config.cpp", "the sections of the older config file, a stored format"},
};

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
    static const std::regex enumerator(R"(AppType::([A-Z][A-Za-z]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), enumerator); it != std::sregex_iterator(); ++it)
        found.insert("AppType::" + (*it)[1].str());
    static const std::regex literal(R"("[a-z-]+")");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it)
        if (client_key_literals().count(it->str())) found.insert(it->str());
    return found;
}

std::size_t line_at(const std::string& text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

// The hand-written client lists of one source text.
std::vector<ClientList> client_lists_in(const std::string& text) {
    std::vector<ClientList> out;
    // A brace list without statements in it that names two clients.
    static const std::regex brace_list(R"(\{[^{};]*\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), brace_list); it != std::sregex_iterator(); ++it) {
        const auto named = clients_named_in(it->str());
        if (named.size() >= 2)
            out.push_back({line_at(text, static_cast<std::size_t>(it->position())), {named.begin(), named.end()}});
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

} // namespace
