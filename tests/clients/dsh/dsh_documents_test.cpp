// DeepSeek Harness documents: profiles and their order, the patch-document editor (entry
// spans, refusals, every other byte kept), the credential file edited member by member, and
// the lock files with their stale-lock recovery.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/dsh_mcp_import.h"
#include "clients/dsh/dsh_patch.h"
#include "clients/dsh/dsh_profiles.h"
#include "clients/dsh/dsh_yaml.h"
#include "platform/current_process.h"
#include "support/temp_home.h"

namespace quvix::clients::dsh {
namespace {

namespace fs = std::filesystem;

class DshDocuments : public ::testing::Test {
  protected:
    void SetUp() override { m_home.env().unset("DSH_HOME"); }
    fs::path home() const { return m_home.path() / ".dsh"; }
    fs::path patch(const std::string& profile) const { return home() / "profiles" / profile / "varivi.patch.yml"; }
    test::TempHome m_home;
};

YamlValue docs_yaml(const std::string& text) {
    auto value = parse_dsh_yaml(text);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : YamlValue();
}

std::string docs_error(const Result<std::string>& result) { return result ? "(no error)" : result.error().display(); }

// ---- profiles ---------------------------------------------------------------------------------

TEST_F(DshDocuments, ActiveKnownAndReadProfilesFollowTheFilesPresent) {
    auto names = [&](const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(dsh_profile_label(p));
        return out;
    };
    // Nothing at all: web is active and is the only profile read.
    EXPECT_EQ(get_dsh_active_patch_path(), patch("web"));
    EXPECT_EQ(names(list_dsh_profile_patch_paths()), (std::vector<std::string>{"web", "desktop"}));
    EXPECT_EQ(names(list_dsh_profile_patches_to_read()), std::vector<std::string>{"web"});

    test::write_text(patch("desktop"), "[]\n");
    EXPECT_EQ(get_dsh_active_patch_path(), patch("desktop"));
    EXPECT_EQ(names(list_dsh_profile_patches_to_read()), std::vector<std::string>{"desktop"});

    fs::remove_all(home());
    test::write_text(patch("acp"), "");
    test::write_text(patch("headless"), "");
    EXPECT_EQ(get_dsh_active_patch_path(), patch("headless"));
    EXPECT_EQ(names(list_dsh_profile_patch_paths()), (std::vector<std::string>{"web", "desktop", "headless", "acp"}));
    EXPECT_EQ(names(list_dsh_profile_patches_to_read()), (std::vector<std::string>{"headless", "acp"}));

    // A desktop directory linked to web's is one profile, listed under web.
    fs::remove_all(home());
    test::write_text(patch("web"), "");
    fs::create_directory_symlink(home() / "profiles" / "web", home() / "profiles" / "desktop");
    EXPECT_EQ(names(list_dsh_profile_patch_paths()), std::vector<std::string>{"web"});

    EXPECT_EQ(dsh_profile_label("varivi.patch.yml"), "profile");
}

TEST_F(DshDocuments, PatchDocumentsParseIntoTheirEntriesOrFailClearly) {
    struct Case {
        const char* text;
        std::size_t entries;
        const char* error;
    };
    for (const auto& c : std::vector<Case>{
             {"", 0, nullptr},
             {"# only a comment\n", 0, nullptr},
             {"[]\n", 0, nullptr},
             {"~\n", 0, nullptr},
             {"- id: a\n- insert: []\n", 2, nullptr},
             {"id: a\n", 0, "配置错误: DeepSeek Harness profile must be a YAML sequence"},
             {"- id: [a\n", 0, "配置错误: Invalid DeepSeek Harness profile YAML: "},
         }) {
        SCOPED_TRACE(c.text);
        auto entries = parse_dsh_profile_entries(c.text);
        if (c.error) {
            ASSERT_FALSE(entries);
            EXPECT_TRUE(entries.error().display().starts_with(c.error)) << entries.error().display();
        } else {
            ASSERT_TRUE(entries) << entries.error().display();
            EXPECT_EQ(entries->size(), c.entries);
        }
    }
    auto broken = parse_dsh_profile_entries("- [");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(attach_dsh_patch_path_to_error(broken.error(), "/p/varivi.patch.yml")
                    .display()
                    .ends_with(" (/p/varivi.patch.yml)"));
    // Other errors are not touched.
    auto mapping = parse_dsh_profile_entries("a: 1");
    EXPECT_EQ(attach_dsh_patch_path_to_error(mapping.error(), "/p").display(), mapping.error().display());
}

TEST_F(DshDocuments, McpEntriesAreCollectedOncePerServerActiveProfileFirstAndBrokenProfilesSkipped) {
    test::write_text(patch("web"), "- name: \"@deepseek-ai/dsh-mcp-client\"\n  config: {serverName: files, cmd: web}\n"
                                   "- insert:\n  - name: \"@deepseek-ai/dsh-mcp-client\"\n"
                                   "    config: {serverName: git}\n  - name: other\n");
    test::write_text(patch("desktop"), "- name: \"@deepseek-ai/dsh-mcp-client\"\n  config: {serverName: files, cmd: "
                                       "desktop}\n");
    auto entries = collect_dsh_profile_mcp_entries();
    ASSERT_TRUE(entries) << entries.error().display();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].find("config")->find("cmd")->string_value(), "web");
    EXPECT_EQ((*entries)[1].find("config")->find("serverName")->string_value(), "git");

