/*
 * Tests the handling of providers.json as a document: parsing it, guarding the CLI's default
 * model, and applying one provider card to it. The guard weighs the default model against the
 * document and the card, and answers with a pass or a keyed error; the edit returns a changed copy
 * or an error. Here both are called on their own with documents built in memory, so file access is
 * limited to the test that reads the default model.
 */
#include "clients/copilot/copilot_providers_doc.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::clients::copilot {
namespace {

// Builds a card with one provider and the given model ids, in order. The card has no provider
// name, because the guard and the edit receive the provider id separately.
Json pd_test_card(std::initializer_list<const char*> models) {
    Json card = Json::parse(R"({"provider":{"baseUrl":"https://a.example/v1"},"models":[]})");
    for (const char* m : models) card["models"].push_back(Json{{"id", m}});
    return card;
}

// Flattens the models to provider/id strings, so one comparison checks owner, id and order. Each
// model must have both members as strings.
std::vector<std::string> pd_test_models(const Json& doc) {
    std::vector<std::string> out;
    for (const auto& m : doc["models"])
        out.push_back(m["provider"].get<std::string>() + "/" + m["id"].get<std::string>());
    return out;
}

TEST(CopilotProvidersJson, ParsingChecksEncodingSyntaxAndShape) {
    const std::filesystem::path path = "/x/providers.json";
    // The content is passed in, so the path need not exist and serves the messages. Both a missing
    // and a blank file yield an empty object.
    EXPECT_EQ(*parse_copilot_providers_json(path, std::nullopt), Json::object());
    EXPECT_EQ(*parse_copilot_providers_json(path, std::string(" \n\n ")), Json::object());
    struct Case {
        std::string content;
        std::string key;
        std::string english;
    };
    // Bad encoding and bad syntax share one key and differ in the message; valid JSON of the wrong
    // shape has its own key, so callers can tell the two apart.
    for (const auto& c : std::vector<Case>{
             {"{\"a\":\"\xff\"}", "copilot.providers.invalid_json", "/x/providers.json is not valid UTF-8: "},
             {"{} garbage", "copilot.providers.invalid_json", "/x/providers.json is not valid JSON: "},
             {R"({"providers":{}})", "copilot.providers.invalid_shape",
              "/x/providers.json must be an object whose providers and models are arrays"},
             {"[]", "copilot.providers.invalid_shape", "/x/providers.json must be an object"},
         }) {
        SCOPED_TRACE(c.content);
        auto parsed = parse_copilot_providers_json(path, c.content);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().key(), c.key);
        EXPECT_TRUE(parsed.error().english().starts_with(c.english)) << parsed.error().english();
    }
    // Entries that are not objects or have no string name are skipped, not reported.
    auto names = copilot_provider_names(Json::parse(R"({"providers":[{"name":"A"},7,{"name":3},{"name":"B"}]})"));
    EXPECT_EQ(names, (std::set<std::string>{"A", "B"}));
}

TEST(CopilotDefaultModel, TrimmedFromTheCliSettings) {
    test::TempHome home;
    home.env().unset("COPILOT_HOME");
    const auto settings = home.path() / ".copilot" / "settings.json";
    EXPECT_EQ(*read_copilot_default_model(), std::nullopt);
    // A model that is not a string counts as none, but a file that cannot be parsed is an error,
    // so it is not mistaken for having no default.
    test::write_text(settings, R"({"model":"  A/m1  "})");
    EXPECT_EQ(*read_copilot_default_model(), "A/m1");
    test::write_text(settings, R"({"model":3})");
    EXPECT_EQ(*read_copilot_default_model(), std::nullopt);
    test::write_text(settings, "{");
    EXPECT_FALSE(read_copilot_default_model());
}

TEST(CopilotDefaultModelGuard, OnlyTheOwnerOfTheDefaultModelIsHeldBack) {
    const Json doc = Json::parse(R"({"providers":[{"name":"A","baseUrl":"h"},{"name":"B","baseUrl":"h"}]})");
    const Json keeps = pd_test_card({"m1", "m2"});
    const Json drops = pd_test_card({"m2"});
    struct Case {
        std::optional<std::string> model;
        std::string id;
        const Json* settings;
        std::string key; // empty: passes
    };
    // Null settings stand for removing the card; otherwise they are the card about to be saved. C
    // passes because the document lists no such provider. A/org/m1 splits at the first slash into
    // A and org/m1, and the card offers m1 but not org/m1, so it is refused.
    for (const auto& c : std::vector<Case>{
             {"A/m1", "A", nullptr, "copilot.provider.default_cannot_remove"},
             {"A/m1", "A", &keeps, ""},
             {"A/m1", "A", &drops, "copilot.provider.default_model_cannot_drop"},
             {"A/m1", "B", nullptr, ""},
             {"A/m1", "B", &drops, ""},
             {"/m1", "A", nullptr, ""},
             {"m1", "A", nullptr, ""},
             {"C/m1", "C", nullptr, ""},
             {std::nullopt, "A", nullptr, ""},
             {"A/org/m1", "A", &keeps, "copilot.provider.default_model_cannot_drop"},
         }) {
        SCOPED_TRACE(c.model.value_or("none") + " " + c.id);
        auto guarded = guard_copilot_default_model(c.model, doc, c.id, c.settings);
        EXPECT_EQ(guarded ? std::string() : guarded.error().key(), c.key);
    }
    auto dropped = guard_copilot_default_model("A/org/m1", doc, "A", &keeps);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().english(), "\"A/org/m1\" is GitHub Copilot CLI's current default model and cannot be "
                                         "dropped from this card. Select another model with /model in Copilot first");
    const Json nested = pd_test_card({"org/m1"});
    EXPECT_TRUE(guard_copilot_default_model("A/org/m1", doc, "A", &nested));
}

