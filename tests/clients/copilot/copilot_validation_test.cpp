/*
 * Pins down which Copilot settings are accepted, and the error key and wording for those that are
 * not. Two layers are covered: the check of one provider's card, and the check of a whole
 * providers.json document, where some rules apply just to the provider being written. The later
 * tests cover the mapping from a card to file entries and the search for control characters that
 * yields a readable path. Wording matters here because users see it, so messages are compared as
 * text and not just by key.
 */
#include "clients/copilot/copilot_validation.h"

#include <gtest/gtest.h>

namespace quvix::clients::copilot {
namespace {

// A valid bring-your-own-model card to vary.
Json cv_test_card() {
    // The output limit of 100 lies below the window of 1000, so a case that changes one member
    // fails because of that member alone.
    return Json::parse(R"({"provider":{"type":"openai","baseUrl":"http://127.0.0.1:8080/v1","apiKey":"sk"},
                           "models":[{"id":"m1","maxContextWindowTokens":1000,"maxOutputTokens":100}]})");
}

// Assigning through a pointer replaces a member that exists and creates one that does not.
// "/provider/extra" therefore adds an unknown field, while "/models/0" swaps out the whole first
// model.
Json cv_test_with(const char* pointer, Json value) {
    Json card = cv_test_card();
    card[Json::json_pointer(pointer)] = std::move(value);
    return card;
}

// "" when valid, else "key: English text".
std::string cv_test_outcome(std::string_view id, const Json& settings) {
    auto checked = validate_copilot_settings(id, settings);
    if (checked) return "";
    return checked.error().key() + ": " + checked.error().english();
}

TEST(CopilotSettingsValidation, EveryRuleWithItsMessage) {
    const std::string id64(64, 'a');
    // Sixty-four characters of three bytes each make 192 bytes. The id is accepted, which shows
    // that the limit of 64 counts characters and not bytes.
    std::string cjk64;
    for (int i = 0; i < 64; ++i) cjk64 += "\xe4\xb8\xad"; // 中
    struct Case {
        std::string name;
        std::string id;
        Json settings;
        std::string expected; // prefix of the outcome
    };
    // Several cases pin the order or the edge of a rule. A null provider with a bad id reports the
    // id, so the id is checked first. Null is fine for a single env variable but not for env
    // itself. Line breaks are allowed in COPILOT_PROVIDER_HEADERS, yet other control characters
    // there are not. Token counts accept 4294967295 and 2.0 but refuse 4294967296, 1.5 and the
    // text "5". An output limit of 1000 against a window of 1000 is refused, because it has to be
    // strictly smaller.
    const std::vector<Case> cases{
        {"empty object", "p", Json::object(), ""},
        {"not an object", "p", Json::array(), "copilot.validation.not_object"},
        {"effort blank", "p", Json{{"reasoningEffort", " "}}, ""},
        {"effort capital", "p", Json{{"reasoningEffort", "High"}},
         "copilot.validation.invalid_reasoning_effort: Reasoning effort must be one of none / minimal / low / medium / "
         "high / xhigh / max"},
        {"effort number", "p", Json{{"reasoningEffort", 3}}, "copilot.validation.invalid_reasoning_effort"},
        {"env headers with CRLF, a null", "p",
         Json{{"env", {{"COPILOT_PROVIDER_HEADERS", "A: 1\r\nB: 2"}, {"COPILOT_PROVIDER_TYPE", nullptr}}}}, ""},
        {"env not object", "p", Json{{"env", nullptr}}, "copilot.validation.env_not_object"},
        {"env line feed", "p", Json{{"env", {{"COPILOT_MODEL", "a\nb"}}}},
         "copilot.validation.env_multiline: GitHub Copilot CLI environment variable COPILOT_MODEL must not contain"},
        {"env C1 control", "p", Json{{"env", {{"COPILOT_PROVIDER_HEADERS", "A: \xc2\x85"}}}},
         "copilot.validation.env_multiline"},
        {"env number", "p", Json{{"env", {{"COPILOT_MODEL", 5}}}},
         "copilot.validation.env_not_string: GitHub Copilot CLI environment variable COPILOT_MODEL must be a string"},
        {"provider null, bad id", "a b", Json{{"provider", nullptr}}, "copilot.validation.invalid_provider_id"},
        {"provider null", "p", Json{{"provider", nullptr}}, "copilot.validation.provider_not_object"},
        {"id 64", id64, cv_test_card(), ""},
        {"id 65", id64 + "a", cv_test_card(),
         "copilot.validation.invalid_provider_id: Provider ID \"" + id64 +
             "a\" is invalid: it must be non-empty, "
             "without /, whitespace or control characters, and at most 64 characters"},
        {"id nbsp",
         "a\xc2\xa0"
         "b",
         cv_test_card(), "copilot.validation.invalid_provider_id"},
        {"id slash", "a/b", cv_test_card(), "copilot.validation.invalid_provider_id"},
        {"id 64 CJK", cjk64, cv_test_card(), ""},
        {"ftp url", "p", cv_test_with("/provider/baseUrl", "ftp://h/x"),
         "copilot.validation.invalid_base_url: The endpoint is not a valid http(s) URL: ftp://h/x"},
        {"no scheme", "p", cv_test_with("/provider/baseUrl", "localhost:8080"), "copilot.validation.invalid_base_url"},
        {"no url", "p", Json{{"provider", Json::object()}, {"models", {{{"id", "m"}}}}},
         "copilot.validation.invalid_base_url: The endpoint is not a valid http(s) URL: "},
        {"empty models", "p", cv_test_with("/models", Json::array()), "copilot.validation.missing_model"},
        {"model number", "p", cv_test_with("/models", Json::array({5})), "copilot.validation.model_not_object"},
        {"models object", "p", cv_test_with("/models", Json::object()), "copilot.validation.missing_model"},
        {"model without id", "p", cv_test_with("/models/0", Json{{"name", "x"}}),
         "copilot.providers.invalid: models[0] is missing id"},
        {"api key line feed", "p", cv_test_with("/provider/apiKey", "sk\n"),
         "copilot.validation.control_chars: providers[0].apiKey must not contain control characters such as line "
         "breaks"},
        {"websockets alone", "p", cv_test_with("/provider/transport", "websockets"),
         "copilot.providers.invalid: provider \"p\" uses websockets, which needs wireApi \"responses\""},
        {"websockets completions", "p",
         [] {
             // Websockets need wireApi to be exactly "responses". The case above leaves wireApi
             // out; this one sets another value, so merely having the field is not enough.
             Json c = cv_test_with("/provider/transport", "websockets");
             c["provider"]["wireApi"] = "completions";
             return c;
         }(),
         "copilot.providers.invalid"},
        {"websockets responses", "p",
         [] {
             // The accepted counterpart: the same transport passes once wireApi is "responses".
             Json c = cv_test_with("/provider/transport", "websockets");
             c["provider"]["wireApi"] = "responses";
             return c;
         }(),
         ""},
        {"type unknown", "p", cv_test_with("/provider/type", "gemini"),
         "copilot.providers.invalid: type of provider \"p\" must be one of openai / azure / anthropic"},
        {"unknown provider field", "p", cv_test_with("/provider/extra", 1),
         "copilot.providers.invalid: 供应商「p」 has a field Copilot does not accept: \"extra\""},
        {"headers not strings", "p", cv_test_with("/provider/headers", Json{{"a", 1}}),
         "copilot.providers.invalid: headers of provider \"p\" must be an object of strings"},
        {"output equals window", "p", cv_test_with("/models/0/maxOutputTokens", 1000),
         "copilot.providers.invalid: maxOutputTokens of model \"p/m1\" must be smaller than maxContextWindowTokens"},
        {"tokens -1", "p", cv_test_with("/models/0/maxPromptTokens", -1),
         "copilot.providers.invalid: maxPromptTokens of model \"p/m1\" must be a whole number from 0 to 4294967295"},
        {"tokens 1.5", "p", cv_test_with("/models/0/maxPromptTokens", 1.5), "copilot.providers.invalid"},
        {"tokens too big", "p", cv_test_with("/models/0/maxPromptTokens", 4294967296ULL), "copilot.providers.invalid"},
        {"tokens text", "p", cv_test_with("/models/0/maxPromptTokens", "5"), "copilot.providers.invalid"},
        {"tokens max", "p", cv_test_with("/models/0/maxPromptTokens", 4294967295ULL), ""},
        {"tokens 2.0", "p", cv_test_with("/models/0/maxPromptTokens", 2.0), ""},
        {"customize section", "p",
         cv_test_with(
             "/models/0/systemMessage",
             Json{{"mode", "customize"}, {"sections", {{"intro", {{"action", "prepend"}, {"content", "x"}}}}}}),
         ""},
        {"section action", "p",
         cv_test_with("/models/0/systemMessage",
                      Json{{"mode", "customize"}, {"sections", {{"intro", {{"action", "shout"}}}}}}),
         "copilot.providers.invalid: action of model \"p/m1\".systemMessage.sections.intro must be one of append / "
         "prepend / replace / remove"},
        {"sections in append", "p", cv_test_with("/models/0/systemMessage", Json{{"sections", Json::object()}}),
         "copilot.providers.invalid: model \"p/m1\".systemMessage has a field Copilot does not accept: \"sections\""},
        {"replace without content", "p", cv_test_with("/models/0/systemMessage", Json{{"mode", "replace"}}),
         "copilot.providers.invalid: model \"p/m1\".systemMessage.content must be a string in replace mode"},
        {"mode unknown", "p", cv_test_with("/models/0/systemMessage", Json{{"mode", "shout"}}),
         "copilot.providers.invalid: model \"p/m1\".systemMessage.mode must be append, replace, or customize"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = cv_test_outcome(c.id, c.settings);
        // Valid cases need their own comparison, because every string starts with an empty prefix
        // and starts_with would accept any error.
        if (c.expected.empty()) {
            EXPECT_EQ(outcome, "");
        } else
            EXPECT_TRUE(outcome.starts_with(c.expected)) << outcome;
    }
}

TEST(CopilotProvidersDocument, GeneralRulesHoldForEveryEntryTargetRulesOnlyForTheTarget) {
    // "mine" breaks rules that count just for the target: the field "note", the field "tag", and
    // an output limit of 5 that equals its window of 5. "ours" breaks none of them, so the same
    // document passes or fails depending on the target.
    const Json doc = Json::parse(R"({"providers":[
        {"name":"mine","baseUrl":"https://m","note":"hand written"},
        {"name":"ours","baseUrl":"https://o"}],
      "models":[
        {"id":"x","provider":"mine","maxContextWindowTokens":5,"maxOutputTokens":5,"tag":1},
        {"id":"y","provider":"ours"}]})");
    // Unknown fields and the token comparison only count for the provider being written.
    EXPECT_TRUE(validate_copilot_providers_document(doc, std::nullopt));
    EXPECT_TRUE(validate_copilot_providers_document(doc, std::string("ours")));
    // The provider's "note" is reported even though its model has problems too, so provider fields
    // are checked ahead of model fields.
    auto target = validate_copilot_providers_document(doc, std::string("mine"));
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().english(),
              "供应商「mine」 has a field Copilot does not accept: \"note\" (Copilot would fail "
              "to start)");
    // An error carries both languages: text() gives the Chinese wording and english() the English
    // one.
    EXPECT_EQ(target.error().text(), "供应商「mine」 有 Copilot 不认的字段「note」（会导致 Copilot 无法启动）");

    struct Case {
        const char* document;
        const char* zh;
        const char* en;
    };
    // Each document breaks one general rule. In the duplicate model case the baseUrl "h" raises no
    // complaint although it is not a full URL, while a blank " " counts as missing. A document
    // without a providers array is not an error in itself, but any model in it then refers to an
    // unknown provider.
    for (
        const auto& c : std::vector<Case>{
            {R"({"providers":[{"name":"a","baseUrl":"h"},{"name":"a","baseUrl":"h"}]})", "供应商「a」 重名",
             "Duplicate provider \"a\""},
            {R"({"providers":[{"name":"a/b","baseUrl":"h"}]})", "供应商「a/b」 的名字不能含 /",
             "The name of provider \"a/b\" must not contain /"},
            {R"({"providers":[{"baseUrl":"h"}]})", "providers[0] 缺少 name", "providers[0] is missing name"},
            {R"({"providers":[{"name":"a","baseUrl":" "}]})", "供应商「a」 缺少 baseUrl",
             "provider \"a\" is missing baseUrl"},
            {R"({"providers":[{"name":"a","baseUrl":"h","apiKey":null}]})", "provider \"a\" 的 apiKey 必须是a string",
             "apiKey of provider \"a\" must be a string"},
            {R"({"models":[{"id":"m","provider":"gone"}]})", "模型「m」引用了不存在的供应商「gone」",
             "Model \"m\" refers to a provider that does not exist: \"gone\""},
            {R"({"providers":[{"name":"a","baseUrl":"h"}],"models":[{"id":"m","provider":"a"},{"id":"m","provider":"a"}]})",
             "供应商「a」下的模型「m」重复", "Duplicate model \"m\" under provider \"a\""},
            {R"({"models":[{"id":"m"}]})", "模型「m」缺少 provider", "Model \"m\" is missing provider"},
            {R"({"models":[7]})", "models[0] 必须是对象", "models[0] must be an object"},
            {R"({"providers":{}})", "providers.json 的 providers 必须是数组",
             "providers in providers.json must be an array"},
        }) {
        SCOPED_TRACE(c.document);
        // No document here has a provider called "other", so whatever is reported comes from the
        // rules that hold for every entry.
        auto checked = validate_copilot_providers_document(Json::parse(c.document), std::string("other"));
        ASSERT_FALSE(checked);
        // The key is the same for all these failures, so only the wording tells them apart.
        EXPECT_EQ(checked.error().key(), "copilot.providers.invalid");
        EXPECT_EQ(checked.error().text(), c.zh);
        EXPECT_EQ(checked.error().english(), c.en);
    }
}

