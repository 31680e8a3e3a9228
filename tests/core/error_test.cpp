// The application error: display texts of every variant, causes, the debug form and the
// path display text.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/error_causes.h"

namespace quvix {
namespace {

// Checks the texts an application error gives, built from its variant, its path or context and the
// I/O, JSON or TOML failure it wraps. The factories take two shared constant causes or local ones,
// and the tests compare display text, debug form and stored cause, mostly against exact strings.
// Later tests pass ill-formed paths and lists of causes to the helpers that build those texts.
// Nothing shared is modified, so the tests can run in any order.
const IoError kNotFound = IoError::from_errno(ENOENT);
const JsonError kJsonError{"expected value", 3, 7};

TEST(AppErrorTest, DisplayTextOfEveryVariant) {
    // The separator after a prefix is fixed: an empty body still gives "HTTP 404: ". A JSON
    // position is shown only when supplied, so the cause built from a message alone ends without
    // line and column. With io_context the caller's words replace the usual prefix and no path
    // appears.
    const std::pair<AppError, const char*> cases[] = {
        {AppError::config("c"), "配置错误: c"},
        {AppError::invalid_input("i"), "无效输入: i"},
        {AppError::conflict("x"), "并发冲突: x"},
        {AppError::io("/a/b", kNotFound), "IO 错误: /a/b: No such file or directory (os error 2)"},
        {AppError::io_context("读取失败", kNotFound), "读取失败: No such file or directory (os error 2)"},
        {AppError::json("/s.json", kJsonError), "JSON 解析错误: /s.json: expected value at line 3 column 7"},
        {AppError::json_serialize(JsonError{"key must be a string"}), "JSON 序列化失败: key must be a string"},
        {AppError::toml("/c.toml", TomlError{"bad"}), "TOML 解析错误: /c.toml: bad"},
        {AppError::lock("l"), "锁获取失败: l"},
        {AppError::mcp_validation("m"), "MCP 校验失败: m"},
        {AppError::message("abc"), "abc"},
        {AppError::http_status(404, ""), "HTTP 404: "},
        {AppError::http_status(500, "boom"), "HTTP 500: boom"},
        {AppError::localized("mode.unsettled", "甲", "B"), "甲 (B)"},
        {AppError::database("Query returned no rows"), "数据库错误: Query returned no rows"},
        {AppError::omo_config_not_found(), "OMO 配置文件不存在"},
        {AppError::all_providers_circuit_open(), "所有供应商已熔断，无可用渠道"},
        {AppError::no_providers_configured(), "未配置供应商"},
    };
    // The member and both free functions must agree, so callers can use whichever is at hand.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.display(), text);
        EXPECT_EQ(format_app_error(error), text);
        EXPECT_EQ(error_text(error), text);
    }
    EXPECT_EQ(app_error_localized("deepseek.login", "登录失败", "Login failed").display(), "登录失败 (Login failed)");
    EXPECT_EQ(localized_error_text("a.b", "", ""), " ()");
    // The key never reaches the text: two different keys give equal results.
    EXPECT_EQ(localized_error_text("a.b", "甲 {}", "B \"q\""), localized_error_text("c.d", "甲 {}", "B \"q\""));
    // Braces and quotes come through literally, so the texts are neither treated as format strings
    // nor escaped.
    EXPECT_EQ(localized_error_text("c.d", "甲 {}", "B \"q\""), "甲 {} (B \"q\")");
    EXPECT_EQ(IoError::custom("plain").text(), "plain");
}

// A full disk is named by a key the page maps into its language, whatever the system's words;
// every other failure keeps the system's text and code alone.
TEST(AppErrorTest, AFullDiskCarriesItsKey) {
    struct Case {
        int code;
        bool full;
    };
    // Code 0 stands for an error without a system code and selects the custom branch below.
    std::vector<Case> cases{{ENOSPC, true}, {EIO, false}, {ENOENT, false}, {0, false}};
#ifdef EDQUOT
    // EDQUOT is not defined on every platform, hence the guard; an exceeded quota counts as a full
    // disk.
    cases.push_back({EDQUOT, true});
#endif
    for (const auto& [code, full] : cases) {
        SCOPED_TRACE(code);
        // The custom error has the wording of a full disk but no code, so it proves that the code
        // decides, not the message.
        const IoError error = code == 0 ? IoError::custom("No space left on device") : IoError::from_errno(code);
        EXPECT_EQ(error.is_disk_full(), full);
        const std::string shown = app_error_io("/h/.gemini/.env", error).display();
        EXPECT_EQ(shown.find(kDiskFullKey) != std::string::npos, full) << shown;
        if (code != 0) {
            // The parenthesis is left open in the search because a full disk continues with ",
            // io.disk_full" where other codes close at once.
            EXPECT_NE(shown.find(fmt::format("(os error {}", code)), std::string::npos) << shown;
        }
    }
    // The system's wording varies by platform, so the expected text takes it from strerror.
    EXPECT_EQ(IoError::from_errno(ENOSPC).text(),
              fmt::format("{} (os error {}, io.disk_full)", std::strerror(ENOSPC), ENOSPC));
}

TEST(AppErrorTest, CausesAndDebugForm) {
    for (const AppError& plain : {AppError::config("c"), AppError::message("m"), app_error_localized("k.k", "a", "b"),
                                  AppError::http_status(404, "")})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(plain.cause()));
    auto io = app_error_io("/x", kNotFound);
    ASSERT_TRUE(std::holds_alternative<IoError>(io.cause()));
    EXPECT_EQ(std::get<IoError>(io.cause()), kNotFound);
    EXPECT_TRUE(std::holds_alternative<JsonError>(AppError::json_serialize(kJsonError).cause()));
    EXPECT_TRUE(std::holds_alternative<TomlError>(app_error_toml("p", TomlError{"t"}).cause()));

