// The model price record's reading and writing forms.

#include <gtest/gtest.h>

#include "database/model_pricing_record.h"

namespace quvix::database {
namespace {

using Info = core::codec::Codec<ModelPricingInfo>;

// Pins how a single price, the whole pricing file and its sync settings are turned from JSON into
// records and back. Each record can be read as an object by key or as an array by position, and is
// written as an object with all its keys. A price entry has no defaults and must be complete,
// while the file and the sync settings fill in what is left out. The codecs check shape and type
// only; parse_model_pricing_file and model_pricing_file_text work on text, and the former adds the
// version rule and the error kind.
TEST(ModelPricingRecord, ObjectAndArrayFormsReadAlike) {
    auto object = Info::read(Json::parse(R"({"modelId":"m","displayName":"M","inputCostPerMillion":"0",)"
                                         R"("outputCostPerMillion":"3.75","cacheReadCostPerMillion":"0.30",)"
                                         R"("cacheCreationCostPerMillion":"0","extra":1})"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->outputCostPerMillion, "3.75");
    // Positions follow the order in which the object form is written, so reordering the fields
    // would change the meaning of stored arrays.
    auto array = Info::read(Json::parse(R"(["m","M","0","3.75","0.30","0"])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, *object);
    // Prices stay text throughout: "0.30" keeps its trailing zero, which a number would lose. The
    // unknown key "extra" was accepted on reading and is not written back.
    EXPECT_EQ(to_json_compact(Info::write(*object)),
              R"({"modelId":"m","displayName":"M","inputCostPerMillion":"0","outputCostPerMillion":"3.75",)"
              R"("cacheReadCostPerMillion":"0.30","cacheCreationCostPerMillion":"0"})");
}

// Covers a number instead of text, an absent key, an array one element short and an explicit null.
// Null is reported as a wrong type and not as a missing field, and the short array fails because
// an entry has no defaults to fall back on.
TEST(ModelPricingRecord, PricesMustBeTextAndComplete) {
    struct Case {
        const char* json;
        const char* error;
    };
    for (const Case& c : {
             Case{R"({"modelId":"m","displayName":"M","inputCostPerMillion":3,"outputCostPerMillion":"1",)"
                  R"("cacheReadCostPerMillion":"0","cacheCreationCostPerMillion":"0"})",
                  "invalid type: integer `3`, expected a string"},
             Case{R"({"modelId":"m","displayName":"M","inputCostPerMillion":"3","outputCostPerMillion":"1",)"
                  R"("cacheCreationCostPerMillion":"0"})",
                  "missing field `cacheReadCostPerMillion`"},
             Case{R"(["m","M","0","1","0"])", "invalid length 5, expected struct ModelPricingInfo with 6 elements"},
             Case{R"({"modelId":"m","displayName":"M","inputCostPerMillion":null,"outputCostPerMillion":"1",)"
                  R"("cacheReadCostPerMillion":"0","cacheCreationCostPerMillion":"0"})",
                  "invalid type: null, expected a string"},
         }) {
        auto r = Info::read(Json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        // The whole message is compared, so a change of wording in the codec shows up here.
        EXPECT_EQ(r.error().message, c.error) << c.json;
    }
}

using File = core::codec::Codec<ModelPricingFile>;
using Sync = core::codec::Codec<ModelsDevSyncConfig>;

// One complete entry without surrounding brackets, since the tests paste it into larger JSON
// texts. Its values are also relied on: one test expects the 1.25 by itself.
constexpr const char* kEntry =
    R"({"modelId":"m","displayName":"M","inputCostPerMillion":"1","outputCostPerMillion":"2",)"
    R"("cacheReadCostPerMillion":"0.1","cacheCreationCostPerMillion":"1.25"})";

TEST(ModelPricingFileRecord, EmptyFileTakesEveryDefaultAndWritesEveryKey) {
    auto file = parse_model_pricing_file("{}", "model-pricing.json");
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(*file, ModelPricingFile{});
    // The comparison above holds whatever the defaults are, because both sides share them. These
    // two lines pin the actual values.
    EXPECT_TRUE(file->modelsDevSync.autoSyncEnabled);
    EXPECT_TRUE(file->modelsDevSync.includeCommonModels);
    // The layout is part of the check: two-space indent, fixed key order, a newline at the end,
    // and unset optional values written as null instead of being left out.
    EXPECT_EQ(model_pricing_file_text(*file).value(), "{\n"
                                                      "  \"version\": 1,\n"
                                                      "  \"modelsDevSync\": {\n"
                                                      "    \"autoSyncEnabled\": true,\n"
                                                      "    \"includeCommonModels\": true,\n"
                                                      "    \"selectedModelKeys\": [],\n"
                                                      "    \"excludedCommonModelKeys\": [],\n"
                                                      "    \"lastSyncAt\": null,\n"
                                                      "    \"lastSyncError\": null\n"
                                                      "  },\n"
                                                      "  \"models\": [],\n"
                                                      "  \"deletedModelIds\": []\n"
                                                      "}\n");
    // The positional form: missing trailing elements take their defaults too.
    auto array = File::read(Json::array());
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, ModelPricingFile{});
}

TEST(ModelPricingFileRecord, PartialFileKeepsItsModelsAndDropsUnknownKeys) {
    // Unknown keys appear at the top level and inside modelsDevSync. That object holds nothing
    // else, so its real settings all come from the defaults.
    auto file = parse_model_pricing_file(
        std::string(R"({"models":[)") + kEntry + R"(],"extra":{"a":1},"modelsDevSync":{"zzz":2}})", "p.json");
    ASSERT_TRUE(file) << file.error().display();
    ASSERT_EQ(file->models.size(), 1u);
    EXPECT_EQ(file->models[0].cacheCreationCostPerMillion, "1.25");
    auto written = Json::parse(model_pricing_file_text(*file).value());
    // The input had no version, yet the saved text carries one.
    EXPECT_EQ(written["version"], 1);
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_FALSE(written["modelsDevSync"].contains("zzz"));
    EXPECT_EQ(written["models"][0], Json::parse(kEntry));
    // Written text reads back to the same record.
    auto again = parse_model_pricing_file(model_pricing_file_text(*file).value(), "p.json");
    ASSERT_TRUE(again);
    // Comparing whole records catches a field that is written but not read, or the reverse.
    EXPECT_EQ(*again, *file);
}

TEST(ModelPricingFileRecord, VersionRules) {
    auto newer = parse_model_pricing_file(R"({"version":2})", "p.json");
    ASSERT_FALSE(newer);
    // A version that is too new is a configuration error, unlike the Json kind given for content
    // that cannot be read.
    EXPECT_EQ(newer.error().kind(), AppError::Kind::Config);
    // The message says model-pricing.json although the path passed in was p.json, so that name
    // does not come from the argument.
    EXPECT_NE(newer.error().display().find("model-pricing.json version 2 is newer than supported version 1"),
              std::string::npos)
        << newer.error().display();
    // Version 0 reads like 1 and is saved as 1.
    auto old = parse_model_pricing_file(R"({"version":0})", "p.json");
    ASSERT_TRUE(old);
    // The version is already raised when the text is parsed, so callers see 1 before anything is
    // saved.
    EXPECT_EQ(old->version, 1u);
    // The codec itself takes any 32-bit unsigned version.
    auto max = File::read(Json::parse(R"({"version":4294967295})"));
    // The limit on supported versions belongs to parse_model_pricing_file. The codec accepts 2^32
    // - 1, and the next number, 4294967296, is among the rejected ones below together with a
    // negative and a fraction.
    ASSERT_TRUE(max);
    EXPECT_EQ(max->version, 4294967295u);
    for (const char* bad : {R"({"version":-1})", R"({"version":1.5})", R"({"version":4294967296})"})
        EXPECT_FALSE(File::read(Json::parse(bad))) << bad;
}

// One bad entry rejects the file instead of being skipped, so a later save cannot silently drop
// the models that failed to read.
TEST(ModelPricingFileRecord, BadContentFailsTheWholeFile) {
    const std::string number_price = R"({"models":[{"modelId":"m","displayName":"M","inputCostPerMillion":3,)"
                                     R"("outputCostPerMillion":"2","cacheReadCostPerMillion":"0",)"
                                     R"("cacheCreationCostPerMillion":"0"}]})";
    const std::string missing_key = R"({"models":[{"modelId":"m","displayName":"M","inputCostPerMillion":"3",)"
                                    R"("outputCostPerMillion":"2","cacheReadCostPerMillion":"0"}]})";
    // A key may be left out but not set to null, as null does not stand for the default here. The
    // others are an object where a list belongs, a fifth element in a form of four, and the same
    // key given twice.
    for (const std::string& text : {number_price, missing_key, std::string(R"({"version":null})"),
                                    std::string(R"({"modelsDevSync":null})"), std::string(R"({"models":null})"),
                                    std::string(R"({"deletedModelIds":null})"), std::string(R"({"models":{}})"),
                                    std::string(R"([1,{},[],[],5])"), std::string(R"({"version":1,"version":1})")}) {
        auto file = parse_model_pricing_file(text, "/data/model-pricing.json");
        ASSERT_FALSE(file) << text;
        EXPECT_EQ(file.error().kind(), AppError::Kind::Json) << text;
    }
}

TEST(ModelPricingFileRecord, EntriesArgumentReadsEveryElementOrNone) {
    using List = core::codec::Codec<std::vector<ModelPricingInfo>>;
    auto empty = List::read(Json::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Elements choose their form one by one, so an object and an array may stand in the same list.
    auto both = List::read(Json::parse(std::string("[") + kEntry + R"(,["n","N","0","0","0","0"]])"));
    ASSERT_TRUE(both);
    EXPECT_EQ((*both)[1].modelId, "n");
    // The first element is valid, but the second lacks its sixth value, and that fails the list as
    // a whole.
    EXPECT_FALSE(List::read(Json::parse(std::string("[") + kEntry + R"(,["n","N","0","0","0"]])")));
}

TEST(ModelsDevSyncRecord, DefaultsNullsAndArrayForm) {
    auto empty = Sync::read(Json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ModelsDevSyncConfig{});
    EXPECT_EQ(to_json_compact(Sync::write(*empty)),
              R"({"autoSyncEnabled":true,"includeCommonModels":true,"selectedModelKeys":[],)"
              R"("excludedCommonModelKeys":[],"lastSyncAt":null,"lastSyncError":null})");
    // Only the first position is given. The second keeps its default of true, which shows that a
    // short array does not reset the rest to false.
    auto only_false = Sync::read(Json::parse("[false]"));
    ASSERT_TRUE(only_false);
    EXPECT_FALSE(only_false->autoSyncEnabled);
    EXPECT_TRUE(only_false->includeCommonModels);
    // These two fields are optional, so null is accepted and leaves them unset. The timestamp is
    // larger than 32 bits can hold and must come back unchanged.
    auto null_error = Sync::read(Json::parse(R"({"lastSyncError":null,"lastSyncAt":1700000000000})"));
    ASSERT_TRUE(null_error);
    EXPECT_FALSE(null_error->lastSyncError);
    EXPECT_EQ(null_error->lastSyncAt, 1700000000000);
    // Null is refused for a plain flag, in contrast to the two optional fields. The array has
    // seven elements where the record has six, so surplus values are an error, not ignored as
    // unknown keys are.
    for (const char* bad : {R"({"autoSyncEnabled":"yes"})", R"({"selectedModelKeys":[1]})", R"({"lastSyncAt":1.5})",
                            R"({"includeCommonModels":null})", R"([true,true,[],[],null,null,1])"})
        EXPECT_FALSE(Sync::read(Json::parse(bad))) << bad;
}

} // namespace
} // namespace quvix::database
