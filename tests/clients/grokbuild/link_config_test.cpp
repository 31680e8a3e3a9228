// Grok Build's `config.toml` from a link: the model table to import is chosen as the file's own
// default names it, refused when Grok would run a credential provider with it, and written
// anew with only the listed keys.

#include "clients/grokbuild/link_config.h"

#include <gtest/gtest.h>

namespace quvix::clients::grokbuild {
namespace {

TEST(GrokBuildLinkConfig, ChoosesTheTableTheDefaultNamesOrTheOnlyOne) {
    struct Case {
        const char* text;
        const char* table; // "" when refused
        const char* error;
    };
    const Case cases[] = {
        {"[models]\ndefault = \"b\"\n[model.a]\nx = 1\n[model.b]\nmodel = \"mb\"\n", "b", ""},
        {"[models]\ndefault = \"gone\"\n[model.a]\nmodel = \"ma\"\n", "a", ""},
        {"[model.a]\nx = 1\n[model.b]\ny = 2\n", "",
         "无效输入: The Grok Build config has several [model.*] tables; set [models] default to the one to import"},
        {"model = \"grok\"\n", "", "无效输入: The Grok Build config has no [model.\"<name>\"] table to import"},
        {"[model]\nx = 1\n", "", "无效输入: The Grok Build config has no [model.\"<name>\"] table to import"},
        {"[model.a]\nauth_provider = \"cmd\"\n", "",
         "无效输入: The Grok Build config uses 'auth_provider', which makes Grok run a credential provider or read "
         "credentials from this computer; it cannot be imported from a link. Add the provider manually instead."},
    };
    for (const Case& c : cases) {
        auto info = read_grokbuild_link_config(c.text);
        if (*c.table) {
            ASSERT_TRUE(info) << c.text << ": " << info.error().display();
            EXPECT_EQ(info->tableName, c.table);
        } else {
            ASSERT_FALSE(info) << c.text;
            EXPECT_EQ(info.error().display(), c.error);
        }
    }
}

TEST(GrokBuildLinkConfig, WritesTheListedKeysAndTheDefaults) {
    auto info = read_grokbuild_link_config(
        "[model.\"my relay\"]\nmodel = \"grok-x\"\nbase_url = \"https://r.example\"\napi_key = \"link\"\n"
        "env_key = \"HOME\"\ntemperature = 0.5 # warm\nunknown = \"dropped\"\n");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_TRUE(info->hasEnvKey);
    EXPECT_EQ(info->apiKey, "link");
    EXPECT_EQ(build_grokbuild_link_config(*info, "Relay", "grok-x", "https://r.example", "mine"),
              "[models]\ndefault = \"my relay\"\n\n[model.\"my relay\"]\nmodel = \"grok-x\"\n"
              "base_url = \"https://r.example\"\nname = \"Relay\"\napi_key = \"mine\"\napi_backend = \"responses\"\n"
              "context_window = 500000\ntemperature = 0.5\n");
}

} // namespace
} // namespace quvix::clients::grokbuild
