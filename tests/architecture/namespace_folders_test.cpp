// A file's namespace follows its folder: the code of src/clients/codex/ is in
// quvix::clients::codex (or a namespace inside it, such as its `detail`), so a qualified name
// tells where its code lives. A few blocks legitimately open another folder's namespace and
// are let through by kind: a forward declaration stays in the namespace of the class it
// declares, and a codec for a record is a specialisation of the codec template, so it sits in
// the template's namespace. The platform back ends implement the interface src/platform
// declares, one of them linked in, so they define quvix::platform itself; and the base
// layers' vocabulary is the root namespace's own.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "support/pattern.h"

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
    static const quvix::test::Pattern only(R"re(\{(\s*(struct|class)\s+\w+\s*;)*\s*\})re");
    return only.matches(code);
}

bool codec_specialisations_only(const std::string& name) { return name == "quvix::core::codec"; }

// The base layers hold the vocabulary every floor speaks (`Result`, `AppError`, `Json`,
// `AppType` and the records): it is declared in quvix itself, so that no use needs a
// qualifier; the machinery under them (the codec templates, the text helpers) still follows
// its folder.
bool vocabulary_layer(const std::string& folder) {
    for (const char* base : {"core", "records"})
        if (folder == base || folder.starts_with(std::string(base) + "/")) return true;
    return false;
}

// The namespaces a file of `folder` opens that do not follow the folder, one entry a block.
std::vector<std::string> foreign_namespaces(const std::string& folder, const std::string& text) {
    static const quvix::test::Pattern opening(R"re((^|\n)namespace (quvix(::[A-Za-z_][A-Za-z0-9_]*)*) *\{)re");
    const std::string own = namespace_of_folder(folder);
    const bool platform_backend = folder.starts_with("platform/");
    std::vector<std::string> out;
    // The expression is tried only where a line begins with its words: searching it from every
    // position of every file took most of this test's time. An opening is matched from the
    // line break before it (or the start of the text), as a search of the whole text would.
    const std::string_view words = "namespace quvix";
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
        if (at > 0 && text[at - 1] != '\n') continue;
        const std::size_t from = at > 0 ? at - 1 : 0;
        const auto match = opening.match_at(text, from);
        if (!match) continue;
        const std::string name = (*match)[2];
        if (namespace_is_within(name, own)) continue;
        if (platform_backend && namespace_is_within(name, "quvix::platform")) continue;
        if (codec_specialisations_only(name)) continue;
        if (name == "quvix" && vocabulary_layer(folder)) continue;
        const std::size_t open = from + match->length() - 1;
        if (forward_declarations_only(block_code(text, open))) continue;
        out.push_back(name);
    }
    return out;
}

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
        // the vocabulary of the base layers is the root's; no other folder's code is
        {"records", "namespace quvix {\nstruct Provider {};\n}\n", {}},
        {"core/codec", "namespace quvix {\nusing Json = int;\n}\n", {}},
        {"commands", "namespace quvix {\nint a();\n}\n", {"quvix"}},
        {"corex", "namespace quvix {\nint a();\n}\n", {"quvix"}},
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
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string folder = entry.path().parent_path().lexically_relative(src).generic_string();
        const std::string in_folder = folder == "." ? "" : folder;
        for (const auto& name : foreign_namespaces(in_folder, read_namespace_source(entry.path())))
            report += "src/" + entry.path().lexically_relative(src).generic_string() + ": opens " + name +
                      ", but its folder's namespace is " + namespace_of_folder(in_folder) + "\n";
    }
    EXPECT_TRUE(report.empty()) << report;
}

} // namespace
