#include "clients/gemini/gemini_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "clients/gemini/paths.h"
#include "support/pinned_clients.h"
#include "support/temp_home.h"

namespace quvix::clients::gemini {
namespace {

TEST(GeminiEnvFile, ParsesLinesAsGeminiCliDoes) {
    const std::string text = "# comment\n"
                             "  export  GEMINI_API_KEY =  k1  \r\n"
                             "URL=https://x/?a=b\n"
                             "QUOTED=\"v\"\n"
                             "=nokey\n"
                             "BAD-KEY=1\n"
                             "#HIDDEN=1\n"
                             "NOEQUALS\n"
                             "\n"
                             "export=5\n"
                             "Ключ_1=ok\n"
                             "URL=later\n";
    GeminiEnvMap expected = {
        {"GEMINI_API_KEY", "k1"}, {"QUOTED", "v"}, {"URL", "later"}, {"export", "5"}, {"Ключ_1", "ok"}};
    // "export " needs its space: a key named export is an ordinary key.
    EXPECT_EQ(parse_gemini_env_text(text), expected);
    EXPECT_EQ(parse_gemini_env_text("A=1=2"), (GeminiEnvMap{{"A", "1=2"}}));
    EXPECT_TRUE(parse_gemini_env_text("").empty());
    EXPECT_TRUE(parse_gemini_env_text("A\xE2\x80\x94"
                                      "B=1\n")
                    .empty()); // an em dash is not a key character
    // Keys are letters and numbers of any script: a double-struck letter and a Roman numeral
    // count, a snowman and an emoji do not.
    EXPECT_EQ(parse_gemini_env_text("\xE2\x84\x95_\xE2\x85\xAB=1\n"
                                    "A\xE2\x98\x83=2\n"
                                    "B\xF0\x9F\x98\x80=3\n"),
              (GeminiEnvMap{{"\xE2\x84\x95_\xE2\x85\xAB", "1"}}));
}

TEST(GeminiEnvFile, ReadsValuesAsTheClientsDotenvReaderDoes) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"  padded  ", "padded"},
        {"gk-abc#def", "gk-abc"}, // a bare value ends at "#"
        {"abc # note", "abc"},
        {"#", ""},
        {"'single # kept'", "single # kept"},
        {"\"double\" # note", "double"},
        {"`tick`", "tick"},
        {"  ' blanks inside '  ", " blanks inside "},
        {"\"a\\nb\\rc\"", "a\nb\rc"}, // only inside double quotes
        {"'a\\nb'", "a\\nb"},
        {"\"unclosed", "\"unclosed"},
        {"'a'b'", "a'b"},     // no closed run, yet the outer quotes still come off
        {"'a'#b'", "a"},      // the run closes at the first quote a comment can follow
        {"'a\\'b'", "a\\'b"}, // a backslash does not escape: it stays
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& [raw, value] : cases) EXPECT_EQ(read_dotenv_value(raw), value) << raw;
}

// Values written by this program and read back by every reader of the file.
const std::pair<const char*, const char*> kWrittenValues[] = {
    {"sk-plain_123", "sk-plain_123"},
    {"gk-abc#def", "'gk-abc#def'"},
    {" leading", "' leading'"},
    {"trailing ", "'trailing '"},
    {"it's", "it's"},
    {"'wrapped'", "\"'wrapped'\""},
    {"\"dq\"", "'\"dq\"'"},
    {"say \"hi\" # x", "'say \"hi\" # x'"},
    {"'both\" kinds #", "`'both\" kinds #`"},
    {"`tick`", "'`tick`'"},
    {"back\\slash", "back\\slash"},
    {"C:\\new # dir", "'C:\\new # dir'"},
    {"'C:\\new'", "`'C:\\new'`"}, // double quotes would turn \n into a line break
    {"a=b=c", "a=b=c"},
    {"", ""},
    {"\\", "\\"},
    {"'", "'"},
    {" '\"`", "' '\"`'"}, // holds every quote kind, yet the outer pair still comes off
};

