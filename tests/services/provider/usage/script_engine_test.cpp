#include "services/provider/usage/script_engine.h"
#include "services/provider/usage/script_engine_testing.h"

#include <gtest/gtest.h>

#include "support/bounded_run.h"

#include <chrono>

namespace quvix::services::usage {
namespace {

using namespace std::chrono_literals;

// The localized error's key and English text, or "ok".
std::string engine_outcome(const Result<void>& r) {
    if (r) return "ok";
    return r.error().key() + " | " + r.error().english();
}

TEST(UsageScriptTemplate, FillsKnownPlaceholdersOnly) {
    const std::string code = "{{apiKey}} {{baseUrl}}/{{apiKey}} {{accessToken}} {{userId}} {{other}}";
    EXPECT_EQ(provider::usage::render_usage_script_template(code, "k$1", "https://h", std::nullopt, std::nullopt),
              "k$1 https://h/k$1 {{accessToken}} {{userId}} {{other}}");
    EXPECT_EQ(provider::usage::render_usage_script_template(code, "", "", std::string("t"), std::string("")),
              " / t  {{other}}");
    // The placeholders are filled one kind after the other, in the order above.
    EXPECT_EQ(
        provider::usage::render_usage_script_template("{{apiKey}}", "{{baseUrl}}", "x", std::nullopt, std::nullopt),
        "x");
    EXPECT_EQ(
        provider::usage::render_usage_script_template("{{baseUrl}}", "k", "{{apiKey}}", std::nullopt, std::nullopt),
        "{{apiKey}}");
    // Matching is case-sensitive.
    EXPECT_EQ(provider::usage::render_usage_script_template("{{apikey}} {{BaseUrl}}", "k", "b", std::string("t"),
                                                            std::string("u")),
              "{{apikey}} {{BaseUrl}}");
}

TEST(UsageScriptUrls, BaseUrlChecksInOrder) {
    struct Case {
        const char* url;
        const char* outcome;
    };
    const Case cases[] = {
        {"https://api.example.com/v1", "ok"},
        {"HTTPS://API.example.com", "ok"},
        {"http://localhost:8080", "ok"},
        {"http://LOCALHOST", "ok"},
        {"http://127.9.0.1", "ok"},
        {"http://[::1]:9", "ok"},
        {"", "usage_script.base_url_empty | base_url cannot be empty"},
        {"http://api.example.com",
         "usage_script.base_url_https_required | base_url must use HTTPS (localhost allowed)"},
        {"http://128.0.0.1", "usage_script.base_url_https_required | base_url must use HTTPS (localhost allowed)"},
        {"http://[::2]", "usage_script.base_url_https_required | base_url must use HTTPS (localhost allowed)"},
        {"http://localhost.attacker.example",
         "usage_script.base_url_https_required | base_url must use HTTPS (localhost allowed)"},
        {"http://localhostx:8080",
         "usage_script.base_url_https_required | base_url must use HTTPS (localhost allowed)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_outcome(provider::usage::validate_usage_script_base_url(c.url)), c.outcome) << c.url;

    auto relative = provider::usage::validate_usage_script_base_url("api.example.com/v1");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().key(), "usage_script.base_url_invalid");
    EXPECT_TRUE(relative.error().text().starts_with("无效的 base_url: ")) << relative.error().text();
    EXPECT_EQ(relative.error().english(), "Invalid base_url: relative URL without a base");
    // A host IDNA refuses is no base URL; two spellings of one international name are one host.
    auto idn = provider::usage::validate_usage_script_base_url("https://xn--a.example/v1");
    ASSERT_FALSE(idn);
    EXPECT_EQ(idn.error().english(), "Invalid base_url: invalid international domain name");
    EXPECT_TRUE(provider::usage::validate_usage_script_request_url("https://\xC3\x9C"
                                                                   "BER.example/usage",
                                                                   "https://\xC3\xBC"
                                                                   "ber.example",
                                                                   false));
}

TEST(UsageScriptUrls, RequestUrlMustBeSameOriginUnlessCustom) {
    struct Case {
        const char* request;
        const char* base;
        bool custom;
        const char* outcome;
    };
    const Case cases[] = {
        {"https://api.example.com/balance", "https://api.example.com", false, "ok"},
        {"https://api.example.com:443/x", "https://api.example.com", false, "ok"},
        {"https://other.example.com/x", "", false, "ok"},
        {"http://plain.example.net/x", "https://api.example.com", true, "ok"},
        {"http://127.0.0.1:81/x", "http://127.0.0.1:81", false, "ok"},
        {"http://api.example.com/x", "https://api.example.com", false,
         "usage_script.request_https_required | Request URL must use HTTPS (localhost allowed)"},
        {"http://localhost.attacker.example/x", "", false,
         "usage_script.request_https_required | Request URL must use HTTPS (localhost allowed)"},
        {"https://evil.example.org/x", "https://api.example.com", false,
         "usage_script.request_host_mismatch | Request host evil.example.org must match base_url host "
         "api.example.com (same-origin required)"},
        {"https://sub.api.example.com/x", "https://api.example.com", false,
         "usage_script.request_host_mismatch | Request host sub.api.example.com must match base_url host "
         "api.example.com (same-origin required)"},
        {"https://api.example.com:8443/x", "https://api.example.com", false,
         "usage_script.request_port_mismatch | Request port 8443 must match base_url port 443"},
        // What the HTTP client would read differently from the check.
        {"http://127.0.0.1:18001\\@192.0.2.2:18002/x", "http://127.0.0.1:18001", false,
         "usage_script.request_url_invalid | Invalid request URL: backslash, control character or user info"},
        {"https://api.example.com\\@192.0.2.2/x", "https://api.example.com", false,
         "usage_script.request_url_invalid | Invalid request URL: backslash, control character or user info"},
        {"https://api.example.com\\@192.0.2.2/x", "", true,
         "usage_script.request_url_invalid | Invalid request URL: backslash, control character or user info"},
        {"https://api.example.com/x\ty", "https://api.example.com", false,
         "usage_script.request_url_invalid | Invalid request URL: backslash, control character or user info"},
        {"https://user:pw@api.example.com/x", "https://api.example.com", false,
         "usage_script.request_url_invalid | Invalid request URL: backslash, control character or user info"},
        {"https://user:pw@api.example.com/x", "", true, "ok"},
        // Local hosts: any 127 address and ::1, not the unspecified address, a mapped address or
        // "localhost." with its dot.
        {"http://localhost:8080/x", "http://localhost:8080", false, "ok"},
        {"http://127.1.2.3:81/x", "", false, "ok"},
        {"http://[::1]:81/x", "", false, "ok"},
        {"http://0.0.0.0:81/x", "", false,
         "usage_script.request_https_required | Request URL must use HTTPS (localhost allowed)"},
        {"http://[::ffff:127.0.0.1]/x", "", false,
         "usage_script.request_https_required | Request URL must use HTTPS (localhost allowed)"},
        {"http://localhost./x", "", false,
         "usage_script.request_https_required | Request URL must use HTTPS (localhost allowed)"},
        {"http://localhost/x", "https://localhost", false,
         "usage_script.request_port_mismatch | Request port 80 must match base_url port 443"},
        {"file://127.0.0.1/x", "https://127.0.0.1", false,
         "usage_script.request_port_unknown | Unable to determine port number"},
        {"http://127.0.0.1:81/x", "http://localhost:81", false,
         "usage_script.request_host_mismatch | Request host 127.0.0.1 must match base_url host localhost "
         "(same-origin required)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_outcome(provider::usage::validate_usage_script_request_url(c.request, c.base, c.custom)),
                  c.outcome)
            << c.request << " vs " << c.base;

    auto host_zh =
        provider::usage::validate_usage_script_request_url("https://a.example/x", "https://b.example", false);
    ASSERT_FALSE(host_zh);
    EXPECT_EQ(host_zh.error().text(), "请求域名 a.example 与 base_url 域名 b.example 不匹配（必须是同源请求）");
    for (bool custom : {false, true}) {
        auto bad = provider::usage::validate_usage_script_request_url("not a url", "", custom);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().key(), "usage_script.request_url_invalid");
    }
}

TEST(UsageScriptResult, ObjectOrNonEmptyArrayOfTypedObjects) {
    struct Case {
        const char* json;
        const char* outcome;
    };
    const Case cases[] = {
        {R"({"planName":"p","remaining":1.5,"isValid":true,"unit":null,"other":[1]})", "ok"},
        {R"([{}, {"total": 3, "used": null}])", "ok"},
        {R"([])", "usage_script.empty_array | Script returned empty array"},
        {R"("text")", "usage_script.must_return_object | Script must return object or array of objects"},
        {R"([{"ok":1}, 5])", "usage_script.array_validation_failed | Validation failed at index [1]: 脚本必须返回对象"
                             "或对象数组 (Script must return object or array of objects)"},
        {R"({"isValid":"yes"})", "usage_script.isvalid_type_error | isValid must be boolean or null"},
        {R"({"invalidMessage":1})", "usage_script.invalidmessage_type_error | invalidMessage must be string or null"},
        {R"({"remaining":"1"})", "usage_script.remaining_type_error | remaining must be number or null"},
        {R"({"unit":1})", "usage_script.unit_type_error | unit must be string or null"},
        {R"({"total":true})", "usage_script.total_type_error | total must be number or null"},
        {R"({"total":"3"})", "usage_script.total_type_error | total must be number or null"},
        {R"({"total":null,"used":5})", "ok"},
        {R"({"used":[]})", "usage_script.used_type_error | used must be number or null"},
        {R"({"planName":{}})", "usage_script.planname_type_error | planName must be string or null"},
        {R"({"extra":2})", "usage_script.extra_type_error | extra must be string or null"},
        // Fields are checked in a fixed order, whatever the object's own order.
        {R"({"extra":2,"isValid":1})", "usage_script.isvalid_type_error | isValid must be boolean or null"},
        {R"({"total":"x","isValid":"y"})", "usage_script.isvalid_type_error | isValid must be boolean or null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_outcome(provider::usage::validate_usage_script_result(Json::parse(c.json))), c.outcome)
            << c.json;
    auto nested = provider::usage::validate_usage_script_result(Json::parse(R"([{}, {}, {"unit": 3}])"));
    ASSERT_FALSE(nested);
    // Both languages carry the element's display text, Chinese and English together.
    EXPECT_EQ(nested.error().text(), "数组索引[2]验证失败: unit 必须是字符串或 null (unit must be string or null)");
}

TEST(UsageScriptRuntime, RequestAndExtractorHappyPath) {
    const std::string code = R"(({
        request: { url: "https://api.example.com/u", method: "POST", headers: { "X-K": "v" }, body: "{}" },
        extractor: function (r) { return [{ planName: r.plan, remaining: r.left * 2 }, { isValid: false }]; }
    }))";
    auto rt = provider::usage::create_usage_script_runtime();
    ASSERT_TRUE(rt) << rt.error().display();
    auto request = rt->eval_usage_script_request(code);
    ASSERT_TRUE(request) << request.error().display();
    EXPECT_EQ(Json::parse(*request),
              Json::parse(R"({"url":"https://api.example.com/u","method":"POST","headers":{"X-K":"v"},"body":"{}"})"));

    auto rt2 = provider::usage::create_usage_script_runtime();
    ASSERT_TRUE(rt2);
    auto value = rt2->run_usage_script_extractor(code, R"({"plan":"Pro \u4e2d","left":1.25})");
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, Json::parse(R"([{"planName":"Pro 中","remaining":2.5},{"isValid":false}])"));
}

// Each step's failure: its key, and the engine's description after the step's text (the fixed
// text for any exception, so that nothing the script throws reaches a message).
TEST(UsageScriptRuntime, StepFailuresCarryKeyAndEngineMessage) {
    struct Case {
        const char* code;
        const char* reply; // null: only the request step runs
        const char* key;
        const char* en_prefix;
    };
    const Case cases[] = {
        {"({ request: ", nullptr, "usage_script.config_parse_failed",
         "Failed to parse config: Exception generated by QuickJS"},
        {"42", nullptr, "usage_script.config_parse_failed", "Failed to parse config: Error converting"},
        {"var config = ({ request: {} });", nullptr, "usage_script.config_parse_failed",
         "Failed to parse config: Error converting from js 'undefined' into type 'object'"},
        {"undeclared = 1; ({})", nullptr, "usage_script.config_parse_failed",
         "Failed to parse config: Exception generated by QuickJS"},
        {"({ extractor: function () {} })", nullptr, "usage_script.request_missing", "Missing request config: "},
        {"({ get request() { throw new TypeError('no') } })", nullptr, "usage_script.request_missing",
         "Missing request config: Exception generated by QuickJS"},
        {"var r = {}; r.self = r; ({ request: r })", nullptr, "usage_script.request_serialize_failed",
         "Failed to serialize request: Exception generated by QuickJS"},
        {"({ request: { toJSON: function () { return undefined; } } })", nullptr, "usage_script.serialize_none",
         "Serialization returned None"},
        {"({ request: {} })", "{}", "usage_script.extractor_missing",
         "Missing extractor function: Error converting from js 'undefined' into type 'function'"},
        {"({ request: {}, extractor: function (r) { throw new Error('boom ' + r.a); } })", R"({"a":7})",
         "usage_script.extractor_exec_failed", "Failed to execute extractor: Exception generated by QuickJS"},
        {"({ request: {}, extractor: function (r) { return r; } })", "<html>", "usage_script.response_parse_failed",
         "Failed to parse response JSON: Exception generated by QuickJS"},
        {"({ request: {}, extractor: function () { return undefined; } })", "{}", "usage_script.serialize_none",
         "Serialization returned None"},
        {"({ request: {}, extractor: function () { return 10n; } })", "{}", "usage_script.result_serialize_failed",
         "Failed to serialize result: Exception generated by QuickJS"},
    };
    for (const auto& c : cases) {
        auto rt = provider::usage::create_usage_script_runtime();
        ASSERT_TRUE(rt);
        AppError error = AppError::message("none");
        if (!c.reply) {
            auto r = rt->eval_usage_script_request(c.code);
            ASSERT_FALSE(r) << c.code << " gave " << *r;
            error = r.error();
        } else {
            auto r = rt->run_usage_script_extractor(c.code, c.reply);
            ASSERT_FALSE(r) << c.code << " gave " << r->dump();
            error = r.error();
        }
        EXPECT_EQ(error.key(), c.key) << c.code;
        EXPECT_TRUE(error.english().starts_with(c.en_prefix)) << c.code << " -> " << error.english();
    }
}

// The extractor phase starts from nothing the request phase left, and sees its result only as
// JSON would carry it.
TEST(UsageScriptRuntime, PhasesShareNothingAndResultsPassThroughJson) {
    const std::string code = R"(
        if (typeof seen === "undefined") { var seen = "fresh"; } else { seen = "left over"; }
        Object.prototype.leak = "yes";
        ({ request: {}, extractor: function () {
            return { extra: seen, used: NaN, total: null, remaining: Infinity, unit: undefined };
        } }))";
    auto first = provider::usage::create_usage_script_runtime();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->eval_usage_script_request(code));
    auto second = provider::usage::create_usage_script_runtime();
    ASSERT_TRUE(second);
    auto value = second->run_usage_script_extractor(code, "{}");
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, Json::parse(R"({"extra":"fresh","used":null,"total":null,"remaining":null})"));
    EXPECT_TRUE(provider::usage::validate_usage_script_result(*value));

