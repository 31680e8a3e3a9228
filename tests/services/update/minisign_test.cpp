#include <gtest/gtest.h>

#include "services/update/minisign.h"
#include "support/minisign_signer.h"

namespace quvix::shell {
namespace {

TEST(Minisign, PublicKeyForms) {
    test::MinisignSigner signer;
    auto text = signer.public_key_text();
    auto from_config = services::update::parse_minisign_public_key(signer.public_key_config());
    auto from_text = services::update::parse_minisign_public_key(text);
    auto from_line = services::update::parse_minisign_public_key(text.substr(text.find('\n') + 1));
    ASSERT_TRUE(from_config && from_text && from_line);
    EXPECT_EQ(from_config->key, from_text->key);
    EXPECT_EQ(from_line->key_id, from_text->key_id);
    // The configured key is a 152-character base64 text.
    EXPECT_EQ(
        test::base64("untrusted comment: minisign public key 0123456789ABCDEF\n" + text.substr(text.find('\n') + 1))
            .size(),
        152u);
    EXPECT_FALSE(services::update::parse_minisign_public_key("not a key"));
    EXPECT_FALSE(services::update::parse_minisign_public_key(test::base64("Xx" + std::string(40, 'a'))));
}

TEST(Minisign, VerifiesPrehashedAndLegacySignatures) {
    test::MinisignSigner signer;
    auto key = *services::update::parse_minisign_public_key(signer.public_key_config());
    const std::string data = "installer bytes \x01\x02";
    auto r = services::update::verify_minisign(data, signer.sign(data, "file:pkg.exe"), key);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "file:pkg.exe");
    EXPECT_TRUE(services::update::verify_minisign(data, test::base64(signer.sign(data)), key)); // base64-wrapped form
    EXPECT_TRUE(services::update::verify_minisign(data, signer.sign(data, "c", true), key));
}

TEST(Minisign, RefusesEveryTampering) {
    test::MinisignSigner signer, other;
    auto key = *services::update::parse_minisign_public_key(signer.public_key_config());
    const std::string data = "package";
    const std::string sig = signer.sign(data, "trusted");
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    struct Case {
        std::string data;
        std::string signature;
        std::string error;
    };
    const Case cases[] = {
        {"packagf", sig, "the signature does not match the package"},
        {data, replace(sig, "trusted comment: trusted", "trusted comment: trustee"),
         "the trusted comment's signature does not match"},
        {data, other.sign(data), "the signature was made with another key"},
        {data, "garbage", "the signature is not in minisign form"},
        {data, sig.substr(0, sig.rfind("trusted comment")), "the signature is not in minisign form"},
    };
    for (const auto& c : cases) {
        auto r = services::update::verify_minisign(c.data, c.signature, key);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

} // namespace
} // namespace quvix::shell