    // Entries without a server name count once per identical content.
    test::write_text(patch("acp"), "- name: \"@deepseek-ai/dsh-mcp-client\"\n  config: {cmd: x}\n"
                                   "- name: \"@deepseek-ai/dsh-mcp-client\"\n  config: {cmd: x}\n"
                                   "- name: \"@deepseek-ai/dsh-mcp-client\"\n  config: {cmd: y}\n");
    EXPECT_EQ(collect_dsh_profile_mcp_entries()->size(), 4u);
    fs::remove(patch("acp"));

    test::write_text(patch("desktop"), "- [broken\n");
    EXPECT_EQ(collect_dsh_profile_mcp_entries()->size(), 2u);
    test::write_text(patch("web"), "- [broken\n");
    auto failed = collect_dsh_profile_mcp_entries();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find(patch("web").string()), std::string::npos) << failed.error().display();
}

TEST_F(DshDocuments, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    const std::string deep_block = [] {
        std::string text;
        for (int i = 0; i < 400; ++i) text += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- \n";
        return text;
    }();
    for (const std::string& text : {std::string(100000, '['), deep_block}) {
        auto entries = parse_dsh_profile_entries(text);
        ASSERT_FALSE(entries);
        EXPECT_NE(entries.error().display().find("nests deeper than"), std::string::npos) << entries.error().display();
    }
    // Written values read back as themselves, words other readers take for booleans included.
    YamlValue words = YamlValue::mapping();
    for (const char* word : {"off", "yes", "12", "1.5", "null", "true", "-dash", "a: b", "#x", "multi\nline", "",
                             "line\u2028sep: 1", "para\u2029sep", "next\u0085line", "del\x7f"})
        words.set(word, YamlValue::string(word));
    auto rendered = render_dsh_yaml_member("words", words, 0);
    ASSERT_TRUE(rendered);
    EXPECT_NE(rendered->find("\"off\": \"off\""), std::string::npos) << *rendered;
    // Characters a YAML 1.1 reader takes for line breaks never stand raw in the text.
    for (const char* raw : {"\u2028", "\u2029", "\u0085", "\x7f"})
        EXPECT_EQ(rendered->find(raw), std::string::npos) << *rendered;
    const YamlValue read_back = docs_yaml(*rendered);
    ASSERT_TRUE(read_back.find("words")) << *rendered;
    EXPECT_EQ(*read_back.find("words"), words) << *rendered;

    Json deep = Json::object();
    for (int i = 0; i < 400; ++i) deep = Json{{"k", deep}};
    EXPECT_FALSE(dsh_json_to_yaml(deep));
}

// ---- entry editing ----------------------------------------------------------------------------

const char* kDocsThreeEntries = "# my profile\n"
                                "- id: first\n"
                                "  config: {a: 1}   # first's comment\n"
                                "- id: second\n"
                                "  config:\n"
                                "    b: 2\n"
                                "# between second and third\n"
                                "- id: third\n"
                                "  disabled: true\n";

YamlValue docs_plugin(const std::string& id, int value) {
    YamlValue entry = YamlValue::mapping();
    entry.set("id", YamlValue::string(id));
    YamlValue config = YamlValue::mapping();
    config.set("size", YamlValue::integer(value));
    entry.set("config", config);
    return entry;
}