TEST(CopilotEntryMapping, ProviderIdComesFirstAndOwnsEveryModel) {
    // The card tries to set its own provider name, and one of its models claims a different owner.
    // Both must lose to the id given by the caller, or the written entries would not belong
    // together.
    const Json settings = Json::parse(R"({"provider":{"baseUrl":"https://h","name":"ignored","apiKey":"k"},
        "models":[{"name":"N","provider":"elsewhere","id":"m"},{"wireModel":"w"}]})");
    // The id takes first place and the card's "name" is dropped, while the other members follow in
    // the order they had.
    EXPECT_EQ(to_json_compact(*build_copilot_provider_entry("p", settings)),
              R"({"name":"p","baseUrl":"https://h","apiKey":"k"})");
    auto models = build_copilot_model_entries("p", settings);
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 2u);
    // The order becomes id, provider, then the rest, although the card listed name first.
    EXPECT_EQ(to_json_compact((*models)[0]), R"({"id":"m","provider":"p","name":"N"})");
    // A model without an id is still mapped, and no id is made up for it. Reporting the gap is
    // left to validation, which answers "models[0] is missing id" for such a card.
    EXPECT_EQ(to_json_compact((*models)[1]), R"({"provider":"p","wireModel":"w"})");
    // Missing models give an empty list and not an error, so a card without any can still be
    // mapped.
    EXPECT_TRUE(build_copilot_model_entries("p", Json::object())->empty());
    // One bad element fails the whole call, so the valid model "a" in front of it is not returned
    // on its own.
    auto text_element = build_copilot_model_entries("p", Json{{"models", Json::array({Json{{"id", "a"}}, "b"})}});
    ASSERT_FALSE(text_element);
    EXPECT_EQ(text_element.error().key(), "copilot.validation.model_not_object");
    // A value of the wrong type has its own key here, whereas validating a card whose models is an
    // object reports missing_model.
    auto not_array = build_copilot_model_entries("p", Json{{"models", "m"}});
    ASSERT_FALSE(not_array);
    EXPECT_EQ(not_array.error().key(), "copilot.validation.models_not_array");
}

TEST(CopilotControlCharPath, FirstHitInDocumentOrderKeysBeforeValues) {
    // The walk goes depth first: "ok" at a[0] passes, then the bell character under a[1].b is
    // found before the line feed in c. With an empty prefix the path starts without a dot.
    EXPECT_EQ(find_control_char_path(Json::parse(R"({"a":["ok",{"b":"x\u0007"}],"c":"\n"})"), ""), "a[1].b");
    // Key and value are both bad here. The path ends in the key, control character included,
    // because a key is looked at before its value.
    EXPECT_EQ(find_control_char_path(Json::parse(R"({"k\u0001":"\n"})"), "root"), "root.k\u0001");
    // U+007F counts as a control character too. An array index is attached to the prefix directly,
    // without a dot.
    EXPECT_EQ(find_control_char_path(Json::parse(R"(["\u007f"])"), "p"), "p[0]");
    // Numbers, booleans and null are passed over. A no-break space is not a control character,
    // although a provider id containing one is refused.
    EXPECT_EQ(find_control_char_path(Json::parse(R"({"a":[1,true,null,"plain \u00a0"]})"), ""), std::nullopt);
}

} // namespace
} // namespace quvix::clients::copilot
