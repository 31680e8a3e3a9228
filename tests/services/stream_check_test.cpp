#include "services/stream_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "clients/registry.h"
#include "network/loopback_servers.h"

using namespace quvix::services::stream_check;
using quvix::Json;

namespace {

// Short limits for checks that should time out or fail early, or whose grade is not compared. The
// hanging address uses up the 400 ms twice, once for the first try and once for the retry, so that
// case takes about 0.8 s.
StreamCheckSettings fast() {
    StreamCheckSettings s;
    s.request_timeout = std::chrono::milliseconds(400);
    s.degraded_threshold_ms = 150;
    return s;
}

// For an answer slower than the threshold that must still arrive: however loaded the machine,
// the answer never reaches the timeout.
StreamCheckSettings slow_but_patient() {
    // The stub's 250 ms delay lies above the 150 ms threshold and far below the 10000 ms timeout,
    // so the answer arrives and is graded degraded.
    StreamCheckSettings s;
    s.request_timeout = std::chrono::milliseconds(10000);
    s.degraded_threshold_ms = 150;
    return s;
}

// For answers that must count as healthy: a loaded machine can take longer than the short
// threshold above to answer on loopback, and that is no fault of the check.
StreamCheckSettings patient() {
    StreamCheckSettings s;
    s.request_timeout = std::chrono::milliseconds(10000);
    // Equal to the timeout, so an answer that arrives in time is also within the threshold.
    s.degraded_threshold_ms = 10000;
    return s;
}

// The defaults describe a custom provider without metadata, so most cases pass settings alone;
// "official" has to be given to reach the refusal.
ProviderView provider(const char* settings, const char* category = "custom", const char* meta = "{}") {
    return ProviderView{"p1", category, Json::parse(settings), Json::parse(meta)};
}

// Returns the display text of an expected error. An unexpected success is recorded as a test
// failure naming the app and gives an empty string, so error() is not read from a result that
// holds a value.
std::string target_error(std::string_view app, const ProviderView& p) {
    auto r = resolve_reachability_target(app, p);
    EXPECT_FALSE(r) << app;
    return r ? std::string() : r.error().display();
}

} // namespace

TEST(StreamCheck, ResultRules) {
    // A 401 at exactly 6000 ms covers two rules at once: an error status still proves that the
    // server answered, and the threshold itself counts as operational.
    auto ok = build_stream_check_result({401, ""}, 6000, 6000);
    EXPECT_EQ(ok.status, HealthStatus::Operational);
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.message, "Reachable");
    EXPECT_EQ(ok.http_status, std::optional<std::uint16_t>(401));
    EXPECT_EQ(build_stream_check_result({204, ""}, 0, 6000).status, HealthStatus::Operational);
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(build_stream_check_result({200, ""}, 6001, 6000).status, HealthStatus::Degraded);
    // An outcome without a status is a failure, and its text becomes the result's message.
    auto failed = build_stream_check_result({std::nullopt, "Request timeout"}, 10, 6000);
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.message, "Request timeout");
    EXPECT_GE(failed.tested_at, before);
    EXPECT_LE(
        failed.tested_at,
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    auto json = to_json(failed);
    EXPECT_EQ(json["status"], "failed");
    EXPECT_EQ(json["httpStatus"], nullptr);
    EXPECT_EQ(json["responseTimeMs"], 10);
    EXPECT_EQ(json["retryCount"], 0);
    // The sequence of keys is compared too, not just their presence. It is not alphabetical, so
    // the JSON object has to keep the order in which members were inserted.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "success", "message", "responseTimeMs", "httpStatus",
                                              "testedAt", "retryCount"}));
    struct Case {
        const char* message;
        bool retried;
    };
    // Matching ignores case and finds its words inside longer ones, as in "ReadTimeoutError".
    // "time out" with a blank in the middle does not match, and neither does a refused connection.
    for (auto c : {Case{"Request TIMEOUT", true}, Case{"operation timed out", true}, Case{"request aborted", true},
                   Case{"CONNECTION TIMED OUT", true}, Case{"ReadTimeoutError", true}, Case{"time out", false},
                   Case{"", false}, Case{"Connection failed: refused", false}})
        EXPECT_EQ(is_timeout_message(c.message), c.retried) << c.message;
}