    // A body holding a NUL character is no JSON text, whatever stands before it.
    auto third = provider::usage::create_usage_script_runtime();
    ASSERT_TRUE(third);
    auto nul = third->run_usage_script_extractor(code, std::string("{}\0{\"x\":1}", 9));
    ASSERT_FALSE(nul) << nul->dump();
    EXPECT_EQ(nul.error().key(), "usage_script.response_parse_failed");
}

// The context is bare ECMAScript: nothing that reaches files, processes or the network.
TEST(UsageScriptRuntime, ScriptSeesNoHostFacilities) {
    const std::string code = R"(({ request: {}, extractor: function () {
        return { extra: [typeof require, typeof std, typeof os, typeof fetch, typeof XMLHttpRequest,
                         typeof process, typeof scriptArgs, typeof print].join(",") };
    } }))";
    auto rt = provider::usage::create_usage_script_runtime();
    ASSERT_TRUE(rt);
    auto value = rt->run_usage_script_extractor(code, "{}");
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ((*value)["extra"], "undefined,undefined,undefined,undefined,undefined,undefined,undefined,"
                                 "undefined");
    // Module imports are refused: the script is evaluated as a plain script.
    auto rt2 = provider::usage::create_usage_script_runtime();
    ASSERT_TRUE(rt2);
    auto imported = rt2->eval_usage_script_request("import * as os from 'os'; ({ request: {} })");
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().key(), "usage_script.config_parse_failed");
}

