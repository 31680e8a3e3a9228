// Image generation against the fake console: the group's key found or made once, the three
// request forms, the refusals made before anything is sent, lost replies (of the key creation
// and of the image request itself) never sent again, and the service's replies read.

#include <gtest/gtest.h>

#include "services/quvix_console/images.h"
#include "services/quvix_console/quvix_fixture.h"

namespace quvix::services::quvix_console {
namespace {

using ::quvix::testing::ConsoleFault;
using ::quvix::testing::StubReply;
using ::quvix::testing::StubRequest;

template <class T> std::string image_error(const Result<T>& r) { return r ? std::string("<ok>") : r.error().display(); }

class QuvixImages : public test::QuvixFixture {
  protected:
    QuvixImages() {
        Json groups = Json::array();
        for (const auto& [name, platform, model] : std::vector<std::tuple<const char*, const char*, const char*>>{
                 {"gpt-image", "openai", "gpt-image-1"},
                 {"Gemini Image", "gemini", "gemini-2.5-flash-image"},
                 {"Grok Image", "GROK", "grok-2-image"},
                 {"vip", "anthropic", "claude-opus-4"}})
            groups.push_back(Json{{"id", quvix_group_id_from_name(name)},
                                  {"name", name},
                                  {"platform", platform},
                                  {"supported_models", {model}}});
        console().on("GET /api/user/self/groups", [groups](const auto&) {
            return StubReply{200, Json{{"data", groups}}.dump()};
        });
        console().on("GET /api/pricing", [](const auto&) { return StubReply{200, "{}"}; });
        for (const char* route : {"POST /v1/images/generations", "POST /v1/images/edits"})
            console().on(route, [](const auto&) { return StubReply{200, R"({"data":[{"b64_json":"aGk="}]})"}; });
        console().on("POST /v1beta/models/gemini+flash/image:generateContent", [this](const auto&) {
            return StubReply{200, Json{{"candidates", ++m_gemini_replies}}.dump()};
        });
        sign_in();
    }

    static QuvixImageRequest request(const char* group, std::vector<QuvixImageReference> refs = {}) {
        QuvixImageRequest r;
        r.group_id = quvix_group_id_from_name(group);
        r.model = " gpt-image-1 ";
        r.prompt = " a red fox ";
        r.references = std::move(refs);
        return r;
    }
    std::vector<StubRequest> sent_to(const std::string& path) {
        std::vector<StubRequest> out;
        for (auto& r : console().requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    std::size_t image_arrivals() {
        return console().arrivals("POST /v1/images/generations") + console().arrivals("POST /v1/images/edits");
    }

    int m_gemini_replies = 0;
};

TEST_F(QuvixImages, AGroupWithoutKeyGetsOneAndTheReplyComesBackUnchanged) {
    auto r = request("gpt-image");
    r.count = 9;
    r.size = "auto";
    auto reply = quvix_generate_image(r);
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(*reply, Json::parse(R"({"data":[{"b64_json":"aGk="}]})"));

    ASSERT_EQ(console().keys().size(), 1u);
    const auto key = console().keys()[0];
    EXPECT_EQ(key.name, "Quvix gpt-image");
    EXPECT_EQ(key.group, "gpt-image");
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
    const auto images = sent_to("/v1/images/generations");
    ASSERT_EQ(images.size(), 1u);
    // The creation's reply carries no secret: it was revealed, and only the key went out.
    EXPECT_EQ(images[0].headers.at("authorization"), "Bearer " + key.key);
    EXPECT_EQ(Json::parse(images[0].body),
              Json::parse(R"({"model":"gpt-image-1","prompt":"a red fox","n":4,"response_format":"b64_json"})"));

    // The next call finds the key it made.
    ASSERT_TRUE(quvix_generate_image(request("gpt-image")));
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
    EXPECT_EQ(console().keys().size(), 1u);
}

TEST_F(QuvixImages, GeminiSendsOneRequestPerImageAndCollectsTheReplies) {
    console().add_key("mine", "Gemini Image");
    auto r = request("Gemini Image", {{"a.png", "image/png", "not base64 at all"}});
    r.model = "gemini flash/image";
    r.count = 3;
    auto reply = quvix_generate_image(r);
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(*reply, Json::parse(R"([{"candidates":1},{"candidates":2},{"candidates":3}])"));
    EXPECT_EQ(console().arrivals("POST /api/token/"), 0u);
    const auto sent = sent_to("/v1beta/models/gemini+flash/image:generateContent");
    ASSERT_EQ(sent.size(), 3u);
    // The model is form-encoded into one path segment.
    EXPECT_EQ(sent[0].target, "/v1beta/models/gemini+flash%2Fimage:generateContent");
    // Reference data travels inline, undecoded.
    EXPECT_EQ(Json::parse(sent[0].body)["contents"][0]["parts"][1]["inlineData"]["data"], "not base64 at all");

    r.count = std::nullopt;
    reply = quvix_generate_image(r);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Json{{"candidates", 4}}));
}

TEST_F(QuvixImages, ReferencesChooseTheEditFormOrAreRefused) {
    auto edit = quvix_generate_image(request("gpt-image", {{"C:\\pics\\cat.png", "image/png", "aGk="}}));
    ASSERT_TRUE(edit) << edit.error().display();
    const auto sent = sent_to("/v1/images/edits");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers.at("content-type"), "multipart/form-data; boundary=----quvix-image-boundary");

