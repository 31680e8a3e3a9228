// Provider links: the embedded configuration fills only what the link left open and is refused
// where the client would take its key from this computer; each of the fifteen clients gets the
// provider in its own form; nothing is stored for a refused link, and a stored one carries the
// id, endpoints and current state the link asks for.

#include "services/deeplink/provider_link.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "clients/claude/paths.h"
#include "clients/copilot/copilot_files.h"
#include "clients/copilot/link_config.h"
#include "clients/pi/paths.h"
#include "clients/shared/current_provider.h"
#include "commands/deeplink.h"
#include "database/dao/providers.h"
#include "network/endpoints.h"
#include "services/provider/endpoints.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::deeplink {
namespace {

// Standard Base64 with '=' padding, so a test can write its embedded configuration as plain text.
// Bytes are encoded as they are, valid UTF-8 or not: "Man" gives "TWFu", "Ma" gives "TWE=", "M"
// gives "TQ==" and the lone byte 0xFF gives "/w==". Empty text gives an empty string.
std::string link_base64(std::string_view text) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The bound is written as i + 2 < size because size() is unsigned: size() - 2 would wrap round
    // to a huge number for a text of no bytes or one, and the loop would read past the end.
    for (; i + 2 < text.size(); i += 3) {
        // The casts matter where char is signed: 0xFF would otherwise become -1 and its sign bits
        // would spill over the other bytes of the 24-bit group.
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) | static_cast<unsigned char>(text[i + 2]);
        // Four groups of six bits, highest first. "Man" is 0x4D616E, which splits into 19, 22, 5
        // and 46, the letters T, W, F and u.
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
    }
    // One or two bytes may be left over. One byte needs two symbols and two '=', two bytes need
    // three symbols and one '='.
    const std::size_t rest = text.size() - i;
    if (rest > 0) {
        unsigned n = static_cast<unsigned char>(text[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Lays the given fields over a minimal provider link and reads the result through the codec, so a
// field of the same name replaces the default. A request the codec refuses is reported with its
// JSON and replaced by an empty one, because a function that returns a value cannot use the ASSERT
// macros.
DeepLinkImportRequest provider_request(Json fields) {
    Json json = Json{{"version", "v1"}, {"resource", "provider"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) json[it.key()] = it.value();
    auto request = core::codec::Codec<DeepLinkImportRequest>::read(json);
    EXPECT_TRUE(request) << json;
    return request ? *request : DeepLinkImportRequest{};
}

// Turns either outcome of the merge into one Json value, so a table can hold both: a string is the
// error text, an object is the merged request. The five erased fields are the ones that pick the
// client and carry the configuration, which leaves the fields the merge may fill plus others the
// link gave, such as its name.
Json merged_fields(const DeepLinkImportRequest& request) {
    auto merged = merge_embedded_config(request);
    if (!merged) return Json(merged.error().display());
    Json out = core::codec::Codec<DeepLinkImportRequest>::write(*merged);
    for (const char* key : {"version", "resource", "app", "config", "configFormat"}) out.erase(key);
    return out;
}

TEST(ProviderLinkMerge, FillsWhatTheLinkLeftOpenAndRefusesWhatItMayNotTake) {
    struct Case {
        const char* label;
        Json link;
        Json expected; // the request's other fields after the merge, or the error text
    };
    const std::string claude_env = link_base64(
        R"j({"env":{"ANTHROPIC_AUTH_TOKEN":"tok","ANTHROPIC_BASE_URL":"https://api.relay.example","ANTHROPIC_MODEL":"m"}})j");
    // Codex keeps TOML text inside a JSON string, hence the two layers of escapes. The selected
    // provider r names an environment variable for its key and holds no literal key.
    const std::string codex_env_key = link_base64(
        "{\"config\":\"model_provider = \\\"r\\\"\\n[model_providers.r]\\nbase_url = \\\"https://r.example\\\"\\n"
        "env_key = \\\"OPENAI_KEY\\\"\\n\"}");
    const char* env_key_refusal =
        "无效输入: This link supplies its API key indirectly through `env_key`, which cannot be imported from an "
        "untrusted link. Add the provider manually and enter the key yourself.";
    const Case cases[] = {
        {"a remote configuration is never fetched", Json{{"app", "claude"}, {"configUrl", "https://x.example/c.json"}},
         "无效输入: Remote config URL is not yet supported. Use inline config instead."},
        {"an empty key is filled, an empty model stays",
         Json{{"app", "claude"}, {"apiKey", ""}, {"model", ""}, {"config", claude_env}},
         Json{{"homepage", "https://relay.example"},
              {"endpoint", "https://api.relay.example"},
              {"apiKey", "tok"},
              {"model", ""}}},
        {"the link's own values win", Json{{"app", "claude"}, {"apiKey", "mine"}, {"config", claude_env}},
         Json{{"homepage", "https://relay.example"},
              {"endpoint", "https://api.relay.example"},
              {"apiKey", "mine"},
              {"model", "m"}}},
        {"a list of endpoints gives the first one's site",
         Json{{"app", "claude"},
              {"endpoint", " , https://api.relay.example ,http://172.20.0.5:8080"},
              {"config", claude_env}},
         Json{{"homepage", "https://relay.example"},
              {"endpoint", " , https://api.relay.example ,http://172.20.0.5:8080"},
              {"apiKey", "tok"},
              {"model", "m"}}},
        {"an endpoint that is no URL gives the vendor's site",
         Json{{"app", "claude-desktop"}, {"config", link_base64(R"j({"env":{"ANTHROPIC_BASE_URL":"relay"}})j")}},
         Json{{"homepage", "https://www.anthropic.com"}, {"endpoint", "relay"}}},
        {"Claude without env", Json{{"app", "claude"}, {"config", link_base64("[]")}},
         "无效输入: Claude config must have 'env' object"},
        {"the first Gemini URL name decides",
         Json{{"app", "gemini"}, {"config", link_base64(R"j({"GOOGLE_GEMINI_BASE_URL":1,"GEMINI_BASE_URL":"x"})j")}},
         Json::object()},
        {"a Gemini array fills nothing", Json{{"app", "gemini"}, {"config", link_base64("[1]")}}, Json::object()},
        {"Antigravity env must be an object", Json{{"app", "agy"}, {"config", link_base64(R"j({"env":3})j")}},
         "无效输入: Antigravity config/env must be an object"},
        {"Antigravity's model name",
         Json{{"app", "agy"}, {"config", link_base64(R"j({"env":{},"config":{"model":{"name":"g-1"}}})j")}},
         Json{{"model", "g-1"}}},
        {"a Codex key only through env_key", Json{{"app", "codex"}, {"config", codex_env_key}}, env_key_refusal},
        {"the same with a key in the link", Json{{"app", "codex"}, {"apiKey", "k"}, {"config", codex_env_key}},
         Json{{"homepage", "https://r.example"}, {"endpoint", "https://r.example"}, {"apiKey", "k"}}},
        {"a Codex configuration given as TOML",
         Json{
             {"app", "codex"},
             {"configFormat", "toml"},
             {"config",
              link_base64("config = \"\"\"\nmodel = \"gpt-z\"\nmodel_provider = \"a\"\n[model_providers.a]\nbase_url = "
                          "\"https://api.a.example\"\nexperimental_bearer_token = \"bt\"\n\"\"\"\n")}},
         Json{{"homepage", "https://a.example"},
              {"endpoint", "https://api.a.example"},
              {"apiKey", "bt"},
              {"model", "gpt-z"}}},
        {"a Copilot bearer token gives no key",
         Json{{"app", "copilot"},
              {"config", link_base64(R"j({"env":{"COPILOT_PROVIDER_BASE_URL":"https://c.example","COPILOT_MODEL":" m ",
                                     "COPILOT_PROVIDER_API_KEY":"k","COPILOT_PROVIDER_BEARER_TOKEN":"b"}})j")}},
         Json{{"endpoint", "https://c.example"}, {"model", "m"}}},
        // Copilot's builder judges the merged values; the merge shows them as they are.
        {"a Copilot key from the configuration is judged later",
         Json{{"app", "copilot"}, {"config", link_base64(R"j({"env":{"COPILOT_PROVIDER_API_KEY":"a${X}"}})j")}},
         Json{{"apiKey", "a${X}"}}},
        {"a Copilot model id must be literal",
         Json{{"app", "copilot"}, {"config", link_base64(R"j({"provider":{},"models":[{"id":"{env:M}"}]})j")}},
         "无效输入: Each Copilot CLI model needs a literal model ID"},
        {"a Grok Build key only through env_key",
         Json{{"app", "grokbuild"}, {"config", link_base64(R"j({"config":"[model.a]\nenv_key = \"K\"\n"})j")}},
         env_key_refusal},
        {"OpenCode's options.baseURL",
         Json{{"app", "opencode"}, {"config", link_base64(R"j({"options":{"baseURL":"https://api.o.example"}})j")}},
         Json{{"homepage", "https://o.example"}, {"endpoint", "https://api.o.example"}}},
        {"a list of endpoints in a shared-form config gives the first one's site",
         Json{{"app", "kimi"},
              {"config", link_base64(R"j({"base_url":"https://api.k.example, https://api.b.example"})j")}},
         Json{{"homepage", "https://k.example"}, {"endpoint", "https://api.k.example, https://api.b.example"}}},
        {"an empty homepage and an endpoint that names no host",
         Json{{"app", "pi"}, {"homepage", ""}, {"model", "m"}, {"config", link_base64(R"j({"baseUrl":"relay"})j")}},
         Json{{"endpoint", "relay"}, {"model", "m"}}},
        {"a key the client would expand", Json{{"app", "omp"}, {"config", link_base64(R"j({"apiKey":"${HOME}"})j")}},
         "无效输入: The link's 'apiKey' uses syntax that omp would expand into a command, an environment variable or "
         "a local file; it cannot be imported from a link. Add the provider manually instead."},
        {"the client key is exact", Json{{"app", "Claude"}, {"config", claude_env}},
         "无效输入: Invalid app type: Claude"},
        {"an unknown format", Json{{"app", "claude"}, {"configFormat", "JSON"}, {"config", claude_env}},
         "无效输入: Unsupported config format: JSON"},
        {"no configuration leaves the request as it was", Json{{"app", "claude"}, {"apiKey", ""}, {"name", "n"}},
         Json{{"name", "n"}, {"apiKey", ""}}},
        {"bytes that are no UTF-8", Json{{"app", "claude"}, {"config", "/w"}},
         "无效输入: Invalid UTF-8 in config: invalid utf-8 sequence of 1 bytes from index 0"},
        {"text that is no JSON", Json{{"app", "claude"}, {"config", link_base64("{")}}, "JSON"},
        {"text that is no TOML", Json{{"app", "codex"}, {"configFormat", "toml"}, {"config", link_base64("a = ")}},
         "TOML"},
        {"a Grok Build key from the selected model",
         Json{{"app", "grokbuild"},
              {"config", link_base64(R"j({"config":"[model.a]\nenv_key = \"K\"\napi_key = \"mk\"\n"})j")}},
         Json{{"apiKey", "mk"}}},
        {"a Grok Build key only through env_key, with a key in the link",
         Json{{"app", "grokbuild"},
              {"apiKey", "k"},
              {"config", link_base64(R"j({"config":"[model.a]\nenv_key = \"K\"\n"})j")}},
         Json{{"apiKey", "k"}}},
    };
    // The label goes into every failure message, as the cases share one loop and the line number
    // alone would not tell them apart.
    for (const Case& c : cases) {
        const Json merged = merged_fields(provider_request(c.link));
        // A parser's own description of the fault is its own: only the kind of fault is pinned.
        if (c.expected == "JSON" || c.expected == "TOML") {
            // is_string() has to come first: a merge that succeeds against expectation gives an
            // object, and get<std::string>() would throw on it instead of reporting the case.
            EXPECT_TRUE(merged.is_string() && merged.get<std::string>().starts_with(
                                                  "无效输入: Invalid " + c.expected.get<std::string>() + " config: "))
                << c.label << ": " << merged;
        } else
            EXPECT_EQ(merged, c.expected) << c.label;
    }
    // ... and a Copilot key the client would expand still stores nothing.
    auto copilot_expanding = merge_embedded_config(
        provider_request(Json{{"app", "copilot"},
                              {"model", "m"},
                              {"endpoint", "https://x.example"},
                              {"config", link_base64(R"j({"env":{"COPILOT_PROVIDER_API_KEY":"a${X}"}})j")}}));
    // The merge is expected to succeed here. It copies `a${X}` from the configuration into apiKey
    // unjudged, and the builder call below is what refuses it.
    ASSERT_TRUE(copilot_expanding);
    EXPECT_EQ(build_provider_from_deeplink(AppType::Copilot, *copilot_expanding).error().display(),
              "无效输入: The link's 'apiKey' uses syntax that copilot would expand into a command, an environment "
              "variable or a local file; it cannot be imported from a link. Add the provider manually instead.");

    // Provider form: the model list sits beside the provider, ids trimmed and kept once each.
    auto copilot = clients::copilot::read_copilot_link_config(Json::parse(
        R"j({"provider":{"baseUrl":" https://c.example "},"models":[{"id":"a"},{"id":" a "},{"id":"b"}]})j"));
    // The reader is called directly, without a link around it, because the model list is no field
    // of the merged request and could not be seen through merged_fields.
    ASSERT_TRUE(copilot);
    EXPECT_EQ(copilot->models, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(copilot->baseUrl, "https://c.example");
    // An object in place of the list is an error and is not taken as an empty list, although the
    // provider part beside it is acceptable.
    EXPECT_EQ(
        clients::copilot::read_copilot_link_config(Json::parse(R"j({"provider":{},"models":{}})j")).error().display(),
        "无效输入: Copilot CLI models must be an array");

    // A configuration that is not used is still decoded.
    DeepLinkImportRequest mcp = provider_request(Json{{"app", "claude"}, {"config", "***"}});
    // The kind is changed after the request was read as a provider link. "***" is no Base64, so
    // the merge fails even though it would take nothing from the configuration of an "mcp"
    // request.
    mcp.resource = "mcp";
    EXPECT_FALSE(merge_embedded_config(mcp));
    // Once decoded, it leaves such a request as it was.
    DeepLinkImportRequest unused = provider_request(Json{{"app", "claude"}, {"config", claude_env}});
    // Same link as the filled Claude cases above, apart from its kind. As a provider link it would
    // gain a key, an endpoint, a homepage and a model.
    unused.resource = "mcp";
    auto kept = merge_embedded_config(unused);
    ASSERT_TRUE(kept) << kept.error().display();
    // Both records are written out in full, so a field that was filled, dropped or changed shows
    // up, including those merged_fields erases.
    EXPECT_EQ(core::codec::Codec<DeepLinkImportRequest>::write(*kept),
              core::codec::Codec<DeepLinkImportRequest>::write(unused));
}

// One provider link per client with the same fields, and the settings each client's files take.
struct ClientForm {
    // The client's key as it stands in a link; parse_app_type turns it into the AppType.
    const char* app;
    // Laid over the common link by client_form_link: it adds a field, such as apiFormat, or
    // replaces one, as claude-desktop does with its model.
    Json extra;
    // JSON text of the expected settings. The build test compares it exactly, member order
    // included; the import test only asks that the stored settings contain it.
    const char* settings;
};

const ClientForm kClientForms[] = {
    {"claude", Json::object(),
     R"j({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-1","ANTHROPIC_BASE_URL":"https://api.relay.example/v1/","ANTHROPIC_MODEL":"m1"}})j"},
    {"claude-desktop", Json{{"model", "claude-sonnet-9"}},
     R"j({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-1","ANTHROPIC_BASE_URL":"https://api.relay.example/v1/","ANTHROPIC_MODEL":"claude-sonnet-9"}})j"},
    {"codex", Json::object(),
     R"j({"auth":{"OPENAI_API_KEY":"sk-1"},"config":"model_provider = \"custom\"\nmodel = \"m1\"\nmodel_reasoning_effort = \"high\"\n[model_providers.custom]\nname = \"My Relay (EU)\"\nbase_url = \"https://api.relay.example/v1\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n"})j"},
    {"gemini", Json::object(),
     R"j({"env":{"GEMINI_API_KEY":"sk-1","GOOGLE_GEMINI_BASE_URL":"https://api.relay.example/v1/","GEMINI_MODEL":"m1"}})j"},
    {"grokbuild", Json::object(),
     R"j({"config":"[models]\ndefault = \"m1\"\n\n[model.\"m1\"]\nmodel = \"m1\"\nbase_url = \"https://api.relay.example/v1/\"\nname = \"My Relay (EU)\"\napi_key = \"sk-1\"\napi_backend = \"responses\"\ncontext_window = 500000\n"})j"},
    {"agy", Json::object(),
     R"j({"env":{"GEMINI_API_KEY":"sk-1","GOOGLE_GEMINI_BASE_URL":"https://api.relay.example/v1/"},"config":{"model":{"name":"m1"}}})j"},
    {"opencode", Json{{"apiFormat", "anthropic"}},
     R"j({"npm":"@ai-sdk/anthropic","options":{"baseURL":"https://api.relay.example/v1/","apiKey":"sk-1"},"models":{"m1":{"name":"m1"}}})j"},
    {"openclaw", Json::object(),
     R"j({"baseUrl":"https://api.relay.example/v1/","apiKey":"sk-1","api":"openai-completions","models":[{"id":"m1","name":"m1"}]})j"},
    {"hermes", Json::object(),
     R"j({"name":"My Relay (EU)","base_url":"https://api.relay.example/v1/","api_key":"sk-1","api_mode":"chat_completions","models":[{"id":"m1","name":"m1"}]})j"},
    {"pi", Json::object(),
     R"j({"name":"My Relay (EU)","baseUrl":"https://api.relay.example/v1/","apiKey":"sk-1","api":"openai-completions","models":[{"id":"m1","name":"m1"}]})j"},
    {"mcode", Json::object(),
     R"j({"name":"My Relay (EU)","kind":"custom","enabled":true,"api":"openai-completions","options":{"baseURL":"https://api.relay.example/v1/","apiKey":"sk-1"},"models":{"m1":{"name":"m1"}}})j"},
    {"dsh", Json::object(),
     R"j({"name":"My Relay (EU)","kind":"custom","enabled":true,"api":"openai-completions","options":{"baseURL":"https://api.relay.example/v1/","apiKey":"sk-1"},"models":{"m1":{"name":"m1"}}})j"},
    {"kimi", Json::object(),
     R"j({"provider":{"type":"openai","base_url":"https://api.relay.example/v1/","api_key":"sk-1"},"models":{"m1":{"model":"m1","max_context_size":131072,"capabilities":["tool_use"]}}})j"},
    {"omp", Json::object(),
     R"j({"baseUrl":"https://api.relay.example/v1/","apiKey":"sk-1","api":"openai-completions","models":[{"id":"m1","name":"m1"}]})j"},
    {"copilot", Json{{"apiFormat", "openai_responses"}},
     R"j({"provider":{"type":"openai","wireApi":"responses","baseUrl":"https://api.relay.example/v1/","apiKey":"sk-1"},"models":[{"id":"m1"}]})j"},
};

// Every member of `part` is in `whole` with the same value (objects compared member by member).
bool json_contains(const Json& whole, const Json& part) {
    // As soon as one side is no object, plain equality decides, so arrays must match in full and
    // in order. {"env":{"A":"1","B":"2"}} contains {"env":{"A":"1"}}, but not the other way round.
    if (!part.is_object() || !whole.is_object()) return whole == part;
    for (auto it = part.begin(); it != part.end(); ++it) {
        auto found = whole.find(it.key());
        // A member missing from `whole` is a mismatch even where `part` holds null, so null and
        // absent stay distinct.
        if (found == whole.end() || !json_contains(*found, it.value())) return false;
    }
    // Reached as well when `part` is an empty object, which every object contains.
    return true;
}

// Builds the link that each row of kClientForms describes. Its endpoint list has a blank first
// entry, blanks around the addresses and a second address, so one link shows that the blank entry
// is skipped, the first address reaches the settings and the second can be kept as an extra
// endpoint.
Json client_form_link(const ClientForm& form) {
    Json link = Json{{"version", "v1"},
                     {"resource", "provider"},
                     {"app", form.app},
                     {"name", "My Relay (EU)"},
                     {"endpoint", " , https://api.relay.example/v1/ ,https://backup.relay.example/ "},
                     {"apiKey", "sk-1"},
                     {"model", "m1"}};
    // Runs after the common fields are set, so that a row's own value wins.
    for (auto it = form.extra.begin(); it != form.extra.end(); ++it) link[it.key()] = it.value();
    return link;
}

// Calls the builder on the request as read, with no merge and no store, so the settings compared
// are exactly what the builder writes.
TEST(ProviderLinkBuild, EachClientGetsItsOwnForm) {
    for (const ClientForm& form : kClientForms) {
        auto request = core::codec::Codec<DeepLinkImportRequest>::read(client_form_link(form));
        // Stops the test, since the next line dereferences the request.
        ASSERT_TRUE(request);
        auto provider = build_provider_from_deeplink(parse_app_type(form.app).value(), *request);
        ASSERT_TRUE(provider) << form.app << ": " << provider.error().display();
        // Json keeps members in the order they were added, so comparing the two dumps pins the
        // order in which the builder writes them as well as their values.
        EXPECT_EQ(provider->settingsConfig.dump(), Json::parse(form.settings).dump()) << form.app;
        // The builder leaves the id empty. The import chooses it later, from the name and the ids
        // already taken.
        EXPECT_EQ(provider->id, "");
        EXPECT_EQ(provider->name, "My Relay (EU)");
    }
}

// The name each client's files give a link's API format, and the one of its own default.
TEST(ProviderLinkBuild, WireNameOfTheLinkFormatOrTheClientsDefault) {
    // The same format goes by different names: the Chat Completions style is "openai-completions"
    // for openclaw, "chat_completions" for hermes and "completions" for copilot. Clients written
    // in the same style can therefore still need separate rows.
    const std::pair<const char*, const char*> defaults[] = {
        {"claude", "anthropic"},
        {"claude-desktop", "anthropic"},
        {"codex", "openai_responses"},
        {"grokbuild", "openai_responses"},
        {"gemini", "gemini_native"},
        {"agy", "gemini_native"},
        {"opencode", "@ai-sdk/openai-compatible"},
        {"openclaw", "openai-completions"},
        {"pi", "openai-completions"},
        {"mcode", "openai-completions"},
        {"dsh", "openai-completions"},
        {"omp", "openai-completions"},
        {"hermes", "chat_completions"},
        {"kimi", "openai"},
        {"copilot", "completions"},
    };
    // std::nullopt stands for a link without apiFormat, the case in which the client's default
    // applies.
    for (const auto& [app, wire] : defaults)
        EXPECT_EQ(deeplink_wire_name(parse_app_type(app).value(), std::nullopt), wire) << app;
    // A format given in the link takes the place of the default: Copilot's "completions" from the
    // table becomes "responses".
    EXPECT_EQ(deeplink_wire_name(AppType::Copilot, ApiFormat::OpenaiResponses), "responses");
    EXPECT_EQ(deeplink_wire_name(AppType::Hermes, ApiFormat::Anthropic), "anthropic_messages");
    // A format the client cannot speak has no name (the format check refuses such a link).
    EXPECT_EQ(deeplink_wire_name(AppType::Codex, ApiFormat::GeminiNative), "");
}

// Covers what the common link cannot show: absent and blank fields, names with control characters,
// and embedded configurations the builder reads by itself. A missing key has no common form.
// Claude and Grok Build write an empty string, Codex and Gemini write null, Pi and OpenCode leave
// the member out.
TEST(ProviderLinkBuild, TheDetailsOfEachClientsForm) {
    struct Case {
        const char* label;
        Json link;
        // The loop tells the two apart by the first character: settings begin with '{', an error
        // text does not.
        const char* settings; // or the error text
    };
    // The env holds an address but no token. The address is therefore replaced where it stands, X
    // is carried along, and the token is added at the end.
    const std::string env = link_base64(R"j({"env":{"ANTHROPIC_BASE_URL":"old","X":"1"}})j");
    const std::string toml_env = link_base64("[env]\nX = \"1\"\n");
    // The link's own model m is also second in this list. It moves to the front and is not
    // repeated, which gives m, a, b.
    const std::string models = link_base64(R"j({"provider":{},"models":[{"id":"a"},{"id":"m"},{"id":"b"}]})j");
    const Case cases[] = {
        {"Claude keeps the embedded env's order and writes an empty key", Json{{"app", "claude"}, {"config", env}},
         R"j({"env":{"ANTHROPIC_BASE_URL":"https://x.example/","X":"1","ANTHROPIC_AUTH_TOKEN":""}})j"},
        {"a TOML configuration gives Claude nothing",
         Json{{"app", "claude"}, {"config", toml_env}, {"configFormat", "toml"}},
         R"j({"env":{"ANTHROPIC_AUTH_TOKEN":"","ANTHROPIC_BASE_URL":"https://x.example/"}})j"},
        {"nor does one it cannot read", Json{{"app", "claude"}, {"config", env}, {"configFormat", "JSON"}},
         R"j({"env":{"ANTHROPIC_AUTH_TOKEN":"","ANTHROPIC_BASE_URL":"https://x.example/"}})j"},
        {"Codex fails on a configuration it cannot read",
         Json{{"app", "codex"}, {"config", env}, {"configFormat", "JSON"}},
         "无效输入: Unsupported config format: JSON"},
        {"Codex names without control characters, the default model",
         Json{{"app", "codex"}, {"name", "a\tb "}, {"apiKey", "k"}},
         R"j({"auth":{"OPENAI_API_KEY":"k"},"config":"model_provider = \"custom\"\nmodel = \"gpt-5-codex\"\nmodel_reasoning_effort = \"high\"\n[model_providers.custom]\nname = \"ab\"\nbase_url = \"https://x.example\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n"})j"},
        {"a Codex name of blanks and controls", Json{{"app", "codex"}, {"name", " \t\u0085"}},
         R"j({"auth":{"OPENAI_API_KEY":null},"config":"model_provider = \"custom\"\nmodel = \"gpt-5-codex\"\nmodel_reasoning_effort = \"high\"\n[model_providers.custom]\nname = \"custom\"\nbase_url = \"https://x.example\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n"})j"},
        {"a blank Grok Build model", Json{{"app", "grokbuild"}, {"model", "  "}},
         R"j({"config":"[models]\ndefault = \"grok-4.7\"\n\n[model.\"grok-4.7\"]\nmodel = \"grok-4.7\"\nbase_url = \"https://x.example/\"\nname = \"custom\"\napi_key = \"\"\napi_backend = \"responses\"\ncontext_window = 500000\n"})j"},
        {"Gemini without a key", Json{{"app", "gemini"}},
         R"j({"env":{"GEMINI_API_KEY":null,"GOOGLE_GEMINI_BASE_URL":"https://x.example/"}})j"},
        {"Pi trims its model", Json{{"app", "pi"}, {"model", " m "}},
         R"j({"baseUrl":"https://x.example/","api":"openai-completions","models":[{"id":"m","name":"m"}]})j"},
        {"OpenCode without model or key", Json{{"app", "opencode"}},
         R"j({"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://x.example/"},"models":{}})j"},
        {"Copilot speaking Anthropic",
         Json{{"app", "copilot"}, {"model", "m"}, {"apiKey", " k "}, {"apiFormat", "anthropic"}},
         R"j({"provider":{"type":"anthropic","baseUrl":"https://x.example/","apiKey":"k"},"models":[{"id":"m"}]})j"},
        {"Copilot's own model first, then the configuration's",
         Json{{"app", "copilot"}, {"model", "m"}, {"apiKey", "k"}, {"config", models}},
         R"j({"provider":{"type":"openai","wireApi":"completions","baseUrl":"https://x.example/","apiKey":"k"},"models":[{"id":"m"},{"id":"a"},{"id":"b"}]})j"},
    };
    for (const Case& c : cases) {
        DeepLinkImportRequest request = provider_request(c.link);
        request.endpoint = " ,https://x.example/ ,https://y.example";
        // No merge runs before this call. What a case shows of the embedded env or model list was
        // read from `config` by the builder itself, and that is why an unsupported configFormat
        // reaches it: Codex refuses it, Claude goes on without the configuration.
        auto built = build_provider_from_deeplink(parse_app_type(*request.app).value(), request);
        if (c.settings[0] == '{') {
            ASSERT_TRUE(built) << c.label << ": " << built.error().display();
            EXPECT_EQ(built->settingsConfig.dump(), Json::parse(c.settings).dump()) << c.label;
        } else {
            // Has to hold before error() is read on the next line.
            ASSERT_FALSE(built) << c.label;
            EXPECT_EQ(built.error().display(), c.settings) << c.label;
        }
    }
}

// Some cases carry two faults, and the text they expect fixes which check comes first. That order
// is part of what is tested, so moving a check in the builder can fail a case whose link is
// refused either way.
TEST(ProviderLinkBuild, RefusalsOfTheBuilder) {
    struct Case {
        Json link;
        const char* error;
    };
    // For Copilot an absent key and a blank one are different refusals: without the field the link
    // lacks a credential, with " " it has an invalid one. In the last case "a!" fails at the
    // Base64 step, before UTF-8 is looked at: symbol 33 is the character code of '!' and offset 1
    // is its place.
    const Case cases[] = {
        {Json{{"app", "pi"}, {"model", "  "}}, "无效输入: pi providers need a model; add 'model' to the link"},
        {Json{{"app", "copilot"}, {"model", "m"}}, "无效输入: Copilot CLI needs an API key or bearer token"},
        {Json{{"app", "copilot"}, {"model", "m"}, {"apiKey", " "}}, "无效输入: Invalid Copilot CLI credential in link"},
        // A key of the link's own is judged by the expansion check first; a bearer token from
        // the configuration is judged here.
        {Json{{"app", "copilot"}, {"model", "m"}, {"apiKey", "a${X}"}},
         "无效输入: The link's 'apiKey' uses syntax that copilot would expand into a command, an environment variable "
         "or a local file; it cannot be imported from a link. Add the provider manually instead."},
        {Json{{"app", "copilot"},
              {"model", "m"},
              {"config", link_base64(R"j({"env":{"COPILOT_PROVIDER_BEARER_TOKEN":"a${X}"}})j")}},
         "无效输入: Invalid Copilot CLI credential in link"},
        {Json{{"app", "claude-desktop"}, {"apiFormat", "openai_chat"}},
         "无效输入: Claude Desktop requires a native Anthropic Messages API endpoint"},
        {Json{{"app", "claude"}, {"usageScript", link_base64("\xff")}},
         "无效输入: Invalid UTF-8 in usage_script: invalid utf-8 sequence of 1 bytes from index 0"},
        // The usage script is judged before Claude Desktop's format.
        {Json{{"app", "claude-desktop"}, {"apiFormat", "openai_chat"}, {"usageScript", link_base64("\xff")}},
         "无效输入: Invalid UTF-8 in usage_script: invalid utf-8 sequence of 1 bytes from index 0"},
        {Json{{"app", "claude-desktop"}, {"apiFormat", "openai_chat"}, {"usageScript", "a!"}},
         "无效输入: usage_script 参数 Base64 解码失败：Invalid symbol 33, offset 1.。请确认链接参数已用 Base64 "
         "编码并经过 URL 转义（尤其是将 "
         "'+' 编码为 %2B，或使用 URL-safe Base64）。"},
    };
    for (const Case& c : cases) {
        DeepLinkImportRequest request = provider_request(c.link);
        // A usable endpoint for each case, so that the refusal comes from the field the case is
        // about.
        request.endpoint = "https://x.example";
        auto app = parse_app_type(*request.app).value();
        auto built = build_provider_from_deeplink(app, request);
        ASSERT_FALSE(built) << c.link;
        EXPECT_EQ(built.error().display(), c.error);
    }
}

// Metadata is written only where it says something. Without a usage query and with the client's
// default format, the builder gives none at all, except for Claude Desktop, which gets its mode
// and model routes.
TEST(ProviderLinkBuild, UsageQueryAndFormatMetadata) {
    // Gives one Json for three outcomes: the error text as a string, null when the provider needs
    // no metadata, or the metadata itself. Comparing with Json(nullptr) therefore also rules out
    // an error.
    auto meta_of = [](Json link) -> Json {
        DeepLinkImportRequest request = provider_request(std::move(link));
        // The format is passed only when the link names one, so the builder can tell a chosen
        // format from none. value() throws on a name parse_api_format does not know, so the cases
        // here must use known names.
        auto meta = build_deeplink_provider_meta(
            parse_app_type(*request.app).value(), request,
            request.apiFormat ? std::optional(parse_api_format(*request.apiFormat).value()) : std::nullopt);
        if (!meta) return meta.error().display();
        // Two layers are unwrapped: the result, checked on the line before, and the optional
        // inside it, which is empty when there is nothing to record.
        return *meta ? (*meta)->to_json() : Json(nullptr);
    };
    const std::string zenmux = "https://zenmux.ai/api/anthropic";
    EXPECT_EQ(
        meta_of(Json{{"app", "claude"}, {"endpoint", zenmux}}).dump(),
        R"j({"usage_script":{"enabled":true,"language":"javascript","code":"","timeout":10,"templateType":"token_plan","autoQueryInterval":5,"codingPlanProvider":"zenmux"}})j");
    // The address that gives Claude a ready usage query gives Codex nothing, so the client counts
    // as well as the address.
    EXPECT_EQ(meta_of(Json{{"app", "codex"}, {"endpoint", zenmux}}), Json(nullptr));
    // The query is set up for this address but left switched off. Further down, the same link with
    // usageEnabled set to true has it on.
    EXPECT_EQ(meta_of(Json{{"app", "kimi"}, {"endpoint", "https://ark.cn-beijing.volces.com/api/coding"}})
                  .at("usage_script")
                  .at("enabled"),
              false);
    EXPECT_EQ(
        meta_of(Json{{"app", "claude"},
                     {"endpoint", "https://relay.example/"},
                     {"apiKey", "k"},
                     {"usageApiKey", " k "},
                     {"usageBaseUrl", " https://relay.example// "},
                     {"usageAutoInterval", 0}})
            .dump(),
        R"j({"usage_script":{"enabled":false,"language":"javascript","code":"","timeout":10,"autoQueryInterval":0}})j");
    const std::string volcengine = "https://ark.cn-beijing.volces.com/api/coding";
    EXPECT_EQ(meta_of(Json{{"app", "kimi"}, {"endpoint", volcengine}, {"usageEnabled", true}})
                  .at("usage_script")
                  .at("enabled"),
              true);
    // A script of the link's own wins over the vendor's built-in query; an interval of 0 stays 0.
    EXPECT_EQ(meta_of(Json{{"app", "claude"}, {"endpoint", zenmux}, {"usageScript", link_base64("return 1")}}).dump(),
              R"j({"usage_script":{"enabled":true,"language":"javascript","code":"return 1","timeout":10}})j");
    // The built-in query for this address has an interval of 5, as the first case shows. The
    // link's 0 must replace it and not be taken for a missing value.
    EXPECT_EQ(meta_of(Json{{"app", "claude"}, {"endpoint", zenmux}, {"usageAutoInterval", 0}})
                  .at("usage_script")
                  .at("autoQueryInterval"),
              0);
    // Codex speaks openai_responses by default, so openai_chat is recorded. The next case names
    // Gemini's own default format and records nothing.
    EXPECT_EQ(meta_of(Json{{"app", "codex"}, {"apiFormat", "openai_chat"}}).dump(), R"j({"apiFormat":"openai_chat"})j");
    EXPECT_EQ(meta_of(Json{{"app", "gemini"}, {"apiFormat", "gemini_native"}}), Json(nullptr));
    // " m " and "m" are the same model after trimming, so one route results and not two. The
    // apiFormat is written here although the link names none and it is Claude Desktop's default.
    EXPECT_EQ(
        meta_of(Json{{"app", "claude-desktop"}, {"model", " m "}, {"sonnetModel", "m"}}).dump(),
        R"j({"claudeDesktopMode":"direct","claudeDesktopModelRoutes":{"m":{"model":"m"}},"apiFormat":"anthropic"})j");
}

// Runs whole imports against a real database and client files under a temporary home. The tests
// act through the command table and check through the database and the files, so a wrong answer
// from a command cannot hide what was stored.
class ProviderLinkImport : public ::testing::Test {
  protected:
    void SetUp() override {
        // These variables can move a client's files elsewhere. One that is set on the machine
        // running the tests would lead an import out of the temporary home, so they are cleared
        // before settings are loaded or a path is resolved. A client with another such variable
        // needs it added here.
        for (const char* name : {"COPILOT_HOME", "DSH_HOME", "HERMES_HOME", "KIMI_CODE_HOME", "PI_CODING_AGENT_DIR",
                                 "XDG_DATA_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME"})
            m_home.env().unset(name);
        // The settings are read again because they are held in the process and could still be
        // those of the test that ran before. A fatal failure in SetUp also keeps the test body
        // from running.
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        // The tests read through this same handle, so they see what a command stored without
        // opening the database a second time.
        m_state->db = *opened;
        m_app.manage(m_state);
    }

    // Sends the request through the command the page uses. The first value tells whether it
    // succeeded; the second is then its answer, otherwise the error as Json, which is why failures
    // print it.
    std::pair<bool, Json> import(Json request) {
        return test::call_command(m_table, m_app, "import_from_deeplink_unified",
                                  Json{{"request", std::move(request)}});
    }
    // Reads the stored providers of one client straight from the database. A failed query is
    // reported and gives an empty list, so a test that expects no providers still fails through
    // the EXPECT.
    database::dao::ProviderList providers(std::string_view app) {
        auto list = database::dao::query_providers_of_app(*m_state->db, app);
        EXPECT_TRUE(list);
        return list ? *list : database::dao::ProviderList{};
    }
    // An empty optional means that the client has no current provider. A failed lookup returns the
    // same value but is reported as a failure first.
    std::optional<std::string> current(std::string_view app) {
        auto id = clients::shared::get_current_provider_for_app(*m_state, parse_app_type(app).value());
        EXPECT_TRUE(id);
        return id ? *id : std::nullopt;
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The temporary home comes first so that it outlasts what works inside it, and the
    // event sink must exist before m_app, which is constructed from it.
    test::TempHome m_home;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
};

// The fifteen imports share one database. Finding exactly one provider for each client also shows
// that no import stored its provider under another client.
TEST_F(ProviderLinkImport, EachClientStoresTheLinkInItsOwnForm) {
    for (const ClientForm& form : kClientForms) {
        auto [ok, out] = import(client_form_link(form));
        ASSERT_TRUE(ok) << form.app << ": " << out;
        const std::string id = out.at("id").get<std::string>();
        // Pins the member order of the answer: "type", which tells the page what kind of thing was
        // imported, comes first.
        EXPECT_EQ(out.begin().key(), "type");
        const auto stored = providers(form.app);
        ASSERT_EQ(stored.size(), 1u) << form.app;
        // Refers into `stored`, so the list has to stay a named local for as long as the provider
        // is used.
        const Provider& provider = stored.begin()->second;
        EXPECT_EQ(provider.id, id);
        Json expected = Json::parse(form.settings);
        // form.app is a plain pointer, and comparing it with a literal directly would compare
        // addresses. The string_view makes it a comparison of text.
        if (std::string_view(form.app) == "kimi") {
            // Kimi names its models under the provider's id.
            expected["models"] = Json{{id + "/m1", expected["models"]["m1"]}};
        }
        // The store may complete the settings (Claude's model defaults); what the link gave is there.
        EXPECT_TRUE(json_contains(provider.settingsConfig, expected)) << form.app << ": " << provider.settingsConfig;
        EXPECT_EQ(provider.websiteUrl, "https://relay.example") << form.app;
        // The second endpoint is kept, without its slash.
        auto endpoints = services::provider::list_custom_endpoints(*m_state->db, parse_app_type(form.app).value(), id);
        ASSERT_TRUE(endpoints);
        // Exactly one of the three entries is kept as an extra: the blank one is skipped and the
        // first address is already in the settings.
        ASSERT_EQ(endpoints->size(), 1u) << form.app;
        EXPECT_EQ(endpoints->front().url, "https://backup.relay.example") << form.app;
    }
    // The id forms: slug and 32 hexadecimal digits, the compact name and the time, Copilot's slug.
    auto id_of = [&](std::string_view app) { return providers(app).begin()->first; };
    // "My Relay (EU)" becomes my-relay-eu: lower case, each run of other characters turned into
    // one hyphen, none left at the end. With the hyphen before the digits that is 12 characters,
    // so the id has 44.
    EXPECT_TRUE(id_of("opencode").starts_with("my-relay-eu-") && id_of("opencode").size() == 12 + 32)
        << id_of("opencode");
    // The compact form drops blanks and punctuation without putting hyphens in their place, so the
    // same name gives myrelayeu here.
    EXPECT_TRUE(id_of("claude").starts_with("myrelayeu-")) << id_of("claude");
    EXPECT_EQ(id_of("copilot"), "my-relay-eu");
    // A single-current client's link without `enabled` is stored only.
    EXPECT_EQ(current("claude"), std::nullopt);
}

// `enabled` has a different effect from client to client, so the same link is sent to three of
// them. The Copilot part then repeats one link to show how a taken id is avoided.
TEST_F(ProviderLinkImport, EnabledSwitchesAndTheCopilotIdFindsAFreeSuffix) {
    Json link = Json{{"version", "v1"}, {"resource", "provider"}, {"app", "claude"},
                     {"name", "A"},     {"apiKey", "k"},          {"endpoint", "https://api.a.example"},
                     {"enabled", true}};
    auto [ok, out] = import(link);
    ASSERT_TRUE(ok) << out;
    // For a client with a single current provider, `enabled` makes the new one current as part of
    // the import.
    EXPECT_EQ(current("claude"), out.at("id").get<std::string>());

    link["app"] = "agy";
    auto [agy_ok, agy_out] = import(link);
    ASSERT_TRUE(agy_ok) << agy_out;
    // The import succeeds, yet the new provider does not become the current one for this client,
    // although the link says `enabled`. An empty current id satisfies this as well.
    EXPECT_NE(current("agy"), agy_out.at("id").get<std::string>());

    // A client that runs every provider at once goes through its add path either way: without
    // `enabled` the link reaches its file; with `enabled` false it is kept out of it.
    Json pi = link;
    pi["app"] = "pi";
    // Pi refuses a link without a model, which Claude's link did not need.
    pi["model"] = "m";
    pi.erase("enabled");
    const auto pi_file = clients::pi::pi_models_json_path();
    ASSERT_TRUE(pi_file);
    // The folder is made by the test, so that whether the file is written does not depend on the
    // import creating its parent.
    std::filesystem::create_directories(pi_file->parent_path());
    auto [on_ok, on_out] = import(pi);
    ASSERT_TRUE(on_ok) << on_out;
    // The second link differs in its name and in `enabled`, so the two ids are distinct and the
    // file can be searched for each of them.
    pi["enabled"] = false;
    pi["name"] = "B";
    auto [off_ok, off_out] = import(pi);
    ASSERT_TRUE(off_ok) << off_out;
    const Json pi_models = Json::parse(test::read_text(*pi_file));
    EXPECT_TRUE(pi_models["providers"].contains(on_out.at("id").get<std::string>())) << pi_models;
    EXPECT_FALSE(pi_models["providers"].contains(off_out.at("id").get<std::string>())) << pi_models;
    // Both providers are stored. Only their presence in Pi's own file differs.
    EXPECT_EQ(providers("pi").size(), 2u);

    Json copilot = Json{{"version", "v1"}, {"resource", "provider"},          {"app", "copilot"}, {"name", "Relay"},
                        {"apiKey", "k"},   {"endpoint", "https://r.example"}, {"model", "m"}};
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        auto [c_ok, c_out] = import(copilot);
        ASSERT_TRUE(c_ok) << c_out;
        ids.push_back(c_out.at("id").get<std::string>());
    }
    // The plain slug is used while it is free. After that a number is appended, starting with 2,
    // and repeating the link never overwrites an earlier provider.
    EXPECT_EQ(ids, (std::vector<std::string>{"relay", "relay-2", "relay-3"}));
}

// The switch is the last step: when it fails the link's provider and its extra endpoint stay
// stored, and the current provider is the one before.
TEST_F(ProviderLinkImport, AFailedSwitchReturnsItsErrorAndKeepsTheProvider) {
    Json link = Json{{"version", "v1"}, {"resource", "provider"}, {"app", "claude"},
                     {"name", "First"}, {"apiKey", "k"},          {"endpoint", "https://api.a.example"},
                     {"enabled", true}};
    // This import must succeed in full: it makes First the current provider and gives the later
    // checks a state to compare with.
    auto [first_ok, first_out] = import(link);
    ASSERT_TRUE(first_ok) << first_out;
    const std::string first = first_out.at("id").get<std::string>();
    // A folder where the settings file belongs: Claude's file cannot be written.
    const std::filesystem::path settings = clients::claude::resolve_claude_settings_path();
    // The first import wrote this file, and a folder cannot be created where a regular file
    // stands, so the file goes first.
    std::filesystem::remove(settings);
    // The inner folder keeps the obstacle from being empty, so it can be neither replaced by a
    // rename nor removed by a plain remove.
    std::filesystem::create_directories(settings / "held");

    link["name"] = "Second";
    link["endpoint"] = "https://api.b.example, https://backup.b.example/";
    auto [ok, out] = import(link);
    // The command reports the failure of the switch, although the checks below find the provider
    // stored. A caller must not read an error here as "nothing was imported".
    EXPECT_FALSE(ok) << out;
    const auto stored = providers("claude");
    ASSERT_EQ(stored.size(), 2u);
    std::string second;
    // The second id ends in a time and the failed command does not return it, so it is found as
    // the one that is not the first.
    for (const auto& [id, provider] : stored)
        if (id != first) second = id;
    EXPECT_TRUE(second.starts_with("second-")) << second;
    auto endpoints = services::provider::list_custom_endpoints(*m_state->db, AppType::Claude, second);
    ASSERT_TRUE(endpoints);
    ASSERT_EQ(endpoints->size(), 1u);
    // The extra endpoint was saved before the switch was tried, without its closing slash.
    EXPECT_EQ(endpoints->front().url, "https://backup.b.example");
    EXPECT_EQ(current("claude"), first);
    // The failed write has also left the obstacle as it was.
    EXPECT_TRUE(std::filesystem::is_directory(settings / "held"));
}

// Names that give no slug or no compact name still give an id; a long slug is cut before the
// free-id search, and Copilot may sign in with a bearer token instead of a key.
TEST_F(ProviderLinkImport, IdsOfNamesWithoutLettersAndOfLongNames) {
    // Imports one link and gives its id, or an empty string after reporting a failure, which none
    // of the expected ids equals. Fields in `extra` replace the defaults, and a null apiKey means
    // that the link has no key at all.
    const auto id_for = [&](const char* app, const std::string& name, Json extra = Json::object()) {
        Json link = Json{{"version", "v1"}, {"resource", "provider"}, {"app", app},
                         {"name", name},    {"apiKey", "k"},          {"endpoint", "https://api.a.example"},
                         {"model", "m"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) link[it.key()] = it.value();
        // The field is removed and not sent as null, so the request looks like a link that never
        // mentioned a key.
        if (link.at("apiKey").is_null()) link.erase("apiKey");
        auto [ok, out] = import(link);
        EXPECT_TRUE(ok) << app << " " << name << ": " << out;
        return ok ? out.at("id").get<std::string>() : std::string();
    };
    const auto hex32 = [](std::string_view text) {
        return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
    const std::string kimi = id_for("kimi", "(!)");
    // "(!)" has no character a slug can use, so "provider" stands in for it. The 9 skips
    // "provider-", and since the prefix is tested first, substr is not called on a shorter id.
    EXPECT_TRUE(kimi.starts_with("provider-") && hex32(std::string_view(kimi).substr(9))) << kimi;
    const std::string codex = id_for("codex", "(!)");
    // The compact name is empty here and gets no substitute: the id is the hyphen followed by the
    // digits of the time.
    EXPECT_TRUE(codex.size() > 1 && codex[0] == '-' && codex.find_first_not_of("0123456789", 1) == std::string::npos)
        << codex;
    EXPECT_TRUE(id_for("claude", "").starts_with("-"));
    // 70 letters are cut to 56. No number follows because that id was still free.
    EXPECT_EQ(id_for("copilot", std::string(70, 'a')), std::string(56, 'a'));
    const std::string bearer = link_base64(R"j({"env":{"COPILOT_PROVIDER_BEARER_TOKEN":"bt"}})j");
    // The merge gives no apiKey from a bearer token, yet the import accepts the link: for Copilot
    // the token in the configuration is enough to meet the need for a credential.
    EXPECT_EQ(id_for("copilot", "Token", Json{{"apiKey", nullptr}, {"config", bearer}}), "token");
}

// The warning names the refused address without the credentials a link may carry in it.
TEST_F(ProviderLinkImport, AnExtraEndpointTheStoreRefusesIsLeftOutAndTheImportGoesOn) {
    // The capture has to exist before the import, as the warning is written while the command
    // runs.
    test::TargetLogCapture log("quvix_lib::deeplink::provider");
    Json link = Json{{"version", "v1"}, {"resource", "provider"},
                     {"app", "claude"}, {"name", "A"},
                     {"apiKey", "k"},   {"endpoint", "https://api.a.example,ftp://me:pw@b.example/v1/?key=sk-1 "}};
    auto [ok, out] = import(link);
    ASSERT_TRUE(ok) << out;
    EXPECT_TRUE(log.has("warning Failed to add custom endpoint 'ftp://b.example/v1/': 端点地址必须是 http 或 https "
                        "地址 (The endpoint URL must be an http or https address)"))
        << fmt::format("{}", fmt::join(log.lines(), "\n"));
    auto endpoints =
        services::provider::list_custom_endpoints(*m_state->db, AppType::Claude, out.at("id").get<std::string>());
    ASSERT_TRUE(endpoints);
    // The list is empty because the first address belongs to the settings and the refused one was
    // not stored. The provider itself is, as the next check shows.
    EXPECT_TRUE(endpoints->empty());
    EXPECT_EQ(providers("claude").size(), 1u);
}

TEST_F(ProviderLinkImport, ManagedServiceLinksKeepOneId) {
    // The older scheme's links to the maker's service update one provider.
    Json link = Json{{"version", "v1"},
                     {"resource", "provider"},
                     {"app", "codex"},
                     {"name", "Console"},
                     {"apiKey", "k"},
                     {"sourceScheme", "tandro"},
                     {"homepage", "https://x.example"},
                     {"endpoint", "https://api.quvix.ai"}};
    auto endpoints = network::vendor_endpoints();
    // The address is taken from vendor_endpoints() and replaces the one written above, so the test
    // follows the value the program compares with.
    link["endpoint"] = endpoints.quvix_api_base_cf;
    // The second round sends the same link again. It must return the same id and update the stored
    // provider, which the count of one after the loop confirms.
    for (int i = 0; i < 2; ++i) {
        auto [ok, out] = import(link);
        ASSERT_TRUE(ok) << out;
        EXPECT_EQ(out.at("id"), "quvix-console-codex");
    }
    EXPECT_EQ(providers("codex").size(), 1u);
    // The scheme is the only change, and it is enough: the same link under "quvix" gets an
    // ordinary id.
    link["sourceScheme"] = "quvix";
    auto [ok, out] = import(link);
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.at("id"), "quvix-console-codex");
    // One endpoint of somebody else's makes it an ordinary link.
    link["sourceScheme"] = "tandro";
    // The service's own address is still first in the list, which shows that each entry counts and
    // not just the one that reaches the settings.
    link["endpoint"] = endpoints.quvix_api_base_cf + ",https://api.other.example";
    auto [other_ok, other_out] = import(link);
    ASSERT_TRUE(other_ok) << other_out;
    EXPECT_NE(other_out.at("id"), "quvix-console-codex");

    // Copilot's own id search runs for such a link too: a provider file it cannot read ends
    // the import with the file's error, and nothing is stored.
    const std::string copilot_file = clients::copilot::get_copilot_providers_path().string();
    // The object opens at column 1 and 'n' stands at column 2 where a quoted key is due, which is
    // the position the error names.
    test::write_text(copilot_file, "{not json");
    Json copilot = link;
    copilot["app"] = "copilot";
    copilot["model"] = "m";
    // Takes out the foreign endpoint again. With the scheme set back to "tandro" above, the link
    // once more has the fields that gave Codex its fixed id.
    copilot["endpoint"] = endpoints.quvix_api_base_cf;
    auto [c_ok, c_out] = import(copilot);
    EXPECT_FALSE(c_ok) << c_out;
    // The message carries the path in both its languages, so the format string uses the same
    // argument twice.
    EXPECT_EQ(c_out,
              fmt::format("{0} 不是有效的 JSON：key must be a string at line 1 column 2 ({0} is not valid JSON: key "
                          "must be a string at line 1 column 2)",
                          copilot_file));
    EXPECT_TRUE(providers("copilot").empty());
}

// A request the page hands back names its client as any command may; without an embedded
// configuration, "Claude" is Claude Code's link.
TEST_F(ProviderLinkImport, AClientNamedInAnotherCaseIsThatClient) {
    auto [ok, out] = import(Json{{"version", "v1"},
                                 {"resource", "provider"},
                                 {"app", "Claude"},
                                 {"name", "Relay"},
                                 {"apiKey", "k"},
                                 {"endpoint", "https://api.relay.example"}});
    ASSERT_TRUE(ok) << out;
    // Looked up under the lower-case key: the provider must be filed under the client's own name
    // and not under the spelling in the request.
    const auto stored = providers("claude");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin()->first, out.at("id").get<std::string>());
    EXPECT_EQ(stored.begin()->second.websiteUrl, "https://relay.example");
}

TEST_F(ProviderLinkImport, CommandLogLinesWriteTheNameInDebugForm) {
    test::TargetLogCapture log("quvix_lib::commands::deeplink");
    const Json named{{"version", "v1"}, {"resource", "provider"}, {"name", "a\"b\\\n\t\x01\xC2\x85\xC3\xA9"}};
    auto [ok, out] = test::call_command(m_table, m_app, "merge_deeplink_config", Json{{"request", named}});
    EXPECT_TRUE(ok) << out;
    // Without a name the line says None, which differs from the Some("") of an empty name. Both
    // merges succeed with neither a client nor a configuration in the request.
    auto [ok2, out2] = test::call_command(m_table, m_app, "merge_deeplink_config",
                                          Json{{"request", Json{{"version", "v1"}, {"resource", "provider"}}}});
    EXPECT_TRUE(ok2) << out2;
    EXPECT_TRUE(log.has(R"(info Merging config for deep link request: Some("a\"b\\\n\t\u{1}\u{85}é"))"))
        << fmt::format("{}", fmt::join(log.lines(), "\n"));
    EXPECT_TRUE(log.has("info Merging config for deep link request: None"));
}

// The page's two link commands: the parse answers the request record (or the refusal's text)
// and stores nothing; the provider-only import answers the bare id. Their log lines name the
// link without its query, so a key in the link never reaches the log.
TEST_F(ProviderLinkImport, ParseAndProviderImportCommandsAnswerAndLogWithoutTheKey) {
    test::TargetLogCapture log("quvix_lib::commands::deeplink");
    // The key is put in the link on purpose: it must come back in the parsed record but must not
    // show in the captured log.
    auto [parsed_ok, parsed] = test::call_command(
        m_table, m_app, "parse_deeplink",
        Json{{"url", "quvix://v1/import?resource=provider&app=claude&name=Relay&apiKey=sk-secret-1"}});
    ASSERT_TRUE(parsed_ok) << parsed;
    // sourceScheme is not in the query: it comes from the scheme of the link itself. Fields the
    // link did not give are left out of the record and not written as null.
    EXPECT_EQ(parsed.dump(), R"({"version":"v1","resource":"provider","sourceScheme":"quvix","app":"claude",)"
                             R"("name":"Relay","apiKey":"sk-secret-1"})");
    auto [foreign_ok, foreign] =
        test::call_command(m_table, m_app, "parse_deeplink", Json{{"url", "https://v1/import?resource=provider"}});
    EXPECT_FALSE(foreign_ok);
    EXPECT_EQ(foreign, "无效输入: Invalid scheme: expected 'quvix' or 'tandro', got 'https'");

    // The provider-only command takes the same request as the unified one, but answers a bare
    // string where that one answers an object with "type" and "id".
    auto [ok, id] = test::call_command(m_table, m_app, "import_from_deeplink",
                                       Json{{"request", Json{{"version", "v1"},
                                                             {"resource", "provider"},
                                                             {"app", "claude"},
                                                             {"name", "Relay"},
                                                             {"apiKey", "sk-secret-2"},
                                                             {"endpoint", "https://api.relay.example"}}}});
    ASSERT_TRUE(ok) << id;
    ASSERT_TRUE(id.is_string()) << id;
    // Claude has a single provider at this point, so the first entry is the one just imported. It
    // also shows that the parse before it stored nothing.
    EXPECT_EQ(providers("claude").begin()->first, id.get<std::string>());
    // The refused https link is logged as well, since the line is written before the scheme is
    // judged. Both addresses end where their query began.
    const std::vector<std::string> expected = {
        "info Parsing deep link URL: quvix://v1/import",
        "info Parsing deep link URL: https://v1/import",
        R"(info Importing provider from deep link: Some("Relay") for app Some("claude"))",
        "info Successfully imported provider with ID: " + id.get<std::string>(),
    };
    // The whole list is compared, so an additional line on this log target fails the test too.
    EXPECT_EQ(log.lines(), expected);
    // States the rule by itself, so it still holds if somebody adjusts the expected lines above.
    // The common prefix "sk-secret" covers the keys of both links.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("sk-secret"), std::string::npos) << line;
}

// The cases go through the full import, so their errors come from several steps: the field checks,
// the client name, the merge and the expansion check.
TEST_F(ProviderLinkImport, RefusedLinksStoreNothing) {
    struct Case {
        Json link;
        const char* error;
    };
    // An absent key is "required" while an empty one "cannot be empty", so the two are told apart.
    // "copilot-cli" gets as far as the key check, which shows that it is accepted as a client
    // name. The endpoint "relay" has no host to derive a site from, so that link is refused for
    // its missing homepage.
    const Case cases[] = {
        {Json{{"app", "claude"}, {"name", "n"}, {"endpoint", "https://a.example"}},
         "无效输入: API key is required (either in URL or config file)"},
        {Json{{"app", "copilot-cli"}, {"name", "n"}, {"endpoint", "https://a.example"}},
         "无效输入: API key is required (either in URL or config file)"},
        {Json{{"app", "claude"}, {"name", "n"}, {"apiKey", ""}, {"endpoint", "https://a.example"}},
         "无效输入: API key cannot be empty"},
        {Json{{"app", "claude"}, {"name", "n"}, {"apiKey", "k"}, {"endpoint", " , "}},
         "无效输入: Endpoint cannot be empty"},
        {Json{{"app", "claude"}, {"name", "n"}, {"apiKey", "k"}, {"endpoint", "relay"}},
         "无效输入: Homepage is required (either in URL or config file)"},
        {Json{{"app", "claude"}, {"apiKey", "k"}, {"endpoint", "https://a.example"}},
         "无效输入: Missing 'name' field for provider"},
        {Json{{"name", "n"}}, "无效输入: Missing 'app' field for provider"},
        {Json{{"app", "nope"}, {"name", "n"}, {"apiKey", "k"}, {"endpoint", "https://a.example"}},
         "无效输入: Invalid app type: nope"},
        {Json{{"app", "claude"},
              {"name", "n"},
              {"apiKey", "k"},
              {"endpoint", "https://a.example"},
              {"configUrl", "https://a.example/c"}},
         "无效输入: Remote config URL is not yet supported. Use inline config instead."},
        {Json{{"app", "pi"}, {"name", "$HOME"}, {"apiKey", "k"}, {"endpoint", "https://a.example"}, {"model", "m"}},
         "无效输入: The link's 'name' uses syntax that pi would expand into a command, an environment variable or a "
         "local file; it cannot be imported from a link. Add the provider manually instead."},
    };
    for (const Case& c : cases) {
        // Built as plain Json and not through provider_request, so the command does the reading,
        // as it does for a request from the page.
        Json link = Json{{"version", "v1"}, {"resource", "provider"}};
        for (auto it = c.link.begin(); it != c.link.end(); ++it) link[it.key()] = it.value();
        auto [ok, out] = import(link);
        EXPECT_FALSE(ok) << link;
        EXPECT_EQ(out, c.error) << link;
    }
    // Checked once after all the cases and for every client, so a refused link filed under the
    // wrong client would be found as well.
    for (const ClientForm& form : kClientForms) EXPECT_TRUE(providers(form.app).empty()) << form.app;

    // The provider-only command refuses other kinds with the importer's message.
    for (const std::string resource : {"mcp", "prompt", "skill"}) {
        // These requests have neither a name nor a client. The error still speaks of the kind, so
        // the kind is judged before the provider's fields.
        auto [ok, out] = test::call_command(m_table, m_app, "import_from_deeplink",
                                            Json{{"request", Json{{"version", "v1"}, {"resource", resource}}}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "无效输入: Expected provider resource, got '" + resource + "'");
    }
}

} // namespace
} // namespace quvix::services::deeplink
