// The rule that recognises the maker's service URLs and moves them to the chosen entry point,
// and the format-keeping rewrites the clients' files go through.

#include <gtest/gtest.h>

#include "clients/gemini/gemini_env_rewrite.h"
#include "clients/shared/quvix_endpoint_rows.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "format/jsonc_document.h"

namespace quvix::clients::shared {
namespace {

using settings::QuvixEndpoint;

TEST(QuvixEndpointUrl, RewritesOnlyTheServiceUrlsAndKeepsTheirSuffix) {
    struct Case {
        const char* in;
        QuvixEndpoint to;
        // The rewritten URL, or none when the text is to be left alone, which covers both a
        // foreign URL and one already in its final form.
        std::optional<std::string> out;
    };
    // Only the host is exchanged; path, query and fragment follow unchanged, as "/v1/messages?x=1"
    // does. The host must match as a whole, so neither an extra label in front ("eu.") nor one
    // behind (".evil.example") is accepted, and neither are plain http, user data or a port such
    // as 8443. Port 443 is the default of https, so it is accepted and drops out, and the text
    // that results differs from the input.
    const Case cases[] = {
        {"https://quvixhub.com/v1/messages?x=1", QuvixEndpoint::ApiCf, "https://apicf.quvixhub.io/v1/messages?x=1"},
        {"https://hk.quvixhub.com/v1#top", QuvixEndpoint::ApiCn, "https://apicn.quvixhub.io/v1#top"},
        {"https://apicf.quvixhub.io/v1", QuvixEndpoint::ApiCn, "https://apicn.quvixhub.io/v1"},
        // A bare host keeps having no path; a trailing slash stays.
        {"https://quvixhub.com", QuvixEndpoint::ApiCf, "https://apicf.quvixhub.io"},
        {"https://quvixhub.com/", QuvixEndpoint::ApiCf, "https://apicf.quvixhub.io/"},
        // Already there: nothing; the parser's normal form counts as a change.
        {"https://apicf.quvixhub.io/v1", QuvixEndpoint::ApiCf, std::nullopt},
        {"https://apicn.quvixhub.io:443/v1", QuvixEndpoint::ApiCn, "https://apicn.quvixhub.io/v1"},
        {"https://APICN.quvixhub.io/v1", QuvixEndpoint::ApiCn, "https://apicn.quvixhub.io/v1"},
        // Not the service's.
        {"http://quvixhub.com/v1", QuvixEndpoint::ApiCf, std::nullopt},
        {"https://user:pw@quvixhub.com/v1", QuvixEndpoint::ApiCf, std::nullopt},
        {"https://quvixhub.com:8443/v1", QuvixEndpoint::ApiCf, std::nullopt},
        {"https://eu.apicf.quvixhub.io/v1", QuvixEndpoint::ApiCn, std::nullopt},
        {"https://quvixhub.com.evil.example/v1", QuvixEndpoint::ApiCn, std::nullopt},
        {"not a url", QuvixEndpoint::ApiCf, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_quvix_url(c.in, c.to), c.out) << c.in;

    // A value that is no string and a null pointer both answer "nothing changed" instead of
    // failing, so a caller can pass on the result of a lookup unchecked.
    Json value = 5;
    EXPECT_FALSE(rewrite_quvix_url_value(&value, QuvixEndpoint::ApiCf));
    EXPECT_FALSE(rewrite_quvix_url_value(nullptr, QuvixEndpoint::ApiCf));
    // "/0" is a valid pointer to a service URL here, yet nothing is rewritten because the root is
    // an array and not an object.
    Json settings = Json::array({"https://quvixhub.com"});
    EXPECT_FALSE(rewrite_quvix_url_at(settings, "/0", QuvixEndpoint::ApiCf));
}

TEST(QuvixEndpointUrl, TomlTablesMoveWithTheirDecorationAndNothingElse) {
    // Three base_url keys with different fates: the one before the first table names the service
    // but lies outside model_providers, the one in model_providers.quvix moves, and the one in
    // model_providers.other names a foreign host. The odd spacing, the single quotes and the
    // trailing comment show what an edit keeps.
    const std::string text = "# mine\n"
                             "base_url = \"https://quvixhub.com/outside\"\n"
                             "[model_providers.quvix]\n"
                             "name = \"q\"\n"
                             "base_url   =   'https://quvixhub.com/v1'   # the service\n"
                             "[model_providers.other]\n"
                             "base_url = \"https://api.example.com/v1\"\n";
    auto out = rewrite_quvix_toml_base_urls(text, "model_providers", "codex", QuvixEndpoint::ApiCn);
    ASSERT_TRUE(out) << out.error().display();
    // The outer result reports whether the text could be handled, the inner optional whether it
    // changed.
    ASSERT_TRUE(*out);
    std::string expected = text;
    // The count of 25 is the 23 characters of the URL plus its two quotes. Searching with the
    // single quotes skips the other URLs, and the new value comes back in double quotes while the
    // spaces and the comment around it stay.
    expected.replace(expected.find("'https://quvixhub.com/v1'"), 25, "\"https://apicn.quvixhub.io/v1\"");
    EXPECT_EQ(**out, expected);

    // A text naming no host is not parsed at all, so even broken TOML passes.
    auto untouched = rewrite_quvix_toml_base_urls("[[[ broken", "model_providers", "codex", QuvixEndpoint::ApiCf);
    ASSERT_TRUE(untouched);
    EXPECT_FALSE(*untouched);
    // This text names the service host, so it does get parsed, and the unclosed "[x" makes that
    // fail. The label passed in, "My Codex", opens the message.
    auto broken = rewrite_quvix_toml_base_urls("[x\nbase_url = \"https://quvixhub.com\"", "model_providers", "My Codex",
                                               QuvixEndpoint::ApiCf);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().display().starts_with("My Codex 配置格式错误: ")) << broken.error().display();
}

// A Codex record whose TOML names no service host is left whole, its custom endpoints too; the
// same endpoints on a record of another client move.
TEST(QuvixEndpointUrl, ACodexRecordNamingNoServiceHostKeepsItsEndpoints) {
    Provider codex;
    codex.name = "c";
    codex.settingsConfig = Json{{"config", "[model_providers.x]\nbase_url = \"https://api.example.com\"\n"}};
    // meta is an optional and has to be filled before anything is written through it.
    codex.meta.emplace();
    // The URL is stored twice, as the key of the map and in the entry itself, so a move has to
    // change both; the checks below look at each.
    codex.meta->custom_endpoints["https://quvixhub.com/v1"] =
        CustomEndpoint{"https://quvixhub.com/v1", 1, std::nullopt};
    // The copy is taken after the endpoint was added, so both records carry the same one.
    Provider claude = codex;
    // With the settings emptied, the custom endpoint is the only thing left that can make the
    // rewrite report a change.
    claude.settingsConfig = Json::object();

    auto kept = rewrite_provider_endpoint_urls(codex, AppType::Codex, QuvixEndpoint::ApiCn);
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_FALSE(*kept);
    // The old key is still there, so reporting no change also means that the map was left alone.
    EXPECT_TRUE(codex.meta->custom_endpoints.contains("https://quvixhub.com/v1"));
    auto moved = rewrite_provider_endpoint_urls(claude, AppType::Claude, QuvixEndpoint::ApiCn);
    ASSERT_TRUE(moved) << moved.error().display();
    EXPECT_TRUE(*moved);
    ASSERT_TRUE(claude.meta->custom_endpoints.contains("https://apicn.quvixhub.io/v1"));
    EXPECT_EQ(claude.meta->custom_endpoints.at("https://apicn.quvixhub.io/v1").url, "https://apicn.quvixhub.io/v1");

    // The same path on the main host and on the chosen one is one endpoint afterwards.
    claude.meta->custom_endpoints = {
        {"https://quvixhub.com/v1", CustomEndpoint{"https://quvixhub.com/v1", 1, std::nullopt}},
        {"https://apicf.quvixhub.io/v1", CustomEndpoint{"https://apicf.quvixhub.io/v1", 2, std::nullopt}}};
    // Rewriting the first key gives a key that the map already holds, so two entries become one.
    // Which of the two numbers, 1 or 2, survives is not asserted.
    auto joined = rewrite_provider_endpoint_urls(claude, AppType::Claude, QuvixEndpoint::ApiCf);
    ASSERT_TRUE(joined) << joined.error().display();
    EXPECT_TRUE(*joined);
    ASSERT_EQ(claude.meta->custom_endpoints.size(), 1u);
    EXPECT_EQ(claude.meta->custom_endpoints.begin()->first, "https://apicf.quvixhub.io/v1");
    EXPECT_EQ(claude.meta->custom_endpoints.begin()->second.url, "https://apicf.quvixhub.io/v1");
}

TEST(QuvixEndpointUrl, Json5FilesChangeOnlyTheUrlText) {
    // The comment, the run of spaces and the trailing commas would be lost if the parsed value
    // were simply written out again, so the comparison below fails for anything but an edit of the
    // text.
    const std::string claude = "{\n  // keep me\n  \"env\": {\"ANTHROPIC_BASE_URL\":   \"https://quvixhub.com\",  "
                               "\"X\": 1,},\n  \"z\": [1, 2,],\n}\n";
    auto out = rewrite_json5_text(
        claude, [](Json& v) { return rewrite_quvix_url_at(v, "/env/ANTHROPIC_BASE_URL", QuvixEndpoint::ApiCf); });
    ASSERT_TRUE(out) << out.error().display();
    std::string expected = claude;
    expected.replace(expected.find("https://quvixhub.com"), 20, "https://apicf.quvixhub.io");
    EXPECT_EQ(*out, expected);

    // Single-quoted and bare-keyed JSON5: the URL comes back double-quoted, the rest as it was.
    const std::string openclaw = "{models: {providers: {q: {baseUrl: 'https://quvixhub.com/v1', api: 'x'}}}}";
    // The callback edits the parsed value, and the difference is then carried over into the
    // original text.
    out = rewrite_json5_text(
        openclaw, [](Json& v) { return rewrite_quvix_provider_map(v, "/models/providers", QuvixEndpoint::ApiCn); });
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, "{models: {providers: {q: {baseUrl: \"https://apicn.quvixhub.io/v1\", api: 'x'}}}}");