TEST_F(DshDocuments, OneEntryIsReplacedRemovedOrAddedAndEveryOtherByteStays) {
    const std::string doc = kDocsThreeEntries;
    const std::string head = "# my profile\n- id: first\n  config: {a: 1}   # first's comment\n";
    const std::string third = "- id: third\n  disabled: true\n";
    struct Case {
        std::string name;
        Result<std::string> result;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // The comment after the second entry is part of its span.
        {"replace second", set_dsh_plugin_entry(doc, "second", docs_plugin("second", 7)),
         head + "- id: second\n  config:\n    size: 7\n" + third},
        {"remove second", set_dsh_plugin_entry(doc, "second", std::nullopt), head + third},
        {"replace third keeps the comment before it", set_dsh_plugin_entry(doc, "third", docs_plugin("third", 1)),
         head + "- id: second\n  config:\n    b: 2\n# between second and third\n- id: third\n  config:\n    size: 1\n"},
        {"add", set_dsh_plugin_entry(doc, "fourth", docs_plugin("fourth", 4)),
         doc + "- id: fourth\n  config:\n    size: 4\n"},
        {"remove a missing id", set_dsh_plugin_entry(doc, "missing", std::nullopt), doc},
        {"add after a last line without line feed", set_dsh_plugin_entry("- id: a", "b", docs_plugin("b", 2)),
         "- id: a\n- id: b\n  config:\n    size: 2\n"},
        {"add to []", set_dsh_plugin_entry("[]", "b", docs_plugin("b", 2)), "- id: b\n  config:\n    size: 2\n"},
        {"add keeps comments, drops []", set_dsh_plugin_entry("# note\n[]\n", "b", docs_plugin("b", 2)),
         "# note\n- id: b\n  config:\n    size: 2\n"},
        {"remove the only entry", set_dsh_plugin_entry("# note\n- id: a\n", "a", std::nullopt), "# note\n[]\n"},
        {"windows line ends", set_dsh_plugin_entry("- id: a\r\n  x: 1\r\n- id: b\r\n", "a", std::nullopt),
         "- id: b\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.result) << c.result.error().display();
        EXPECT_EQ(*c.result, c.expected);
        EXPECT_TRUE(parse_dsh_profile_entries(*c.result));
    }
}

TEST_F(DshDocuments, EditsThatCannotKeepTheFileAreRefused) {
    const std::string block = "Use block-style YAML for the DeepSeek Harness profile";
    const std::string tags = "uses YAML tags (such as !!js), anchors or aliases";
    const std::string alias = "This change would leave a YAML alias without its anchor";
    struct Case {
        std::string text;
        std::string id;
        bool remove;
        std::string error; // empty: the edit goes through
    };
    for (const auto& c : std::vector<Case>{
             {"[{id: a}, {id: b}]\n", "a", false, block},
             {"  - id: a\n  - id: b\n", "a", false, block},
             {"- id: a\n  x: &anchor 1\n", "a", false, tags},
             {"- id: b\n  x: &alias 1\n- id: a\n  x: *alias\n", "a", false, tags},
             {"- id: a\n  x: !!js code\n", "a", false, tags},
             {"- id: a\n  <<: {x: 1}\n", "a", false, tags},
             {"- id: a\n  x: \"&not *an !alias\"  # &neither\n", "a", false, ""},
             {"- id: a\n  x: &shared 1\n- id: b\n  y: *shared\n", "a", true, alias},
             {"- id: a\n  x: &unused 1\n- id: b\n", "a", true, ""},
             {"- id: a\n- id: a\n", "a", false, "Duplicate DeepSeek Harness plugin id 'a'"},
         }) {
        SCOPED_TRACE(c.text);
        auto result = set_dsh_plugin_entry(c.text, c.id, c.remove ? std::nullopt : std::optional(docs_plugin(c.id, 1)));
        if (c.error.empty()) {
            EXPECT_TRUE(result) << docs_error(result);
        } else {
            EXPECT_NE(docs_error(result).find(c.error), std::string::npos) << docs_error(result);
        }
    }
}

TEST_F(DshDocuments, TagAnchorAndAliasLineScan) {
    struct Case {
        const char* line;
        bool uses;
    };
    for (const auto& c : std::vector<Case>{
             {"x: !!js code", true},
             {"- &a value", true},
             {"- *a", true},
             {"<<: *base", true},
             {"[a, *b]", true},
             {"x: a!b&c*d", false},
             {"x: 'it''s *not'", false},
             {"x: \"\\\"*no\"", false},
             {"# &comment", false},
             {"x: 1 # *comment", false},
             {"- - &deep x", true},
             {"x:\u3000&wide", true},
             {"-*x", false},
             {"x: a#b &c", false},
         }) {
        EXPECT_EQ(yaml_line_uses_tags_anchors_or_aliases(c.line), c.uses) << c.line;
    }
}

TEST_F(DshDocuments, TheLlmOverrideIsTakenReadyToEditOrRefused) {
    auto fresh = get_dsh_llm_pi_ai_entry("# nothing yet\n");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, docs_yaml("id: llm-pi-ai\nconfig: {providers: {}}\n"));
    auto filled = get_dsh_llm_pi_ai_entry("- id: llm-pi-ai\n  disabled: false\n");
    ASSERT_TRUE(filled);
    EXPECT_EQ(*filled, docs_yaml("{id: llm-pi-ai, disabled: false, config: {providers: {}}}"));
    for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
             {"- id: llm-pi-ai\n  config:\n", "Invalid DeepSeek Harness llm-pi-ai configuration"},
             {"- id: llm-pi-ai\n  config:\n    providers:\n", "Invalid DeepSeek Harness providers mapping"},
             {"- id: llm-pi-ai\n- id: !!str llm-pi-ai\n", "Duplicate llm-pi-ai overrides"},
         }) {
        auto result = get_dsh_llm_pi_ai_entry(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().display(), "配置错误: " + error);
    }
}

