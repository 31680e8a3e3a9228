// Command argument readers: the fault texts behind "invalid args `k` for command `c`: ".
// The records and enumerations here are small stand-ins of the real argument types.

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/codec/args.h"
#include "core/codec/variants.h"

namespace quvix {
namespace {

using core::codec::EnumCodec;
using core::codec::RecordCodec;
using core::codec::WrapperCodec;

enum class OperationKind { Install, Update, Uninstall, SetInstallRoot, Adopt };
// The codec is built on the first call and returned by reference from then on. The order of the
// entries is the order in which an unknown variant's error lists the names.
const EnumCodec<OperationKind>& operation_kind_codec() {
    static const EnumCodec<OperationKind> codec({{OperationKind::Install, "install", {}},
                                                 {OperationKind::Update, "update", {}},
                                                 {OperationKind::Uninstall, "uninstall", {}},
                                                 {OperationKind::SetInstallRoot, "set-install-root", {}},
                                                 {OperationKind::Adopt, "adopt", {}}});
    return codec;
}

enum class KimiRegion { MainlandCn, Global };
const EnumCodec<KimiRegion>& region_codec() {
    static const EnumCodec<KimiRegion> codec(
        {{KimiRegion::MainlandCn, "mainland-cn", {}}, {KimiRegion::Global, "global", {}}});
    return codec;
}

// A wrapper around one string: it travels as the bare string, not as an object with a `value` key.
struct OperationToken {
    std::string value;
};

struct ArgPrompt {
    std::string id;
    std::string name;
    std::optional<std::string> description;
};
// Only `description` may be left out. The lambda lets the chained calls finish before the result
// becomes the static constant.
const RecordCodec<ArgPrompt>& prompt_codec() {
    static const RecordCodec<ArgPrompt> codec = [] {
        RecordCodec<ArgPrompt> c("Prompt");
        c.required("id", &ArgPrompt::id)
            .required("name", &ArgPrompt::name)
            .optional("description", &ArgPrompt::description);
        return c;
    }();
    return codec;
}

// The display text of a failed read, or "ok".
template <class T> std::string outcome(const Result<T>& r) { return r ? std::string("ok") : r.error().display(); }

TEST(ArgReaderTest, FaultTexts) {
    // The parse result is dereferenced unchecked, so the literals passed in must be valid JSON.
    auto args_of = [](const char* json) { return Payload::from_json(*parse_json(json)); };

    {
        // The reader adds the command and the key in front, and the codec supplies the rest. With
        // five variants the text says "expected one of" and lists them in codec order.
        auto p = args_of(R"({"kind":"reinstall"})");
        ArgReader args("begin_operation", p);
        EXPECT_EQ(outcome(args.get_with("kind", [](const Json& v) { return operation_kind_codec().read(v); })),
                  "invalid args `kind` for command `begin_operation`: unknown variant `reinstall`, expected one of "
                  "`install`, `update`, `uninstall`, `set-install-root`, `adopt`");
    }
    {
        // With two variants the names are joined by "or" instead of being listed after "one of".
        auto p = args_of(R"({"region":"cn"})");
        ArgReader args("kimi_oauth_start", p);
        EXPECT_EQ(outcome(args.get_with("region", [](const Json& v) { return region_codec().read(v); })),
                  "invalid args `region` for command `kimi_oauth_start`: unknown variant `cn`, expected `mainland-cn` "
                  "or `global`");
        // A number is refused before any name is compared. The text says "string or map" because a
        // variant may also be written as an object with a single key.
        auto q = args_of(R"({"region":5})");
        EXPECT_EQ(outcome(ArgReader("kimi_oauth_start", q)
                              .get_with("region", [](const Json& v) { return region_codec().read(v); })),
                  "invalid args `region` for command `kimi_oauth_start`: invalid type: integer `5`, expected string "
                  "or map");
    }
    {
        // -1 is an integer outside the range, so it is an invalid value. 1.5 is a floating-point
        // number, so it is an invalid type for an integer argument and is not rounded.
        auto p = args_of(R"({"page":-1,"pageSize":1.5})");
        ArgReader args("get_request_logs", p);
        EXPECT_EQ(outcome(args.get<std::uint32_t>("page")),
                  "invalid args `page` for command `get_request_logs`: invalid value: integer `-1`, expected u32");
        EXPECT_EQ(outcome(args.get<std::uint32_t>("pageSize")),
                  "invalid args `pageSize` for command `get_request_logs`: invalid type: floating point `1.5`, "
                  "expected u32");
        // The reader's own fault names the command and the key a second time, after the common
        // prefix.
        EXPECT_EQ(outcome(args.get<std::uint32_t>("missing")),
                  "invalid args `missing` for command `get_request_logs`: command get_request_logs missing required "
                  "key missing");
    }
    {
        // 256 is one more than a u8 can hold. `Usize` is a type of its own so that the text says
        // "usize" and not the name of a fixed-width integer.
        auto p = args_of(R"({"imageIndex":256,"limit":-1})");
        ArgReader args("get_quvix_batch_image_item_content", p);
        EXPECT_EQ(outcome(args.get<std::uint8_t>("imageIndex")),
                  "invalid args `imageIndex` for command `get_quvix_batch_image_item_content`: invalid value: integer "
                  "`256`, expected u8");
        EXPECT_EQ(outcome(args.get<core::codec::Usize>("limit")),
                  "invalid args `limit` for command `get_quvix_batch_image_item_content`: invalid value: integer "
                  "`-1`, expected usize");
    }
    {
        // The wrapper hands the value to its string reader, so an object is refused with the
        // string's error and its `id` key is not looked at.
        auto p = args_of(R"({"token":{"id":"x"}})");
        const WrapperCodec<OperationToken, std::string> token("OperationToken", &OperationToken::value);
        EXPECT_EQ(
            outcome(ArgReader("end_operation", p).get_with("token", [&](const Json& v) { return token.read(v); })),
            "invalid args `token` for command `end_operation`: invalid type: map, expected a string");
        auto q = args_of(R"({"token":"t-1"})");
        auto ok = ArgReader("end_operation", q).get_with("token", [&](const Json& v) { return token.read(v); });
        // Stops the test on a failed read, because the next line goes through the result.
        ASSERT_TRUE(ok.has_value());
        EXPECT_EQ(ok->value, "t-1");
    }
}

TEST(ArgReaderTest, RecordsOptionalsAndPayloadForms) {
    auto read_prompt = [](const ArgReader& a) {
        return a.get_with("prompt", [](const Json& v) { return prompt_codec().read(v); });
    };
    // The unknown key `other` is skipped even though it holds nested values.
    auto extra = Payload::from_json(*parse_json(R"({"prompt":{"id":"1","name":"n","other":[1,{}]}})"));
    auto r = read_prompt(ArgReader("upsert_prompt", extra));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "n");
    // Passing the codec itself must give the same record as passing a function that calls it.
    auto same = ArgReader("upsert_prompt", extra).get("prompt", prompt_codec());
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->id, "1");
    EXPECT_EQ(ArgReader("upsert_prompt", extra).get_optional("absent", prompt_codec()).value(), std::nullopt);
    // The object is there but lacks `name`, so the fault comes from the record and not from the
    // lookup of the argument.
    auto missing = Payload::from_json(*parse_json(R"({"prompt":{"id":"1"}})"));
    EXPECT_EQ(outcome(read_prompt(ArgReader("upsert_prompt", missing))),
              "invalid args `prompt` for command `upsert_prompt`: missing field `name`");
    // A read from a value carries no position even when the value came from text.
    auto wrong = Payload::from_json(*parse_json("{\"prompt\":{\"id\":1,\n\"name\":\"n\"}}"));
    EXPECT_EQ(outcome(read_prompt(ArgReader("upsert_prompt", wrong))),
              "invalid args `prompt` for command `upsert_prompt`: invalid type: integer `1`, expected a string");