// A runaway script is stopped by its bound, fails the running step, leaks nothing, and the
// next runtime works normally.
TEST(UsageScriptRuntime, RunawayScriptsStopAtTheirBounds) {
    struct Case {
        const char* name;
        const char* body; // run as the extractor's body
        const char* message;
    };
    const Case cases[] = {
        {"endless loop", "for (;;) {}", "Exception generated by QuickJS"},
        {"endless allocation", "var a = []; for (;;) a.push(new Array(1000).fill('x'));",
         "Exception generated by QuickJS"},
        {"huge string", "var s = 'x'; for (;;) s = s + s;", "Exception generated by QuickJS"},
        {"deep recursion", "function f(n) { return f(n + 1) + 1; } return f(0);", "Exception generated by QuickJS"},
        {"deep JSON", "return JSON.parse('['.repeat(100000) + ']'.repeat(100000));", "Exception generated by QuickJS"},
    };
    const auto leaked_before = provider::usage::leaked_objects_for_testing();
    for (const auto& c : cases) {
        const std::string code = std::string("({ request: {}, extractor: function () { ") + c.body + " } })";
        const auto started = std::chrono::steady_clock::now();
        auto rt = provider::usage::create_usage_script_runtime(300ms);
        ASSERT_TRUE(rt);
        auto r = rt->run_usage_script_extractor(code, "{}");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().key(), "usage_script.extractor_exec_failed") << c.name;
        EXPECT_NE(r.error().english().find(c.message), std::string::npos) << c.name << ": " << r.error().english();
        // Generous: only shows the bound ended the run rather than something unbounded.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
    }
    // A vendor's reply nested beyond the stack bound fails to parse, like any bad reply.
    {
        auto rt = provider::usage::create_usage_script_runtime();
        ASSERT_TRUE(rt);
        auto r = rt->run_usage_script_extractor("({ request: {}, extractor: function (r) { return {}; } })",
                                                std::string(200000, '[') + std::string(200000, ']'));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().english(), "Failed to parse response JSON: Exception generated by QuickJS");
    }
    // The same bound in the request step.
    auto rt = provider::usage::create_usage_script_runtime(200ms);
    ASSERT_TRUE(rt);
    auto looping = rt->eval_usage_script_request("while (true) {} ({ request: {} })");
    ASSERT_FALSE(looping);
    EXPECT_EQ(looping.error().english(), "Failed to parse config: Exception generated by QuickJS");
    EXPECT_EQ(looping.error().text(), "解析配置失败: Exception generated by QuickJS");

    auto fresh = provider::usage::create_usage_script_runtime();
    ASSERT_TRUE(fresh);
    auto request = fresh->eval_usage_script_request("({ request: { url: 'https://x.example', method: 'GET' } })");
    ASSERT_TRUE(request) << request.error().display();
    EXPECT_EQ(provider::usage::leaked_objects_for_testing(), leaked_before);
}

