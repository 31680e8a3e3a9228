/*
 * Pins the spellings by which a client identifier is read and written, and the per-client flags
 * kept in two record types. Two readers are held apart on purpose: parse_app_type trims,
 * lower-cases and knows aliases, while the JSON codec takes exact spellings and refuses the rest.
 * Loops over all_app_types() carry the round trips to each client, and the literal lists beside
 * them fix order and wording, so adding a client means updating those lists too. The tests share
 * no state and can run in any order.
 */
#include "records/app_type.h"

#include <gtest/gtest.h>

namespace quvix {
namespace {

// The whole list is compared, so a renamed, moved or added client fails here, not just a missing
// one.
TEST(AppTypeTest, CanonicalKeysInDeclarationOrder) {
    std::vector<std::string_view> keys;
    for (AppType a : all_app_types()) keys.push_back(app_type_as_str(a));
    EXPECT_EQ(keys, (std::vector<std::string_view>{"claude", "claude-desktop", "codex", "gemini", "grokbuild",
                                                   "opencode", "openclaw", "hermes", "pi", "mcode", "kimi", "dsh",
                                                   "agy", "omp", "copilot"}));
    // The enum is held to a single byte; giving it a wider underlying type fails here.
    EXPECT_EQ(sizeof(AppType), 1u);
}

TEST(AppTypeTest, ParserAcceptsAliasesAfterTrimAndLowerCase) {
    struct Case {
        std::string text;
        AppType expected;
    };
    const std::vector<Case> cases = {
        {" claude ", AppType::Claude},
        {"CODEX", AppType::Codex},
        {"Claude_Desktop", AppType::ClaudeDesktop},
        {"claudedesktop", AppType::ClaudeDesktop},
        {"GitHub-Copilot-CLI", AppType::Copilot},
        {"Grok", AppType::Grokbuild},
        {"grok_build", AppType::Grokbuild},
        {"OhMyPi", AppType::Omp},
        {"\tOH-MY-PI\n", AppType::Omp},
        {"oh_my_pi", AppType::Omp},
        {"\u212Aimi", AppType::Kimi},      // Kelvin sign
        {"\u3000dsh\u00A0", AppType::Dsh}, // ideographic space, no-break space
        {"\u0085agy\u2029", AppType::Agy}, // next line, paragraph separator
        {"deepseek-harness", AppType::Dsh},
        {"antigravity-cli", AppType::Agy},
        {"kimi-code", AppType::Kimi},
        {"openclaw", AppType::Openclaw},
    };
    for (const auto& c : cases) {
        auto r = parse_app_type(c.text);
        // Stops the test before the result is dereferenced, which needs a value to be there.
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(*r, c.expected) << c.text;
    }
    // Every canonical key parses to its own value.
    for (AppType a : all_app_types()) EXPECT_EQ(*parse_app_type(app_type_as_str(a)), a);
}

// The error quotes the text as it was looked up, not as it was typed: "  Foo  " is shown as 'foo'.
// Blank input is an error with empty quotes, not a default client. Aliases are exact entries, not
// a rule about separators: "grok_build" parses, while "grok build" and "copilot_cli" do not.
TEST(AppTypeTest, ParserErrorShowsTrimmedLowerCasedText) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // Lower-casing can change the length of the text: U+0130 turns into two code points, i and
    // U+0307, so a mapping of one character to one character would fail that case.
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\u3000 ", ""},
        {"  Foo  ", "foo"},
        {"copilot_cli", "copilot_cli"},
        {"kimi_code", "kimi_code"},
        {"grok build", "grok build"},
        {"Claude Desktop", "claude desktop"},
        {"ÄΣΑΣ Ω", "äσας ω"}, // full mapping: final sigma at the end of a word
        {"\u0130x", "i\u0307x"},
        {"\u0187\u10A0\U00010400", "\u0188\u2D00\U00010428"}, // other scripts lose their capitals too
    };
    for (const auto& c : cases) {
        auto r = parse_app_type(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        const AppError& e = r.error();
        EXPECT_EQ(e.kind(), AppError::Kind::Localized);
        EXPECT_EQ(e.key(), "unsupported_app");
        EXPECT_EQ(e.text(), "不支持的应用标识: '" + c.shown +
                                "'。可选值: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, "
                                "hermes, pi, mcode, kimi, dsh, agy, omp, copilot。");
        EXPECT_EQ(e.english(), "Unsupported app id: '" + c.shown +
                                   "'. Allowed: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, "
                                   "hermes, pi, mcode, kimi, dsh, agy, omp, copilot.");
    }
    // display() joins both languages, the Chinese text first and the English in parentheses after
    // it.
    EXPECT_EQ(parse_app_type("x").error().display(),
              "不支持的应用标识: 'x'。可选值: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, "
              "hermes, pi, mcode, kimi, dsh, agy, omp, copilot。 (Unsupported app id: 'x'. Allowed: claude, "
              "claude-desktop, codex, gemini, grokbuild, opencode, openclaw, hermes, pi, mcode, kimi, dsh, agy, omp, "
              "copilot.)");
}

TEST(AppTypeTest, ParserSurvivesIllFormedUtf8) {
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the c
    // of "codex" would be read as part of the escape. The stray 0xFF and the cut-off lead byte
    // 0xC2 each come out as one U+FFFD.
    auto r = parse_app_type("\xff"
                            "codex\xC2");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().english().find("'\uFFFDcodex\uFFFD'"), std::string::npos);
}

