/*
 * Tests the way from a base URL and an API key to a sorted list of models. The first tests take
 * the steps one by one without a network: candidate URLs, request headers, reply parsing and the
 * scrubbing of error bodies. The last one runs fetch_models_for_config against a loopback stub,
 * where a failed candidate either hands over to the next or ends the fetch. That test changes a
 * single FetchModelsArgs from step to step, so its steps depend on their order.
 */
#include "services/model_fetch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "network/loopback_servers.h"

using namespace quvix::services::model_fetch;
using quvix::Json;

namespace {

// A failed derivation is recorded here and gives an empty list, so the caller's comparison fails
// too instead of reading a missing value. EXPECT is used because the ASSERT macros need a function
// that returns void.
std::vector<std::string> candidates(std::string_view base, bool full = false,
                                    std::optional<std::string> models_url = std::nullopt) {
    auto r = build_models_url_candidates(base, full, models_url);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? *r : std::vector<std::string>{};
}

// Returns the parser's message for a reply that must be refused. If the reply parses after all,
// the failure is recorded and the empty string matches none of the expected messages.
std::string read_error(std::string_view text) {
    auto r = parse_models_response(text);
    EXPECT_FALSE(r) << text;
    return r ? std::string() : r.error();
}

} // namespace

TEST(ModelFetchCandidates, Derivation) {
    const std::string P = "https://gw.example";
    using V = std::vector<std::string>;
    EXPECT_EQ(candidates(P), V{P + "/v1/models"});
    // Blanks and trailing slashes are cut first, then the /v1 already there is reused, not
    // doubled.
    EXPECT_EQ(candidates(" " + P + "/v1// "), V{P + "/v1/models"});
    // A version segment other than v1 is ambiguous, so the list is looked for directly under it
    // first and under an added /v1 second. The outer parentheses keep the comma inside the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(candidates(P + "/api/v3"), (V{P + "/api/v3/models", P + "/api/v3/v1/models"}));
    EXPECT_EQ(candidates(P + "/api/v1"), V{P + "/api/v1/models"});
    // The order is the order of asking: first below the full base, then with the /api/anthropic
    // suffix cut off, at /v1/models and at /models.
    EXPECT_EQ(candidates(P + "/api/anthropic"), (V{P + "/api/anthropic/v1/models", P + "/v1/models", P + "/models"}));
    EXPECT_EQ(candidates(P + "/apps/anthropic"),
              (V{P + "/apps/anthropic/v1/models", P + "/v1/models", P + "/models", P + "/compatible-mode/v1/models"}));
    // With the full flag the base is a complete request URL. It is cut after /v1 if it has one;
    // otherwise the last segment goes and /v1/models is added, so /x/chat gives /x/v1/models. A
    // bare host has nothing to cut and is refused at the end of this test.
    EXPECT_EQ(candidates(P + "/x/v1/chat/completions", true), V{P + "/x/v1/models"});
    EXPECT_EQ(candidates(P + "/x/chat", true), V{P + "/x/v1/models"});
    // A given models URL is trimmed and becomes the only candidate; one of blanks alone falls back
    // to the derived URL.
    EXPECT_EQ(candidates(P, false, "  https://m.example/list  "), V{"https://m.example/list"});
    EXPECT_EQ(candidates(P, false, "   "), V{P + "/v1/models"});

    // White space is Unicode white space: a full-width space from a Chinese input method,
    // a no-break space, a line separator.
    for (std::string blank : {" / ", "\u3000", "\u3000/\u00A0", "\u2003\u2028\u0085"})
        EXPECT_EQ(build_models_url_candidates(blank, false, std::nullopt).error().display(), "Base URL is empty")
            << blank;
    EXPECT_EQ(candidates("\u3000" + P + "/v1\u3000"), V{P + "/v1/models"});
    EXPECT_EQ(candidates(P, false, "\u3000https://m.example/list\u00A0"), V{"https://m.example/list"});
    EXPECT_EQ(candidates(P, false, "\u3000"), V{P + "/v1/models"});
    EXPECT_EQ(build_models_url_candidates(P, true, std::nullopt).error().display(),
              "Cannot derive models endpoint from full URL");
}