// ---- credential document ----------------------------------------------------------------------

const char* kDocsCredentials = "# written by DeepSeek Harness, do not share\n"
                               "version: 1\n"
                               "refs:\n"
                               "  RELAY_KEY: sk-relay   # team key\n"
                               "  # personal keys below\n"
                               "  OTHER: \"sk-other\"\n"
                               "records:\n"
                               "  deepseek-account-platform/default:\n"
                               "    kind: grant\n"
                               "    payload: {version: 1, token: tok-1, issuer: https://platform.example.invalid}\n"
                               "  deepseek-account-platform/device:\n"
                               "    kind: grant\n"
                               "    payload:\n"
                               "      id: \"{0B6F3C2E-8D4B-4B8E-9A51-3F2C1D0E9A77}\"\n"
                               "  vendor/extra:\n"
                               "    kind: secret   # the harness's own\n"
                               "# end\n";

TEST_F(DshDocuments, CredentialDocumentsAreCheckedBeforeUse) {
    const std::string unsupported = "配置错误: " + std::string(kDshUnsupportedCredentials);
    struct Case {
        const char* text;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {" \n\n", ""},
             {"version: 1\nrefs: ~\n", ""},
             {"version: 1\nrecords: [a]\n", ""},
             {"version: 2\n", unsupported},
             {"version: '1'\n", unsupported},
             {"version: 1.0\n", unsupported},
             {"refs: {}\n", unsupported},
             {"- 1\n", unsupported},
             {"version: 1\nrefs: [a]\n", unsupported},
             {"version: 1\nrefs: [\n", "配置错误: Invalid DeepSeek Harness credentials YAML"},
         }) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_dsh_credentials_document(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed) << parsed.error().display();
        } else
            EXPECT_EQ(parsed ? std::string("(parsed)") : parsed.error().display(), c.error);
    }
}

TEST_F(DshDocuments, CredentialEditsTouchOnlyTheirMember) {
    auto document = parse_dsh_credentials_document(kDocsCredentials);
    ASSERT_TRUE(document);
    ASSERT_TRUE(put_dsh_credential_ref(*document, "TANDRO_DSH_NEW", "sk-new: with colon"));
    ASSERT_TRUE(put_dsh_credential_ref(*document, "RELAY_KEY", "sk-rotated"));
    std::string expected = kDocsCredentials;
    expected.replace(expected.find("  RELAY_KEY: sk-relay   # team key\n"), 35, "  RELAY_KEY: sk-rotated\n");
    expected.insert(expected.find("records:"), "  TANDRO_DSH_NEW: \"sk-new: with colon\"\n");
    EXPECT_EQ(document->text, expected);
    EXPECT_EQ(document->value.find("refs")->find("TANDRO_DSH_NEW")->string_value(), "sk-new: with colon");

    // `records` that is no mapping is replaced by one holding the new record.
    auto odd = parse_dsh_credentials_document("# mine\nversion: 1\nrecords:\n  - stray\nrefs: {}\n");
    ASSERT_TRUE(odd);
    ASSERT_TRUE(put_dsh_credential_record(*odd, "a/b", Json{{"kind", "grant"}}));
    EXPECT_EQ(odd->text, "# mine\nversion: 1\nrecords:\n  a/b:\n    kind: grant\nrefs: {}\n");
    // A missing `refs` is added at the end.
    auto bare = parse_dsh_credentials_document("version: 1 # v\n");
    ASSERT_TRUE(put_dsh_credential_ref(*bare, "K", "v"));
    EXPECT_EQ(bare->text, "version: 1 # v\nrefs:\n  K: v\n");
}