    // Debug output escapes quotes, unlike display: a"b is printed as a\"b.
    EXPECT_EQ(AppError::config("a\"b").debug(), R"(Config("a\"b"))");
    EXPECT_EQ(AppError::http_status(404, "").debug(), R"(HttpStatus { status: 404, body: "" })");
    auto localized = app_error_localized("mode.unsettled", "甲", "B");
    // The key is missing from the display text and can be read only here and in the debug form.
    EXPECT_EQ(localized.key(), "mode.unsettled");
    EXPECT_EQ(localized.debug(), R"(Localized { key: "mode.unsettled", zh: "甲", en: "B" })");
    EXPECT_EQ(io.debug(), R"(Io { path: "/x", source: Os { code: 2, message: "No such file or directory" } })");
    EXPECT_EQ(AppError::json("p", kJsonError).debug(),
              R"(Json { path: "p", source: Error("expected value", line: 3, column: 7) })");
    EXPECT_EQ(AppError::no_providers_configured().debug(), "NoProvidersConfigured");
}

// A path whose native form is not text: a stray byte where paths are bytes, an unpaired
// surrogate where they are UTF-16.
template <class Char> std::filesystem::path error_test_untext_path() {
    // The condition depends on Char, so the unused branch is not instantiated; its literal has the
    // wrong character type and would not compile.
    if constexpr (sizeof(Char) == 1)
        return std::filesystem::path(std::basic_string<Char>("/tmp/\xFFx.json"));
    else
        return std::filesystem::path(std::basic_string<Char>(L"/tmp/\xD800x.json"));
}

TEST(AppErrorTest, PathDisplayReplacesWhatIsNotText) {
    const std::string fffd = "\xEF\xBF\xBD";
    // An unpaired surrogate carried in 8-bit form (as a Windows path holds it) is one U+FFFD.
    EXPECT_EQ(app_error_io("C:\\a\xED\xA0\x80"
                           "b",
                           kNotFound)
                  .text(),
              "C:\\a" + fffd + "b");
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(path_display(std::u16string_view(u"C:\\a\xD800"
                                               "b")),
              "C:\\a" + fffd + "b");
    // A proper surrogate pair is joined into one character, U+1F600, which takes four bytes in
    // UTF-8.
    EXPECT_EQ(path_display(std::u16string_view(u"\xD83D\xDE00")), "\xF0\x9F\x98\x80");
    // Ill-formed UTF-8: one U+FFFD per maximal ill-formed part.
    EXPECT_EQ(path_display("a\xE2\x82"
                           "b\xFF"),
              "a" + fffd + "b" + fffd);
    EXPECT_EQ(path_display("/家/文件.json"), "/家/文件.json");
    // The path's own character type picks the byte or UTF-16 form, and both must give the same
    // text.
    EXPECT_EQ(app_error_json(error_test_untext_path<std::filesystem::path::value_type>(), kJsonError).text(),
              "/tmp/" + fffd + "x.json");
    // The TOML form takes its path as text already.
    EXPECT_EQ(app_error_toml("C:\\x", TomlError{"t"}).text(), "C:\\x");
}

TEST(AppErrorTest, TextWithCausesAddsEachNewCauseOnce) {
    struct Case {
        std::initializer_list<std::string_view> causes;
        std::string expected;
    } cases[] = {
        {{}, "A"},
        {{"B", "B"}, "A: B"},            // the cause's cause repeats it: added once
        {{"", "C"}, "A: C"},             // an empty cause adds nothing
        {{"B", "C", "B"}, "A: B: C: B"}, // only a cause the text already ends with is skipped
        {{"x: A"}, "A: x: A"},
    };
    // With "B", "C", "B" the text is "A: B: C" when the last cause arrives; it does not end in
    // "B", so "B" is added again.
    for (const auto& c : cases) EXPECT_EQ(text_with_causes("A", c.causes), c.expected);
    // The starting text counts too: it already ends with "refused", so nothing is appended.
    EXPECT_EQ(text_with_causes("connect failed: refused", {"refused"}), "connect failed: refused");
}

} // namespace
} // namespace quvix