// An error raised when memory is all but used up: building its stack trace runs out of
// memory, and the out-of-memory error that replaces it must not free it while the trace is
// still being written (that crashed the whole program, or printed garbage).
TEST(UsageScriptRuntime, ErrorsAtTheMemoryLimitLeaveTheProgramStanding) {
    const auto leaked_before = provider::usage::leaked_objects_for_testing();
    for (int headroom = 1; headroom <= 64; ++headroom) {
        const std::string code = "({ request: {}, extractor: function () { var keep = [];"
                                 " try { for (;;) keep.push({ a: 1, b: 2 }); } catch (e) {}"
                                 " keep.length = keep.length - " +
                                 std::to_string(headroom) + "; function g() { return null.x; } return g(); } })";
        auto rt = provider::usage::create_usage_script_runtime();
        ASSERT_TRUE(rt);
        auto r = rt->run_usage_script_extractor(code, "{}");
        ASSERT_FALSE(r) << headroom;
        EXPECT_EQ(r.error().key(), "usage_script.extractor_exec_failed") << headroom;
        const std::string& text = r.error().english();
        EXPECT_EQ(text, "Failed to execute extractor: Exception generated by QuickJS") << headroom;
    }
    EXPECT_EQ(provider::usage::leaked_objects_for_testing(), leaked_before);
}