TEST_F(DshDocuments, CredentialEditsAtTheSectionEdges) {
    // A header holding its value on its own line is written again as a block.
    auto inline_refs = parse_dsh_credentials_document("version: 1\nrefs: {} # none yet\nrecords: {}\n");
    ASSERT_TRUE(inline_refs);
    ASSERT_TRUE(put_dsh_credential_ref(*inline_refs, "K", "v"));
    EXPECT_EQ(inline_refs->text, "version: 1\nrefs:\n  K: v\nrecords: {}\n");

    // The last record removed: the lines after it stay.
    const fs::path path = home() / ".credentials.yaml";
    test::write_text(path, "version: 1\nrecords:\n  a/b: {kind: x}\n  deepseek-account-platform/default:\n"
                           "    kind: grant\n    payload: {version: 1, token: tok-5, issuer: ''}\n# tail\nrefs: {}\n");
    auto removed = remove_dsh_account_login();
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(test::read_text(path), "version: 1\nrecords:\n  a/b: {kind: x}\n# tail\nrefs: {}\n");
}

TEST_F(DshDocuments, AccountRecordsAreReadStoredAndRemovedKeepingTheRest) {
    const fs::path path = home() / ".credentials.yaml";
    // No file: no login; the device id is created once, owner-only, and then reused.
    EXPECT_EQ(*read_dsh_account_login(), std::nullopt);
    auto id = ensure_dsh_device_id();
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string created = test::read_text(path);
    EXPECT_EQ(*ensure_dsh_device_id(), *id);
    EXPECT_EQ(test::read_text(path), created);

    test::write_text(path, kDocsCredentials);
    EXPECT_EQ(*ensure_dsh_device_id(), "{0B6F3C2E-8D4B-4B8E-9A51-3F2C1D0E9A77}");
    EXPECT_EQ(*read_dsh_account_login(), (DshAccountLogin{"tok-1", "https://platform.example.invalid"}));

    // Removal: the last record moves into the removed record's place; comments stay.
    auto removed = remove_dsh_account_login();
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(removed->value().token, "tok-1");
    const std::string after = test::read_text(path);
    EXPECT_TRUE(after.starts_with("# written by DeepSeek Harness, do not share\nversion: 1\nrefs:\n  RELAY_KEY: "
                                  "sk-relay   # team key\n"))
        << after;
    EXPECT_LT(after.find("vendor/extra"), after.find("deepseek-account-platform/device")) << after;
    EXPECT_EQ(after.find("deepseek-account-platform/default"), std::string::npos);
    EXPECT_NE(after.find("kind: secret   # the harness's own"), std::string::npos);
    EXPECT_EQ(*read_dsh_account_login(), std::nullopt);

    ASSERT_TRUE(store_dsh_account_grant("tok-2", ""));
    EXPECT_EQ(*read_dsh_account_login(), (DshAccountLogin{"tok-2", ""}));

    // The login as the only record: removing it leaves an empty mapping, not a null section.
    test::write_text(path, "version: 1\nrecords: # logins\n  # kept\n  deepseek-account-platform/default:\n"
                           "    kind: grant\n    payload: {version: 1, token: tok-3, issuer: ''}\nrefs: {}\n");
    auto only = remove_dsh_account_login();
    ASSERT_TRUE(only) << only.error().display();
    EXPECT_EQ(only->value().token, "tok-3");
    EXPECT_EQ(test::read_text(path), "version: 1\nrecords: {} # logins\n  # kept\nrefs: {}\n");
    EXPECT_EQ(*read_dsh_account_login(), std::nullopt);

    // A login record of another kind is reported and removal leaves the file alone.
    std::string foreign = kDocsCredentials;
    foreign.replace(foreign.find("kind: grant"), 11, "kind: oauth");
    test::write_text(path, foreign);
    const std::string unrecognized = "配置错误: Unrecognized DeepSeek account login in .credentials.yaml";
    EXPECT_EQ(read_dsh_account_login().error().display(), unrecognized);
    EXPECT_EQ(remove_dsh_account_login().error().display(), unrecognized);
    EXPECT_EQ(test::read_text(path), foreign);

    // `records` written as a sequence: no login, and a grant replaces it by a mapping of its own.
    test::write_text(path, "version: 1\nrecords:\n  - stray\n");
    EXPECT_EQ(*read_dsh_account_login(), std::nullopt);
    ASSERT_TRUE(store_dsh_account_grant("tok-4", "https://platform.example.invalid"));
    EXPECT_EQ(*read_dsh_account_login(), (DshAccountLogin{"tok-4", "https://platform.example.invalid"}));
    EXPECT_EQ(test::read_text(path).find("stray"), std::string::npos);

    // A device id that is no UUID is replaced.
    test::write_text(path, "version: 1\nrecords:\n  deepseek-account-platform/device: {kind: grant, payload: {id: "
                           "abc}}\n");
    auto replaced = ensure_dsh_device_id();
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, "abc");
    EXPECT_FALSE(fs::exists(path.string() + ".lock"));

    // The URN and braced forms wrap only the hyphenated form; either form kept as stored.
    for (const auto& [stored, kept] : std::vector<std::pair<std::string, bool>>{
             {"urn:uuid:0b6f3c2e-8d4b-4b8e-9a51-3f2c1d0e9a77", true},
             {"0B6F3C2E8D4B4B8E9A513F2C1D0E9A77", true},
             {"urn:uuid:0b6f3c2e8d4b4b8e9a513f2c1d0e9a77", false},
             {"{0b6f3c2e8d4b4b8e9a513f2c1d0e9a77}", false},
         }) {
        SCOPED_TRACE(stored);
        const std::string record = "{kind: grant, payload: {id: '" + stored + "'}}";
        test::write_text(path, "version: 1\nrecords:\n  deepseek-account-platform/device: " + record + "\n");
        EXPECT_EQ(*ensure_dsh_device_id() == stored, kept);
    }

    // A file of nothing but white space, Unicode spaces included, is a missing one.
    test::write_text(path, "\xe3\x80\x80 \n\xc2\xa0\n");
    EXPECT_EQ(*read_dsh_account_login(), std::nullopt);
    ASSERT_TRUE(store_dsh_account_grant("tok-5", ""));
    EXPECT_EQ(*read_dsh_account_login(), (DshAccountLogin{"tok-5", ""}));
}

