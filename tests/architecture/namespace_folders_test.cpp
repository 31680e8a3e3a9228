// A file's namespace follows its folder: the code of src/clients/codex/ is in
// quvix::clients::codex (or a namespace inside it, such as its `detail`), so a qualified name
// tells where its code lives. A few blocks legitimately open another folder's namespace and
// are let through by kind: a forward declaration stays in the namespace of the class it
// declares, and a codec for a record is a specialisation of the codec template, so it sits in
// the template's namespace. The platform back ends implement the interface src/platform
// declares, one of them linked in, so they define quvix::platform itself. What has not been
// moved yet is listed below by folder; the list only shrinks.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/known_folders.h"

namespace {

namespace fs = std::filesystem;

// The namespace a file of `folder` (relative to src/, "" for src/ itself) declares its code in.
std::string namespace_of_folder(const std::string& folder) {
    std::string out = "quvix";
    std::istringstream parts(folder);
    for (std::string part; std::getline(parts, part, '/');)
        if (!part.empty()) out += "::" + part;
    return out;
}

bool namespace_is_within(const std::string& name, const std::string& outer) {
    return name == outer || name.starts_with(outer + "::");
}

// The text from the brace that opens a block at `open` to the brace that closes it, with
// comments, strings and character literals blanked, so that only code is looked at.
std::string block_code(const std::string& text, std::size_t open) {
    std::string out;
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = std::min(text.find('\n', i), text.size());
            out += '\n';
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = std::min(text.find("*/", i + 2) + 1, text.size());
            continue;
        }
        if (c == '"' || c == '\'') {
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\') ++i;
            out += ' ';
            continue;
        }
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) return out + '}';
        out += c;
    }
    return out;
}

bool forward_declarations_only(const std::string& code) {
    static const std::regex only(R"re(\{(\s*(struct|class)\s+\w+\s*;)*\s*\})re");
    return std::regex_match(code, only);
}

bool codec_specialisations_only(const std::string& name) { return name == "quvix::core::codec"; }

// The namespaces a file of `folder` opens that do not follow the folder, one entry a block.
std::vector<std::string> foreign_namespaces(const std::string& folder, const std::string& text) {
    static const std::regex opening(R"re((^|\n)namespace (quvix(::[A-Za-z_][A-Za-z0-9_]*)*) *\{)re");
    const std::string own = namespace_of_folder(folder);
    const bool platform_backend = folder.starts_with("platform/");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), opening); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[2].str();
        if (namespace_is_within(name, own)) continue;
        if (platform_backend && namespace_is_within(name, "quvix::platform")) continue;
        if (codec_specialisations_only(name)) continue;
        const std::size_t open = static_cast<std::size_t>(it->position(0) + it->length(0)) - 1;
        if (forward_declarations_only(block_code(text, open))) continue;
        out.push_back(name);
    }
    return out;
}

// Folders whose code has not been moved into the folder's namespace yet, with the namespace
// they still use: the root namespace of the base layers, the commands and the start-up code,
// and namespaces several folders share.
const std::set<std::pair<std::string, std::string>> kNotYetMoved = {
    {"app", "quvix"},
    {"app", "quvix::services::usage"},
    {"app", "quvix::store"},
    {"assembly", "quvix"},
    {"assembly", "quvix::database"},
    {"clients", "quvix"},
    {"clients", "quvix::provider"},
    {"clients/codex", "quvix::services"},
    {"commands", "quvix"},
    {"commands/mcp", "quvix"},
    {"config", "quvix::shell"},
    {"config", "quvix::store"},
    {"core", "quvix"},
    {"core/codec", "quvix"},
    {"core/log", "quvix::live"},
    {"core/log", "quvix::shell"},
    {"database", "quvix::store"},
    {"network", "quvix"},
    {"records", "quvix"},
    {"records", "quvix::services::usage"},
    {"records/provider_rules", "quvix"},
    {"services", "quvix"},
    {"services", "quvix::shell"},
    {"services/provider/icon", "quvix::services::provider"},
    {"services/provider/usage", "quvix::services::usage"},
    {"services/update", "quvix::shell"},
};

fs::path namespace_source_root() {
    auto self = quvix::platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "src").lexically_normal();
}

std::string read_namespace_source(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(NamespaceFolders, FindsPlantedForeignNamespaces) {
    struct Case {
        const char* folder;
        const char* text;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"clients/codex", "namespace quvix::clients::codex {\nint a();\n}\n", {}},
        {"clients/codex", "namespace quvix::clients::codex::detail {\nint a();\n}\n", {}},
        {"clients/codex", "namespace quvix::codex_config {\nint a();\n}\n", {"quvix::codex_config"}},
        // a neighbour's namespace is no subfolder's: codex is not clients::codex_other
        {"clients/codex", "namespace quvix::clients::codexx {\nint a();\n}\n", {"quvix::clients::codexx"}},
        {"clients/codex/history", "namespace quvix::clients::codex {\nint a();\n}\n", {"quvix::clients::codex"}},
        {"", "namespace quvix {\nint main_entry();\n}\n", {}},
        {"records", "namespace quvix::core::codec {\ntemplate <> struct Codec<Provider>;\n}\n", {}},
        {"clients/claude", "namespace quvix::store {\nstruct AppState; // held by the app\n}\n", {}},
        {"clients/claude", "namespace quvix::store {\nstruct AppState;\nint held();\n}\n", {"quvix::store"}},
        {"platform/linux", "namespace quvix::platform {\nint a() { return 1; }\n}\n", {}},
        {"services/tray", "namespace quvix::tray {\nconst char* k = \"}\";\nint a();\n}\n", {"quvix::tray"}},
    };
    for (const auto& c : cases) EXPECT_EQ(foreign_namespaces(c.folder, c.text), c.found) << c.folder << ": " << c.text;
}

TEST(NamespaceFolders, SourceTreeFollowsItsFolders) {
    const fs::path src = namespace_source_root();
    ASSERT_TRUE(fs::exists(src / "main.cpp")) << src;
    std::string report;
    std::set<std::pair<std::string, std::string>> listed_seen;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string folder = entry.path().parent_path().lexically_relative(src).generic_string();
        const std::string in_folder = folder == "." ? "" : folder;
        for (const auto& name : foreign_namespaces(in_folder, read_namespace_source(entry.path()))) {
            if (kNotYetMoved.contains({in_folder, name})) {
                listed_seen.insert({in_folder, name});
                continue;
            }
            report += "src/" + entry.path().lexically_relative(src).generic_string() + ": opens " + name +
                      ", but its folder's namespace is " + namespace_of_folder(in_folder) + "\n";
        }
    }
    for (const auto& listed : kNotYetMoved)
        if (!listed_seen.contains(listed))
            report += "src/" + listed.first + " no longer uses " + listed.second + ": drop it from the list\n";
    EXPECT_TRUE(report.empty()) << report;
}

} // namespace
