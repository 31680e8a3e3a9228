#include "clients/agy/stored_login.h"

#include <gtest/gtest.h>

#include "core/text/base64.h"

namespace quvix::clients::agy {
namespace {

const Json kRecord = Json::parse(R"({"token":{"access_token":"at","token_type":"Bearer","refresh_token":"rt",
    "expiry":"2026-01-02T03:04:05.000000+08:00","expires_in":3599},"auth_method":"consumer","id_token":"x.y.z",
    "extra":{"kept":[1,2.5,"三"]}})");

std::string prefixed(std::string_view json) { return "go-keyring-base64:" + core::text::encode_base64(json); }

TEST(AgyStoredLogin, PrefixedAndPlainDecodeToTheSameRecord) {
    const auto json = to_json_compact(kRecord);
    auto from_prefixed = decode_agy_stored_login("  " + prefixed(json) + "\n");
    auto from_plain = decode_agy_stored_login(" \n\t" + kRecord.dump(2) + "\r\n ");
    ASSERT_TRUE(from_prefixed) << from_prefixed.error().display();
    ASSERT_TRUE(from_plain) << from_plain.error().display();
    EXPECT_EQ(*from_prefixed, kRecord);
    EXPECT_EQ(*from_plain, kRecord);
}

TEST(AgyStoredLogin, EncodeRoundTripsAndIsCompactPadded) {
    auto text = encode_agy_stored_login(kRecord);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("go-keyring-base64:"));
    EXPECT_EQ(text->find_first_of(" \n\t"), std::string::npos);
    EXPECT_EQ(*core::text::decode_canonical_base64(text->substr(18)), to_json_compact(kRecord));
    auto back = decode_agy_stored_login(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kRecord);
    // Two bytes over a multiple of three end in one "=".
    EXPECT_TRUE(encode_agy_stored_login(Json::parse(R"({"a":1})"))->ends_with("="));
}

TEST(AgyStoredLogin, DecodeFailuresNameTheirCause) {
    const auto json = to_json_compact(kRecord);
    const auto b64 = core::text::encode_base64(json);
    const auto unpadded = b64.substr(0, b64.find('='));
    const std::pair<std::string, std::string> cases[] = {
        {"go-keyring-base64:" + unpadded + (unpadded.size() % 4 ? "" : "A"), "Antigravity 登录数据不是有效的 base64"},
        {"go-keyring-base64:" + b64.substr(0, 8) + "\n" + b64.substr(8), "Antigravity 登录数据不是有效的 base64"},
        {prefixed("\xff\xfe{}"), "Antigravity 登录数据不是 UTF-8"},
        {"go-keyring-base64" + json, "Antigravity 登录数据不是 JSON"},
        {"", "Antigravity 登录数据不是 JSON"},
        {"[1,2]", "Antigravity 登录数据不是 JSON 对象"},
        {prefixed("\"text\""), "Antigravity 登录数据不是 JSON 对象"},
    };
    for (const auto& [stored, message] : cases) {
        auto decoded = decode_agy_stored_login(stored);
        ASSERT_FALSE(decoded) << stored;
        EXPECT_EQ(decoded.error().display(), "配置错误: " + message) << stored;
    }
}

} // namespace
} // namespace quvix::clients::agy