TEST(GeminiEnvFile, WrittenValuesReadBackExactly) {
    for (const auto& [value, form] : kWrittenValues) {
        EXPECT_EQ(write_dotenv_value(value), std::optional<std::string>(form)) << value;
        const std::string line = std::string("K=") + form + "\n";
        EXPECT_EQ(parse_gemini_env_text(line).at("K"), value) << line;
    }
    // Every quote kind in a value that needs quoting, or a line break: no form carries it.
    for (const char* refused : {"'\"`#", "a'\"`# b", "a\nb", "a\r"})
        EXPECT_FALSE(write_dotenv_value(refused)) << refused;
}

#ifndef _WIN32
// Gemini CLI's own reader, taken from the pinned copy of the client (tests/fixtures/gemini-cli,
// or the bundle folder QUVIX_GEMINI_CLI_BUNDLE names), reads every written line to the value
// this program meant.
TEST(GeminiEnvFile, TheClientsOwnReaderAgrees) {
    std::string bundle = (test::pinned_gemini_cli_package() / "bundle").string();
    if (const char* named = std::getenv("QUVIX_GEMINI_CLI_BUNDLE"); named && *named) bundle = named;
    if (!std::filesystem::exists(bundle))
        GTEST_SKIP() << "Gemini CLI is not installed (npm ci in tests/fixtures/gemini-cli)";
    test::TempHome home;
    std::string text;
    Json expected = Json::object();
    int n = 0;
    for (const auto& [value, form] : kWrittenValues) {
        const std::string key = "K" + std::to_string(n++);
        text += key + "=" + *write_dotenv_value(value) + "\n";
        expected[key] = value;
    }
    const auto env_file = home.path() / "dotenv";
    const auto script = home.path() / "read.cjs";
    test::write_text(env_file, text);
    // The bundle carries the reader as a `LINE` pattern and the function right after it.
    test::write_text(script, R"JS(
const fs = require('fs'), path = require('path');
const [dir, file] = process.argv.slice(2);
for (const name of fs.readdirSync(dir)) {
  if (!name.endsWith('.js') || !fs.statSync(path.join(dir, name)).isFile()) continue;
  const src = fs.readFileSync(path.join(dir, name), 'utf8');
  const at = src.indexOf('var LINE = /(?:^|^)');
  if (at < 0) continue;
  const fn = src.indexOf('function ', at);
  const end = src.indexOf('return obj;', fn);
  const body = src.slice(at, src.indexOf('}', end) + 1);
  const parse = new Function(body + '; return ' + src.slice(fn + 9, src.indexOf('(', fn)) + ';')();
  process.stdout.write(JSON.stringify(parse(fs.readFileSync(file))));
  process.exit(0);
}
process.exit(3);
)JS");
    const std::string command = "node '" + script.string() + "' '" + bundle + "' '" + env_file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ASSERT_EQ(pclose(pipe), 0) << out;
    EXPECT_EQ(Json::parse(out), expected);
}
#endif

TEST(GeminiEnvFile, ReadsTheFileOfTheGeminiDirectory) {
    test::TempHome home;
    auto read = read_gemini_env_file();
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty()); // no file yet
    test::write_text(get_gemini_env_path(), "GEMINI_API_KEY=k\nexport GOOGLE_GEMINI_BASE_URL=u\n");
    read = read_gemini_env_file();
    ASSERT_TRUE(read);
    EXPECT_EQ(gemini_env_to_settings_json(*read),
              Json::parse(R"({"env": {"GEMINI_API_KEY": "k", "GOOGLE_GEMINI_BASE_URL": "u"}})"));
    std::filesystem::remove(get_gemini_env_path());
    std::filesystem::create_directories(get_gemini_env_path()); // a folder cannot be read as the file
    EXPECT_FALSE(read_gemini_env_file());
}

