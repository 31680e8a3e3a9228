// Every command name the page calls must be one the program answers: a misspelt or unbuilt
// name would otherwise surface only as "Command … not found" in front of a user. The page's
// sources are read as text; a call whose name this test cannot work out fails it, so a new
// way of building names has to be taught here instead of slipping through.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "platform/current_process.h"
#include "platform/known_folders.h"
#include "shell/deep_link.h"

namespace quvix::shell {
namespace {

namespace fs = std::filesystem;

struct PageCall {
    std::string name;
    std::string where; // file:line
};

// Names the page calls that the program does not answer, with why that is right.
const std::map<std::string, std::string>& names_the_program_leaves_out() {
    static const std::map<std::string, std::string> out = {
        {"get_log_config", "the diagnostic log panel: its configuration is not kept by this program; the page "
                           "shows the defaults and a change fails"},
        {"set_log_config", "the diagnostic log panel (see get_log_config)"},
        {"get_privacy_filter_config", "the privacy filter panel: its configuration is not kept by this program; "
                                      "the page shows the defaults and a change fails"},
        {"set_privacy_filter_config", "the privacy filter panel (see get_privacy_filter_config)"},
    };
    return out;
}

// Names built from a template literal, spelled out.
const std::map<std::string, std::vector<std::string>>& template_names() {
    static const std::map<std::string, std::vector<std::string>> out = {
        {"${prefix(platform)}pause_download", {"win_pause_download", "mac_pause_download"}},
        {"${prefix(platform)}cancel_download", {"win_cancel_download", "mac_cancel_download"}},
        {"${prefix(platform)}discard_download", {"win_discard_download", "mac_discard_download"}},
        {"${prefix(platform)}adopt", {"win_adopt", "mac_adopt"}},
        {"${prefix(platform)}pick_existing_install", {"win_pick_existing_install", "mac_pick_existing_install"}},
        {"${prefix(platform)}adopt_path", {"win_adopt_path", "mac_adopt_path"}},
        {"${prefix(platform)}uninstall", {"win_uninstall", "mac_uninstall"}},
        {"${prefix(platform)}launch_codex", {"win_launch_codex", "mac_launch_codex"}},
        {"get_${app}_current_state", {"get_pi_current_state", "get_omp_current_state"}},
        // The shell's own window commands, answered before the command table.
        {"plugin:window|${command}", {}},
    };
    return out;
}

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::size_t skip_space(const std::string& s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

// The call's arguments from the opening parenthesis: the text of the argument `index` (0 or 1)
// up to its top-level comma or the closing parenthesis.
std::string argument(const std::string& s, std::size_t open, int index) {
    int depth = 0, at = 0;
    std::string out;
    char quote = 0;
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == '\\') {
                if (at == index) out += c;
                ++i;
                if (at == index && i < s.size()) out += s[i];
                continue;
            }
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == '(' || c == '{' || c == '[') {
            ++depth;
        } else if (c == ')' || c == '}' || c == ']') {
            if (depth == 0) break;
            --depth;
        } else if (c == ',' && depth == 0) {
            if (at == index) break;
            ++at;
            continue;
        }
        if (at == index) out += c;
    }
    return out;
}

// The names one argument can give: each plain string literal, or a known template.
bool names_of(const std::string& arg, std::vector<std::string>& names) {
    bool any = false;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        const char q = arg[i];
        if (q != '"' && q != '\'' && q != '`') continue;
        const auto end = arg.find(q, i + 1);
        if (end == std::string::npos) return false;
        const std::string text = arg.substr(i + 1, end - i - 1);
        if (q == '`' && text.find("${") != std::string::npos) {
            auto known = template_names().find(text);
            if (known == template_names().end()) return false;
            names.insert(names.end(), known->second.begin(), known->second.end());
        } else if (!text.starts_with("plugin:")) {
            names.push_back(text);
        }
        any = true;
        i = end;
    }
    return any;
}