// ---- lock files -------------------------------------------------------------------------------

TEST_F(DshDocuments, LocksExcludeUntilReleasedAndStaleLocksAreCleared) {
    const fs::path target = home() / "profiles" / "web" / "varivi.patch.yml";
    const fs::path lock_path = target.string() + ".lock";
    {
        auto first = acquire_dsh_file_lock(target);
        ASSERT_TRUE(first) << first.error().display();
        EXPECT_TRUE(fs::is_directory(target.parent_path()));
        EXPECT_EQ(test::read_text(lock_path), std::to_string(platform::current_process_id()) + "\n");
        auto second = acquire_dsh_file_lock(target);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().display(), "并发冲突: " + std::string(kDshBusyMessage));
    }
    EXPECT_FALSE(fs::exists(lock_path));

    struct Case {
        std::string content;
        int age_seconds;
        bool stale;
    };
    for (const auto& c : std::vector<Case>{
             {"999999999\n", 0, true}, // no such process
             {" +999999998 ", 0, true},
             {std::string("\xe3\x80\x80") + "999999997\xc2\xa0\n", 0, true}, // trimmed as Unicode white space
             {std::to_string(platform::current_process_id()) + "\n", 0, false},
             {"0\n", 0, false},
             {"1\n", 0, false}, // a process of another user is alive, not gone
             {"not a pid\n", 0, false},
             {"not a pid\n", 590, false},
             {"not a pid\n", 601, true},
             {std::to_string(platform::current_process_id()) + "\n", 601, true},
         }) {
        SCOPED_TRACE(c.content + " aged " + std::to_string(c.age_seconds));
        test::write_text(lock_path, c.content);
        fs::last_write_time(lock_path, fs::file_time_type::clock::now() - std::chrono::seconds(c.age_seconds));
        auto lock = acquire_dsh_file_lock(target);
        EXPECT_EQ(static_cast<bool>(lock), c.stale);
        if (!c.stale) {
            EXPECT_EQ(test::read_text(lock_path), c.content);
        }
        lock = Result<DshFileLock>(std::unexpected(AppError::message("released")));
        fs::remove(lock_path);
    }
}

} // namespace
} // namespace quvix::clients::dsh