TEST(GeminiEnvFile, RemovesOnlyTheExactEntriesGiven) {
    test::TempHome home;
    const GeminiEnvMap ours = {{"GEMINI_API_KEY", "k1"}, {"GOOGLE_GEMINI_BASE_URL", "http://127.0.0.1:3000"}};
    auto none = remove_gemini_env_entries(ours);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none); // no file

    const std::string user = "# mine\r\nGEMINI_API_KEY=other\r\nMODEL=x\n";
    test::write_text(get_gemini_env_path(), user);
    EXPECT_FALSE(*remove_gemini_env_entries(ours));
    EXPECT_EQ(test::read_text(get_gemini_env_path()), user);

    test::write_text(
        get_gemini_env_path(),
        "# mine\r\n  export GEMINI_API_KEY = k1 \r\nMODEL=x\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:3000");
    EXPECT_TRUE(*remove_gemini_env_entries(ours));
    EXPECT_EQ(test::read_text(get_gemini_env_path()), "# mine\r\nMODEL=x");

    test::write_text(get_gemini_env_path(), "GEMINI_API_KEY=k1\n");
    EXPECT_TRUE(*remove_gemini_env_entries(ours));
    EXPECT_EQ(test::read_text(get_gemini_env_path()), "");

    // A value written quoted because it would not survive bare goes too; one the user quoted
    // by hand stays.
    const GeminiEnvMap hashed = {{"GEMINI_API_KEY", "gk-abc#def"}, {"OTHER", "k1"}};
    test::write_text(get_gemini_env_path(), "GEMINI_API_KEY='gk-abc#def'\nOTHER='k1'\n");
    EXPECT_TRUE(*remove_gemini_env_entries(hashed));
    EXPECT_EQ(test::read_text(get_gemini_env_path()), "OTHER='k1'\n");
}

TEST(GeminiEnvFile, LocalhostUrls) {
    for (const char* yes : {"http://localhost:8080/v1", "https://127.0.0.1", "http://[::1]:3000/x"})
        EXPECT_TRUE(is_localhost_url(yes)) << yes;
    for (const char* no : {"http://127.0.0.2", "localhost:8080", "https://localhost.example.com", ""})
        EXPECT_FALSE(is_localhost_url(no)) << no;
}

TEST(GeminiSettingsChecks, ShapeThenKey) {
    struct Case {
        const char* settings;
        const char* shape_error; // "" when the shape passes
        const char* key_error;   // "" when the key check passes
    };
    const Case cases[] = {
        {R"("not an object")", "", ""},
        {R"({"env": null})", "gemini.validation.invalid_env", "gemini.validation.invalid_env"},
        {R"({"env": [], "config": 1})", "gemini.validation.invalid_env", "gemini.validation.invalid_env"},
        {R"({"config": null})", "", ""},
        {R"({"config": "x"})", "gemini.validation.invalid_config", "gemini.validation.invalid_config"},
        {R"({"env": {}})", "", ""},
        {R"({"env": {"N": 1}})", "", ""},
        {R"({"env": {"GOOGLE_GEMINI_BASE_URL": "u"}})", "", "gemini.validation.missing_api_key"},
        {R"({"env": {"GOOGLE_GEMINI_BASE_URL": "u", "GOOGLE_API_KEY": ""}})", "", ""},
        {R"({"env": {"GOOGLE_GEMINI_BASE_URL": "u", "GEMINI_API_KEY": ""}})", "", ""},
        {R"({"env": {"GOOGLE_GENAI_USE_VERTEXAI": "true"}})", "", ""},
        {R"({"env": {"GEMINI_API_KEY": 5, "X": "1"}})", "", "gemini.validation.missing_api_key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Json settings = Json::parse(c.settings);
        auto shape = shared::validate_gemini_settings_json(settings);
        EXPECT_EQ(shape ? std::string() : shape.error().key(), c.shape_error);
        auto key = check_gemini_settings_api_key(settings);
        EXPECT_EQ(key ? std::string() : key.error().key(), c.key_error);
    }
    EXPECT_EQ(check_gemini_settings_api_key(Json::parse(R"({"env": {"X": "1"}})")).error().display(),
              "Gemini 配置缺少必需字段: GEMINI_API_KEY (Gemini config missing required field: GEMINI_API_KEY)");
}

} // namespace
} // namespace quvix::clients::gemini
