// OpenCode's model listing: how the tool's output lines are read, and the tool run through a
// stand-in `opencode` script on PATH (its environment, exit codes and messages).

#include "clients/opencode/model_list.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/opencode/paths.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::opencode {
namespace {

namespace fs = std::filesystem;

// Joins with a bar and not a slash, so the result shows where the line was split: `p/x/y` has to
// become `p|x/y`.
std::vector<std::string> oc_models_flat(const std::vector<OpenCodeModelRef>& refs) {
    std::vector<std::string> out;
    for (const auto& r : refs) out.push_back(r.providerId + "|" + r.modelId);
    return out;
}

// Lines are trimmed, then kept if they split at the first slash into two parts that are not empty
// and hold no whitespace or control characters. The no-break space and U+0085 count as such, so a
// test for ASCII blanks would not do. Other non-ASCII text is kept, as the last line shows, which
// also lacks a line feed. The repeated `p/m1` appears once.
TEST(OpenCodeModelList, OutputLinesAreFilteredSplitAndSorted) {
    const std::string output = "Available models:\n"
                               "p/m1\n"
                               "p/m1\n"
                               "a/m2\n"
                               "q/m1\n"
                               "p/x/y\n"
                               "/m\n"
                               "p/\n"
                               "p\n"
                               "my provider/m\n"
                               "p/my model\n"
                               "p/tab\there\n"
                               "p/nbsp\u00a0x\n"
                               "p/c\u0085x\n"
                               "  z.q_1/zeta \r\n"
                               "\n"
                               "warning: could not reach registry\n"
                               "p/\u6a21\u578b";
    EXPECT_EQ(oc_models_flat(parse_opencode_models_output(output)),
              (std::vector<std::string>{"a|m2", "p|m1", "p|x/y", "p|\u6a21\u578b", "q|m1", "z.q_1|zeta"}));
    EXPECT_TRUE(parse_opencode_models_output("").empty());
    EXPECT_EQ(opencode_model_refs_to_json({{"a", "b"}}).dump(), R"([{"providerId":"a","modelId":"b"}])");
}

// Members are destroyed in reverse order, so `env` goes before `home`, the folder its PATH points
// into.
class OpenCodeModelTool : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        fs::create_directories(bin());
        const char* path = std::getenv("PATH");
        // The test's folder comes first, so its script is found before an installed `opencode`,
        // and the rest of PATH stays for what the script itself needs. The null check matters
        // because a null pointer must not be appended to a string.
        env.set("PATH", bin().string() + ":" + (path ? path : ""));
    }
    fs::path bin() const { return home.path() / "bin"; }
    // Replaces the script, so one test can try several bodies. The owner's execute permission is
    // needed because the file is started as a program.
    void tool(const std::string& body) {
        const fs::path script = bin() / "opencode";
        test::write_text(script, "#!/bin/sh\n" + body);
        fs::permissions(script, fs::perms::owner_all);
    }
    test::TempHome home;
    test::ScopedEnv env;
};

TEST_F(OpenCodeModelTool, RunsAgainstTheManagedConfigDirectory) {
    fs::create_directories(opencode::get_opencode_config_dir());
    // Each condition has its own exit code, which tells a wrong argument (9), a missing variable
    // (8) and a wrong directory (7) apart. The last one compares with `pwd`, so the tool must also
    // be started inside the config folder. The models are printed out of order to show that they
    // are sorted.
    tool("[ \"$1\" = models ] || exit 9\n"
         "[ \"$OPENCODE_DISABLE_PROJECT_CONFIG\" = true ] || exit 8\n"
         "[ \"$OPENCODE_CONFIG_DIR\" = \"$(pwd)\" ] || exit 7\n"
         "echo 'openai/gpt-4o'\necho 'local/llama'\n");
    auto models = load_opencode_models();
    ASSERT_TRUE(models) << models.error().display();
    EXPECT_EQ(oc_models_flat(*models), (std::vector<std::string>{"local|llama", "openai|gpt-4o"}));
}

TEST_F(OpenCodeModelTool, FailuresCarryTheToolsText) {
    fs::create_directories(opencode::get_opencode_config_dir());
    // The text comes from standard error if there is some, trimmed, and otherwise from standard
    // output; with neither, the message stands without a colon.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"echo x\nexit 1\n", "Failed to load OpenCode models: x"},
        {"echo out\necho '  bad config  ' >&2\nexit 2\n", "Failed to load OpenCode models: bad config"},
        {"exit 1\n", "Failed to load OpenCode models"},
    };
    for (const auto& [body, text] : cases) {
        tool(body);
        auto models = load_opencode_models();
        ASSERT_FALSE(models) << body;
        EXPECT_EQ(models.error().display(), text);
    }
    // Removing the script is not enough, since an installed tool could be found further along, so
    // PATH is cut down to the now empty folder. A tool that cannot be started gets a different
    // message from one that ran and failed.
    fs::remove(bin() / "opencode");
    env.set("PATH", bin().string());
    auto missing = load_opencode_models();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("Failed to run tool: ")) << missing.error().display();
}

} // namespace
} // namespace quvix::clients::opencode