TEST(ModelFetchHeaders, KeyFormatsAndExtraHeaders) {
    auto h = build_model_fetch_headers("sk-1", std::nullopt, std::string("agent/1"), std::nullopt);
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, (quvix::network::HeaderList{{"Authorization", "Bearer sk-1"}, {"User-Agent", "agent/1"}}));
    // The API format decides which header carries the key, and these two formats send it without
    // the Bearer prefix.
    EXPECT_EQ((*build_model_fetch_headers("k", std::string("google-generative-ai"), std::nullopt, std::nullopt))[0],
              (std::pair<std::string, std::string>{"x-goog-api-key", "k"}));
    EXPECT_EQ((*build_model_fetch_headers("k", std::string("anthropic-messages"), std::nullopt, std::nullopt))[0],
              (std::pair<std::string, std::string>{"x-api-key", "k"}));

    // Extra headers in byte order of their names; a later one replaces an earlier of the same name.
    std::map<std::string, std::string> extra{{"authorization", "Token x"}, {"X-B", "2"}, {" X-A ", "1"}};
    auto merged = build_model_fetch_headers("k", std::nullopt, std::nullopt, extra);
    ASSERT_TRUE(merged);
    // Names are trimmed and compared without regard to case: "authorization" replaces the
    // Authorization header made from the key "k", so only "Token x" is sent.
    EXPECT_EQ(*merged, (quvix::network::HeaderList{{"X-A", "1"}, {"X-B", "2"}, {"authorization", "Token x"}}));

    EXPECT_EQ(build_model_fetch_headers("", std::nullopt, std::nullopt, std::nullopt).error().display(),
              "API Key or request headers are required to fetch models");
    // An empty key is accepted as long as extra headers are given, since they may carry the
    // credentials.
    EXPECT_TRUE(
        build_model_fetch_headers("", std::nullopt, std::nullopt, std::map<std::string, std::string>{{"X-K", "v"}}));
    std::map<std::string, std::string> many;
    // The names X-0 to X-64 make 65 distinct headers, one more than the limit.
    for (int i = 0; i < 65; ++i) many["X-" + std::to_string(i)] = "v";
    EXPECT_EQ(build_model_fetch_headers("k", std::nullopt, std::nullopt, many).error().display(),
              "Too many model-fetch request headers (maximum 64)");
    EXPECT_EQ(
        build_model_fetch_headers("k", std::nullopt, std::nullopt, std::map<std::string, std::string>{{"   ", "v"}})
            .error()
            .display(),
        "Invalid model-fetch header name:    ");
    // 16385 bytes is one more than 16 KiB. The message names the header but does not repeat the
    // value.
    EXPECT_EQ(build_model_fetch_headers("k", std::nullopt, std::nullopt,
                                        std::map<std::string, std::string>{{"X-Big", std::string(16385, 'a')}})
                  .error()
                  .display(),
              "Model-fetch header value is too large: X-Big");
    EXPECT_EQ(build_model_fetch_headers("k", std::nullopt, std::nullopt,
                                        std::map<std::string, std::string>{{"Bad Name", "v"}})
                  .error()
                  .display(),
              "Invalid model-fetch header name Bad Name: invalid HTTP header name");
    // A line break inside a value is refused, as it would otherwise end the header line early.
    // This message gives the name in lower case, while the ones above keep the caller's spelling.
    EXPECT_EQ(build_model_fetch_headers("k", std::nullopt, std::nullopt,
                                        std::map<std::string, std::string>{{"X-Line", "a\nb"}})
                  .error()
                  .display(),
              "Invalid model-fetch header value for x-line: failed to parse header value");
    // The key is not trimmed: a trailing line break is an error and is not silently dropped.
    EXPECT_EQ(build_model_fetch_headers("k\r\n", std::nullopt, std::nullopt, std::nullopt).error().display(),
              "Invalid API Key header value: failed to parse header value");

    EXPECT_EQ(parse_optional_header_value(std::string("  ua  ")), "ua");
    EXPECT_EQ(parse_optional_header_value(std::string("  ")), std::nullopt);
    // An optional header with a control character is left out without an error, just like a blank
    // one.
    EXPECT_EQ(parse_optional_header_value(std::string("bad\x01")), std::nullopt);
}