TEST(AppTypeTest, JsonFormIsStrict) {
    using core::codec::Codec;
    EXPECT_EQ(*Codec<AppType>::read(Json("claudeDesktop")), AppType::ClaudeDesktop);
    EXPECT_EQ(*Codec<AppType>::read(Json("claude_desktop")), AppType::ClaudeDesktop);
    EXPECT_EQ(Codec<AppType>::write(AppType::ClaudeDesktop), Json("claude-desktop"));
    // An object with one key is also accepted as a name, provided its value is null; the same
    // shape holding true is refused further down.
    EXPECT_EQ(*Codec<AppType>::read(Json::parse(R"({"codex":null})")), AppType::Codex);

    // Seventeen spellings for fifteen clients, because claude-desktop is listed in three forms.
    const std::string list =
        "one of `claude`, `claude-desktop`, `claudeDesktop`, `claude_desktop`, `codex`, `gemini`, `grokbuild`, "
        "`opencode`, `openclaw`, `hermes`, `pi`, `mcode`, `kimi`, `dsh`, `agy`, `omp`, `copilot`";
    // Except for the empty string, parse_app_type would accept each of these. The codec neither
    // trims nor folds case, and its error repeats the text unchanged.
    for (std::string bad : {"grok", "Claude", " claude", "claudedesktop", "oh-my-pi", "CLAUDE", ""}) {
        auto r = Codec<AppType>::read(Json(bad));
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message, "unknown variant `" + bad + "`, expected " + list);
    }
    EXPECT_EQ(Codec<AppType>::read(Json::parse(R"({"codex":true})")).error().message,
              "invalid type: boolean `true`, expected unit");
    for (AppType a : all_app_types()) EXPECT_EQ(*Codec<AppType>::read(Codec<AppType>::write(a)), a);
}

TEST(AppTypeTest, FlagOperations) {
    McpApps m;
    // Setting a client that has no flag is silently ignored, so the loop needs no exceptions; the
    // two checks below show which clients those are.
    for (AppType a : all_app_types()) mcp_apps_set_enabled(m, a, true);
    EXPECT_FALSE(mcp_apps_is_enabled(m, AppType::ClaudeDesktop));
    EXPECT_FALSE(mcp_apps_is_enabled(m, AppType::Openclaw));
    auto list = mcp_apps_enabled_list(m);
    // This order is neither the declaration order nor the order of the JSON keys, so it has to be
    // kept separately.
    EXPECT_EQ(list, (std::vector<AppType>{AppType::Claude, AppType::Codex, AppType::Gemini, AppType::Grokbuild,
                                          AppType::Opencode, AppType::Agy, AppType::Copilot, AppType::Dsh,
                                          AppType::Kimi, AppType::Mcode, AppType::Hermes, AppType::Pi, AppType::Omp}));

    SkillApps s;
    mcp_apps_set_enabled(s, AppType::Openclaw, true);
    EXPECT_EQ(s, SkillApps{});
    // Omp is switched on before Claude, yet Claude is listed first: the order is fixed and does
    // not follow the calls.
    mcp_apps_set_enabled(s, AppType::Omp, true);
    mcp_apps_set_enabled(s, AppType::Claude, true);
    EXPECT_EQ(mcp_apps_enabled_list(s), (std::vector<AppType>{AppType::Claude, AppType::Omp}));
    EXPECT_TRUE(mcp_apps_enabled_list(SkillApps{}).empty());

    // Each settable client owns a distinct flag.
    for (AppType a : all_app_types()) {
        // A fresh record for each client: if two clients shared a flag, one of them would show up
        // here as a wrong size or a wrong first entry.
        McpApps one;
        mcp_apps_set_enabled(one, a, true);
        bool has_flag = a != AppType::ClaudeDesktop && a != AppType::Openclaw;
        EXPECT_EQ(mcp_apps_enabled_list(one).size(), has_flag ? 1u : 0u);
        if (has_flag) {
            EXPECT_EQ(mcp_apps_enabled_list(one)[0], a);
        }
    }
}

TEST(AppTypeTest, FlagRecordJsonForm) {
    McpApps m;
    m.claude = true;
    Json j = core::codec::Codec<McpApps>::write(m);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Key order is part of the written form, so the keys are collected in sequence instead of
    // being looked up by name.
    EXPECT_EQ(keys, (std::vector<std::string>{"mcode", "kimi", "dsh", "agy", "copilot", "claude", "codex", "gemini",
                                              "grokbuild", "opencode", "hermes", "pi", "omp"}));
    // Flags that are not given read as false and the unknown openclaw key is skipped, which leaves
    // a record equal to m. A null flag is an error, not false.
    auto back = core::codec::Codec<McpApps>::read(Json::parse(R"({"claude":true,"openclaw":true})"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
    EXPECT_EQ(core::codec::Codec<SkillApps>::read(Json::parse(R"({"pi":null})")).error().message,
              "invalid type: null, expected a boolean");
}

} // namespace
} // namespace quvix