    // An edit that does not read back as the new value is refused, and nothing is produced.
    auto refused = rewrite_json5_preserving(R"({"a": "https://quvixhub.com"})", Json{{"b", "https://quvixhub.com"}},
                                            Json{{"b", "https://apicf.quvixhub.io"}});
    // The text has the key "a", while the old and the new value passed in both have "b". The
    // change therefore has no matching place in the text.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "配置结构无法安全修改，原文件已保留");
}

TEST(QuvixEndpointUrl, GeminiEnvKeepsQuotesCommentsSpacingAndLineEnds) {
    // Every active assignment moves, not just the first or the last. The commented-out one stays,
    // and so do "export" with its two spaces, the quotes and the trailing comment. A quote that is
    // never closed does not prevent the move and is not closed either. The last line has no line
    // end and gets none.
    const std::string text = "export  GOOGLE_GEMINI_BASE_URL = 'https://quvixhub.com/v1' # managed\r\n"
                             "GOOGLE_GEMINI_BASE_URL=https://hk.quvixhub.com\r\n"
                             "#GOOGLE_GEMINI_BASE_URL=https://quvixhub.com\r\n"
                             "GEMINI_API_KEY=k\r\n"
                             "GOOGLE_GEMINI_BASE_URL=\"https://quvixhub.com/open\r\n"
                             "OTHER=1";
    EXPECT_EQ(gemini::rewrite_gemini_env_base_url(text, QuvixEndpoint::ApiCn),
              "export  GOOGLE_GEMINI_BASE_URL = 'https://apicn.quvixhub.io/v1' # managed\r\n"
              "GOOGLE_GEMINI_BASE_URL=https://apicn.quvixhub.io\r\n"
              "#GOOGLE_GEMINI_BASE_URL=https://quvixhub.com\r\n"
              "GEMINI_API_KEY=k\r\n"
              "GOOGLE_GEMINI_BASE_URL=\"https://apicn.quvixhub.io/open\r\n"
              "OTHER=1");
}

} // namespace
} // namespace quvix::clients::shared