// The regular expression engine honours the deadline too: catastrophic backtracking in any
// of the engine's entry points ends as an interruption the script cannot catch.
TEST(UsageScriptRuntime, BacktrackingPatternsStopAtTheDeadline) {
    const char* const bodies[] = {
        "return /(a+)+$/.test('a'.repeat(46) + '!');",
        "return 'a'.repeat(46).concat('!').replace(/(a|a)+$/, 'x');",
        "try { /(a+)+$/.exec('a'.repeat(46) + '!'); } catch (e) {} for (;;) {}",
    };
    for (const char* body : bodies) {
        test::finishes_within(30s, body, [body] {
            const std::string code = std::string("({ request: {}, extractor: function () { ") + body + " } })";
            auto rt = provider::usage::create_usage_script_runtime(200ms);
            ASSERT_TRUE(rt);
            auto r = rt->run_usage_script_extractor(code, "{}");
            ASSERT_FALSE(r) << body;
            EXPECT_EQ(r.error().english(), "Failed to execute extractor: Exception generated by QuickJS") << body;
        });
    }
    // In the request step as well.
    test::finishes_within(30s, "request step", [] {
        auto rt = provider::usage::create_usage_script_runtime(200ms);
        ASSERT_TRUE(rt);
        auto r = rt->eval_usage_script_request("/(x+x+)+y/.test('x'.repeat(40)); ({ request: {} })");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().english(), "Failed to parse config: Exception generated by QuickJS");
    });
    // A pattern that matches quickly is untouched by the step count.
    auto rt = provider::usage::create_usage_script_runtime();
    ASSERT_TRUE(rt);
    auto r = rt->run_usage_script_extractor("({ request: {}, extractor: function () { return { remaining: "
                                            "'b'.repeat(20000).replace(/b/g, 'c').length }; } })",
                                            "{}");
    ASSERT_TRUE(r) << r.error().display();
}

// A script that catches the interruption cannot keep running past the deadline.
TEST(UsageScriptRuntime, CatchingTheInterruptionDoesNotExtendTheRun) {
    auto rt = provider::usage::create_usage_script_runtime(200ms);
    ASSERT_TRUE(rt);
    auto r = rt->run_usage_script_extractor(
        "({ request: {}, extractor: function () { for (;;) { try { for (;;) {} } catch (e) {} } } })", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key(), "usage_script.extractor_exec_failed");
}

} // namespace
} // namespace quvix::services::usage