    EXPECT_EQ(image_error(quvix_generate_image(request("gpt-image", {{"a", "image/png", "aGk"}}))),
              "参考图数据无效，请重新选择图片");
    // Grok (platform in capitals) takes no references, but its key is made first.
    EXPECT_EQ(image_error(quvix_generate_image(request("Grok Image", {{"a", "image/png", "aGk="}}))),
              "Grok 生图暂不支持参考图，请移除参考图后重试");
    EXPECT_EQ(console().keys().size(), 2u);
    EXPECT_EQ(image_arrivals(), 1u);

    auto r = request("Grok Image");
    r.size = "2048x2048";
    ASSERT_TRUE(quvix_generate_image(r));
    const auto grok = sent_to("/v1/images/generations");
    ASSERT_EQ(grok.size(), 1u);
    EXPECT_EQ(Json::parse(grok[0].body)["size_tier"], "2k");
    EXPECT_FALSE(Json::parse(grok[0].body).contains("size"));
}

TEST_F(QuvixImages, BadRequestsAreRefusedBeforeTheConsoleIsAsked) {
    auto blank_prompt = request("gpt-image");
    blank_prompt.prompt = "  ";
    blank_prompt.model = "";
    EXPECT_EQ(image_error(quvix_generate_image(blank_prompt)), "请输入生图提示词");
    auto blank_model = request("gpt-image");
    blank_model.model = " \t";
    EXPECT_EQ(image_error(quvix_generate_image(blank_model)), "请选择生图模型");
    EXPECT_TRUE(console().requests().empty());

    EXPECT_EQ(image_error(quvix_generate_image(request("vip"))), "所选生图分组不可用，请刷新后重试");
    EXPECT_EQ(image_error(quvix_generate_image(request("nowhere"))), "所选生图分组不可用，请刷新后重试");
    EXPECT_EQ(console().arrivals("POST /api/token/"), 0u);

    ASSERT_TRUE(services::quvix_console::delete_stored_quvix_session());
    EXPECT_EQ(image_error(quvix_generate_image(request("gpt-image"))), "请先登录 Quvix 账号");
}

TEST_F(QuvixImages, ADisabledKeyIsPassedOverAndALostCreationIsFoundByTheListing) {
    const std::string disabled = console().add_key("old", "gpt-image");
    ASSERT_TRUE(send_quvix_console_write(session_of(), "PUT", "/api/token/?status_only=true",
                                         Json{{"id", std::stoll(disabled)}, {"status", 2}}));
    console().fail_next("POST /api/token/", ConsoleFault::drop_after_apply());
    auto reply = quvix_generate_image(request("gpt-image"));
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
    const auto keys = console().keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(sent_to("/v1/images/generations").at(0).headers.at("authorization"), "Bearer " + keys[1].key);

    // A creation the console refused, with nothing new in the listing: the console's text.
    console().fail_next("POST /api/token/", ConsoleFault::canned(200, R"({"success":false,"message":"额度不足"})"));
    EXPECT_EQ(image_error(quvix_generate_image(request("Grok Image"))), "额度不足");
}

TEST_F(QuvixImages, ImageRepliesAreReadAndALostOneIsNeverSentAgain) {
    console().add_key("mine", "gpt-image");
    const std::vector<std::pair<ConsoleFault, std::string>> cases = {
        {ConsoleFault::canned(400, R"({"error":{"message":"prompt rejected"}})"), "prompt rejected"},
        {ConsoleFault::canned(500, "{}"), "生图请求失败: 500 Internal Server Error"},
        {ConsoleFault::canned(200, "<html>busy</html>"), "生图服务返回内容异常，请稍后重试"},
        {ConsoleFault::canned(200, ""), "生图服务返回内容异常，请稍后重试"},
    };
    for (const auto& [fault, text] : cases) {
        console().fail_next("POST /v1/images/generations", fault);
        EXPECT_EQ(image_error(quvix_generate_image(request("gpt-image"))), text);
    }
    const std::size_t before = image_arrivals();
    console().fail_next("POST /v1/images/generations", ConsoleFault::drop_after_apply());
    const std::string lost = image_error(quvix_generate_image(request("gpt-image")));
    EXPECT_TRUE(lost.starts_with("生图请求失败: ")) << lost;
    EXPECT_NE(lost.find("结果未确认"), std::string::npos) << lost;
    EXPECT_EQ(image_arrivals(), before + 1);
}

// One to four images: none or zero asked for is one, more than four is four.
TEST(QuvixImageCount, IsOneToFour) {
    const std::pair<std::optional<std::uint8_t>, int> cases[] = {{std::nullopt, 1}, {0, 1}, {1, 1}, {4, 4}, {9, 4}};
    for (const auto& [count, expected] : cases)
        EXPECT_EQ(effective_quvix_image_count(count), expected) << (count ? int(*count) : -1);
}

TEST(QuvixImageRequestRecord, ReadsThePagesRequest) {
    const auto& codec = quvix_image_request_codec();
    auto plain = codec.read(Json::parse(R"({"groupId":3,"model":"m","prompt":"p","count":null})"));
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->group_id, 3);
    EXPECT_FALSE(plain->count);
    EXPECT_TRUE(plain->references.empty());
    auto full = codec.read(Json::parse(
        R"({"groupId":3,"model":"m","prompt":"p","size":"1024x1024","count":4,"references":[{"name":"a","mimeType":"image/png","data":"aGk="},["b","image/jpeg","x"]]})"));
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->count, 4);
    ASSERT_EQ(full->references.size(), 2u);
    EXPECT_EQ(full->references[1].mime_type, "image/jpeg");

    // By position, references may be left off.
    auto positional = codec.read(Json::parse(R"([3,"m","p",null,"hd",2])"));
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(positional->quality, "hd");
    EXPECT_EQ(positional->count, 2);
    EXPECT_TRUE(positional->references.empty());

    const std::vector<std::pair<const char*, const char*>> refused = {
        {R"({})", "missing field `groupId`"},
        {R"({"groupId":3,"model":"m","prompt":"p","count":300})", "invalid value: integer `300`, expected u8"},
        {R"({"groupId":3,"model":"m","prompt":"p","count":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"groupId":"3","model":"m","prompt":"p"})", "invalid type: string \"3\", expected i64"},
        {R"({"groupId":3,"model":"m","prompt":"p","references":null})", "invalid type: null, expected a sequence"},
        {R"({"groupId":3,"model":"m","prompt":"p","references":[{"name":"a","mimeType":"x","data":""},{"name":"b","data":""}]})",
         "missing field `mimeType`"},
    };
    for (const auto& [text, message] : refused) {
        auto r = codec.read(Json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
}

} // namespace
} // namespace quvix::services::quvix_console
