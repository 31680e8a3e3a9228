// Filling DeepSeek Harness profiles once with the stored providers and MCP servers, and the
// receipt that remembers which profiles were filled.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "clients/dsh/dsh_mcp.h"
#include "clients/dsh/dsh_profile_sync.h"
#include "clients/dsh/dsh_providers.h"
#include "support/temp_home.h"

namespace quvix::clients::dsh {
namespace {

namespace fs = std::filesystem;

// Each test lays out profile patches, a credential file and perhaps a receipt below a temporary
// home, hands rebuild_dsh_profiles a map of stored providers and a map of stored servers, and then
// inspects the files on disk. The receipt is the state that carries over from one call to the next
// within a test. Entries are compared as parsed values, since a copied entry may be laid out
// differently, while files that must stay untouched are compared as text. Refused input is checked
// by what is absent afterwards: no new patch and no new receipt.
const char* kSyncWebPatch = "# web, by hand\n"
                            "- id: llm-pi-ai\n"
                            "  config:\n"
                            "    providers:\n"
                            "      relay:\n"
                            "        api: openai-completions\n"
                            "        baseURL: https://relay.example.invalid/v1\n"
                            "        apiKeyEnv: RELAY_KEY\n"
                            "        models:\n"
                            "          - id: deepseek-chat\n"
                            "- insert:\n"
                            "    - id: fs-plugin\n"
                            "      name: '@deepseek-ai/dsh-mcp-client'\n"
                            "      note: mine\n"
                            "      config: {serverName: fs, command: web-cmd, transport: stdio}\n";

// Nothing here creates the .dsh directory in advance, so a test can tell a call that wrote nothing
// from one that did.
class DshProfileSync : public ::testing::Test {
  protected:
    // The path helpers below assume .dsh inside the temporary home. A DSH_HOME inherited from the
    // shell could point somewhere else.
    void SetUp() override { m_home.env().unset("DSH_HOME"); }
    fs::path dsh() const { return m_home.path() / ".dsh"; }
    fs::path patch(const std::string& profile) const { return dsh() / "profiles" / profile / "varivi.patch.yml"; }
    fs::path receipt() const { return dsh() / ".tandro-profile-sync.json"; }
    // Replaces any earlier content, because the stream truncates on opening. The stream is a
    // temporary, so the file is flushed and closed before put returns and the code under test sees
    // all of it.
    void put(const fs::path& path, const std::string& text) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, which is why absence is tested with fs::exists and
    // not through this helper.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The literal must be valid JSON, as the parse result is dereferenced without a check.
    static Json json(const char* text) { return *parse_json(text); }
    test::TempHome m_home;
};

TEST_F(DshProfileSync, NewProfilesReceiveCopiesOfWhatAnotherProfileHoldsOnce) {
    put(patch("web"), kSyncWebPatch);
    // acp exists but holds only a comment, and desktop has no patch at all. Both count as profiles
    // to fill, so one patch is extended and the other is created.
    put(patch("acp"), "# acp, new\n");
    put(dsh() / ".credentials.yaml", "# creds\n");
    // The stored values differ from the web patch on purpose: the provider has only a name, the
    // server another command. An entry built from them could not equal the one found in web, so
    // equality below proves a copy.
    const DshOrderedJsonMap providers{{"relay", json(R"({"name":"stored copy differs"})")}};
    const DshOrderedJsonMap servers{{"fs", json(R"({"command":"stored-cmd"})")}};
    ASSERT_TRUE(rebuild_dsh_profiles(providers, servers));

    EXPECT_EQ(read(patch("web")), kSyncWebPatch);
    // The copied provider keeps its apiKeyEnv reference, so there is no key to store and the
    // credential file stays as it was.
    EXPECT_EQ(read(dsh() / ".credentials.yaml"), "# creds\n");
    const auto web_provider = *find_dsh_provider_in_patch(kSyncWebPatch, "relay");
    const auto web_mcp = *find_dsh_mcp_entry(kSyncWebPatch, "fs");
    for (const char* profile : {"desktop", "acp"}) {
        const std::string text = read(patch(profile));
        EXPECT_EQ(*find_dsh_provider_in_patch(text, "relay"), web_provider) << profile;
        EXPECT_EQ(*find_dsh_mcp_entry(text, "fs"), web_mcp) << profile; // same id, source's settings
    }
    // rfind with start position 0 can match only at the beginning, so this is a prefix test: the
    // entries went in after the user's comment.
    EXPECT_EQ(read(patch("acp")).rfind("# acp, new\n", 0), 0U);
    EXPECT_EQ(read(receipt()), R"(["web","desktop","acp"])");

    // Recorded profiles are never filled again, even after the user emptied one.
    put(patch("acp"), "# emptied\n");
    // acp now lacks both entries again, so only its name in the receipt keeps it from being
    // refilled.
    ASSERT_TRUE(rebuild_dsh_profiles(providers, servers));
    EXPECT_EQ(read(patch("acp")), "# emptied\n");
}

TEST_F(DshProfileSync, NothingStoredTouchesNothingAndPartialPresenceSkipsTheKind) {
    // With both maps empty the call succeeds before it creates even the directory, so no receipt
    // is written and the profiles stay open to a later fill.
    ASSERT_TRUE(rebuild_dsh_profiles({}, {}));
    EXPECT_FALSE(fs::exists(dsh()));

    // `desktop` holds one of two stored servers: it gets neither, yet it is recorded.
    const std::string desktop =
        "- id: a\n  name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: one, command: x}\n";
    put(patch("desktop"), desktop);
    const DshOrderedJsonMap servers{{"one", json(R"({"command":"x"})")}, {"two", json(R"({"command":"y"})")}};
    ASSERT_TRUE(rebuild_dsh_profiles({}, servers));
    EXPECT_EQ(read(patch("desktop")), desktop);
    // `web` had nothing: `one` copied from desktop, `two` built new.
    EXPECT_EQ(*find_dsh_mcp_entry(read(patch("web")), "one"), *find_dsh_mcp_entry(desktop, "one"));
    auto two = *find_dsh_mcp_entry(read(patch("web")), "two");
    ASSERT_TRUE(two);
    // A built entry gets an id made of a fixed prefix and the server name, while the copied server
    // keeps the id a that desktop gave it.
    EXPECT_EQ(*two->find("id")->string_value(), "tandro-mcp-two");
    EXPECT_EQ(read(receipt()), R"(["web","desktop"])");
}

TEST_F(DshProfileSync, AProviderNoProfileHoldsIsBuiltFromItsSettingsForEachProfile) {
    put(patch("web"), "# web\n");
    // The document has a version but no refs yet, so storing the key has to add that section as
    // well without disturbing the first line.
    put(dsh() / ".credentials.yaml", "version: 1\n");
    const DshOrderedJsonMap providers{
        {"fresh", json(R"({"api":"openai-responses","options":{"baseURL":"https://x.example.invalid/v1",
                       "apiKey":"sk-1"},"models":{"m":{}}})")}};
    ASSERT_TRUE(rebuild_dsh_profiles(providers, {}));
    const std::string credentials = read(dsh() / ".credentials.yaml");
    EXPECT_EQ(credentials.rfind("version: 1\n", 0), 0U);
    // The reference name is derived from the provider id, here fresh in upper case behind a fixed
    // prefix.
    const std::string ref = "TANDRO_DSH_FRESH: sk-1";
    ASSERT_NE(credentials.find(ref), std::string::npos) << credentials;
    EXPECT_EQ(credentials.find(ref), credentials.rfind(ref)); // added once, not once per profile
    const auto web = *find_dsh_provider_in_patch(read(patch("web")), "fresh");
    const auto desktop = *find_dsh_provider_in_patch(read(patch("desktop")), "fresh");
    ASSERT_TRUE(web && desktop);
    // Both profiles share one entry and thus one reference, which is why a single stored key
    // serves them.
    EXPECT_EQ(*web, *desktop);
    EXPECT_EQ(web->find("apiKeyEnv")->string_value(), "TANDRO_DSH_FRESH");
    EXPECT_EQ(read(receipt()), R"(["web","desktop"])");
}

TEST_F(DshProfileSync, ReceiptTexts) {
    const DshOrderedJsonMap servers{{"fs", json(R"({"command":"x"})")}};
    struct Case {
        const char* receipt;
        bool ok;
        // For a refused receipt this equals the input, since the file must not be rewritten.
        const char* after; // receipt text afterwards
    } cases[] = {
        {" \n\t", true, R"(["web","desktop"])"},
        {"\xc2\xa0\xe3\x80\x80\n", true, R"(["web","desktop"])"}, // no-break and ideographic spaces
        {R"([ "web" ])", true, R"(["web","desktop"])"},
        {R"({"web":true})", false, R"({"web":true})"},
        {R"(["web", 3])", false, R"(["web", 3])"},
        {R"(["desktop","web"])", true, R"(["desktop","web"])"},
    };
    // The order of the cases matters: the check after the loop looks at the directory left by the
    // last one, whose receipt already names both profiles.
    for (const auto& c : cases) {
        // Patches written by the previous case would count as profiles that already hold the
        // server, so each case starts from an empty directory.
        fs::remove_all(dsh());
        put(receipt(), c.receipt);
        auto result = rebuild_dsh_profiles({}, servers);
        EXPECT_EQ(static_cast<bool>(result), c.ok) << c.receipt;
        if (!c.ok) {
            EXPECT_EQ(result.error().text(), "Invalid DeepSeek Harness profile sync receipt");
            // The receipt is judged before the first profile is written, so a bad one leaves no
            // half-filled set.
            EXPECT_FALSE(fs::exists(patch("web"))) << c.receipt;
        }
        EXPECT_EQ(read(receipt()), c.after) << c.receipt;
    }
    // A receipt naming every profile leaves the profiles alone (`desktop` was not filled).
    EXPECT_FALSE(fs::exists(patch("desktop")));
}

TEST_F(DshProfileSync, AFailingServerLeavesEverythingAsItWas) {
    put(patch("web"), "# web\n");
    // The first server is valid and has the same settings as the second, so the name with a space
    // is what fails. The valid one must not reach a profile on its own.
    const DshOrderedJsonMap servers{{"fs", json(R"({"command":"x"})")}, {"bad name", json(R"({"command":"x"})")}};
    auto result = rebuild_dsh_profiles({}, servers);
    ASSERT_FALSE(result);
    EXPECT_EQ(read(patch("web")), "# web\n");
    // Without a receipt a later call still regards these profiles as unfilled and can try again.
    EXPECT_FALSE(fs::exists(receipt()));
    EXPECT_FALSE(fs::exists(patch("desktop")));
}

} // namespace
} // namespace quvix::clients::dsh