TEST(ModelFetchRecords, ReplyReading) {
    auto empty = parse_models_response("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->data);
    EXPECT_FALSE(empty->models);
    auto google = parse_models_response(R"({"models":[{"name":"models/g"}],"data":null})");
    ASSERT_TRUE(google);
    // A null list counts as absent, the same as a missing field.
    EXPECT_FALSE(google->data);
    EXPECT_EQ(*google->models, Json::parse(R"([{"name":"models/g"}])"));
    auto entry = parse_models_response(R"({"data":[{"id":"a","extra":1},{"id":"b","owned_by":null}]})");
    ASSERT_TRUE(entry);
    // Unknown fields such as "extra" are ignored, and a null owner reads the same as no owner.
    EXPECT_EQ(*entry->data, (std::vector<ModelEntry>{{"a", std::nullopt}, {"b", std::nullopt}}));

    EXPECT_EQ(read_error(R"({"data":{}})"), "invalid type: map, expected a sequence at line 1 column 8");
    // The column tells how far reading had got. Here 25 is the brace that closes the entry, since
    // only then is the id known to be missing. Above, 8 is the colon before the unexpected map,
    // and below, 16 is the digit 7 itself.
    EXPECT_EQ(read_error(R"({"data":[{"owned_by":"x"}]})"), "missing field `id` at line 1 column 25");
    EXPECT_EQ(read_error(R"({"data":[{"id":7}]})"), "invalid type: integer `7`, expected a string at line 1 column 16");
    EXPECT_EQ(read_error(R"({"data":[{"id":"a","owned_by":3}]})"),
              "invalid type: integer `3`, expected a string at line 1 column 31");
    // An entry may also be an array holding its fields by position, but then both must be there;
    // column 14 is the bracket that closes the short one.
    EXPECT_EQ(read_error(R"({"data":[["a"]]})"),
              "invalid length 1, expected struct ModelEntry with 2 elements at line 1 column 14");
    EXPECT_FALSE(parse_models_response(R"([{"id":"a"}])"));

    // The slug wins over the id unless it is empty, and a name counts only with the "models/"
    // prefix, which is cut off. "other", the plain string and a prefix with nothing behind it give
    // no id. The input order is kept here; sorting comes later, in the fetch.
    EXPECT_EQ(
        model_ids_from_models_array(Json::parse(
            R"([{"name":"models/gemini-x"},{"name":"other"},"plain",{"slug":"","id":"i"},{"slug":"s","id":"i"},{"name":"models/"}])")),
        (std::vector<std::string>{"gemini-x", "i", "s"}));
    // Output uses the key ownedBy although replies are read with owned_by, and a missing owner is
    // written as null, not left out.
    EXPECT_EQ(quvix::to_json_compact(to_json(std::vector<FetchedModel>{{"a", std::nullopt}, {"b", "o"}})),
              R"([{"id":"a","ownedBy":null},{"id":"b","ownedBy":"o"}])");
}

TEST(ModelFetchRecords, SanitizeErrorBody) {
    // The empty string among the secrets must be skipped: it would match at every position of the
    // text.
    EXPECT_EQ(sanitize_model_fetch_error_body("bad key sk-123 and hv", {"sk-123", "hv", ""}),
              "bad key [REDACTED] and [REDACTED]");
    auto long_body = sanitize_model_fetch_error_body(std::string(600, 'x'), {});
    // The limit is 512 characters of the body; the ellipsis comes on top of that.
    EXPECT_EQ(long_body, std::string(512, 'x') + "…");
    auto wide = sanitize_model_fetch_error_body(std::string(600 / 3 * 3, 'a') + "中文中文", {});
    EXPECT_TRUE(wide.ends_with("…"));
}

TEST(ModelFetch, AgainstAStubEndpoint) {
    quvix::testing::StubServer stub([](httplib::Server& s) {
        s.Get("/v1/models", [](const httplib::Request& req, httplib::Response& res) {
            // The refused key is echoed into the body on purpose, so that a step below can check
            // that it is scrubbed from the error.
            if (req.get_header_value("Authorization") != "Bearer sk-good") {
                res.status = 401;
                res.set_content("bad key " + req.get_header_value("Authorization"), "text/plain");
                return;
            }
            res.set_content(R"({"data":[{"id":"zeta","owned_by":"z"},{"id":"Alpha"},{"id":"beta"},{"id":"Zulu"}]})",
                            "application/json");
        });
        s.Get("/api/anthropic/v1/models", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(std::string(600, 'n'), "text/plain");
        });
        s.Get("/gw/v1/models", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
        s.Get("/gw/models", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        s.Get("/v1beta/models", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("x-goog-api-key") != "g-key") return void(res.status = 403);
            res.set_content(R"({"models":[{"name":"models/gemini-2"},{"name":"models/gemini-1"}]})",
                            "application/json");
        });
        s.Get("/broken/v1/models",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("not json", "text/plain"); });
        s.Get("/empty-data/v1/models", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"data":[],"models":[{"name":"models/g"}]})", "application/json");
        });
        s.Get("/no-list/v1/models", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"object":"list"})", "application/json");
        });
        // A list longer than a short answer (20,000 models, about 700 KB) is still a list.
        s.Get("/long-list/v1/models", [](const httplib::Request&, httplib::Response& res) {
            std::string body = R"({"data":[)";
            // Doubled braces are literal braces in a fmt format string. The comma goes before
            // every entry but the first, which keeps the array valid JSON.
            for (int i = 0; i < 20'000; ++i)
                body += fmt::format(R"({}{{"id":"model-{:05}-of-a-long-list"}})", i ? "," : "", i);
            res.set_content(body + "]}", "application/json");
        });
        // Ten gigabytes announced; the first 64 MiB are sent, then the connection closes.
        s.Get("/flood/v1/models", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(10ull << 30, "application/json",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         // Blocks of 64 KiB reach the 64 MiB mark after 1,024
                                         // calls; then the provider returns false and the transfer
                                         // is broken off. That is eight times the 8 MiB the client
                                         // accepts, so its own limit is reached long before.
                                         const std::string chunk(64 * 1024, ' ');
                                         return offset < (64u << 20) && sink.write(chunk.data(), chunk.size());
                                     });
        });
    });
    const std::string P = "http://127.0.0.1:" + std::to_string(stub.port());

    FetchModelsArgs args;
    args.base_url = P;
    args.api_key = "sk-good";
    auto ok = fetch_models_for_config(args);
    ASSERT_TRUE(ok) << ok.error().display();
    // Byte order of the ids: capitals before small letters.
    EXPECT_EQ(*ok, (std::vector<FetchedModel>{
                       {"Alpha", std::nullopt}, {"Zulu", std::nullopt}, {"beta", std::nullopt}, {"zeta", "z"}}));

    // The first candidate answers 404, the second serves the list.
    args.base_url = P + "/api/anthropic";
    // The key must still be sk-good here, because the second candidate is /v1/models, whose
    // handler checks it.
    EXPECT_TRUE(fetch_models_for_config(args));

    // A 401 ends the fetch at once; the echoed key is scrubbed.
    args.base_url = P;
    args.api_key = "sk-wrong";
    auto denied = fetch_models_for_config(args);
    ASSERT_FALSE(denied);
    // Only the key is replaced; the word Bearer before it is not secret and stays.
    EXPECT_EQ(denied.error().display(), "HTTP 401 Unauthorized: bad key Bearer [REDACTED]");

    args.api_key = "k";
    args.base_url = P + "/gw/anthropic";
    auto all = fetch_models_for_config(args);
    ASSERT_FALSE(all);
    // The message quotes a single answer, not one for each candidate. That 404 had no body, so
    // nothing follows the last colon.
    EXPECT_EQ(all.error().display(), "All candidates failed: HTTP 404 Not Found: ");

    args.base_url = P + "/broken";
    auto broken = fetch_models_for_config(args);
    ASSERT_FALSE(broken);
    // The stub answers 200, so this is a parse error and not an HTTP one. Only the start of the
    // text is compared, as the rest is the parser's own wording.
    EXPECT_TRUE(broken.error().display().starts_with("Failed to parse response: ")) << broken.error().display();

    args.base_url = P + "/v1beta/";
    args.api_key = "g-key";
    args.api_format = "google-generative-ai";
    auto google = fetch_models_for_config(args);
    ASSERT_TRUE(google) << google.error().display();
    // The stub lists gemini-2 first, so the result is sorted for this reply format as well.
    EXPECT_EQ(*google, (std::vector<FetchedModel>{{"gemini-1", std::nullopt}, {"gemini-2", std::nullopt}}));
    // A Google base ending in /v1 is cut back to the host too.
    args.base_url = P + "/v1";
    // Success shows that /v1beta/models was asked: /v1/models would have answered 401, as the key
    // does not travel as a Bearer token in this format.
    EXPECT_TRUE(fetch_models_for_config(args));
    // A models URL of blanks only still counts as given: the Google rule is off, the derived
    // OpenAI path is asked (and refuses a request without its Bearer key).
    args.base_url = P;
    args.models_url = "   ";
    auto derived = fetch_models_for_config(args);
    ASSERT_FALSE(derived);
    // Nothing follows "bad key" because the key still goes out as x-goog-api-key, and the stub
    // reads an absent Authorization header as an empty string.
    EXPECT_EQ(derived.error().display(), "HTTP 401 Unauthorized: bad key ");
    // Both fields go back to unset, so that the bases below get the usual /v1/models path again.
    // The key stays g-key, which their handlers do not check.
    args.models_url.reset();
    args.api_format.reset();

    // An empty `data` wins over `models`; a reply with neither is an empty list.
    for (const char* path : {"/empty-data", "/no-list"}) {
        args.base_url = P + path;
        auto none = fetch_models_for_config(args);
        ASSERT_TRUE(none) << path << ": " << none.error().display();
        EXPECT_TRUE(none->empty()) << path;
    }

    args.base_url = P + "/long-list";
    auto long_list = fetch_models_for_config(args);
    ASSERT_TRUE(long_list) << long_list.error().display();
    EXPECT_EQ(long_list->size(), 20'000u);
    args.base_url = P + "/flood";
    auto flood = fetch_models_for_config(args);
    ASSERT_FALSE(flood);
    EXPECT_EQ(flood.error().display(), "Request failed: the server's answer is too large (more than 8 MiB)");

    args.base_url = "http://127.0.0.1:" + std::to_string(quvix::testing::unused_loopback_port());
    args.api_format.reset();
    auto refused = fetch_models_for_config(args);
    ASSERT_FALSE(refused);
    // The port has no listener, so the connection itself fails. The text after the prefix depends
    // on the client and the system and is left unchecked.
    EXPECT_TRUE(refused.error().display().starts_with("Request failed: ")) << refused.error().display();
}
