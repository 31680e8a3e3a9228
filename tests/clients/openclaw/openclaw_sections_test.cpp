// The records of `openclaw.json`'s settings sections: what they read, what they refuse and
// what they write back.

#include "clients/openclaw/openclaw_sections.h"

#include <gtest/gtest.h>

namespace quvix::clients::openclaw {
namespace {

using core::codec::Codec;

// Reads `text` as T and gives the written form, or the reading error's message.
template <class T> std::string ocsec_round_trip(const char* text) {
    // The text itself has to be valid JSON; the error branch covers only a refusal by the codec,
    // whose message is returned with an `error: ` prefix so that both outcomes fit in one string.
    auto read = Codec<T>::read(Json::parse(text));
    if (!read) return "error: " + read.error().message;
    // The output is rebuilt from the record instead of echoing the input, so a key the record
    // drops goes missing here, and an unknown key shows up only if the record carried it along.
    return Codec<T>::write(*read).dump();
}

std::string ocsec_env_round_trip(const char* text) {
    // The env section is read by a free function and not through `Codec<T>`. What it yields is
    // dumped as it stands, with no separate write step.
    auto read = core::codec::read_openclaw_env_config(Json::parse(text));
    return read ? read->dump() : "error: " + read.error().message;
}

TEST(OpenClawSectionRecords, ReadAndWriteBack) {
    // `want` is either the exact compact JSON, where key order and spacing count, or the full
    // error text.
    struct Case {
        const char* what;
        std::string got;
        const char* want;
    };
    // Null and empty are treated per field. A null `alias`, `model` or `models` reads as absent
    // and is not written, while a null `fallbacks` or `deny` is refused because a list is
    // expected. Empty `fallbacks` and `allow` lists vanish on writing, yet an empty `models`
    // object stays `{}`.
    const Case cases[] = {
        {"default model drops an empty fallback list, keeps unknown keys",
         ocsec_round_trip<OpenClawDefaultModel>(R"({"primary":"openai/gpt-5","fallbacks":[],"x":1})"),
         R"({"primary":"openai/gpt-5","x":1})"},
        {"default model without primary", ocsec_round_trip<OpenClawDefaultModel>(R"({"fallbacks":["a"]})"),
         "error: missing field `primary`"},
        {"default model fallbacks null", ocsec_round_trip<OpenClawDefaultModel>(R"({"primary":"p","fallbacks":null})"),
         "error: invalid type: null, expected a sequence"},
        {"default model as a string", ocsec_round_trip<OpenClawDefaultModel>(R"("gpt")"),
         "error: invalid type: string \"gpt\", expected struct OpenClawDefaultModel"},
        {"catalog entry with null alias", ocsec_round_trip<OpenClawModelCatalogEntry>(R"({"alias":null,"k":{"a":1}})"),
         R"({"k":{"a":1}})"},
        {"catalog value not an object", ocsec_round_trip<OpenClawModelCatalog>(R"({"m":"x"})"),
         "error: invalid type: string \"x\", expected struct OpenClawModelCatalogEntry"},
        {"agents defaults with null members",
         ocsec_round_trip<OpenClawAgentsDefaults>(R"({"model":null,"models":null})"), "{}"},
        {"agents defaults keep a present empty catalog", ocsec_round_trip<OpenClawAgentsDefaults>(R"({"models":{}})"),
         R"({"models":{}})"},
        {"agents defaults as null", ocsec_round_trip<OpenClawAgentsDefaults>("null"),
         "error: invalid type: null, expected struct OpenClawAgentsDefaults"},
        {"tools drop an empty allow list",
         ocsec_round_trip<OpenClawToolsConfig>(R"({"profile":"coding","allow":[],"x":{"y":[1]}})"),
         R"({"profile":"coding","x":{"y":[1]}})"},
        {"tools empty", ocsec_round_trip<OpenClawToolsConfig>("{}"), "{}"},
        {"tools deny null", ocsec_round_trip<OpenClawToolsConfig>(R"({"deny":null})"),
         "error: invalid type: null, expected a sequence"},
        {"tools allow as a string", ocsec_round_trip<OpenClawToolsConfig>(R"({"allow":"read"})"),
         "error: invalid type: string \"read\", expected a sequence"},
        {"tools as an array", ocsec_round_trip<OpenClawToolsConfig>("[]"),
         "error: invalid type: sequence, expected struct OpenClawToolsConfig"},
        {"env keeps every entry", ocsec_env_round_trip(R"({"FOO":"1","vars":{}})"), R"({"FOO":"1","vars":{}})"},
        {"env as null", ocsec_env_round_trip("null"), "error: invalid type: null, expected struct OpenClawEnvConfig"},
        {"env as an array", ocsec_env_round_trip("[]"),
         "error: invalid type: sequence, expected struct OpenClawEnvConfig"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and `what` tells
    // which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

} // namespace
} // namespace quvix::clients::openclaw