    // Optional arguments: absent or null is none; otherwise read and checked.
    auto p = Payload::from_json(*parse_json(R"({"a":null,"c":"x"})"));
    ArgReader args("cmd", p);
    EXPECT_EQ(args.get_optional<std::uint32_t>("a").value(), std::nullopt);
    EXPECT_EQ(args.get_optional<std::uint32_t>("b").value(), std::nullopt);
    EXPECT_EQ(outcome(args.get_optional<std::uint32_t>("c")),
              "invalid args `c` for command `cmd`: invalid type: string \"x\", expected u32");

    // Payload forms.
    auto bytes = Payload::from_bytes("raw");
    EXPECT_EQ(outcome(ArgReader("upload", bytes).get<std::string>("data")),
              "invalid args `data` for command `upload`: command upload expected a value for key data but the IPC "
              "call used a bytes payload");
    // In an array no key can be found: a required argument is reported as missing, and an optional
    // one is none.
    auto not_object = Payload::from_json(Json::array());
    EXPECT_EQ(outcome(ArgReader("cmd", not_object).get<std::string>("k")),
              "invalid args `k` for command `cmd`: command cmd missing required key k");
    EXPECT_EQ(ArgReader("cmd", not_object).get_optional<std::string>("k").value(), std::nullopt);
    // An empty argument name is a fault of the call and has its own text, different from the one
    // for a missing key.
    EXPECT_EQ(outcome(ArgReader("cmd", p).get<std::string>("")),
              "invalid args `` for command `cmd`: command cmd has an argument with no name with a non-optional value");
}

} // namespace
} // namespace quvix