// The calls of one source file; a call whose name cannot be read goes to `unread`.
void read_calls(const std::string& text, const std::string& file, std::vector<PageCall>& calls,
                std::vector<std::string>& unread) {
    auto line_of = [&](std::size_t at) {
        return file + ":" + std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n'));
    };
    for (const std::string word : {"invoke", "guardedOperation"}) {
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            if (at > 0 && ident_char(text[at - 1])) continue;
            std::size_t i = at + word.size();
            if (i < text.size() && ident_char(text[i])) continue;
            // A definition ("function invoke<T>(command…"), not a call.
            if (at >= 9 && text.compare(at - 9, 9, "function ") == 0) continue;
            i = skip_space(text, i);
            if (i < text.size() && text[i] == '<') {
                int depth = 0;
                for (; i < text.size(); ++i) {
                    if (text[i] == '<') ++depth;
                    if (text[i] == '>' && text[i - 1] != '=' && --depth == 0) break;
                }
                i = skip_space(text, i + 1);
            }
            if (i >= text.size() || text[i] != '(') continue;
            const std::string arg = argument(text, i, word == "invoke" ? 0 : 1);
            std::vector<std::string> names;
            if (!names_of(arg, names)) {
                // The one forwarder: the guarded operation hands on the command it was given.
                if (word == "invoke" && file.ends_with("lib/api/accounts.ts") &&
                    arg.find_first_not_of(" \n") != std::string::npos &&
                    arg.substr(arg.find_first_not_of(" \n")) == "command")
                    continue;
                unread.push_back(line_of(at) + ": " + arg);
                continue;
            }
            for (auto& n : names) calls.push_back({std::move(n), line_of(at)});
        }
    }
}

std::vector<std::string> missing_names(const app::CommandTable& table, const std::vector<PageCall>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (!table.find(c.name) && !names_the_program_leaves_out().contains(c.name))
            out.push_back(c.name + " (" + c.where + ")");
    return out;
}

// The table as the running program has it: the application's commands and the ones the
// shell adds (the pending deep link).
struct ProgramCommands {
    app::NullEventSink events;
    DeepLinkIntake intake{events, [](std::string_view) -> Result<Json> { return Json(nullptr); }};
    app::CommandTable table = assembly::build_command_table();
    ProgramCommands() { register_deep_link_commands(table, intake); }
};

fs::path page_sources() {
    auto self = platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "web" / "src").lexically_normal();
}

TEST(PageCommandNames, EveryNameThePageCallsIsAnsweredByTheProgram) {
    const fs::path root = page_sources();
    ASSERT_TRUE(fs::is_directory(root)) << root;
    std::vector<PageCall> calls;
    std::vector<std::string> unread;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().generic_string();
        if (!entry.is_regular_file() || !(path.ends_with(".ts") || path.ends_with(".tsx"))) continue;
        if (path.ends_with(".test.ts") || path.ends_with(".test.tsx") || path.find("/i18n/") != std::string::npos)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        read_calls(text.str(), fs::relative(entry.path(), root).generic_string(), calls, unread);
    }
    EXPECT_GT(calls.size(), 300u) << "the page's calls were not found where they were looked for";
    EXPECT_EQ(unread, std::vector<std::string>{}) << "calls whose command name this test cannot read";
    const ProgramCommands program;
    const app::CommandTable& table = program.table;
    EXPECT_EQ(missing_names(table, calls), std::vector<std::string>{});
    // A name kept out must still be one the page calls, or its entry here is stale.
    std::set<std::string> called;
    for (const auto& c : calls) called.insert(c.name);
    for (const auto& [name, why] : names_the_program_leaves_out()) {
        EXPECT_TRUE(called.contains(name)) << name;
        EXPECT_EQ(table.find(name), nullptr) << name << " is answered now: " << why;
    }
}

TEST(PageCommandNames, AMisspeltOrUnreadableNameIsCaught) {
    const ProgramCommands program;
    const app::CommandTable& table = program.table;
    std::vector<PageCall> calls;
    std::vector<std::string> unread;
    read_calls("export const a = () => invoke<{ x: () => void }>(\n  \"get_providerz\", { app });\n"
               "const b = () => invoke('get_providers', { app });\n"
               "const c = (flag) => invoke(flag ? \"get_settings\" : \"get_setings\");\n"
               "const d = (name) => invoke(`get_${name}_thing`);\n"
               "guardedOperation(\"uninstall\", \"win_uninstal\", {});\n",
               "planted.ts", calls, unread);
    EXPECT_EQ(missing_names(table, calls),
              (std::vector<std::string>{"get_providerz (planted.ts:1)", "get_setings (planted.ts:4)",
                                        "win_uninstal (planted.ts:6)"}));
    EXPECT_EQ(unread, std::vector<std::string>{"planted.ts:5: `get_${name}_thing`"});
}

} // namespace
} // namespace quvix::shell