TEST(StreamCheck, AgainstStubEndpoints) {
    // The hanging address answers only once the test is done, so the check's own timeout ends it.
    std::promise<void> release;
    // A plain future cannot be copied. The shared one lets the handler capture its own copy, and
    // lets the first try and the retry wait on the same signal.
    const std::shared_future<void> released = release.get_future().share();
    quvix::testing::StubServer stub([&](httplib::Server& s) {
        s.Get("/auth", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 401;
            res.set_header("X-Seen-Encoding", req.get_header_value("Accept-Encoding"));
            res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
        });
        // The redirect leads to an address that answers 401, so following it would show up as 401
        // instead of 302.
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/auth"); });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            res.status = 200;
        });
        s.Get("/hang", [released](const httplib::Request&, httplib::Response& res) {
            released.wait();
            res.status = 200;
        });
    });
    // Declared after the server: the held answers go before it stops, also on an early return.
    struct Release {
        std::promise<void>& promise;
        // This is the only place that fulfils the promise; a second set_value on it would throw.
        ~Release() { promise.set_value(); }
    } const release_at_end{release};
    // Turns a constant address into the resolver that run_stream_check calls. The string is
    // captured by value, so the resolver does not depend on the argument after this lambda
    // returns.
    auto fixed = [](std::string url) { return [url]() -> quvix::Result<std::string> { return url; }; };

    // The blanks around the address have to be trimmed before the request goes out.
    auto ok = run_stream_check(fixed(" " + stub.url("/auth") + " "), std::string("agent/1"), patient());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, HealthStatus::Operational);
    EXPECT_EQ(ok->message, "Reachable");
    EXPECT_EQ(ok->http_status, 401);
    EXPECT_EQ(ok->retry_count, 0u);

    auto moved = run_stream_check(fixed(stub.url("/moved")), std::nullopt, patient());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->http_status, 302); // never followed

    auto slow = run_stream_check(fixed(stub.url("/slow")), std::nullopt, slow_but_patient());
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->status, HealthStatus::Degraded);

    // Counts the resolver's calls. The address is resolved again for the retry, so one timed-out
    // try and one retry give two calls and a retry_count of 1.
    int asked = 0;
    auto hang = run_stream_check(
        [&]() -> quvix::Result<std::string> {
            ++asked;
            return stub.url("/hang");
        },
        std::nullopt, fast());
    ASSERT_TRUE(hang);
    EXPECT_EQ(hang->status, HealthStatus::Failed);
    EXPECT_EQ(hang->message, "Request timeout");
    EXPECT_EQ(hang->retry_count, 1u);
    EXPECT_EQ(hang->http_status, std::nullopt);
    EXPECT_EQ(asked, 2);

    // A refused connection is not a timeout, so it is not retried. The text after the prefix
    // carries further detail, so only the start of the message is compared.
    auto refused =
        run_stream_check(fixed("http://127.0.0.1:" + std::to_string(quvix::testing::unused_loopback_port()) + "/"),
                         std::nullopt, fast());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->retry_count, 0u);
    EXPECT_TRUE(refused->message.starts_with("Connection failed: ")) << refused->message;

    // A blank address yields a failed result with a message, not an error. The second string holds
    // an ideographic and a no-break space, so trimming must go beyond ASCII.
    for (const char* blanks : {"   ", "\u3000 \u00a0"}) {
        auto blank = run_stream_check(fixed(blanks), std::nullopt, fast());
        ASSERT_TRUE(blank);
        EXPECT_EQ(blank->message, "base_url 为空");
        EXPECT_FALSE(blank->success);
    }

    // When the resolver itself fails, its error is passed through and no check result is built,
    // unlike the failures above.
    auto unresolved =
        run_stream_check([]() -> quvix::Result<std::string> { return quvix::AppError::message("Missing base_url"); },
                         std::nullopt, fast());
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().display(), "Missing base_url");
}

