#include "clients/codex/shipped_models.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "clients/codex/model_catalog.h"
#include "support/temp_home.h"

namespace quvix::clients::codex {
namespace {

namespace fs = std::filesystem;

// A stand-in for the Codex tool: a shell script with the given body.
fs::path shipped_stub(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

const std::string kGoodModels =
    R"({"models":[{"slug":"gpt-9","base_instructions":"be good","supports_reasoning_summaries":false,)"
    R"("supports_parallel_tool_calls":false}]})";

TEST(ShippedCodexModels, FetchTriesEachCandidateAndKeepsTheLastFailure) {
    test::TempHome home;
    const fs::path dir = home.path() / "bin";
    const auto failing = shipped_stub(dir / "failing", "echo ' no such command ' >&2; exit 3");
    const auto garbage = shipped_stub(dir / "garbage", "echo 'models: none'");
    const auto empty = shipped_stub(dir / "empty", R"(echo '{"models":[]}')");
    const auto args =
        shipped_stub(dir / "args", R"(test "$*" = "debug models --bundled" || exit 9; echo ')" + kGoodModels + "'");
    const fs::path missing = dir / "missing";

    auto found = fetch_shipped_codex_models({missing, failing, garbage, empty, args});
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ((*found)[0]["slug"], "gpt-9");

    struct Case {
        std::vector<fs::path> candidates;
        std::string error;
    };
    const Case cases[] = {
        {{failing}, "`" + failing.string() + " debug models --bundled` 失败（exit status: 3）: no such command"},
        {{failing, garbage}, "`" + garbage.string() + " debug models --bundled` 的输出不是 JSON: "},
        {{garbage, empty}, "`" + empty.string() + " debug models --bundled` 的输出里没有模型"},
        {{empty, missing}, "`" + empty.string() + " debug models --bundled` 的输出里没有模型"},
    };
    for (const auto& c : cases) {
        auto result = fetch_shipped_codex_models(c.candidates);
        ASSERT_FALSE(result) << c.error;
        EXPECT_TRUE(result.error().display().starts_with(c.error)) << result.error().display();
    }
}

TEST(ShippedCodexModels, NormalisingCompletesEntriesOrRejectsTheWholeList) {
    const Json flags = {{"supports_reasoning_summaries", false}, {"supports_parallel_tool_calls", false}};
    Json from_template = {{"slug", "a"}, {"model_messages", {{"instructions_template", "T"}}}};
    auto normalized = normalize_shipped_models(Json::array({from_template}));
    ASSERT_TRUE(normalized);
    EXPECT_EQ((*normalized)[0]["base_instructions"], "T");
    EXPECT_EQ((*normalized)[0]["supports_reasoning_summaries"],
              classic_tool_template()["supports_reasoning_summaries"]);

    Json good = flags;
    good["slug"] = "ok";
    good["base_instructions"] = "B";
    const Json rejected[] = {
        Json::array(),
        Json::array({good, Json{{"base_instructions", "B"}}}),           // one entry without slug
        Json::array({Json{{"slug", "  "}, {"base_instructions", "B"}}}), // blank slug
        Json::array({Json{{"slug", "x"}}}),                              // no instructions at all
        Json::array({Json{{"slug", "x"}, {"model_messages", {{"instructions_template", 3}}}}}),
        Json::array({"gpt-5"}),
    };
    for (const auto& list : rejected) EXPECT_FALSE(normalize_shipped_models(list)) << list.dump();
}

TEST(ShippedCodexModels, CandidatesInOrderWithoutDuplicates) {
    test::TempHome home;
    const fs::path pnpm = home.path() / ".local/share/pnpm";
    shipped_stub(pnpm / "codex", "exit 0");
    shipped_stub(home.path() / ".nvm/versions/node/v18.0.0/bin/codex", "exit 0");
    shipped_stub(home.path() / ".nvm/versions/node/v22.1.0/bin/codex", "exit 0");
    fs::create_directories(home.path() / ".nvm/versions/node/v20.0.0"); // no codex inside
    home.env().set("PNPM_HOME", pnpm.string());
    home.env().set("NVM_DIR", (home.path() / ".nvm").string());
    for (const char* unset :
         {"NPM_CONFIG_PREFIX", "VOLTA_HOME", "ASDF_DATA_DIR", "MISE_DATA_DIR", "FNM_DIR", "APPDATA", "LOCALAPPDATA"})
        home.env().unset(unset);

    std::vector<fs::path> expected = {"codex",
                                      "/opt/homebrew/bin/codex",
                                      "/usr/local/bin/codex",
                                      "/home/linuxbrew/.linuxbrew/bin/codex",
                                      pnpm / "codex",
                                      home.path() / ".nvm/versions/node/v22.1.0/bin/codex",
                                      home.path() / ".nvm/versions/node/v18.0.0/bin/codex"};
    // Machine-wide bundles may exist on the machine running the tests; only ours are compared.
    auto candidates = codex_executable_candidates();
    std::erase_if(candidates, [](const fs::path& p) { return p.string().starts_with("/Applications/"); });
    EXPECT_EQ(candidates, expected);
}

TEST(ShippedCodexModels, OnlyASuccessfulDiscoveryIsKept) {
    test::TempHome home;
    const fs::path tool = home.path() / "codex-tool";
    std::vector<fs::path> candidates = {home.path() / "nowhere"};
    auto previous = replace_codex_candidates_source([&] { return candidates; });
    reset_shipped_codex_models_cache();

    Json fallback = shipped_codex_models();
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0]["slug"], "gpt-5.5");

    // Installed later: the next request finds it, because the failure was not kept.
    shipped_stub(tool, "echo '" + kGoodModels + "'");
    candidates = {tool};
    EXPECT_EQ(shipped_codex_models()[0]["slug"], "gpt-9");
    // Found once, kept: a later breakage of the tool is not seen.
    shipped_stub(tool, "exit 1");
    EXPECT_EQ(shipped_codex_models()[0]["slug"], "gpt-9");

    reset_shipped_codex_models_cache();
    replace_codex_candidates_source(previous);
}

} // namespace
} // namespace quvix::clients::codex
