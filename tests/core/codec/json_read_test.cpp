// Reading records from JSON values and JSON text: the exact reading-error texts, and for
// text the syntax errors and the line and column every error carries.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/codec/json.h"
#include "core/codec/variants.h"
#include "support/deep_json.h"

namespace quvix::core::codec {
namespace {

// ---- fixtures ----------------------------------------------------------------------

struct Sample {
    std::string name;
    std::uint32_t count = 0;
    std::optional<std::string> note;
    bool flag = false;
    std::vector<std::uint32_t> list;
};

// The order of the calls matters: it gives the positions of the array form, the order in which
// keys are written, and which missing field is reported first. `name` is also read from the alias
// `title`, but is written as `name`.
const RecordCodec<Sample>& sample_codec() {
    static const RecordCodec<Sample> codec = [] {
        RecordCodec<Sample> c("Sample");
        c.required("name", &Sample::name, {"title"})
            .required("count", &Sample::count)
            .optional("note", &Sample::note)
            .defaulted("flag", &Sample::flag)
            .defaulted("list", &Sample::list);
        return c;
    }();
    return codec;
}

// A record whose three fields are all required. Its array form has no tail that could be filled
// with defaults, so tests of too few and too many elements use it.
struct Trio {
    std::string a, b, c;
};
const RecordCodec<Trio>& trio_codec() {
    static const RecordCodec<Trio> codec = [] {
        RecordCodec<Trio> c("Trio");
        c.required("a", &Trio::a).required("b", &Trio::b).required("c", &Trio::c);
        return c;
    }();
    return codec;
}

enum class SyncMethod { Auto, Symlink, Copy };
const EnumCodec<SyncMethod>& sync_codec() {
    static const EnumCodec<SyncMethod> codec(
        {{SyncMethod::Auto, "auto", {}}, {SyncMethod::Symlink, "symlink", {}}, {SyncMethod::Copy, "copy", {}}});
    return codec;
}

// Both variants have an alias. An alias is accepted when reading and listed in errors, while
// writing uses the main name.
enum class Endpoint { Cf, Cn };
const EnumCodec<Endpoint>& endpoint_codec() {
    static const EnumCodec<Endpoint> codec({{Endpoint::Cf, "apiCf", {"primary"}}, {Endpoint::Cn, "apiCn", {"hk"}}});
    return codec;
}

// Puts an enumeration inside a record, so that the position of an enumeration's error in the text
// can be tested.
struct WithSync {
    SyncMethod m = SyncMethod::Auto;
};
const RecordCodec<WithSync>& with_sync_codec() {
    static const RecordCodec<WithSync> codec = [] {
        RecordCodec<WithSync> c("WithSync");
        // A custom field is a key, its presence rule, a reader and a writer. The reader reports
        // success with nullopt and failure with the error, so an empty return means the field was
        // stored.
        c.custom(
            "m", Presence::Required,
            [](WithSync& r, const Json& v) -> std::optional<ReadError> {
                auto e = sync_codec().read(v);
                if (!e) return e.error();
                r.m = *e;
                return std::nullopt;
            },
            [](const WithSync& r) -> std::optional<Json> { return sync_codec().write(r.m); });
        return c;
    }();
    return codec;
}

// An internally tagged enumeration with the tag `kind`.
struct JsonlRef {
    std::string path;
    std::uint64_t line = 0;
};
struct FileRef {
    std::string path;
};
// A variant without content. On writing, the tag alone remains.
struct NoRef {};
using ContentRef = std::variant<JsonlRef, FileRef, NoRef>;

// Each alternative has its own record codec, and the enumeration's codec picks one by the tag. The
// order of the `variant` calls is the order of the names in the unknown variant error.
const TaggedEnumCodec<ContentRef>& content_ref_codec() {
    static const TaggedEnumCodec<ContentRef> codec = [] {
        RecordCodec<JsonlRef> jsonl("ContentRef::Jsonl");
        // `struct_variant` changes how errors name the type: "struct variant ContentRef::Jsonl"
        // instead of "struct" and the name.
        jsonl.struct_variant().required("path", &JsonlRef::path).required("line", &JsonlRef::line);
        RecordCodec<FileRef> file("ContentRef::File");
        file.struct_variant().required("path", &FileRef::path);
        RecordCodec<NoRef> none("ContentRef::None");
        none.struct_variant();
        TaggedEnumCodec<ContentRef> c("ContentRef", "kind");
        c.variant("jsonl", jsonl).variant("file", file).variant("none", none);
        return c;
    }();
    return codec;
}

// Places the tagged enumeration inside a record. Errors of the content have no position of their
// own and get one from this outer record.
struct Holder {
    ContentRef ref;
    std::uint32_t x = 0;
};
const RecordCodec<Holder>& holder_codec() {
    static const RecordCodec<Holder> codec = [] {
        RecordCodec<Holder> c("Holder");
        c.custom(
             "ref", Presence::Required,
             [](Holder& h, const Json& v) -> std::optional<ReadError> {
                 auto r = content_ref_codec().read(v);
                 if (!r) return r.error();
                 h.ref = *r;
                 return std::nullopt;
             },
             [](const Holder& h) -> std::optional<Json> { return content_ref_codec().write(h.ref); })
            .defaulted("x", &Holder::x);
        return c;
    }();
    return codec;
}

struct Token {
    std::string id;
};

// Keeps the keys it does not know in `extra`, which starts as an empty object and not as null.
struct Live {
    std::uint32_t version = 0;
    Json extra = Json::object();
    std::optional<std::string> tail;
};
const RecordCodec<Live>& live_codec() {
    static const RecordCodec<Live> codec = [] {
        RecordCodec<Live> c("Live");
        // The extras stand between the two fields, so unknown keys are written after `version` and
        // before `tail`. `tail` is left out when it has no value.
        c.required("version", &Live::version).extras(&Live::extra).optional("tail", &Live::tail, Omit::IfNone);
        return c;
    }();
    return codec;
}

struct Pair {
    std::uint32_t a = 0, b = 0;
};
struct Empty {};

// "ok" or the reading error of a read from a parsed value.
template <class Codec> std::string read_value(const Codec& codec, std::string_view text) {
    // A literal with a syntax mistake shows up as "syntax: ..." and cannot pass for a reading
    // error.
    auto parsed = parse_json(text);
    if (!parsed) return "syntax: " + parsed.error().text();
    // Only the message is returned: a read from a value knows no position.
    auto r = codec.read(*parsed);
    return r ? "ok" : r.error().message;
}

// "ok" or the error text (with position) of a read from JSON text.
template <class Codec> std::string read_text(const Codec& codec, std::string_view text) {
    using T = typename decltype(codec.read(Json()))::value_type;
    // The result type is taken from the codec's own `read`, so this helper serves records,
    // enumerations and tagged enumerations alike. `text()` adds the line and column to the message
    // if the error has them.
    auto r = read_from_text<T>(text, [&](const Json& v) { return codec.read(v); });
    return r ? "ok" : r.error().text();
}

struct Case {
    const char* input;
    const char* expected;
};

// ---- JSON text syntax ----------------------------------------------------------------

TEST(JsonTextSyntax, ErrorsCarryMessageAndPosition) {
    // Nesting 127 deep is accepted and 128 is refused, at the bracket that goes over the limit,
    // hence column 128. Both strings are named locals because the table keeps a pointer into
    // `too_deep`.
    const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    // Columns count from one. At the end of the input the column is the number of bytes read on
    // that line: `{"a":1` has 6 bytes, so column 6, and empty input gives column 0. Otherwise it
    // is the byte that could not be accepted: in `{} x` the `x` is byte 4. After a line break the
    // count starts again, so the `2` in the third line of `  "b" 2` is column 7.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"[x]", "expected value at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"("\q")", "invalid escape at line 1 column 3"},
        {R"("\u12G4")", "invalid escape at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
        {too_deep.c_str(), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.input);
        // Stops the test, since reading the error of a successful result is not valid.
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error().text(), c.expected) << c.input;
    }
    // The positive side of the limit, without which a parser that refused deeper input too early
    // would pass.
    EXPECT_TRUE(parse_json(deep_ok).has_value());
}

// A megabyte of nesting stops at the limit, in the plain parse and in the located parse
// that record reads use.
TEST(JsonTextSyntax, DeepDocumentsOfAnySizeStopAtTheLimit) {
    // The documents come from a shared helper, so just the message is compared and not the
    // position. Reading them as a list of plain values goes through the located parse.
    for (const auto& [name, text] : test::deep_json_documents()) {
        auto plain = parse_json(text);
        ASSERT_FALSE(plain.has_value()) << name;
        EXPECT_EQ(plain.error().message, "recursion limit exceeded") << name;
        auto read = codec::read_text_as<std::vector<Json>>(text);
        ASSERT_FALSE(read.has_value()) << name;
        EXPECT_EQ(read.error().message, "recursion limit exceeded") << name;
    }
}

// The kind decides later whether an integer field accepts the number. 18446744073709551615 is
// 2^64-1 and stays an integer, while one more becomes a float. The same happens one below -2^63.
// "-0" becomes an unsigned zero, but "-0.0" stays a float. "1e-400" is too small for a double and
// is still accepted, unlike "1e400", which is out of range.
TEST(JsonTextSyntax, NumbersAreClassifiedBySignRangeAndForm) {
    struct NumberCase {
        const char* text;
        Json::value_t kind;
    };
    const NumberCase cases[] = {
        {"5", Json::value_t::number_unsigned},
        {"18446744073709551615", Json::value_t::number_unsigned},
        {"18446744073709551616", Json::value_t::number_float},
        {"-5", Json::value_t::number_integer},
        {"-9223372036854775808", Json::value_t::number_integer},
        {"-9223372036854775809", Json::value_t::number_float},
        {"5.0", Json::value_t::number_float},
        {"1e2", Json::value_t::number_float},
        {"-0", Json::value_t::number_unsigned},
        {"-0.0", Json::value_t::number_float},
        {"1e-400", Json::value_t::number_float},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text);
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(r->type(), c.kind) << c.text;
    }
    // -0.0 compares equal to 0.0, so the sign bit has to be looked at.
    EXPECT_TRUE(std::signbit(parse_json("-0.0")->get<double>()));
    EXPECT_EQ(parse_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
    EXPECT_EQ(parse_json("0.1")->get<double>(), 0.1);
    // Too large for an integer, so the digits are rounded to the nearest double.
    EXPECT_EQ(parse_json("123456789012345678901234567890")->get<double>(), 1.2345678901234568e29);
}

TEST(JsonTextSyntax, StringsAndRepeatedKeys) {
    // The two escapes D83D and DE00 are one surrogate pair and become U+1F600, four bytes in
    // UTF-8. The escaped slash becomes a plain one.
    EXPECT_EQ(parse_json(R"("\ud83d\ude00 \u00e9\n\/")")->get<std::string>(), "\xF0\x9F\x98\x80 \xC3\xA9\n/");
    EXPECT_EQ(parse_json("\"中文\"")->get<std::string>(), "中文");
    // A repeated key keeps its first place and the last value.
    EXPECT_EQ(to_json_compact(*parse_json(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
    // Objects large enough to be indexed behave the same.
    std::string big = "{";
    // Writes k0 to k39, each followed by a comma, which the repeated k3 after the loop then needs.
    // 41 entries go in and 40 keys come out, with k3 at 99 and k0 still first.
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k3\":99}";
    auto parsed = parse_json(big);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->size(), 40u);
    EXPECT_EQ((*parsed)["k3"], 99);
    EXPECT_EQ(parsed->begin().key(), "k0");
}

// ---- writing -----------------------------------------------------------------------

TEST(JsonWrite, FloatsInShortestFormWithFraction) {
    // The digits are the fewest that read back to the same double, and a whole number keeps ".0"
    // so that it reads back as a float. 1e15 is still written out while 1e16 gets an exponent, and
    // on the small side 1e-5 is written out while 1e-7 is not. NaN and the infinities have no JSON
    // form and become null.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {1.5, "1.5"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e20, "1e20"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {999999999999999.0, "999999999999999.0"},
        {-4096.0, "-4096.0"},
        {-1.0, "-1.0"},
        {1e14 + 0.5, "100000000000000.5"},
        {0.1, "0.1"},
        {1e-5, "0.00001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {123456789.0, "123456789.0"},
        {0.30000000000000004, "0.30000000000000004"},
        {-2.5e300, "-2.5e300"},
        {NAN, "null"},
        {INFINITY, "null"},
        {-INFINITY, "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(to_json_compact(Json(value)), text) << text;
}

TEST(JsonWrite, CompactAndPrettyForms) {
    // The keys are added out of alphabetical order, so the expected text also shows that insertion
    // order is kept.
    Json v = Json::object();
    v["s"] = "q\"\\\n\x01中";
    v["n"] = -3;
    v["u"] = 7u;
    v["e"] = Json::object();
    v["a"] = Json::array({1, Json::array()});
    EXPECT_EQ(to_json_compact(v), R"({"s":"q\"\\\n\u0001中","n":-3,"u":7,"e":{},"a":[1,[]]})");
    // Two spaces per level, and an empty object or array stays on one line even in the pretty
    // form.
    EXPECT_EQ(to_json_pretty(v), "{\n  \"s\": \"q\\\"\\\\\\n\\u0001中\",\n  \"n\": -3,\n  \"u\": 7,\n  \"e\": {},\n"
                                 "  \"a\": [\n    1,\n    []\n  ]\n}");
    // Ill-formed UTF-8 made in code is repaired, never thrown on.
    EXPECT_EQ(to_json_compact(Json("a\xff"
                                   "b")),
              "\"a\xEF\xBF\xBD"
              "b\"");
    // 0xC3 opens a two-byte sequence that does not follow. Keys are repaired in the same way as
    // values.
    EXPECT_EQ(to_json_compact(Json::object({{"\xC3", 1}})), "{\"\xEF\xBF\xBD\":1}");
}

TEST(JsonWrite, RawTextIsCopiedAsItIsAndOtherBinaryStaysAnArray) {
    // A raw value carries finished JSON text. It is written without quotes or escapes, at the top
    // as well as inside an object, so whoever makes one must supply valid JSON.
    const Json raw = raw_json_text(R"([{"k":"中"},2])");
    EXPECT_TRUE(is_raw_json_text(raw));
    EXPECT_EQ(to_json_compact(raw), R"([{"k":"中"},2])");
    EXPECT_EQ(to_json_compact(Json::object({{"a", raw}})), R"({"a":[{"k":"中"},2]})");
    EXPECT_EQ(to_json_compact(raw_json_text("")), "");
    // Binary values without the marker are written as a list of byte numbers. A subtype of another
    // kind, such as 7 below, does not make raw text either.
    const Json plain = Json::binary({1, 2});
    EXPECT_FALSE(is_raw_json_text(plain));
    EXPECT_EQ(to_json_compact(plain), "[1,2]");
    EXPECT_EQ(to_json_compact(Json::binary({1}, 7)), "[1]");
    // Read text never makes the marker: a log's object with a key that looks like it is
    // written back as the object it is.
    for (const char* text : {R"({"a":{"\u0001raw-json-text":"1},\"b\":{"}})", R"({"\u0001raw-json-text":"x"})"}) {
        auto read = parse_json(text);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_FALSE(is_raw_json_text(*read));
        EXPECT_EQ(to_json_compact(*read), text);
        // This second way of writing consumes its argument, so it is handed a copy. It must
        // produce the same text as the compact writer.
        EXPECT_EQ(take_json_text(Json(*read)), text);
    }
}

// ---- reading from values -------------------------------------------------------------

TEST(RecordRead, ValueRules) {
    // Unknown keys are skipped and names are case-sensitive, so `Name` leaves `name` missing. An
    // alias counts as the same field: `name` together with `title` is a duplicate. Null is
    // accepted for the optional `note` but not for the defaulted `flag`. 4294967296 is 2^32, one
    // more than a u32 holds. In the array form three elements are enough because `flag` and `list`
    // have defaults, but two are not: `note` may be absent as a key, not as a position.
    const Case cases[] = {
        {R"({"name":"a","count":1})", "ok"},
        {R"({"name":"a","count":1,"extra":{"deep":[null]},"x":null})", "ok"},
        {R"("x")", "invalid type: string \"x\", expected struct Sample"},
        {"null", "invalid type: null, expected struct Sample"},
        {"5", "invalid type: integer `5`, expected struct Sample"},
        {R"({"zzz":1})", "missing field `name`"},
        {R"({"Name":"a","count":1})", "missing field `name`"},
        {R"({"name":"a","title":"b","count":1})", "duplicate field `name`"},
        {R"({"title":"a","count":1,"flag":null})", "invalid type: null, expected a boolean"},
        {R"({"name":"a","count":1,"note":null})", "ok"},
        {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"a","count":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"name":"a","count":1e20})", "invalid type: floating point `100000000000000000000.0`, expected u32"},
        {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name":5,"count":1})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"a","count":"q\"\\\u0000\u001b"})", R"(invalid type: string "q\"\\\0\u{1b}", expected u32)"},
        {R"({"name":"a","count":1,"list":{}})", "invalid type: map, expected a sequence"},
        {R"({"name":"a","count":1,"list":[1,-2]})", "invalid value: integer `-2`, expected u32"},
        {R"({"name":"a","count":true})", "invalid type: boolean `true`, expected u32"},
        // The array form.
        {R"(["a",1,null])", "ok"},
        {R"(["a"])", "invalid length 1, expected struct Sample with 5 elements"},
        {R"(["a",1])", "invalid length 2, expected struct Sample with 5 elements"},
        {R"(["a",1,null,true,[],5])", "invalid length 6, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_value(sample_codec(), c.input), c.expected) << c.input;

    auto r = sample_codec().read(*parse_json(R"({"title":"t","count":2,"note":"n","list":[3]})"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "t");
    EXPECT_EQ(r->note, "n");
    EXPECT_EQ(r->list, std::vector<std::uint32_t>{3});
    // What was read through `title` is written as `name`, and `flag` is written although it still
    // has its default.
    EXPECT_EQ(to_json_compact(sample_codec().write(*r)),
              R"({"name":"t","count":2,"note":"n","flag":false,"list":[3]})");
}

// A value handed over (a file just parsed) and a value the caller keeps (a command's
// arguments) read alike, errors and their places included; the handed-over one gives up its
// texts and nested values to the record instead of having them copied.
TEST(RecordRead, OwnedAndBorrowedFormsReadAlike) {
    const char* inputs[] = {
        R"({"title":"t","count":2,"note":"n","list":[3]})",
        R"(["a",1,null])",
        R"({"name":"a","title":"b","count":1})",
        R"({"name":5,"count":1})",
        R"({"name":"a","count":1,"list":[1,-2]})",
        R"(["a"])",
        R"({"count":1})",
        R"({"name":"a","count":1,"note":7})",
    };
    for (const char* input : inputs) {
        // The constant value selects the borrowing read and the temporary copy below selects the
        // owning one, so both start from equal input.
        const Json kept = *parse_json(input);
        auto borrowed = sample_codec().read(kept);
        auto owned = sample_codec().read(Json(kept));
        ASSERT_EQ(borrowed.has_value(), owned.has_value()) << input;
        if (borrowed) {
            // Sample has no comparison of its own, so the two records are compared by their
            // written text.
            EXPECT_EQ(to_json_compact(sample_codec().write(*owned)), to_json_compact(sample_codec().write(*borrowed)))
                << input;
        } else
            EXPECT_EQ(owned.error().message, borrowed.error().message) << input;
        // The text read through the codec directly and through the helper's function must agree as
        // well, positions included.
        auto from_text = read_record_from_text(input, sample_codec());
        EXPECT_EQ(from_text ? "ok" : from_text.error().text(), read_text(sample_codec(), input)) << input;
    }

    // Long enough not to fit in a string's inline buffer, so taking it over saves a real
    // allocation and copy.
    const std::string long_text(4096, 'x');
    Json handed = Json{{"name", long_text}, {"count", 1}, {"note", long_text}};
    // std::move is just a cast here. The reader takes the texts out of the members and leaves the
    // object with its keys in place, which is why `handed` can be looked at afterwards.
    auto sample = sample_codec().read(std::move(handed));
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->name, long_text);
    EXPECT_EQ(sample->note, long_text);
    EXPECT_EQ(handed["name"].get<std::string>(), "") << "the text is taken, not copied";
    EXPECT_EQ(handed["note"].get<std::string>(), "");

    // The keys a record keeps beside its own are taken too.
    Json live = *parse_json(R"({"version":1,"other":{"deep":"kept"}})");
    auto read = live_codec().read(std::move(live));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(to_json_compact(read->extra), R"({"other":{"deep":"kept"}})");
    // A nested value that has been moved out is left as null, which shows that it was not copied.
    EXPECT_TRUE(live["other"].is_null());
}

TEST(RecordRead, NumbersAtTheirLimits) {
    // The first argument only carries the type: `decltype` picks the codec from it and its value
    // is not used.
    auto read = [](auto tag, const char* text) {
        using T = decltype(tag);
        auto r = Codec<T>::read(*parse_json(text));
        return r ? std::string("ok") : r.error().message;
    };
    EXPECT_EQ(read(std::uint64_t{}, "18446744073709551615"), "ok");
    EXPECT_EQ(read(std::uint64_t{}, "-1"), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read(std::uint64_t{}, "1.0"), "invalid type: floating point `1.0`, expected u64");
    // Where std::uint64_t is `unsigned long`, `unsigned long long` is a different type of the same
    // width. It must read by the same rules and also be called u64.
    EXPECT_EQ(read((unsigned long long){}, "-1"), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read(std::int32_t{}, "-2147483648"), "ok");
    // -2147483649 is one below the smallest i32. The signed minimum itself, in the line before, is
    // accepted.
    EXPECT_EQ(read(std::int32_t{}, "-2147483649"), "invalid value: integer `-2147483649`, expected i32");
    EXPECT_EQ(read(std::uint8_t{}, "256"), "invalid value: integer `256`, expected u8");
    // "-0" is parsed as an unsigned zero and fits. "-0.0" is parsed as a float and is refused by
    // its type, although its value is zero.
    EXPECT_EQ(read(std::uint32_t{}, "-0"), "ok");
    EXPECT_EQ(read(std::uint32_t{}, "-0.0"), "invalid type: floating point `-0.0`, expected u32");
    EXPECT_EQ(read(std::string{}, "[]"), "invalid type: sequence, expected a string");
    // An integer is accepted where a double is wanted, while the opposite direction is refused
    // even for 1.0.
    EXPECT_EQ(Codec<double>::read(*parse_json("3")).value_or(0), 3.0);
    EXPECT_EQ(Codec<Usize>::read(*parse_json("-1")).error().message, "invalid value: integer `-1`, expected usize");
    // Integers made in code are stored signed even when not negative.
    EXPECT_EQ(*Codec<std::uint32_t>::read(Json(5)), 5u);
    EXPECT_EQ(Codec<std::uint32_t>::read(Json(-5)).error().message, "invalid value: integer `-5`, expected u32");
    // Floats in error texts are written out in plain digits with a fraction, here without the
    // exponent.
    EXPECT_EQ(describe_unexpected(Json(0.000001)), "floating point `0.000001`");
    EXPECT_EQ(describe_unexpected(Json(2.0)), "floating point `2.0`");
}

TEST(RecordRead, EnumerationsByName) {
    // A variant is a string, or an object with exactly one key whose value is null. The number of
    // keys is checked before the names, and names are case-sensitive in both forms.
    const Case cases[] = {
        {R"("symlink")", "ok"},
        {R"({"symlink":null})", "ok"},
        {R"({"symlink":1})", "invalid type: integer `1`, expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"auto":null,"copy":null})", "invalid value: map, expected map with a single key"},
        {"1", "invalid type: integer `1`, expected string or map"},
        {R"("Symlink")", "unknown variant `Symlink`, expected one of `auto`, `symlink`, `copy`"},
        {R"({"Symlink":null})", "unknown variant `Symlink`, expected one of `auto`, `symlink`, `copy`"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_value(sync_codec(), c.input), c.expected) << c.input;

    EXPECT_EQ(*endpoint_codec().read(Json("hk")), Endpoint::Cn);
    // Read by its alias, written by its main name.
    EXPECT_EQ(endpoint_codec().write(*endpoint_codec().read(Json("primary"))), Json("apiCf"));
    // Aliases are listed right after the name they belong to.
    EXPECT_EQ(read_value(endpoint_codec(), R"("eu")"),
              "unknown variant `eu`, expected one of `apiCf`, `primary`, `apiCn`, `hk`");
    // The wording depends on how many names there are: one stands alone, two are joined by "or",
    // and a longer list begins with "one of".
    const EnumCodec<int> two({{0, "direct", {}}, {1, "proxy", {}}});
    EXPECT_EQ(read_value(two, R"("x")"), "unknown variant `x`, expected `direct` or `proxy`");
    const EnumCodec<int> one({{0, "only", {}}});
    EXPECT_EQ(read_value(one, R"("x")"), "unknown variant `x`, expected `only`");
}

TEST(RecordRead, StrictRecordsAndExtras) {
    RecordCodec<Pair> strict("Pair");
    // `strict` turns unknown keys into errors. `b` defaults to 0 and has the alias `bee`, which
    // appears among the expected names below.
    strict.strict().required("a", &Pair::a).defaulted("b", &Pair::b, 0u, Omit::Never, {"bee"});
    EXPECT_EQ(read_value(strict, R"({"a":1,"b":2})"), "ok");
    EXPECT_EQ(read_value(strict, R"({"a":1,"c":2})"), "unknown field `c`, expected one of `a`, `b`, `bee`");
    RecordCodec<Empty> none("Empty");
    // A strict record without fields cannot list expected names and has a text of its own.
    none.strict();
    EXPECT_EQ(read_value(none, R"({"c":2})"), "unknown field `c`, there are no fields");

    // Extras keep unknown keys in order and write them back at their place.
    auto r = live_codec().read(*parse_json(R"({"z":null,"version":2,"a":{"n":[1]},"tail":"t"})"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(to_json_compact(r->extra), R"({"z":null,"a":{"n":[1]}})");
    EXPECT_EQ(to_json_compact(live_codec().write(*r)), R"({"version":2,"z":null,"a":{"n":[1]},"tail":"t"})");
    // A record with extras has no array form, since an element without a key could not be kept.
    EXPECT_EQ(read_value(live_codec(), "[2]"), "invalid type: sequence, expected struct Live");

    // A repeated unknown key keeps its first place and its last value.
    auto repeated =
        read_from_text<Live>(R"({"k":1,"version":2,"j":0,"k":3})", [](const Json& v) { return live_codec().read(v); });
    ASSERT_TRUE(repeated.has_value());
    // `k` was first seen before `j` and keeps that place with its last value, 3.
    EXPECT_EQ(to_json_compact(repeated->extra), R"({"k":3,"j":0})");

    // Large maps and extras are written whole and in order (they are built without a lookup
    // per key, which made big objects take time growing with the square of their size).
    std::map<std::string, std::uint32_t> big;
    // An ordered map is a plain list of entries and may hold a key twice. The repeat is resolved
    // when it is written.
    OrderedMap<std::uint32_t> big_ordered;
    for (std::uint32_t i = 0; i < 50000; ++i) {
        big.emplace(fmt::format("k{:06}", i), i);
        // The keys count down while `i` counts up, so the order is the reverse of the sorted one
        // and a writer that sorted them would be noticed.
        big_ordered.entries.emplace_back(fmt::format("k{:06}", 49999 - i), i);
    }
    big_ordered.entries.emplace_back("k049999", 7); // a repeat: first place, last value
    const Json written = Codec<std::map<std::string, std::uint32_t>>::write(big);
    ASSERT_EQ(written.size(), 50000u);
    EXPECT_EQ(written.begin().key(), "k000000");
    EXPECT_EQ(written["k049999"], 49999);
    const Json ordered = Codec<OrderedMap<std::uint32_t>>::write(big_ordered);
    // 50001 entries give 50000 keys. The repeated key had the value 0 from the first round of the
    // loop and now holds 7.
    ASSERT_EQ(ordered.size(), 50000u);
    EXPECT_EQ(ordered.begin().key(), "k049999");
    EXPECT_EQ(ordered.begin().value(), 7);
}

TEST(RecordRead, InternallyTaggedEnumeration) {
    // The tag may stand anywhere in an object but is the first element of an array. It does not
    // count towards the length: `["jsonl","p"]` has length 1 where two fields are needed. Extra
    // keys are skipped, also by the variant without fields, but extra array elements are an error.
    const Case cases[] = {
        {R"({"path":"p","kind":"jsonl","line":3})", "ok"},
        {R"({"kind":"none","anything":[1]})", "ok"},
        {R"({"path":"p"})", "missing field `kind`"},
        {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"kind":"zip"})", "unknown variant `zip`, expected one of `jsonl`, `file`, `none`"},
        {R"("jsonl")", "invalid type: string \"jsonl\", expected internally tagged enum ContentRef"},
        {R"({"kind":"jsonl","path":"p"})", "missing field `line`"},
        {R"({"kind":"jsonl","path":"p","line":-1})", "invalid value: integer `-1`, expected u64"},
        {R"(["jsonl","p",3])", "ok"},
        {R"(["jsonl","p"])", "invalid length 1, expected struct variant ContentRef::Jsonl with 2 elements"},
        {R"(["jsonl","p",3,4])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["file","p",3])", "invalid length 2, expected 1 element in sequence"},
        {"[]", "missing field `kind`"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_value(content_ref_codec(), c.input), c.expected) << c.input;

    // The tag comes last, so the fields in front of it must be kept until the variant is known. On
    // writing the tag goes first.
    auto r = content_ref_codec().read(*parse_json(R"({"line":3,"path":"p","kind":"jsonl"})"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::get<JsonlRef>(*r).line, 3u);
    EXPECT_EQ(to_json_compact(content_ref_codec().write(*r)), R"({"kind":"jsonl","path":"p","line":3})");
    EXPECT_EQ(to_json_compact(content_ref_codec().write(ContentRef(NoRef{}))), R"({"kind":"none"})");
}

TEST(RecordRead, UntaggedAndWrapper) {
    using Id = std::variant<std::uint32_t, std::string>;
    UntaggedCodec<Id> id("Id");
    // Alternatives are tried in the order they are added and the first that succeeds is taken.
    // When none does, their own errors are dropped for one common text.
    id.alternative([](const Json& v) { return Codec<std::uint32_t>::read(v); }).alternative([](const Json& v) {
        return Codec<std::string>::read(v);
    });
    EXPECT_EQ(id.read(Json(5))->index(), 0u);
    EXPECT_EQ(id.read(Json("x"))->index(), 1u);
    EXPECT_EQ(read_value(id, "true"), "data did not match any variant of untagged enum Id");
    // Even when read from text this error carries no position.
    EXPECT_EQ(read_text(id, "[1]"), "data did not match any variant of untagged enum Id");

    // The first argument is the name used in errors and need not match the C++ type.
    WrapperCodec<Token, std::string> token("OperationToken", &Token::id);
    EXPECT_EQ(token.read(Json("abc"))->id, "abc");
    // Besides the bare string, an array with exactly one element is accepted. An object is not,
    // even if its key has the member's name.
    EXPECT_EQ(token.read(*parse_json(R"(["abc"])"))->id, "abc");
    EXPECT_EQ(read_value(token, "[]"), "invalid length 0, expected tuple struct OperationToken with 1 element");
    EXPECT_EQ(read_value(token, R"({"id":"x"})"), "invalid type: map, expected a string");
    EXPECT_EQ(read_value(token, R"(["a","b"])"), "invalid length 2, expected fewer elements in array");
    EXPECT_EQ(token.write(Token{"abc"}), Json("abc"));
}

// ---- reading from text: positions ------------------------------------------------------

TEST(RecordReadFromText, ErrorsArePlacedWhereAStreamingReaderStops) {
    // A missing field shows at the closing brace, column 2 of `{}`. A repeated key shows at its
    // own end, in the third case column 18. A wrong string or number is placed at its last byte,
    // but a wrong array just before its bracket: in the fifth case the bracket is byte 21 and the
    // error says 20. Unknown values are still checked for syntax, though not for repeated keys.
    const Case cases[] = {
        {"{}", "missing field `name` at line 1 column 2"},
        {"{\n  \"name\": \"a\"\n}", "missing field `count` at line 3 column 1"},
        {R"({"name":"a","name":"b","count":1})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","count":"x"})", "invalid type: string \"x\", expected u32 at line 1 column 23"},
        {R"({"name":"a","count":[1]})", "invalid type: sequence, expected u32 at line 1 column 20"},
        {R"({"name":"a","count":1,"list":[1,-1]})", "invalid value: integer `-1`, expected u32 at line 1 column 34"},
        {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {R"(["a"])", "invalid length 1, expected struct Sample with 5 elements at line 1 column 5"},
        // A type error comes before the text's own trailing characters.
        {"{} x", "missing field `name` at line 1 column 2"},
        {R"({"name":"a","count":1} x)", "trailing characters at line 1 column 24"},
        {R"({"name":"a","count":1,"zz":{"a":1,"a":2}})", "ok"},
        {R"({"name":"a","count":1,"zz":[1,}]})", "expected value at line 1 column 31"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(sample_codec(), c.input), c.expected) << c.input;

    // A fourth element is met where the array should close, so the text reports trailing
    // characters at its first byte, 14. A read from a value would complain about the length
    // instead.
    EXPECT_EQ(read_text(trio_codec(), R"(["x","y","z","w"])"), "trailing characters at line 1 column 14");
    EXPECT_EQ(read_text(trio_codec(), R"(["x","y"])"),
              "invalid length 2, expected struct Trio with 3 elements at line 1 column 9");

    struct A {
        std::uint32_t a = 0;
    };
    RecordCodec<A> a("A");
    a.required("a", &A::a);
    // The repeated key takes bytes 8 to 10, and the error stands at its closing quote.
    EXPECT_EQ(read_text(a, R"({"a":1,"a":1})"), "duplicate field `a` at line 1 column 10");
    // Large objects (indexed while parsed) and multi-byte keys: columns count bytes.
    std::string big = "{";
    // The character in these keys takes three bytes in UTF-8, so a column counted in characters
    // would come out smaller. The repeated unknown key further on must not be reported, since the
    // record does not know it.
    for (int i = 0; i < 20; ++i) big += "\"键" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
    big += R"("a":1,"键3":null,"a":2})";
    // `rfind` gives the zero-based offset of the opening quote. Adding 3 gives the one-based
    // column of the closing one.
    const std::size_t second_key_end = big.rfind(R"("a")") + 3;
    EXPECT_EQ(read_text(a, big), "duplicate field `a` at line 1 column " + std::to_string(second_key_end));
    // The first occurrence is read before the repeat is seen.
    EXPECT_EQ(read_text(a, R"({"a":"x","a":1})"), "invalid type: string \"x\", expected u32 at line 1 column 8");

    RecordCodec<Pair> strict("Pair");
    strict.strict().required("a", &Pair::a).required("b", &Pair::b);
    // The key ends at byte 11 and the colon is byte 13. An unknown field is placed just before the
    // colon, so the space moves it to 12, whereas a repeated key is placed at the key's own end.
    EXPECT_EQ(read_text(strict, R"({"a":1,"zz" :2})"), "unknown field `zz`, expected `a` or `b` at line 1 column 12");

    // An error a field's own reader makes up (about a value it built itself) takes the
    // place where the record stops reading.
    RecordCodec<A> checked("Checked");
    checked.custom(
        "a", Presence::Required,
        [](A&, const Json& v) -> std::optional<ReadError> { return invalid_value(Json(v.dump() + "!"), "a"); },
        nullptr);
    // A value a reader parses out of a string of the text reads by the rules of parsed values.
    RecordCodec<WithSync> embedded("Embedded");
    // The inner value 5 does not come from the text's own structure, so it gets the message of a
    // parsed value, "expected string or map", and not "expected value" as a number written
    // directly in the text would. The place is the closing brace after the field, byte 9.
    embedded.custom(
        "m", Presence::Required,
        [](WithSync& r, const Json& v) -> std::optional<ReadError> {
            auto inner = parse_json(v.get<std::string>());
            auto e = sync_codec().read(*inner);
            if (!e) return e.error();
            r.m = *e;
            return std::nullopt;
        },
        nullptr);
    EXPECT_EQ(read_text(embedded, R"({"m":"5"})"),
              "invalid type: integer `5`, expected string or map at line 1 column 9");
    // The number ends at byte 7 and the comma is byte 9. The error is placed just before the
    // comma, so the space moves it to 8.
    EXPECT_EQ(read_text(checked, R"({"a":12 , "b":1})"),
              "invalid value: string \"12!\", expected a at line 1 column 8");
}

TEST(RecordReadFromText, EnumerationsFromText) {
    // From text a wrong kind of value is a syntax error, "expected value", where the same input as
    // a value says "string or map". A second key is noticed as soon as the first value ends: the
    // null fills bytes 14 to 17, so column 17. An unknown name inside an object is placed at the
    // end of its key.
    const Case cases[] = {
        {R"({"m":"symlink"})", "ok"},
        {R"({"m":1})", "expected value at line 1 column 6"},
        {R"({"m":"Symlink"})",
         "unknown variant `Symlink`, expected one of `auto`, `symlink`, `copy` at line 1 column 14"},
        {R"({"m":{}})", "expected value at line 1 column 7"},
        {R"({"m":{"symlink":1}})", "invalid type: integer `1`, expected unit at line 1 column 17"},
        {R"({"m":{"auto":null,"copy":null}})", "expected value at line 1 column 17"},
        {R"({"m":{"zz":null}})", "unknown variant `zz`, expected one of `auto`, `symlink`, `copy` at line 1 column 10"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(with_sync_codec(), c.input), c.expected) << c.input;
}

TEST(RecordReadFromText, TaggedContentTakesThePlaceOfItsRecord) {
    // The tag itself is read straight from the text and keeps its place, here the closing quote at
    // byte 13.
    EXPECT_EQ(read_text(content_ref_codec(), R"({"kind":"zip"})"),
              "unknown variant `zip`, expected one of `jsonl`, `file`, `none` at line 1 column 13");
    EXPECT_EQ(read_text(content_ref_codec(), R"({"path":"p"})"), "missing field `kind` at line 1 column 12");
    EXPECT_EQ(read_text(content_ref_codec(), R"({"kind":[]})"),
              "invalid type: sequence, expected variant identifier at line 1 column 8");
    // Errors inside the variant's content have no place of their own ...
    EXPECT_EQ(read_text(content_ref_codec(), R"({"kind":"jsonl","path":"p"})"), "missing field `line`");
    // A repeated field inside the content is still noticed, although no place can be given for it.
    EXPECT_EQ(read_text(content_ref_codec(), R"({"kind":"jsonl","path":"p","line":1,"line":2})"),
              "duplicate field `line`");
    EXPECT_EQ(read_text(content_ref_codec(), R"(["jsonl","p",3,4])"),
              "invalid length 3, expected 2 elements in sequence");
    // ... and take the place where the enclosing record stops.
    EXPECT_EQ(read_text(holder_codec(), R"({"ref":{"kind":"jsonl","path":"p"},"x":1})"),
              "missing field `line` at line 1 column 34");
    EXPECT_EQ(read_text(holder_codec(), R"({"ref":{"kind":"jsonl","path":"p"} })"),
              "missing field `line` at line 1 column 36");
}

TEST(RecordReadFromText, SameInputAsValueHasNoPosition) {
    // The text read and the value read agree on the message; only the position differs.
    const char* input = R"({"name":"a","count":-1})";
    EXPECT_EQ(read_value(sample_codec(), input), "invalid value: integer `-1`, expected u32");
    // The number fills bytes 21 and 22, and the place is its last digit.
    EXPECT_EQ(read_text(sample_codec(), input), "invalid value: integer `-1`, expected u32 at line 1 column 22");
    auto whole = read_text_as<std::vector<std::uint32_t>>("[1, 2,\n 3.5]");
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().text(), "invalid type: floating point `3.5`, expected u32 at line 2 column 4");
}

} // namespace
} // namespace quvix::core::codec
