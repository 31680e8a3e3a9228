// The page repeats facts of the clients in its own source: the MCP file each client's servers
// are read from, the npm package behind each tool's uninstall command, the tool each
// background version check asks about, and the MCP and skills columns. Each is read from the
// page's files here and held to the client modules, so a client that changes in the program
// cannot leave the page saying something else.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clients/registry.h"
#include "platform/known_folders.h"
#include "support/pattern.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

fs::path page_source_root() {
    auto self = platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "web/src").lexically_normal();
}

std::string read_page_file(const std::string& relative) {
    std::ifstream in(page_source_root() / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of a declaration, from its `marker` up to the first `end` after it; empty when the
// marker is missing (which the comparisons report).
std::string declaration(const std::string& text, const std::string& marker, const std::string& end) {
    const auto from = text.find(marker);
    if (from == std::string::npos) return {};
    const auto to = text.find(end, from + marker.size());
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::vector<std::vector<std::string>> all_matches(const std::string& text, const std::string& pattern) {
    std::vector<std::vector<std::string>> out;
    for (auto& match : quvix::test::Pattern(pattern).search_all(text))
        out.emplace_back(std::make_move_iterator(match.groups.begin() + 1),
                         std::make_move_iterator(match.groups.end()));
    return out;
}

std::vector<std::string> app_keys(const std::vector<const clients::ClientModule*>& modules) {
    std::vector<std::string> out;
    for (auto app : clients::apps_of(modules)) out.emplace_back(app_type_as_str(app));
    return out;
}

const clients::ClientModule* module_of_key(const std::string& key) {
    auto app = parse_app_type(key);
    return app ? &clients::client_module(*app) : nullptr;
}

// A file of the client as the page writes it: "~/" and the path below the home folder, with the
// local application data folder written as on Windows ("~/AppData/Local/").
std::string as_page_path(const fs::path& file, const fs::path& home) {
    const auto local = file.lexically_relative(platform::local_app_data_in_home(home));
    if (!local.empty() && *local.begin() != "..") return "~/AppData/Local/" + local.generic_string();
    return "~/" + file.lexically_relative(home).generic_string();
}

// The page's path with "<profile>" standing for any one folder name.
bool page_path_matches(const std::string& page_path, const std::string& real) {
    const auto at = page_path.find("<profile>");
    if (at == std::string::npos) return page_path == real;
    const auto tail = page_path.substr(at + 9);
    if (real.size() < at + tail.size() || real.compare(0, at, page_path, 0, at) != 0 ||
        real.compare(real.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const auto middle = real.substr(at, real.size() - at - tail.size());
    return !middle.empty() && middle.find('/') == std::string::npos;
}

// Where the page says each client's MCP servers are read from, against the files its module
// reads.
std::vector<std::string> mcp_file_mismatches(const std::string& mcp_page, const fs::path& home) {
    std::vector<std::string> out;
    const auto block = declaration(mcp_page, "MCP_FILES_READ", "\n};");
    std::map<std::string, std::string> shown;
    for (const auto& m : all_matches(block, R"re(([\w-]+): \{ path: "([^"]+)")re")) shown[m[0]] = m[1];
    for (const auto* module : clients::clients_with(&clients::ClientModule::mcp)) {
        const std::string key(app_type_as_str(module->app()));
        auto files = module->mcp()->mcp_files();
        std::vector<std::string> real;
        if (files)
            for (const auto& f : *files) real.push_back(as_page_path(f, home));
        auto it = shown.find(key);
        if (it == shown.end()) {
            out.push_back(key + ": the page names no MCP file");
            continue;
        }
        if (std::none_of(real.begin(), real.end(),
                         [&](const std::string& r) { return page_path_matches(it->second, r); }))
            out.push_back(key + ": the page says " + it->second + ", the client reads " +
                          (real.empty() ? std::string("no file") : real.front()));
        shown.erase(it);
    }
    for (const auto& [key, path] : shown)
        out.push_back(key + ": the page names " + path + " for a client without MCP servers");
    return out;
}

std::map<std::string, const clients::ToolFacts*> npm_tools() {
    std::map<std::string, const clients::ToolFacts*> out;
    for (const auto* module : clients::all_client_modules())
        if (const auto* tool = module->tool(); tool && tool->npm_package()) out[std::string(tool->tool_id())] = tool;
    return out;
}

// The packages of the page's npm, pnpm and bun uninstall commands, against each tool's npm
// package.
std::vector<std::string> npm_package_mismatches(const std::string& uninstall_page) {
    std::map<std::string, std::string> packages;
    for (const auto& [id, tool] : npm_tools()) packages[id] = std::string(*tool->npm_package());
    std::vector<std::string> out;
    auto check = [&](const std::string& how, const std::string& tool, const std::string& package) {
        auto it = packages.find(tool);
        if (it == packages.end())
            out.push_back(how + " " + tool + ": no tool of that id installs from npm");
        else if (it->second != package)
            out.push_back(how + " " + tool + ": the page removes " + package + ", the tool is " + it->second);
    };
    for (const auto& m : all_matches(uninstall_page, R"re(\bnpm\("([\w-]+)", "([^"]+)"\))re")) check("npm", m[0], m[1]);
    for (const auto& m :
         all_matches(uninstall_page,
                     R"re(method: "(pnpm|bun)", tool: "([\w-]+)", command: "(?:pnpm|bun) remove -g ([^"]+)")re"))
        check(m[0], m[1], m[2]);
    return out;
}

// The page's npm install line of each tool, against the package and the flags the install
// runs; every tool that installs from npm has its line.
std::vector<std::string> npm_install_mismatches(const std::string& rows_page) {
    const auto block = declaration(rows_page, "NPM_INSTALL", "\n};");
    std::map<std::string, std::string> shown;
    for (const auto& m : all_matches(block, R"re(([\w-]+): "(npm i -g [^"]+)")re")) shown[m[0]] = m[1];
    std::vector<std::string> out;
    for (const auto& [id, tool] : npm_tools()) {
        std::string line = "npm i -g " + std::string(*tool->npm_package()) + "@latest";
        for (auto flag : tool->npm_install_flags()) {
            // A flag with a comma is quoted for the shell the line is pasted into.
            const std::string f(flag);
            line += " " + (f.find(',') != std::string::npos ? "'" + f + "'" : f);
        }
        auto it = shown.find(id);
        if (it == shown.end())
            out.push_back(id + ": the page has no npm install line");
        else if (it->second != line)
            out.push_back(id + ": the page runs " + it->second + ", the install runs " + line);
        if (it != shown.end()) shown.erase(it);
    }
    for (const auto& [id, line] : shown) out.push_back(id + ": the page installs a tool that npm does not install");
    return out;
}

// The page's [tool id, app] pairs of the background version check, against each app's tool.
std::vector<std::string> background_tool_mismatches(const std::string& shell_page) {
    std::vector<std::string> out;
    const auto block = declaration(shell_page, "BACKGROUND_TOOLS", ";");
    const auto pairs = all_matches(block, R"re(\["([\w-]+)", "([\w-]+)"\])re");
    if (pairs.empty()) out.push_back("the page's background tools are not found");
    for (const auto& m : pairs) {
        const auto* module = module_of_key(m[1]);
        const auto* tool = module ? module->tool() : nullptr;
        if (!tool)
            out.push_back(m[0] + ": " + m[1] + " has no tool");
        else if (tool->tool_id() != m[0])
            out.push_back(m[0] + ": the tool of " + m[1] + " is " + std::string(tool->tool_id()));
    }
    return out;
}

std::vector<std::string> listed(const std::string& apps_page, const std::string& name) {
    std::vector<std::string> out;
    const auto block = declaration(apps_page, "export const " + name + " = [", "]");
    for (const auto& m : all_matches(block, R"re("([\w-]+)")re")) out.push_back(m[0]);
    return out;
}

bool takes_skills_on_the_page(const clients::ClientModule& module) {
    const auto kind = module.skills()->skill_dir_kind();
    return kind != clients::SkillDirKind::None && kind != clients::SkillDirKind::Unflagged;
}

class PageClientFacts : public ::testing::Test {
  protected:
    test::TempHome m_home;
};

TEST_F(PageClientFacts, EachFactThePageRepeatsIsTheClientModulesOwn) {
    const auto mcp_page = read_page_file("mcp/McpPage.tsx");
    const auto uninstall = read_page_file("apps/uninstallCommands.ts");
    const auto shell = read_page_file("shell/Shell.tsx");
    const auto rows = read_page_file("apps/toolRows.ts");
    const auto apps = read_page_file("lib/apps.ts");
    ASSERT_FALSE(mcp_page.empty() || uninstall.empty() || shell.empty() || rows.empty() || apps.empty())
        << page_source_root();

    EXPECT_EQ(mcp_file_mismatches(mcp_page, m_home.path()), std::vector<std::string>());
    EXPECT_EQ(npm_package_mismatches(uninstall), std::vector<std::string>());
    EXPECT_EQ(npm_install_mismatches(rows), std::vector<std::string>());
    EXPECT_EQ(background_tool_mismatches(shell), std::vector<std::string>());
    EXPECT_EQ(listed(apps, "MCP_COLUMNS"), app_keys(clients::clients_with(&clients::ClientModule::mcp)));
    EXPECT_EQ(listed(apps, "SKILL_COLUMNS"), app_keys(clients::clients_where(takes_skills_on_the_page)));
}

// Each comparison sees one planted mismatch in a copy of the page's real file.
TEST_F(PageClientFacts, APlantedMismatchInEachFileIsReported) {
    auto plant = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const auto mcp_page =
        plant(read_page_file("mcp/McpPage.tsx"), "\"~/.codex/config.toml\"", "\"~/.codex/config.json\"");
    EXPECT_EQ(
        mcp_file_mismatches(mcp_page, m_home.path()),
        std::vector<std::string>{"codex: the page says ~/.codex/config.json, the client reads ~/.codex/config.toml"});

    const auto uninstall = read_page_file("apps/uninstallCommands.ts");
    EXPECT_EQ(npm_package_mismatches(plant(uninstall, "\"@openai/codex\"", "\"@openai/codex-cli\"")),
              std::vector<std::string>{"npm codex: the page removes @openai/codex-cli, the tool is @openai/codex"});
    EXPECT_EQ(npm_package_mismatches(plant(uninstall, "pnpm remove -g opencode-ai", "pnpm remove -g opencode")),
              std::vector<std::string>{"pnpm opencode: the page removes opencode, the tool is opencode-ai"});
    EXPECT_EQ(npm_package_mismatches(plant(uninstall, "npm(\"kimi\",", "npm(\"kimi-code\",")),
              std::vector<std::string>{"npm kimi-code: no tool of that id installs from npm"});

    const auto rows = read_page_file("apps/toolRows.ts");
    EXPECT_EQ(npm_install_mismatches(
                  plant(rows, "\"npm i -g @openai/codex@latest\"", "\"npm i -g @openai/codex@latest --force\"")),
              std::vector<std::string>{"codex: the page runs npm i -g @openai/codex@latest --force, the install runs "
                                       "npm i -g @openai/codex@latest"});
    EXPECT_EQ(npm_install_mismatches(plant(rows, "  omp: \"npm i -g @oh-my-pi/pi-coding-agent@latest\",\n", "")),
              std::vector<std::string>{"omp: the page has no npm install line"});

    EXPECT_EQ(background_tool_mismatches(plant(read_page_file("shell/Shell.tsx"), "[\"grok\", \"grokbuild\"]",
                                               "[\"grokbuild\", \"grokbuild\"]")),
              std::vector<std::string>{"grokbuild: the tool of grokbuild is grok"});

    const auto apps = plant(read_page_file("lib/apps.ts"), "export const SKILL_COLUMNS = [\n  \"claude\", ",
                            "export const SKILL_COLUMNS = [\n  ");
    EXPECT_NE(listed(apps, "SKILL_COLUMNS"), app_keys(clients::clients_where(takes_skills_on_the_page)));
}

} // namespace
} // namespace quvix
