// Batch image jobs: the allow-list and the job limits as tables (nothing sent when they
// refuse), the chosen key's checks, and the service's replies against the fake console, each
// request sent once and a job creation carrying a fresh idempotency key.

#include <gtest/gtest.h>

#include "services/quvix_console/batch_images.h"
#include "services/quvix_console/quvix_fixture.h"

namespace quvix::services::quvix_console {
namespace {

using ::quvix::testing::ConsoleFault;
using ::quvix::testing::StubReply;
using ::quvix::testing::StubRequest;

template <class T> std::string batch_error(const Result<T>& r) { return r ? std::string("<ok>") : r.error().display(); }

TEST(QuvixBatchImagePaths, AllowList) {
    const std::string id(128, 'a');
    const std::vector<std::tuple<const char*, std::string, bool>> cases = {
        {"GET", "/v1/images/batches", true},
        {"GET", "/v1/images/batches/models", true},
        {"GET", "/v1/images/batches/job_1-x", true},
        {"GET", "/v1/images/batches/" + id, true},
        {"GET", "/v1/images/batches/job_1/items", true},
        {"POST", "/v1/images/batches", true},
        {"POST", "/v1/images/batches/job_1/cancel", true},
        {"DELETE", "/v1/images/batches/job_1", true},
        {"DELETE", "/v1/images/batches/models", true},
        {"PUT", "/v1/images/batches/job_1", false},
        {"PATCH", "/v1/images/batches", false},
        {"POST", "/v1/images/batches/job_1", false},
        {"GET", "/v1/images/batches/job_1/cancel", false},
        {"GET", "/v1/images/batches/", false},
        {"POST", "/v1/images/batches/", false},
        {"GET", "/v1/images/batches/" + id + "a", false},
        {"GET", "/v1/images/batches/job.1", false},
        {"GET", "/v1/images/batches/job_1/items/x", false},
        {"GET", "/v1/Images/batches", false},
        {"GET", "/api/token/", false},
        {"DELETE", "/v1/images/batches/../../api/token", false},
    };
    for (const auto& [method, path, allowed] : cases)
        EXPECT_EQ(is_allowed_batch_image_path(method, path), allowed) << method << " " << path;
}

Json batch_job(std::size_t items, Json item = Json{{"prompt", "a fox"}}) {
    Json body{{"model", "gemini-image"}, {"task_name", "foxes"}, {"items", Json::array()}};
    for (std::size_t i = 0; i < items; ++i) body["items"].push_back(item);
    return body;
}

TEST(QuvixBatchImageTasks, LimitsAsTable) {
    const Json ref{{"mime_type", "image/png"}, {"data", " aGk= "}};
    const auto with = [](Json body, const char* key, Json value) {
        body[key] = std::move(value);
        return body;
    };
    const auto refs = [&](int n) { return Json(std::vector<Json>(n, ref)); };
    std::string chinese_120;
    for (int i = 0; i < 120; ++i) chinese_120 += "图";
    Json big = batch_job(199);
    big["items"].push_back(Json{{"prompt", "x"}, {"output_count", 2}});
    Json fourth_ref = batch_job(2);
    fourth_ref["items"][1]["reference_images"] = refs(4);
    Json pro = with(batch_job(20, Json{{"prompt", "p"}, {"output_count", 4}, {"reference_images", refs(13)}}), "model",
                    " Gemini-PRO-IMAGE ");
    const std::vector<std::pair<Json, const char*>> cases = {
        {batch_job(200), nullptr},
        {with(batch_job(1), "task_name", chinese_120), nullptr},
        {batch_job(1, Json{{"prompt", "p"}, {"output_count", "9"}}), nullptr},
        {batch_job(1, Json{{"prompt", "p"}, {"output_count", 2.5}}), nullptr},
        {with(batch_job(1), "image_size", 2), nullptr},
        {batch_job(1, Json{{"prompt", "p"}, {"reference_images", refs(3)}}), nullptr},
        {with(batch_job(1, Json{{"prompt", "p"}, {"reference_images", refs(14)}}), "model", "x-pro-image"), nullptr},
        {Json::array(), "批量生图请求内容无效"},
        {with(batch_job(1), "model", " "), "请选择批量生图模型"},
        {with(batch_job(1), "task_name", chinese_120 + "图"), "请输入不超过 120 个字符的任务名称"},
        {batch_job(0), "批量任务需要包含 1 到 200 条提示词"},
        {batch_job(201), "批量任务需要包含 1 到 200 条提示词"},
        {with(batch_job(1), "image_size", "2k"), "批量生图尺寸仅支持 1K、2K 和 4K"},
        {with(batch_job(1), "response_mime_type", "image/gif"), "批量生图输出格式仅支持 PNG、JPEG 和 WebP"},
        {batch_job(1, Json(7)), "第 1 条批量任务无效"},
        {batch_job(1, Json{{"prompt", ""}}), "第 1 条提示词不能为空"},
        {batch_job(1, Json{{"prompt", "p"}, {"output_count", 0}}), "第 1 条任务的输出数量必须为 1 到 4"},
        {batch_job(1, Json{{"prompt", "p"}, {"output_count", 5}}), "第 1 条任务的输出数量必须为 1 到 4"},
        {fourth_ref, "第 2 条任务最多支持 3 张参考图"},
        {batch_job(1, Json{{"prompt", "p"}, {"reference_images", {7}}}), "第 1 条任务包含无效参考图"},
        {batch_job(1, Json{{"prompt", "p"}, {"reference_images", {{{"mime_type", "IMAGE/PNG"}, {"data", "aGk="}}}}}),
         "批量生图参考图仅支持 PNG、JPEG 和 WebP"},
        {batch_job(1, Json{{"prompt", "p"}, {"reference_images", {{{"mime_type", "image/png"}, {"data", "aGk"}}}}}),
         "批量生图参考图数据无效"},
        {big, "单个批量任务最多生成 200 张图片，请拆分后提交"},
        {pro, "参考图数量或总体积过大，请拆分批量任务"},
    };
    for (const auto& [body, text] : cases) {
        const auto refusal = validate_batch_image_task(body);
        EXPECT_EQ(refusal.value_or("<ok>"), text ? text : "<ok>") << body.dump().substr(0, 200);
    }
}

TEST(QuvixBatchImageTasks, ReferenceBytesAreCountedAcrossTheJob) {
    // Nine references of 15 MiB each pass the per-item and use limits, not the 128 MiB total;
    // eight stay within it.
    Json body = batch_job(0);
    for (int i = 0; i < 3; ++i) {
        Json refs = Json::array();
        for (int j = 0; j < 3; ++j) {
            Json ref = Json::object();
            ref["mime_type"] = "image/png";
            ref["data"] = std::string(20u << 20, 'A'); // 15 MiB decoded
            refs.push_back(std::move(ref));
        }
        Json item = Json::object();
        item["prompt"] = "p";
        item["reference_images"] = std::move(refs);
        body["items"].push_back(std::move(item));
    }
    EXPECT_EQ(validate_batch_image_task(body), "参考图数量或总体积过大，请拆分批量任务");
    body["items"][2]["reference_images"].erase(0);
    EXPECT_EQ(validate_batch_image_task(body), std::nullopt);
}

class QuvixBatchImages : public test::QuvixFixture {
  protected:
    QuvixBatchImages() {
        console().on("GET /api/token/7", [this](const auto&) { return StubReply{200, m_key_record.dump()}; });
        console().on("POST /v1/images/batches", [](const auto&) { return StubReply{200, R"({"id":"job_1"})"}; });
        console().on("GET /v1/images/batches", [](const auto&) { return StubReply{200, R"({"data":[]})"}; });
        console().on("POST /v1/images/batches/job_1/cancel", [](const auto&) { return StubReply{200, ""}; });
        sign_in();
    }
    static QuvixBatchImageRequest call(const char* method, const char* path, std::optional<Json> body = {}) {
        return QuvixBatchImageRequest{" 7 ", method, path, {}, std::move(body)};
    }
    std::vector<StubRequest> batch_requests() {
        std::vector<StubRequest> out;
        for (auto& r : console().requests())
            if (r.path.starts_with("/v1/")) out.push_back(r);
        return out;
    }

