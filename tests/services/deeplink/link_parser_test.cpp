// Import links come from outside: every refusal below is checked in order, the first fault is
// the one named, and what passes is copied as the link gave it (or cleaned where the format
// says so), so the page shows exactly what an import would take.

#include "services/deeplink/link_parser.h"

#include <array>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "network/endpoints.h"
#include "services/deeplink/link_values.h"
#include "support/temp_home.h"

namespace quvix::services::deeplink {
namespace {

// Gives the message a refused link would show, or the literal "(parsed)" when the link is
// accepted. An unexpected success then fails as an ordinary text mismatch, and error() is never
// asked of a result that holds a value.
std::string error_of(std::string_view url) {
    auto parsed = parse_deeplink_import_url(url);
    return parsed ? std::string("(parsed)") : parsed.error().display();
}

// The least a provider link needs: resource, app and name. Tests extend it by appending
// "&key=value", which works because the query has already begun. It ends in the name, so text
// appended without "&" would become part of that name.
constexpr std::string_view kProvider = "quvix://v1/import?resource=provider&app=claude&name=Acme";

// Several rows carry more than one fault, and those pin the order of the checks. The https row
// also lacks an app but is refused for its scheme, and the row with no path also lacks a repo but
// is refused for its path. Scheme, version, path and resource come before anything that belongs to
// one kind of link.
TEST(DeepLinkParser, RefusesEachFaultWithItsOwnMessage) {
    struct Case {
        std::string url;
        std::string error;
    };
    // Some rows differ by very little. One slash after the scheme leaves no host, so the version
    // is missing; three give an empty host, which is an unsupported version with empty text. In
    // the path row the space becomes %20 and "x/.." cancels out, leaving "/im%20port/". In
    // 'endpoint[2]' the blank entry between the commas is passed over yet still counted, whereas a
    // blank entry in 'apps' is refused. A model of one space counts as none, and 'configUrl' is
    // refused even when empty.
    const Case cases[] = {
        {"no scheme here", "无效输入: Invalid deep link URL: relative URL without a base"},
        {"https://v1/import?resource=provider", "无效输入: Invalid scheme: expected 'quvix' or 'tandro', got 'https'"},
        {"quvix:/import?resource=skill", "无效输入: Missing version in URL host"},
        {"quvix:///import?resource=skill", "无效输入: Unsupported protocol version: "},
        // User info announces a host: with none after it the text is no URL at all.
        {"quvix://@/import?resource=skill", "无效输入: Invalid deep link URL: empty host"},
        {"quvix://:@/import?resource=skill", "无效输入: Invalid deep link URL: empty host"},
        {"quvix://V1/import?resource=skill", "无效输入: Unsupported protocol version: V1"},
        {"quvix://v2/import?resource=skill", "无效输入: Unsupported protocol version: v2"},
        // The host reads as a browser serialises it: escapes kept, controls and non-ASCII escaped.
        {"quvix://v\xC3\xA9\x01/import?resource=skill", "无效输入: Unsupported protocol version: v%C3%A9%01"},
        {"quvix://v%31/import?resource=skill", "无效输入: Unsupported protocol version: v%31"},
        {"quvix://v1/import/?resource=skill", "无效输入: Invalid path: expected '/import', got '/import/'"},
        // The path is judged as the URL standard serialises it.
        {"quvix://v1/im port/x/..?resource=skill", "无效输入: Invalid path: expected '/import', got '/im%20port/'"},
        {"quvix://v1?resource=skill", "无效输入: Invalid path: expected '/import', got ''"},
        {"quvix://v1/import", "无效输入: Missing 'resource' parameter"},
        {"quvix://v1/import?resource=Provider", "无效输入: Unsupported resource type: Provider"},
        {"quvix://v1/import?resource=provider&name=x", "无效输入: Missing 'app' parameter"},
        {"quvix://v1/import?resource=provider&app=grok&name=x", "无效输入: Invalid provider app type: 'grok'"},
        {"quvix://v1/import?resource=provider&app=claude", "无效输入: Missing 'name' parameter"},
        {std::string(kProvider) + "&homepage=ftp://x.example",
         "无效输入: Invalid URL scheme for 'homepage': must be http or https, got 'ftp'"},
        {std::string(kProvider) + "&endpoint=https://a.example,,ftp://b.example",
         "无效输入: Invalid URL scheme for 'endpoint[2]': must be http or https, got 'ftp'"},
        {"quvix://v1/import?resource=provider&app=kimi&name=x&model=%20",
         "无效输入: kimi providers need a model; add 'model' to the link"},
        {std::string(kProvider) + "&apiFormat=gemini", "无效输入: Unsupported apiFormat 'gemini'; use one of: "
                                                       "anthropic, openai_chat, openai_responses, gemini_native"},
        {"quvix://v1/import?resource=provider&app=codex&name=x&apiFormat=gemini_native",
         "无效输入: apiFormat 'gemini_native' is not supported for app 'codex'"},
        {"quvix://v1/import?resource=provider&app=gemini&name=x&apiFormat=anthropic",
         "无效输入: apiFormat 'anthropic' is not supported for app 'gemini'"},
        {"quvix://v1/import?resource=provider&app=gemini&name=x&apiFormat=openai_chat",
         "无效输入: apiFormat 'openai_chat' is not supported for app 'gemini'"},
        {"quvix://v1/import?resource=provider&app=gemini&name=x&apiFormat=openai_responses",
         "无效输入: apiFormat 'openai_responses' is not supported for app 'gemini'"},
        {std::string(kProvider) + "&configUrl=",
         "无效输入: 'configUrl' is not supported yet; pass the config inline with 'config' (Base64)"},
        {"quvix://v1/import?resource=mcp&config=x", "无效输入: Missing 'apps' parameter for MCP"},
        {"quvix://v1/import?resource=mcp&apps=claude,&config=x",
         "无效输入: Invalid app in 'apps': must be 'claude', 'codex', 'gemini', 'agy', 'grokbuild', 'opencode', "
         "'openclaw', 'hermes', 'pi', 'kimi', 'dsh', 'mcode', 'omp', or 'copilot', got ''"},
        {"quvix://v1/import?resource=mcp&apps=claude-desktop&config=x",
         "无效输入: Invalid app in 'apps': must be 'claude', 'codex', 'gemini', 'agy', 'grokbuild', 'opencode', "
         "'openclaw', 'hermes', 'pi', 'kimi', 'dsh', 'mcode', 'omp', or 'copilot', got 'claude-desktop'"},
        {"quvix://v1/import?resource=mcp&apps=claude", "无效输入: Missing 'config' parameter for MCP"},
        {"quvix://v1/import?resource=prompt&app=kimi&name=n&content=c",
         "无效输入: Invalid app type: must be 'claude', 'codex', 'gemini', 'agy', 'copilot', 'grokbuild', 'opencode', "
         "'openclaw', 'hermes', 'pi', or 'mcode', got 'kimi'"},
        {"quvix://v1/import?resource=prompt&app=claude&content=c", "无效输入: Missing 'name' parameter for prompt"},
        {"quvix://v1/import?resource=prompt&app=claude&name=n", "无效输入: Missing 'content' parameter for prompt"},
        {"quvix://v1/import?resource=skill", "无效输入: Missing 'repo' parameter for skill"},
        {"quvix://v1/import?resource=skill&repo=a/b/c",
         "无效输入: Invalid repo format: expected 'owner/name', got 'a/b/c'"},
        {"quvix://v1/import?resource=skill&repo=ab", "无效输入: Invalid repo format: expected 'owner/name', got 'ab'"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The link is printed
    // because the loop gives every failure the same source position.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.url), c.error) << c.url;
}

TEST(DeepLinkParser, CopiesWhatEachKindCarriesAndCleansOnlyWhatTheFormatSays) {
    // One link exercises many rules together. The scheme is matched without regard to case, a
    // repeated key takes its last value, "+" in the query reads as a space, and an unknown key is
    // ignored. The closing "model" has no "=" and still counts as present, with an empty value.
    auto provider = parse_deeplink_import_url(
        "QUVIX://v1/import?resource=provider&app=claude&name=first&name=Acme%20AI&apiKey=a+b&icon=%20My-Icon%20"
        "&iconUrl=https://Icons.Example.com:443&apiFormat=%20anthropic%20&enabled=True&usageEnabled=false"
        "&usageAutoInterval=%2B30&endpoint=https://a.example,%20,https://b.example&unknown=1&model");
    // The lines below dereference the result, so the test has to stop here on a refusal. The
    // streamed error() is evaluated only when the assertion fails, which is the only time there is
    // an error to read.
    ASSERT_TRUE(provider) << provider.error().display();
    EXPECT_EQ(provider->sourceScheme, "quvix");
    EXPECT_EQ(provider->name, "Acme AI");
    EXPECT_EQ(provider->apiKey, "a b");
    // The icon name is stored trimmed and in lower case, while apiFormat below keeps the blanks
    // around it: that one is trimmed for checking only and carried as written.
    EXPECT_EQ(provider->icon, "my-icon");
    EXPECT_EQ(provider->iconUrl, "https://icons.example.com/");
    EXPECT_EQ(provider->apiFormat, " anthropic ");
    // "True" is not taken as a boolean. The field stays absent and the link is still accepted, so
    // a misspelt flag reads the same as no flag, not as false.
    EXPECT_EQ(provider->enabled, std::nullopt);
    EXPECT_EQ(provider->usageEnabled, false);
    // The link writes "%2B30", which decodes to "+30", and a leading plus sign is accepted in the
    // number.
    EXPECT_EQ(provider->usageAutoInterval, 30u);
    EXPECT_EQ(provider->endpoint, "https://a.example, ,https://b.example");
    EXPECT_EQ(provider->model, "");

    // An interval that cannot be read is dropped without refusing the link. "0" is a real value
    // and differs from absent. The "+30" here is not escaped, so it arrives as " 30" and is no
    // number. 18446744073709551616 is 2 to the power 64, one more than the field's type can hold.
    struct Interval {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    for (const Interval& c : {Interval{"0", 0}, Interval{"+30", std::nullopt}, Interval{"-1", std::nullopt},
                              Interval{"18446744073709551616", std::nullopt}, Interval{"", std::nullopt}}) {
        auto parsed = parse_deeplink_import_url(std::string(kProvider) + "&usageAutoInterval=" + c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->usageAutoInterval, c.value) << c.text;
    }
    // Each address has one fault: a numeric host, plain http, localhost, user information, a port
    // other than 443, or a host name without a dot. The cleaner is called directly here, so
    // nullopt is its own answer and not the parser's.
    for (const char* icon : {"https://1.2.3.4/i.png", "http://x.example/i.png", "https://localhost/i.png",
                             "https://u@x.example/i.png", "https://x.example:8443/i.png", "https://intranet/i.png"})
        EXPECT_EQ(sanitize_deeplink_icon_url(icon), std::nullopt) << icon;
    // What is kept is the address as a URL serialiser writes it, not the text that arrived.
    const std::pair<const char*, const char*> serialised[] = {
        {" https://Icons.Example.com:443 ", "https://icons.example.com/"},
        {"https://x.example/a/./b/%2E%2E/c d.png", "https://x.example/a/c%20d.png"},
        {"https://x.example/a\\b/..", "https://x.example/a/"},
        {"https://x.example/i.png?s=a b&q='\"#top \"", "https://x.example/i.png?s=a%20b&q=%27%22#top%20%22"},
        {"https://x.example/\xC3\xA9{x}", "https://x.example/%C3%A9%7Bx%7D"},
    };
    // Worked through: the default port is dropped and an empty path becomes "/". In
    // "a/./b/%2E%2E/c d.png" the escaped dots act as "..", which removes b and leaves
    // "a/c%20d.png". A backslash separates segments like a slash, so "a\b/.." ends at "a/". In the
    // query both quote characters are escaped.
    for (const auto& [text, kept] : serialised) EXPECT_EQ(sanitize_deeplink_icon_url(text), kept) << text;
    // Two icon names that are not kept: one of 65 characters, and one that holds a slash once
    // "%2F" is decoded. Only the icon is lost; the rest of the link is still accepted.
    for (const std::string& icon : {std::string(65, 'a'), std::string("a%2Fb")}) {
        auto dropped = parse_deeplink_import_url(std::string(kProvider) + "&icon=" + icon);
        ASSERT_TRUE(dropped) << icon;
        EXPECT_EQ(dropped->icon, std::nullopt) << icon;
    }
    // Bytes that are no UTF-8 become one U+FFFD per broken sequence, as a browser reads the query.
    const std::pair<const char*, const char*> lossy[] = {
        {"%E2%82A", "\uFFFDA"},              // a three-byte character cut short
        {"%F0%9F%98", "\uFFFD"},             // a four-byte one cut at its end
        {"%C0%AF", "\uFFFD\uFFFD"},          // an overlong form: no byte could start a character
        {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"}, // a surrogate
        {"%E2%82%AC%FF", "\u20AC\uFFFD"},
    };
    // An escape takes exactly two hex digits, so in "%E2%82A" the A is a plain letter. It survives
    // behind one U+FFFD that stands for the two bytes of the unfinished character. In "%ED%A0%80"
    // the second byte may not follow the first, so no sequence ever starts and each of the three
    // bytes is replaced by itself.
    for (const auto& [written, read] : lossy) {
        auto parsed = parse_deeplink_import_url(std::string(kProvider) + "&notes=" + written);
        ASSERT_TRUE(parsed) << written;
        EXPECT_EQ(parsed->notes, read) << written;
    }
    // A provider link may name claude-desktop, which an MCP link's 'apps' refuses. An empty
    // homepage is carried as an empty string and is not put through the http or https check.
    auto desktop = parse_deeplink_import_url("quvix://v1/import?resource=provider&app=claude-desktop&name=n&homepage=");
    ASSERT_TRUE(desktop) << desktop.error().display();
    EXPECT_EQ(desktop->homepage, "");

    // The accepted app names depend on the kind of link: "grok" passes in 'apps' but is refused as
    // a provider's app. Blanks around a name are ignored for the check and kept in the stored
    // text. The link gives no configFormat; the parser fills in "json".
    auto mcp = parse_deeplink_import_url("tandro://v1/import?resource=mcp&apps=%20claude%20,grok&config=e30");
    ASSERT_TRUE(mcp) << mcp.error().display();
    EXPECT_EQ(mcp->apps, " claude ,grok");
    EXPECT_EQ(mcp->configFormat, "json");
    EXPECT_EQ(mcp->sourceScheme, "tandro");

    // User info, port and fragment of the link itself carry nothing.
    auto skill = parse_deeplink_import_url(
        "quvix://me:pw@v1:8080/x/../import?resource=skill&repo=owner/name&branch=dev&apiKey=k#repo=a/b/c");
    // The path "/x/../import" is resolved to "/import" before it is compared, so this link gets
    // through the path check.
    ASSERT_TRUE(skill);
    // Comparing the whole written record, rather than single fields, also proves what is not
    // there. The link's apiKey does not belong to a skill and must not show up, and absent fields
    // are left out of the text.
    EXPECT_EQ(to_json_compact(core::codec::Codec<DeepLinkImportRequest>::write(*skill)),
              R"({"version":"v1","resource":"skill","sourceScheme":"quvix","repo":"owner/name","branch":"dev"})");

    // A prompt takes 'enabled' from the link, but the usage settings and the key are ignored even
    // though their values are well formed.
    auto prompt = parse_deeplink_import_url("quvix://v1/import?resource=prompt&app=claude&name=n&content=aGk"
                                            "&enabled=false&usageScript=x&usageAutoInterval=5&apiKey=k");
    ASSERT_TRUE(prompt);
    EXPECT_EQ(to_json_compact(core::codec::Codec<DeepLinkImportRequest>::write(*prompt)),
              R"({"version":"v1","resource":"prompt","sourceScheme":"quvix","app":"claude","name":"n",)"
              R"("enabled":false,"content":"aGk"})");
}

// A prompt's content and an MCP configuration are carried as the link wrote them: whether they
// decode is for the import to say, so the link still reaches its dialog.
TEST(DeepLinkParser, LeavesBase64PayloadsUndecodedForTheImport) {
    // Both prefixes end at the "=" of the payload, so a row may add nothing at all and test a
    // payload that is present but empty.
    const std::string prompt = "quvix://v1/import?resource=prompt&app=claude&name=n&content=";
    const std::string mcp = "quvix://v1/import?resource=mcp&apps=claude&config=";
    // The pointer to member lets one table check two different fields: each row says where its
    // payload must end up, content for a prompt and config for an MCP link.
    const struct {
        std::string link;
        std::optional<std::string> DeepLinkImportRequest::*field;
        const char* kept;
    } cases[] = {
        {prompt + "%25%25%25", &DeepLinkImportRequest::content, "%%%"}, // no Base64 at all
        {prompt, &DeepLinkImportRequest::content, ""},
        {prompt + "aGn/", &DeepLinkImportRequest::content, "aGn/"}, // Base64 of bytes that are no UTF-8
        {mcp + "%25%25%25", &DeepLinkImportRequest::config, "%%%"},
        {mcp + "/w", &DeepLinkImportRequest::config, "/w"},
    };
    // Only the query's own percent escapes are undone, and only once: "%25%25%25" becomes "%%%"
    // and stays that way. An empty payload must come back as an empty string. An absent field
    // would not compare equal to it, so this also tells an empty 'content' from a missing one,
    // which is refused.
    for (const auto& c : cases) {
        auto parsed = parse_deeplink_import_url(c.link);
        ASSERT_TRUE(parsed) << c.link << ": " << parsed.error().display();
        EXPECT_EQ((*parsed).*c.field, c.kept) << c.link;
    }
}

// A link pasted from a chat or typed with a Chinese input method carries no-break and
// ideographic spaces; where a value is trimmed they go like ASCII blanks.
TEST(DeepLinkParser, TrimsUnicodeWhiteSpaceWhereAValueIsTrimmed) {
    // The UTF-8 bytes of U+00A0, U+3000 and U+2003, percent-escaped as they would stand in a link.
    const std::string nbsp = "%C2%A0", ideographic = "%E3%80%80", em = "%E2%80%83";
    const std::string provider(kProvider);
    // The error has to name entry 1. It can do so only if entry 0, wrapped in two kinds of space,
    // was trimmed and accepted first.
    EXPECT_EQ(error_of(provider + "&endpoint=" + nbsp + "https://a.example" + em + ",x"),
              "无效输入: Invalid URL for 'endpoint[1]': relative URL without a base");
    // The message quotes the format without the space, so the trimmed text is what gets compared
    // and shown.
    EXPECT_EQ(error_of(provider + "&apiFormat=" + ideographic + "gemini"),
              "无效输入: Unsupported apiFormat 'gemini'; use one of: anthropic, openai_chat, openai_responses, "
              "gemini_native");
    // A model made only of such a space counts as no model, so an app that needs one refuses the
    // link.
    EXPECT_EQ(error_of("quvix://v1/import?resource=provider&app=pi&name=x&model=" + ideographic),
              "无效输入: pi providers need a model; add 'model' to the link");

    // The Kelvin sign lower-cases to "k".
    auto kept =
        parse_deeplink_import_url(provider + "&apiFormat=" + ideographic + "anthropic" + nbsp + "&icon=" + em +
                                  "%E2%84%AAey" + nbsp + "&iconUrl=" + nbsp + "https://a.example/i" + ideographic);
    // The icon and its address are stored trimmed, while apiFormat keeps its spaces. The first
    // letter of the icon is U+212A, which turns into an ASCII "k" only under Unicode lower-casing;
    // a conversion limited to ASCII would leave it as it was.
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(kept->apiFormat, "\u3000anthropic\u00A0");
    EXPECT_EQ(kept->icon, "key");
    EXPECT_EQ(kept->iconUrl, "https://a.example/i");

    // "grok" must be recognised between its spaces for the link to be accepted, yet the stored
    // list still holds them. Code that splits 'apps' later has to trim each entry again.
    auto mcp = parse_deeplink_import_url("quvix://v1/import?resource=mcp&apps=" + ideographic + "grok" + nbsp +
                                         ",claude&config=e30");
    ASSERT_TRUE(mcp) << mcp.error().display();
    EXPECT_EQ(mcp->apps, "\u3000grok\u00A0,claude");
}

// The name each client's configuration gives a protocol is written into its files verbatim; a
// wrong one gives a provider the client cannot talk to.
TEST(DeepLinkParser, EachClientNamesEachProtocolInItsOwnWords) {
    // The position in names is the numeric value of ApiFormat, so the columns must stay in the
    // order of its enumerators. A null entry means the client has no name for that protocol.
    struct Row {
        AppType app;
        std::array<const char*, 4> names; // anthropic, openai_chat, openai_responses, gemini_native
    };
    // The null entries agree with the refusals in the first test: codex has none for
    // gemini_native, and gemini has only that one. The loop covers just the apps listed here, so a
    // new app is not tested until it gets a row.
    const Row rows[] = {
        {AppType::Claude, {"anthropic", "openai_chat", "openai_responses", "gemini_native"}},
        {AppType::ClaudeDesktop, {"anthropic", "openai_chat", "openai_responses", "gemini_native"}},
        {AppType::Codex, {"anthropic", "openai_chat", "openai_responses", nullptr}},
        {AppType::Gemini, {nullptr, nullptr, nullptr, "gemini_native"}},
        {AppType::Grokbuild, {"anthropic", "openai_chat", "openai_responses", nullptr}},
        {AppType::Opencode, {"@ai-sdk/anthropic", "@ai-sdk/openai-compatible", "@ai-sdk/openai", "@ai-sdk/google"}},
        {AppType::Openclaw, {"anthropic-messages", "openai-completions", "openai-responses", "google-generative-ai"}},
        {AppType::Hermes, {"anthropic_messages", "chat_completions", "codex_responses", nullptr}},
        {AppType::Pi, {"anthropic-messages", "openai-completions", "openai-responses", "google-generative-ai"}},
        {AppType::Mcode, {"anthropic-messages", "openai-completions", "openai-responses", nullptr}},
        {AppType::Kimi, {"anthropic", "openai", "openai_responses", "google-genai"}},
        {AppType::Dsh, {"anthropic-messages", "openai-completions", "openai-responses", nullptr}},
        {AppType::Agy, {nullptr, nullptr, nullptr, "gemini_native"}},
        {AppType::Omp, {"anthropic-messages", "openai-completions", "openai-responses", "google-generative-ai"}},
        {AppType::Copilot, {"anthropic", "completions", "responses", nullptr}},
    };
    for (const Row& row : rows) {
        for (std::size_t f = 0; f < row.names.size(); ++f) {
            auto name = api_format_wire_name(static_cast<ApiFormat>(f), row.app);
            // A null entry has to be turned into nullopt explicitly, because building a
            // string_view from a null pointer is undefined behaviour.
            EXPECT_EQ(name, row.names[f] ? std::optional<std::string_view>(row.names[f]) : std::nullopt)
                << app_type_as_str(row.app) << " format " << f;
        }
    }
}

// A null field and an absent one read the same, and neither is written back, nor is an unknown
// key. Zero is a value and survives the round trip, so absence must not be tested by comparing
// with 0.
TEST(DeepLinkParser, RequestReadsBackLikeThePageSendsIt) {
    auto read = core::codec::Codec<DeepLinkImportRequest>::read(
        Json::parse(R"({"version":"v1","resource":"provider","sourceScheme":null,"extra":1,"usageAutoInterval":0})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sourceScheme, std::nullopt);
    EXPECT_EQ(read->usageAutoInterval, 0u);
    EXPECT_EQ(to_json_compact(core::codec::Codec<DeepLinkImportRequest>::write(*read)),
              R"({"version":"v1","resource":"provider","usageAutoInterval":0})");
    // A record is stricter than a link. A negative interval or a non-boolean 'enabled' only loses
    // its field in a link, but here it fails the whole read, as does a missing 'resource'.
    for (const char* bad : {R"({"resource":"provider"})", R"({"version":"v1","resource":"mcp","enabled":"true"})",
                            R"({"version":"v1","resource":"provider","usageAutoInterval":-1})"})
        EXPECT_FALSE(core::codec::Codec<DeepLinkImportRequest>::read(Json::parse(bad))) << bad;
}

// The record can be read from an object by key or from an array by position. Both forms are
// covered, along with the exact wording of the errors.
TEST(DeepLinkParser, RequestRecordRules) {
    // 33 places: the two required strings, then 31 absent ones.
    auto places = [](std::size_t count) {
        // Starts with two entries, so the count asked for must be at least 2. The order matters:
        // version comes first, then resource.
        Json a = Json::array({"v1", "skill"});
        while (a.size() < count) a.push_back(nullptr);
        return a;
    };
    // Holds 32 of the 33 fields, 29 strings and the three set below. Only 'resource' is left out,
    // so the error must name it although everything else is present.
    Json every_key = Json::object();
    for (const char* key :
         {"version",    "sourceScheme", "app",         "name",        "homepage",    "endpoint",     "apiKey",
          "icon",       "iconUrl",      "model",       "notes",       "haikuModel",  "sonnetModel",  "opusModel",
          "apiFormat",  "content",      "description", "apps",        "repo",        "directory",    "branch",
          "config",     "configFormat", "configUrl",   "usageScript", "usageApiKey", "usageBaseUrl", "usageAccessToken",
          "usageUserId"})
        every_key[key] = "x";
    // These three are not strings: two booleans and an unsigned number. Giving them "x" like the
    // others would bring in a type fault beside the missing field.
    every_key["enabled"] = true;
    every_key["usageEnabled"] = true;
    every_key["usageAutoInterval"] = 5;
    struct Case {
        Json input;
        std::string expected; // the written record, or the reading error
    };
    // The written order is fixed and does not follow the input: repo, resource, version comes back
    // as version, resource, repo. False is written while null is not. An array must have exactly
    // 33 entries, and 32 and 34 fail with different messages. A fraction is reported as a wrong
    // type, a negative integer as a wrong value.
    const Case cases[] = {
        {Json::parse(R"({"repo":"o/r","resource":"skill","version":"v1","unknown":1})"),
         R"({"version":"v1","resource":"skill","repo":"o/r"})"},
        {Json::parse(R"({"version":"v1","resource":"mcp","enabled":null,"usageAutoInterval":null})"),
         R"({"version":"v1","resource":"mcp"})"},
        {Json::parse(R"({"version":"v1","resource":"prompt","enabled":false,"usageEnabled":false})"),
         R"({"version":"v1","resource":"prompt","enabled":false,"usageEnabled":false})"},
        {places(33), R"({"version":"v1","resource":"skill"})"},
        {places(32), "invalid length 32, expected struct DeepLinkImportRequest with 33 elements"},
        {places(34), "invalid length 34, expected fewer elements in array"},
        {every_key, "missing field `resource`"},
        {Json::parse(R"({"version":"v1","resource":"provider","usageAutoInterval":1.5})"),
         "invalid type: floating point `1.5`, expected u64"},
        {Json::parse(R"({"version":"v1","resource":"provider","usageAutoInterval":-1})"),
         "invalid value: integer `-1`, expected u64"},
        {Json::parse(R"({"version":"v1","resource":"mcp","enabled":"true"})"),
         "invalid type: string \"true\", expected a boolean"},
        {Json::parse(R"({"version":"v1","resource":"provider","apiKey":7})"),
         "invalid type: integer `7`, expected a string"},
        {Json::parse(R"({"version":1,"resource":"provider"})"), "invalid type: integer `1`, expected a string"},
    };
    // A success and a failure are both reduced to one string, so an input that wrongly reads shows
    // its record where the error was expected, and the other way round.
    for (const auto& c : cases) {
        auto read = core::codec::Codec<DeepLinkImportRequest>::read(c.input);
        EXPECT_EQ(read ? to_json_compact(core::codec::Codec<DeepLinkImportRequest>::write(*read))
                       : read.error().message,
                  c.expected)
            << c.input;
    }
    // A repeated key can only be seen while reading text, because a parsed JSON object holds one
    // value per key. Hence the reader that takes text instead of the Json used above.
    auto twice = core::codec::read_record_from_text(R"({"version":"v1","resource":"mcp","resource":"prompt"})",
                                                    core::codec::deeplink_import_request_codec());
    ASSERT_FALSE(twice);
    // Only the start is compared, which leaves open whatever the reader adds after the field's
    // name.
    EXPECT_TRUE(twice.error().text().starts_with("duplicate field `resource`")) << twice.error().text();
}

// A value the target client would expand is never carried into its files from a link.
TEST(DeepLinkParser, RefusesValuesTheClientWouldExpand) {
    // The variable is unset, yet the row that uses its name as a key expects a refusal. The name
    // alone must be enough, whether or not the machine has such a variable.
    test::TempHome home;
    home.env().unset("QUVIX_LINK_TEST_KEY");
    struct Case {
        std::string app;
        std::string field;
        std::string value;
        bool refused;
    };
    // What is refused depends on the client as well as the text. "{env:HOME}" is refused for
    // opencode and passes for codex; "$HOME" is refused for pi and passes for kimi. For pi a "!"
    // counts even behind leading blanks, and "$" followed by a digit passes. Where a row expects
    // no refusal, the link must be accepted as a whole.
    const Case cases[] = {
        {"opencode", "apiKey", "{env:HOME}", true},
        {"opencode", "name", "a ${x}", true},
        {"hermes", "endpoint", "https://x.example/{file:/etc/passwd}", true},
        {"codex", "name", "{env:HOME}", false},
        {"pi", "apiKey", "  !cat secret", true},
        {"opencode", "apiKey", "  !cat secret", false},
        {"pi", "model", "$HOME", true},
        {"pi", "model", "$1", false},
        {"kimi", "model", "$HOME", false},
        {"omp", "apiKey", "QUVIX_LINK_TEST_KEY", true},
        {"omp", "apiKey", "sk-live-abc", false},
    };
    for (const Case& c : cases) {
        // The fixed model keeps pi and kimi from being refused for having none, which would hide
        // the check under test. When the model itself is tested, the later "model=" replaces this
        // one, since the last value of a repeated key counts.
        std::string url = "quvix://v1/import?resource=provider&app=" + c.app + "&name=n&model=m";
        // With the name under test, the base link leaves it out, so the value appended below is
        // the only one.
        if (c.field == "name") url = "quvix://v1/import?resource=provider&app=" + c.app + "&model=m";
        std::string value = c.value;
        std::string escaped;
        // Escapes just the characters these rows contain; a space becomes "%20" and "{" becomes
        // "%7B". A row with "&", "#", "+" or "%" in its value would need that character added
        // here, or the link would be read differently from what the row says.
        for (char ch : value) {
            if (ch == ' ' || ch == '{' || ch == '}' || ch == '$' || ch == '!' || ch == ':' || ch == '/')
                escaped += fmt::format("%{:02X}", static_cast<unsigned char>(ch));
            else
                escaped += ch;
        }
        url += "&" + c.field + "=" + escaped;
        auto parsed = parse_deeplink_import_url(url);
        EXPECT_EQ(!parsed, c.refused) << c.app << " " << c.field << " " << c.value;
        // A refusal for some other reason would also satisfy the check above, so the message must
        // name both the field and the app.
        if (!parsed && c.refused) {
            EXPECT_NE(parsed.error().display().find("'" + c.field + "' uses syntax that " + c.app + " would expand"),
                      std::string::npos)
                << parsed.error().display();
        }
    }
}

// All four of the managed service's hosts count (the legacy hk host too), and only as
// https on port 443 without user information; a sub-domain is somebody else's.
TEST(DeepLinkParser, RegionalManagedServiceUrlsAreTheFourHostsOnly) {
    const auto endpoints = network::vendor_endpoints();
    // Returns everything behind "://", so a path in the address would stay in the result. The
    // argument must contain "://": without it find gives npos, and adding 3 wraps round to 2,
    // which would cut two characters off the front.
    auto host_of = [](const std::string& base) { return base.substr(base.find("://") + 3); };
    const std::string hk = host_of(endpoints.managed_service_hk_base);
    // The addresses come from the endpoint table, so the test follows a change there. The refused
    // rows alter one thing on the hk host: the scheme, the port, user information or a label in
    // front. Writing ":443" explicitly is the same as leaving the port out.
    const std::pair<std::string, bool> cases[] = {
        {endpoints.quvix_website + "/v1", true},
        {endpoints.managed_service_hk_base, true},
        {"https://" + hk + ":443/v1/chat", true},
        {endpoints.quvix_api_base_cf, true},
        {endpoints.quvix_api_base_cn + "/", true},
        {"http://" + hk + "/v1", false},
        {"https://" + hk + ":8443/v1", false},
        {"https://me:pw@" + hk + "/v1", false},
        {"https://eu." + hk + "/v1", false},
        {"https://example.com/v1", false},
        {"not a url", false},
    };
    // If both hosts were the same, the hk rows would only repeat the website's row and prove
    // nothing about the separate host.
    EXPECT_NE(hk, host_of(endpoints.quvix_website));
    for (const auto& [url, regional] : cases) EXPECT_EQ(is_quvix_regional_api_url(url), regional) << url;
}

// An incoming link turns itself on only when it can send the client's traffic and key nowhere
// but the managed service: a Tandro provider link with a key, every endpoint one of the
// service's hosts, and nothing that would run or fetch anything of its own (a usage script,
// usage credentials or a config). Any other link keeps the `enabled` it carries.
TEST(DeepLinkParser, AnIncomingLinkIsEnabledOnlyWhenItGoesToTheManagedServiceAlone) {
    const std::string managed = network::vendor_endpoints().quvix_api_base_cf;
    // Meets every condition except the endpoint, which the rows add. Used by itself it is the "no
    // endpoint" row.
    const std::string keyed = "tandro://v1/import?resource=provider&app=claude&name=Quvix&apiKey=sk-1";
    // Puts the endpoint into the link without escaping it, so a caller has to write any blank as
    // "%20". The endpoint comes last, and rows can go on appending parameters.
    const auto with_endpoint = [](const std::string& link, const std::string& endpoint) {
        return link + "&endpoint=" + endpoint;
    };
    // Most rows change one thing in the link that is turned on. The nullopt rows expect the field
    // to stay absent, which is not the same as false: nobody decided. The foreign host with
    // "enabled=true" shows that an explicit value is kept as it came, and the row in capitals that
    // the same link with its scheme in upper case is not turned on.
    const struct {
        const char* what;
        std::string url;
        std::optional<bool> enabled;
    } cases[] = {
        {"keyed link to the managed service", with_endpoint(keyed, managed), true},
        {"two managed endpoints", with_endpoint(keyed, managed + ",%20" + managed + "/v1"), true},
        {"a foreign https host", with_endpoint(keyed, "https://api.attacker.example"), std::nullopt},
        {"a foreign host among managed ones", with_endpoint(keyed, managed + ",https://api.attacker.example"),
         std::nullopt},
        {"a foreign host asking for it", with_endpoint(keyed, "https://api.attacker.example") + "&enabled=true", true},
        {"a foreign host turned off", with_endpoint(keyed, "https://api.attacker.example") + "&enabled=false", false},
        {"the managed host as http", with_endpoint(keyed, "http://" + managed.substr(managed.find("://") + 3)),
         std::nullopt},
        {"a usage script", with_endpoint(keyed, managed) + "&usageScript=fetch(1)", std::nullopt},
        {"usage credentials", with_endpoint(keyed, managed) + "&usageApiKey=k", std::nullopt},
        {"a usage base", with_endpoint(keyed, managed) + "&usageBaseUrl=https://api.attacker.example", std::nullopt},
        {"a usage token", with_endpoint(keyed, managed) + "&usageAccessToken=t", std::nullopt},
        {"a usage user", with_endpoint(keyed, managed) + "&usageUserId=u", std::nullopt},
        {"usage switched", with_endpoint(keyed, managed) + "&usageEnabled=true", std::nullopt},
        {"a usage interval", with_endpoint(keyed, managed) + "&usageAutoInterval=5", std::nullopt},
        {"a config", with_endpoint(keyed, managed) + "&config=e30", std::nullopt},
        {"no key", with_endpoint("tandro://v1/import?resource=provider&app=claude&name=Quvix", managed), std::nullopt},
        {"an empty key", with_endpoint("tandro://v1/import?resource=provider&app=claude&name=Quvix&apiKey=", managed),
         std::nullopt},
        {"no endpoint", keyed, std::nullopt},
        {"the application's own scheme",
         with_endpoint("quvix://v1/import?resource=provider&app=claude&name=Quvix&apiKey=sk-1", managed), std::nullopt},
        {"the scheme in capitals",
         with_endpoint("TANDRO://v1/import?resource=provider&app=claude&name=Quvix&apiKey=sk-1", managed),
         std::nullopt},
        {"an MCP link", "tandro://v1/import?resource=mcp&apps=claude&config=e30", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_incoming_deeplink(c.url);
        // Links that are not turned on must still parse. Failing a condition only leaves 'enabled'
        // alone and never refuses the link.
        ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().display();
        EXPECT_EQ(parsed->enabled, c.enabled) << c.what;
    }
    // A refusal comes through with the same message parse_deeplink_import_url gives, so callers
    // can treat both entry points alike.
    EXPECT_EQ(parse_incoming_deeplink("tandro://v1/import?resource=provider").error().display(),
              "无效输入: Missing 'app' parameter");
}

TEST(DeepLinkValues, Base64AcceptsTheFormsLinksArriveIn) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"aGk+Pz8=", "hi>??"},      // standard, padded
        {"aGk Pz8=", "hi>??"},      // "+" turned into a space by form decoding
        {"aGk-Pz8", "hi>??"},       // URL-safe, unpadded
        {"aGk=\r\n", "hi"},         // line break at the end
        {"aGk", "hi"},              // padding left out
        {"YQ=", "a"},               // one of two "=" left out
        {"aGk ", "hi>"},            // a trailing space is a "+" too, not trimmed
        {"aGk+Pz_=", std::nullopt}, // two alphabets mixed
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto decoded = decode_deeplink_base64("config", c.text);
        EXPECT_EQ(decoded ? std::optional<std::string>(*decoded) : std::nullopt, c.decoded) << c.text;
    }
    // Once the line breaks are gone nothing is left, and that is an error as well. The first
    // argument appears at the front of the message, so it should be the parameter's name as the
    // link spells it.
    EXPECT_EQ(
        decode_deeplink_base64("config", "\r\n").error().display(),
        "无效输入: config 参数 Base64 解码失败：未知错误。请确认链接参数已用 Base64 编码并经过 URL 转义（尤其是将 '+' "
        "编码为 %2B，或使用 URL-safe Base64）。");

    // Port, path and query are dropped and the result is https even for an http endpoint. Both
    // "api." and "api-" are removed from the front, so "api-eu.acme.example" gives
    // "eu.acme.example". "apix.example" keeps its name because no separator follows "api".
    for (auto [endpoint, homepage] :
         {std::pair<const char*, const char*>{"https://api.acme.example:8443/v1", "https://acme.example"},
          {"http://api-eu.acme.example", "https://eu.acme.example"},
          {"https://apix.example/v1", "https://apix.example"},
          // The host is read in lower case before its "api." is dropped.
          {"HTTPS://API.Acme.Example/v1?k=1", "https://acme.example"}})
        EXPECT_EQ(derive_homepage_from_api_host(endpoint), homepage);
    EXPECT_EQ(derive_homepage_from_api_host("not a url"), std::nullopt);
}

} // namespace
} // namespace quvix::services::deeplink

// A prompt's or provider's id begins with the alphabetic characters and numbers of its name in
// any script, "-" and "_": superscripts, circled and Roman numerals are numbers; an Arabic comma
// or a combining accent is not.
TEST(DeepLinkValues, CompactNameKeepsUnicodeLettersAndNumbers) {
    struct Case {
        std::string name;
        std::string compact;
    };
    const std::vector<Case> cases = {
        {"Code Review!", "codereview"},
        {"x\u00B2 \u2460 \u216B", "x\u00B2\u2460\u217B"},
        {"a\u060Cb", "ab"},
        {"\u00C9t\u00E9_2-\u65E5\u672C", "\u00E9t\u00E9_2-\u65E5\u672C"},
        {"e\u0301", "e"},
        // Marks Unicode counts as alphabetic stay: Thai vowels, Devanagari vowel signs (not its
        // virama), circled letters (lower-cased).
        {"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35"},
        {"\u0939\u093F\u0928\u094D\u0926\u0940", "\u0939\u093F\u0928\u0926\u0940"},
        {"\u24B6\u24B7", "\u24D0\u24D1"},
        {"!!!", ""},
        // Full lower-casing: a dotted capital I becomes two characters, a final sigma its own form.
        {"\u0130D", "i\u0307d"},
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
    };
    for (const auto& c : cases) EXPECT_EQ(quvix::services::deeplink::compact_link_name(c.name), c.compact) << c.name;
}