TEST(CopilotDocumentEdit, ModelsKeepTheirPlaceAndOtherMembersStay) {
    const Json doc = Json::parse(R"({"version":2,
        "providers":[{"name":"A","baseUrl":"https://a","mine":true},{"name":"B","baseUrl":"https://b"}],
        "models":[{"id":"b1","provider":"B"},{"id":"a1","provider":"A"},{"id":"b2","provider":"B"},
                  {"id":"a2","provider":"A"}],
        "tail":{}})");
    const Json card = pd_test_card({"m3", "m1", "m2"});

    // The A models at indexes 1 and 3 are taken out and the card's three go in together at index
    // 1, in card order. B's models keep their own order around them.
    auto replaced = apply_copilot_provider_to_document(doc, "A", &card, false);
    ASSERT_TRUE(replaced) << replaced.error().display();
    EXPECT_EQ(pd_test_models(*replaced), (std::vector<std::string>{"B/b1", "A/m3", "A/m1", "A/m2", "B/b2"}));
    // The entry is replaced whole, in place; the user's extra key goes with the old entry.
    EXPECT_EQ((*replaced)["providers"][0], (Json{{"name", "A"}, {"baseUrl", "https://a.example/v1"}}));
    std::vector<std::string> keys;
    for (auto it = replaced->begin(); it != replaced->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "providers", "models", "tail"}));
    EXPECT_EQ(doc["providers"][0]["mine"], true); // the input is left alone

    // The last argument asks for a pure insert, so an existing name is refused instead of
    // replaced.
    auto refused = apply_copilot_provider_to_document(doc, "A", &card, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "copilot.provider.exists");

    // A null card removes the provider together with its models.
    auto removed = apply_copilot_provider_to_document(doc, "A", nullptr, false);
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(pd_test_models(*removed), (std::vector<std::string>{"B/b1", "B/b2"}));
    EXPECT_EQ((*removed)["providers"].size(), 1u);
    EXPECT_EQ((*removed)["version"], 2);

    // Removing what is not there gives the document back without checking it.
    const Json broken = Json::parse(R"({"providers":[{"name":"X"},{"name":"X"}]})");
    EXPECT_EQ(*apply_copilot_provider_to_document(broken, "A", nullptr, false), broken);
    // Any edit that reaches the final check fails on a broken hand-written entry.
    auto broken_insert = apply_copilot_provider_to_document(broken, "A", &card, false);
    ASSERT_FALSE(broken_insert);
    EXPECT_EQ(broken_insert.error().key(), "copilot.providers.invalid");
    // Here A exists, so the removal changes the document and the final check runs on what is left:
    // two entries named X without a baseUrl.
    const Json broken_with_a = Json::parse(R"({"providers":[{"name":"A","baseUrl":"h"},{"name":"X"},{"name":"X"}]})");
    auto broken_removal = apply_copilot_provider_to_document(broken_with_a, "A", nullptr, false);
    ASSERT_FALSE(broken_removal);
    EXPECT_EQ(broken_removal.error().key(), "copilot.providers.invalid");

    // The place comes from A's first old model, index 2, and not from A standing first among the
    // providers.
    auto behind = Json::parse(R"({"providers":[{"name":"A","baseUrl":"h"},{"name":"B","baseUrl":"h"}],
        "models":[{"id":"b1","provider":"B"},{"id":"b2","provider":"B"},{"id":"a1","provider":"A"},{"id":"a2","provider":"A"}]})");
    EXPECT_EQ(pd_test_models(*apply_copilot_provider_to_document(behind, "A", &card, false)),
              (std::vector<std::string>{"B/b1", "B/b2", "A/m3", "A/m1", "A/m2"}));

    // An empty document gains both arrays, and each model is given the provider's name as its
    // reference.
    auto fresh = apply_copilot_provider_to_document(Json::object(), "N", &card, true);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(to_json_compact(*fresh), R"({"providers":[{"name":"N","baseUrl":"https://a.example/v1"}],)"
                                       R"("models":[{"id":"m3","provider":"N"},{"id":"m1","provider":"N"},)"
                                       R"({"id":"m2","provider":"N"}]})");
}

} // namespace
} // namespace quvix::clients::copilot