TEST(StreamCheck, ReachabilityTargets) {
    // The counterpart of target_error: it expects an address, and on an error records the app and
    // the error text and returns an empty string.
    auto ok = [](std::string_view app, const ProviderView& p) {
        auto r = resolve_reachability_target(app, p);
        EXPECT_TRUE(r) << app << ": " << (r ? "" : r.error().display());
        return r ? *r : std::string();
    };
    // The category is decisive here: the settings name a usable address, but an official provider
    // is refused all the same.
    EXPECT_EQ(target_error("claude", provider(R"({"env":{"ANTHROPIC_BASE_URL":"https://a"}})", "official")),
              "Official providers do not expose a reachability-check target");
    // This address comes back trimmed and a blank one counts as missing. The Codex rule below
    // returns its address with the blanks kept; run_stream_check trims them later.
    EXPECT_EQ(ok("claude", provider(R"({"env":{"ANTHROPIC_BASE_URL":" https://a.example "}})")), "https://a.example");
    EXPECT_EQ(target_error("claude", provider(R"({"env":{"ANTHROPIC_BASE_URL":"  "}})")), "Missing base_url");
    EXPECT_EQ(ok("gemini", provider(R"({"env":{"GOOGLE_GEMINI_BASE_URL":"https://g"}})")), "https://g");
    EXPECT_EQ(ok("codex",
                 provider(R"({"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = \" https://c \"\n"})")),
              " https://c ");
    // With no model_provider key, the table model_providers.custom still supplies the address.
    EXPECT_EQ(ok("codex", provider(R"({"config":"[model_providers.custom]\nbase_url = \"https://d\"\n"})")),
              "https://d");
    // The named provider has no table of its own, so there is no address. Text that cannot be
    // parsed, in the next case, is an error as well, and only the failure is checked there.
    EXPECT_EQ(target_error("codex", provider(R"({"config":"model_provider = \"y\""})")), "Missing base_url");
    EXPECT_FALSE(resolve_reachability_target("codex", provider(R"({"config":"= broken"})")));
    // An empty address the config names is passed on as it is: the check itself reports it.
    auto empty =
        resolve_reachability_target("codex", provider(R"({"config":"[model_providers.custom]\nbase_url = \"\"\n"})"));
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_EQ(*empty, "");
    // baseURL wins over baseUrl although it comes second in the text, so the spelling decides and
    // not the position.
    EXPECT_EQ(ok("kimi", provider(R"({"baseUrl":"https://k2","baseURL":"https://k1"})")), "https://k1");
    EXPECT_EQ(target_error("openclaw", provider(R"({"baseUrl":" "})")),
              "OpenClaw 供应商缺少 baseUrl (OpenClaw provider is missing `baseUrl`)");
    EXPECT_EQ(ok("hermes", provider(R"({"base_url":"https://h"})")), "https://h");
    // The first model has no address, so the search goes on to the second one.
    EXPECT_EQ(ok("pi", provider(R"({"models":[{"id":"m"},{"baseUrl":"https://pi"}]})")), "https://pi");
    EXPECT_EQ(target_error("pi", provider(R"({"models":[]})")), "无效输入: Pi provider has no request URL");
    EXPECT_EQ(target_error("hermes", provider(R"({"base_url":"\t"})")),
              "Hermes 供应商缺少 base_url (Hermes provider is missing `base_url`)");
    // Antigravity without an address of its own reaches Google's; a blank one ends the lookup too.
    EXPECT_EQ(ok("agy", provider("{}")), "https://generativelanguage.googleapis.com");
    EXPECT_EQ(ok("agy", provider(R"({"env":{"GOOGLE_GEMINI_BASE_URL":" "}})")),
              "https://generativelanguage.googleapis.com");
    EXPECT_EQ(ok("agy", provider(R"({"env":{"GOOGLE_GEMINI_BASE_URL":" https://proxy "}})")), "https://proxy");
    // Without a provider block the entry is treated as official, even though its category is
    // custom. A block whose baseUrl is empty gets a different error, because an endpoint was
    // configured but left blank.
    EXPECT_EQ(target_error("copilot", provider(R"({"model":"x"})")),
              "Official providers do not expose a reachability-check target");
    EXPECT_EQ(target_error("copilot", provider(R"({"provider":{"baseUrl":""}})")),
              "The bring-your-own-model endpoint (provider.baseUrl) is empty");
    EXPECT_EQ(ok("opencode", provider(R"({"options":{"baseURL":"https://v1"},"settings":{"baseURL":"https://v2"}})",
                                      "custom", R"({"opencodeConfigFormat":"v1"})")),
              "https://v1");
    // Without a recorded format the shape decides: `options` makes an entry legacy, `settings`
    // or `package` alone native; the package is looked for in the same order.
    EXPECT_EQ(ok("opencode", provider(R"({"options":{"baseURL":"https://v1"},"settings":{"baseURL":"https://v2"}})")),
              "https://v1");
    // Both places hold an address, and the recorded v2 format picks settings over options; the v1
    // case above picks options from the same pair.
    EXPECT_EQ(ok("opencode", provider(R"({"settings":{"baseURL":"https://v2"},"options":{"baseURL":"https://v1"}})",
                                      "custom", R"({"opencodeConfigFormat":"v2"})")),
              "https://v2");
    // A blank options.baseURL does not end the OpenCode lookup: settings.baseURL is tried next.
    EXPECT_EQ(ok("opencode", provider(R"({"options":{"baseURL":" "},"settings":{"baseURL":"https://v2"}})")),
              "https://v2");
    // With both package names present, npm is the one used. No address is given, so the package's
    // known API host takes its place.
    EXPECT_EQ(ok("opencode", provider(R"({"package":"@ai-sdk/openai","npm":"@ai-sdk/anthropic"})")),
              "https://api.anthropic.com");
    EXPECT_EQ(ok("opencode", provider(R"({"package":"@ai-sdk/google","headers":{}})")),
              "https://generativelanguage.googleapis.com");
    // This package has no default host to fall back on, so the missing address is an error. Only
    // the start of the message is compared.
    EXPECT_TRUE(target_error("opencode", provider(R"({"package":"@ai-sdk/openai-compatible"})"))
                    .starts_with("OpenCode 供应商缺少 baseURL"));
    EXPECT_EQ(ok("opencode", provider(R"({"npm":"@ai-sdk/anthropic"})")), "https://api.anthropic.com");
    EXPECT_TRUE(
        target_error("opencode", provider(R"({"npm":"@other/sdk"})")).starts_with("OpenCode 供应商缺少 baseURL"));

    // A complete Grok Build profile. The default " fast " has to be trimmed to find the table
    // model.fast, and the trailing slashes of base_url are dropped, so ".../v1//" resolves to
    // ".../v1".
    const std::string grok = R"([models]
default = " fast "
[model.fast]
model = "grok-4"
base_url = "https://grok.example/v1//"
name = "Fast"
api_backend = "openai"
context_window = 131072
)";
    Json grok_settings{{"config", grok}};
    EXPECT_EQ(ok("grokbuild", ProviderView{"g", "custom", grok_settings, Json::object()}), "https://grok.example/v1");
    // The default model's name is trimmed of any white space, as Grok Build reads it.
    std::string padded = grok;
    padded.replace(padded.find("\" fast \""), 8, "\"\u00a0fast\u3000\"");
    EXPECT_EQ(ok("grokbuild", ProviderView{"g", "custom", Json{{"config", padded}}, Json::object()}),
              "https://grok.example/v1");
    // The first text is cut off just before context_window. Its base_url is still there, but the
    // incomplete profile is refused as a whole, with the same message as text that is not TOML.
    for (const std::string& text : {grok.substr(0, grok.find("context_window")), std::string("not = [toml")})
        EXPECT_EQ(target_error("grokbuild", ProviderView{"g", "custom", Json{{"config", text}}, Json::object()}),
                  "Missing base_url")
            << text;
    EXPECT_EQ(target_error("grokbuild", provider(R"({"config":""})")), "Missing base_url");
    EXPECT_EQ(ok("omp", provider(R"({"models":[{"id":"m","baseUrl":"https://omp"}]})")), "https://omp");
    EXPECT_EQ(target_error("omp", provider(R"({"models":[]})")), "无效输入: Oh My Pi provider has no request URL");

    // A stored provider record, as the database lookup hands it on: its category and meta reach
    // the same rules.
    const auto stored_view = [](const quvix::Provider& p) {
        // An absent category becomes an empty string and an absent meta an empty object, so the
        // rules receive the same kinds of value as from a provider built by hand.
        return ProviderView{p.id, p.category.value_or(std::string()), p.settingsConfig,
                            p.meta ? p.meta->to_json() : Json::object()};
    };
    quvix::Provider stored;
    stored.id = "k";
    // The usable baseUrl is there to show that it is not reached: options.baseURL is present but
    // blank, and for this client that settles the lookup, unlike the OpenCode case above.
    stored.settingsConfig = Json::parse(R"({"options":{"baseURL":"  "},"baseUrl":"https://k"})");
    auto kimi = resolve_reachability_target("kimi", stored_view(stored));
    ASSERT_FALSE(kimi);
    EXPECT_EQ(kimi.error().display(), "Missing base_url") << "a blank first place ends the lookup";
    stored.settingsConfig = Json::parse(R"({"options":{"baseURL":"https://v1"},"settings":{"baseURL":"https://v2"}})");
    stored.meta.emplace();
    stored.meta->opencodeConfigFormat = quvix::OpenCodeConfigFormat::V2;
    EXPECT_EQ(resolve_reachability_target("opencode", stored_view(stored)), "https://v2");
    // Only the category changes, so the refusal cannot come from the address.
    stored.category = "official";
    EXPECT_FALSE(resolve_reachability_target("opencode", stored_view(stored)));
}

namespace {

// How often the rule below was asked.
int rule_module_asked = 0;

// The rule of the client below: the address from `where`.
quvix::Result<std::string> rule_module_target(const Json& settings, const Json& meta) {
    // Counted before the settings are looked at, so a call that ends in an error counts too.
    ++rule_module_asked;
    if (!settings.contains("where")) return quvix::AppError::message("no where");
    // The suffix comes from the meta and is empty when absent, so the result shows whether both
    // records reached the rule.
    return settings["where"].get<std::string>() + meta.value("suffix", "");
}

// A client in place of Claude Desktop whose own rule reads the address from `where`.
class RuleModule final : public quvix::clients::ModuleWithFacets<RuleModule>,
                         public quvix::clients::ProviderLive,
                         public quvix::clients::SkillsFolder {
  public:
    // The rule is a free function handed to ProviderLive at construction, not an override; the
    // other rules in that aggregate keep their defaults. Resetting the counter here keeps the
    // expected counts independent of earlier modules.
    RuleModule() : ProviderLive(this, {}, {.reachability_target = rule_module_target}) { rule_module_asked = 0; }

    // The overrides from here on return fixed or empty values; the address rule does not use them.
    quvix::Result<Json> read_live_settings() const override { return Json::object(); }
    std::vector<std::filesystem::path> live_files() const override { return {}; }
    quvix::Result<void> validate_settings(const quvix::Provider&) const override { return quvix::ok(); }
    quvix::Result<void> apply_live(const quvix::app::AppState&, const quvix::Provider&) const override {
        return quvix::ok();
    }

    quvix::Result<std::filesystem::path> skills_dir() const override { return std::filesystem::path("skills"); }
    quvix::clients::SkillDirKind skill_dir_kind() const override { return quvix::clients::SkillDirKind::None; }

    quvix::AppType app() const override { return quvix::AppType::ClaudeDesktop; }
    std::string_view label() const override { return "Rule"; }
    std::string_view log_name() const override { return "Rule"; }
    bool additive() const override { return false; }
    quvix::Result<std::filesystem::path> config_dir() const override { return std::filesystem::path("."); }
    quvix::Result<quvix::clients::FolderStatus> config_status() const override {
        return quvix::clients::FolderStatus{};
    }
};

// A client in place of Claude Desktop without provider facets.
class NoProvidersModule final : public quvix::clients::ModuleWithFacets<NoProvidersModule>,
                                public quvix::clients::SkillsFolder {
  public:
    // ProviderLive is not among the bases, so unlike the module above this one passes on no
    // address rule.
    quvix::Result<std::filesystem::path> skills_dir() const override { return std::filesystem::path("skills"); }
    quvix::clients::SkillDirKind skill_dir_kind() const override { return quvix::clients::SkillDirKind::None; }

    quvix::AppType app() const override { return quvix::AppType::ClaudeDesktop; }
    std::string_view label() const override { return "None"; }
    std::string_view log_name() const override { return "None"; }
    bool additive() const override { return false; }
    quvix::Result<std::filesystem::path> config_dir() const override { return std::filesystem::path("."); }
    quvix::Result<quvix::clients::FolderStatus> config_status() const override {
        return quvix::clients::FolderStatus{};
    }
};

} // namespace

// The check asks the client's own rule, with the settings and the meta; an official card is
// refused before the rule is asked, and an app no module answers for has no rule.
TEST(StreamCheck, TheTargetIsTheClientsOwnAnswer) {
    // Declared outside the block, so it outlives the scoped replacement that refers to it.
    const RuleModule module;
    {
        const quvix::clients::ScopedClientModule replaced(module);
        auto target = resolve_reachability_target(
            "claude-desktop", provider(R"({"where":"https://rule.example"})", "custom", R"({"suffix":"/v1"})"));
        ASSERT_TRUE(target) << target.error().display();
        EXPECT_EQ(*target, "https://rule.example/v1");
        EXPECT_EQ(target_error("claude-desktop", provider("{}")), "no where");
        // One call gave the address and one ended in "no where". The count must still be 2 after
        // the official provider, which shows that the refusal comes first.
        EXPECT_EQ(rule_module_asked, 2);
        EXPECT_EQ(target_error("claude-desktop", provider(R"({"where":"https://rule.example"})", "official")),
                  "Official providers do not expose a reachability-check target");
        EXPECT_EQ(rule_module_asked, 2);
    }
    {
        // Declared before the replacement and therefore destroyed after it.
        const NoProvidersModule none;
        const quvix::clients::ScopedClientModule replaced(none);
        // The settings hold an address that the Claude rule would accept, but no other client's
        // rule is borrowed: the error names the app instead.
        EXPECT_EQ(target_error("claude-desktop", provider(R"({"env":{"ANTHROPIC_BASE_URL":"https://a"}})")),
                  "No reachability-check target rule for app `claude-desktop`");
    }
    EXPECT_EQ(target_error("no-such-client", provider("{}")),
              "No reachability-check target rule for app `no-such-client`");
}

TEST(StreamCheck, CustomUserAgent) {
    struct Case {
        Json meta;
        std::optional<std::string> agent;
    };
    // The agent must be a string and is trimmed; blanks alone count as none. A tab inside is kept,
    // but a line break or a DEL character discards the whole value instead of being cut out, since
    // a line break would end the header line.
    const Case cases[] = {
        {Json{{"customUserAgent", " my-agent/1.0 "}}, "my-agent/1.0"},
        {Json{{"customUserAgent", "a\tb"}}, "a\tb"},
        {Json{{"customUserAgent", "   "}}, std::nullopt},
        {Json{{"customUserAgent", "a\r\nX-Injected: 1"}}, std::nullopt},
        {Json{{"customUserAgent", "del\x7f"}}, std::nullopt},
        {Json{{"customUserAgent", 5}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(provider_custom_user_agent(ProviderView{"p", "custom", Json::object(), c.meta}), c.agent)
            << c.meta.dump();
}

namespace {

// An in-memory source keyed by id alone: the app is ignored, so these cases do not cover the
// separation of apps. An unknown id gives a successful result with an empty optional.
class FakeSources final : public StreamCheckSources {
  public:
    std::map<std::string, ProviderView> providers;
    std::string copilot_endpoint;
    // Tells whether a check asked for the Copilot endpoint or relied on the provider's own
    // address.
    int copilot_asked = 0;

    quvix::Result<std::optional<ProviderView>> find_provider(quvix::AppType, std::string_view id) override {
        auto it = providers.find(std::string(id));
        if (it == providers.end()) return std::optional<ProviderView>{};
        return std::optional<ProviderView>(it->second);
    }
    std::string copilot_api_endpoint(const ProviderView&) override {
        ++copilot_asked;
        return copilot_endpoint;
    }
};

} // namespace

TEST(StreamCheck, ProviderCommandBody) {
    quvix::testing::StubServer stub([](httplib::Server& s) {
        s.Get("/own", [](const httplib::Request& req, httplib::Response& res) {
            // The status reports what the server saw: 204 if the agent arrived trimmed, 400 if
            // not. Both would count as reachable, so the test compares http_status and not
            // success.
            res.status = req.get_header_value("User-Agent") == "my-agent" ? 204 : 400;
        });
        s.Get("/copilot", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    });
    FakeSources sources;
    sources.copilot_endpoint = stub.url("/copilot");
    // The three providers share this address and differ only in their meta, so any difference in
    // the outcome comes from there.
    auto own = "{\"env\":{\"ANTHROPIC_BASE_URL\":\"" + stub.url("/own") + "\"}}";
    sources.providers["plain"] = provider(own.c_str(), "custom", R"({"customUserAgent":" my-agent "})");
    sources.providers["copilot"] =
        provider(own.c_str(), "custom", R"({"providerType":"github_copilot","customUserAgent":"my-agent"})");
    sources.providers["copilot-full"] = provider(
        own.c_str(), "custom", R"({"providerType":"github_copilot","isFullUrl":true,"customUserAgent":"my-agent"})");

    auto plain = stream_check_provider(sources, quvix::AppType::Claude, "plain", fast());
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_EQ(plain->http_status, 204);

    // A Copilot provider is probed at the endpoint the source names, not at its own address; in
    // this stub a 401 comes only from /copilot.
    auto copilot = stream_check_provider(sources, quvix::AppType::Claude, "copilot", fast());
    ASSERT_TRUE(copilot);
    EXPECT_EQ(copilot->http_status, 401);
    EXPECT_EQ(sources.copilot_asked, 1);

    // isFullUrl keeps the provider's own address even for the Copilot type. The endpoint is not
    // asked for, so the counter stays at 1.
    auto full = stream_check_provider(sources, quvix::AppType::Claude, "copilot-full", fast());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->http_status, 204);
    EXPECT_EQ(sources.copilot_asked, 1);

    // An unknown id is an error naming that id, not a failed check result.
    auto missing = stream_check_provider(sources, quvix::AppType::Claude, "nope", fast());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "供应商 nope 不存在");

    // With no providerType in the meta, the host in the settings decides.
    EXPECT_TRUE(
        is_copilot_backed_provider(provider(R"({"env":{"ANTHROPIC_BASE_URL":"https://api.githubcopilot.com"}})")));
    EXPECT_FALSE(is_copilot_backed_provider(provider(R"({"env":{"ANTHROPIC_BASE_URL":"https://api.example.com"}})")));
    // The type decides whatever the settings say, and only when it is exactly the Copilot one.
    const char* elsewhere = R"({"env":{"ANTHROPIC_BASE_URL":"https://api.example.com"}})";
    EXPECT_TRUE(is_copilot_backed_provider(provider(elsewhere, "custom", R"({"providerType":"github_copilot"})")));
    EXPECT_FALSE(is_copilot_backed_provider(provider(elsewhere, "custom", R"({"providerType":" github_copilot "})")));
}