    Json m_key_record = Json::parse(
        R"({"success":true,"data":{"id":7,"status":1,"key":"batchsecret0123456789","group":{"platform":"Gemini","allow_batch_image_generation":true}}})");
};

TEST_F(QuvixBatchImages, JobsAreCreatedListedAndCancelledWithTheChosenKey) {
    auto created = quvix_batch_image_request(call("post", " /v1/images/batches ", batch_job(1)));
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(*created, (Json{{"id", "job_1"}}));
    ASSERT_TRUE(quvix_batch_image_request(call("POST", "/v1/images/batches", batch_job(2))));
    auto listing = call("GET", "/v1/images/batches");
    listing.query = {{"page", "2"}, {"status", "a b&c"}};
    listing.body = Json{{"x", 1}};
    EXPECT_EQ(quvix_batch_image_request(listing), Json::parse(R"({"data":[]})"));
    EXPECT_EQ(quvix_batch_image_request(call("POST", "/v1/images/batches/job_1/cancel")), Json::object());

    const auto sent = batch_requests();
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& r : sent) EXPECT_EQ(r.headers.at("authorization"), "Bearer sk-batchsecret0123456789");
    EXPECT_EQ(Json::parse(sent[0].body), batch_job(1));
    ASSERT_TRUE(sent[0].headers.contains("idempotency-key"));
    EXPECT_EQ(sent[0].headers.at("idempotency-key").size(), 36u);
    EXPECT_NE(sent[0].headers.at("idempotency-key"), sent[1].headers.at("idempotency-key"));
    EXPECT_EQ(sent[2].target, "/v1/images/batches?page=2&status=a+b%26c");
    EXPECT_EQ(sent[2].headers.at("content-type"), "application/json"); // the GET's body went along
    EXPECT_FALSE(sent[2].headers.contains("idempotency-key"));
    EXPECT_FALSE(sent[3].headers.contains("idempotency-key"));
}

TEST_F(QuvixBatchImages, RefusalsComeBeforeTheSessionAndNothingIsSent) {
    const std::vector<std::pair<QuvixBatchImageRequest, const char*>> cases = {
        {call("GE T", "/v1/images/batches"), "不支持的批量生图请求方法"},
        {call(" ", "/v1/images/batches"), "不支持的批量生图请求方法"},
        {call("GET", "/v1/images/batches?page=2"), "当前页面不允许访问此批量生图接口"},
        {call("GET", "/v1/images/batches#x"), "当前页面不允许访问此批量生图接口"},
        {call("PUT", "/v1/images/batches/job_1"), "当前页面不允许访问此批量生图接口"},
        {call("GET", "/api/user/self"), "当前页面不允许访问此批量生图接口"},
        {call("POST", "/v1/images/batches"), "批量生图请求内容不能为空"},
        {call("POST", "/v1/images/batches", Json(nullptr)), "批量生图请求内容不能为空"},
        {call("POST", "/v1/images/batches", batch_job(0)), "批量任务需要包含 1 到 200 条提示词"},
    };
    for (const auto& [request, text] : cases) EXPECT_EQ(batch_error(quvix_batch_image_request(request)), text);
    EXPECT_TRUE(console().requests().empty());
}

TEST_F(QuvixBatchImages, TheChosenKeyMustServeBatchImages) {
    const auto record = [](const char* group, Json status = 1, const char* key = "batchsecret0123456789") {
        return Json{{"data", {{"id", "7"}, {"status", status}, {"key", key}, {"group", Json::parse(group)}}}};
    };
    const std::vector<std::pair<Json, const char*>> cases = {
        {Json{{"data", {{"id", 8}, {"key", "x"}}}}, "未找到所选批量生图凭证"},
        {record(R"({"platform":"gemini","allow_batch_image_generation":true})", 2), "所选批量生图凭证未启用"},
        {record(R"({"platform":"openai","allow_batch_image_generation":true})"), "所选凭证的分组不支持批量生图"},
        {record(R"({"platform":"gemini","allow_batch_image_generation":"true"})"), "所选凭证的分组不支持批量生图"},
        {record(R"({"platform":"gemini"})"), "所选凭证的分组不支持批量生图"},
        {record(R"({"platform":"GEMINI","allowBatchImageGeneration":true})", 1, "sk-b***789"),
         "Quvix 未返回完整 Key，请刷新后重试"},
    };
    for (const auto& [reply, text] : cases) {
        m_key_record = reply;
        EXPECT_EQ(batch_error(quvix_batch_image_request(call("GET", "/v1/images/batches"))), text);
    }
    auto bad_id = call("GET", "/v1/images/batches");
    bad_id.key_id = "7a";
    EXPECT_EQ(batch_error(quvix_batch_image_request(bad_id)), "访问凭证编号无效");
    EXPECT_TRUE(batch_requests().empty());

    m_key_record = record(R"({"platform":"GEMINI","allowBatchImageGeneration":true})", "enabled");
    EXPECT_TRUE(quvix_batch_image_request(call("GET", "/v1/images/batches")));
}

TEST_F(QuvixBatchImages, RepliesAreReadAndALostCreationIsNeverSentAgain) {
    const std::vector<std::pair<ConsoleFault, const char*>> cases = {
        {ConsoleFault::canned(502, "<html>bad gateway</html>", {}), "批量生图服务返回内容异常，请刷新任务列表后重试"},
        {ConsoleFault::canned(400, R"({"message":"任务名称重复"})"), "任务名称重复"},
        {ConsoleFault::canned(404, "{}"), "批量生图请求失败: 404 Not Found"},
        {ConsoleFault::canned(429, R"({"message":"slow down"})", {{"Retry-After", "60"}}), "slow down"},
        // The head came and the body broke off: an unreadable reply, not a failed request.
        {ConsoleFault::cut(200), "批量生图服务返回内容异常，请稍后重试"},
    };
    for (const auto& [fault, text] : cases) {
        console().fail_next("GET /v1/images/batches", fault);
        EXPECT_EQ(batch_error(quvix_batch_image_request(call("GET", "/v1/images/batches"))), text);
    }
    // The batch service's 429 is its own: the console's cool-down did not start.
    EXPECT_EQ(format_quvix_rate_limit_message(session_of()), std::nullopt);

    console().fail_next("POST /v1/images/batches", ConsoleFault::drop_after_apply());
    const std::string lost = batch_error(quvix_batch_image_request(call("POST", "/v1/images/batches", batch_job(1))));
    EXPECT_TRUE(lost.starts_with("批量生图请求失败: ")) << lost;
    EXPECT_NE(lost.find("结果未确认"), std::string::npos) << lost;
    EXPECT_EQ(console().arrivals("POST /v1/images/batches"), 1u);
}

TEST(QuvixBatchImageRequestRecord, ReadsThePagesRequest) {
    const auto& codec = quvix_batch_image_request_codec();
    auto r = codec.read(Json::parse(R"({"keyId":"7","method":"GET","path":"/v1/images/batches","body":null})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->query.empty());
    EXPECT_FALSE(r->body);
    EXPECT_EQ(codec.read(Json::object()).error().message, "missing field `keyId`");
    EXPECT_FALSE(codec.read(Json::parse(R"({"keyId":"7","method":"GET","path":"/","query":{"a":1}})")));
}

} // namespace
} // namespace quvix::services::quvix_console
