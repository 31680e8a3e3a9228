// The image request bodies: size tiers, the three body forms, the multipart bytes and the
// reference checks, as tables.

#include <gtest/gtest.h>

#include "services/quvix_console/image_bodies.h"

namespace quvix::services::quvix_console {
namespace {

QuvixImageRequest image_request(std::optional<std::string> size, std::vector<QuvixImageReference> refs = {}) {
    QuvixImageRequest r;
    r.model = " gpt-image-1 ";
    r.prompt = " a cat ";
    r.size = std::move(size);
    r.references = std::move(refs);
    return r;
}

TEST(QuvixImageBodies, SizeTiers) {
    const std::vector<std::pair<std::optional<std::string>, const char*>> cases = {
        {std::nullopt, "1K"}, {"auto", "1K"},          {"1792x1024", "1K"}, {"1800x1024", "2K"},
        {"1024x3000", "4K"},  {"x2048", "2K"},         {"wide", "1K"},      {"1024X1536", "1K"},
        {"+2048x-", "2K"},    {"99999999999x1", "1K"}, {"3840x2160", "4K"}, {"1024x1536", "1K"},
    };
    for (const auto& [size, tier] : cases) EXPECT_EQ(quvix_image_size_tier(size), tier) << size.value_or("<none>");
}

TEST(QuvixImageBodies, GenerationAndGeminiBodies) {
    auto r = image_request("Auto");
    r.quality = "auto";
    EXPECT_EQ(build_quvix_image_generation_body(r, 2, false).dump(),
              R"({"model":"gpt-image-1","prompt":"a cat","n":2,"response_format":"b64_json","size":"Auto"})");
    r.size = "2048x2048";
    EXPECT_EQ(build_quvix_image_generation_body(r, 1, true).dump(),
              R"({"model":"gpt-image-1","prompt":"a cat","n":1,"response_format":"b64_json","size_tier":"2k"})");

    std::vector<QuvixImageReference> refs(5, QuvixImageReference{"a.png", "image/png", " data:x "});
    auto g = build_quvix_gemini_image_body(image_request("1024x1536", refs));
    EXPECT_EQ(g["contents"][0]["parts"].size(), 5u); // the prompt and four references
    EXPECT_EQ(g["contents"][0]["parts"][1]["inlineData"]["data"], "data:x");
    EXPECT_EQ(g["generationConfig"].dump(),
              R"({"responseModalities":["IMAGE"],"imageConfig":{"imageSize":"1K","aspectRatio":"2:3"}})");
    EXPECT_FALSE(build_quvix_gemini_image_body(image_request("1024x1536 "))["generationConfig"]["imageConfig"].contains(
        "aspectRatio"));
}

TEST(QuvixImageBodies, EditBodyBytesAndReferenceChecks) {
    auto body = build_quvix_image_edit_body(
        image_request(std::nullopt, {{"C:\\pics\\cat.png", "image/png", " aGk= "}, {"x/\"q\".jpg", "image/jpeg", ""}}),
        3);
    ASSERT_TRUE(body) << body.error().display();
    const std::string b = "----quvix-image-boundary";
    const auto text = [&](const char* name, const char* value) {
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    EXPECT_EQ(*body, text("model", "gpt-image-1") + text("prompt", "a cat") + text("n", "3") +
                         text("response_format", "b64_json") + "--" + b +
                         "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"cat.png\"\r\nContent-Type: "
                         "image/png\r\n\r\nhi\r\n" +
                         "--" + b +
                         "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"_q_.jpg\"\r\nContent-Type: "
                         "image/jpeg\r\n\r\n\r\n" +
                         "--" + b + "--\r\n");
    for (const char* bad : {"data:image/png;base64,aGk=", "aGk", "aGl=", "aG=k", "aGk=\naGk="})
        EXPECT_EQ(
            build_quvix_image_edit_body(image_request(std::nullopt, {{"a", "image/png", bad}}), 1).error().display(),
            "参考图数据无效，请重新选择图片")
            << bad;
}

// Exactly "auto" is no size; " auto" is one, sent as it is. An edit body carries the first four
// references only, and a name ending in a slash gives an empty file name.
TEST(QuvixImageBodies, AutoSizesAndTheReferencesAnEditSends) {
    for (const auto& [size, sent] : std::vector<std::pair<const char*, bool>>{{"auto", false}, {" auto", true}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(build_quvix_image_generation_body(image_request(size), 1, false).contains("size"), sent);
        auto edit = build_quvix_image_edit_body(image_request(size), 1);
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->find("name=\"size\"\r\n\r\n auto\r\n") != std::string::npos, sent);
        EXPECT_EQ(edit->find("name=\"size\"") != std::string::npos, sent);
    }
    std::vector<QuvixImageReference> refs(5, QuvixImageReference{"a.png", "image/png", "aGk="});
    refs[0].name = "pics/";
    auto edit = build_quvix_image_edit_body(image_request(std::nullopt, refs), 1);
    ASSERT_TRUE(edit);
    std::size_t files = 0;
    for (auto at = edit->find("; filename="); at != std::string::npos; at = edit->find("; filename=", at + 1)) ++files;
    EXPECT_EQ(files, 4u);
    EXPECT_NE(edit->find("name=\"image\"; filename=\"\"\r\n"), std::string::npos);
}

} // namespace
} // namespace quvix::services::quvix_console
