// The dashboard against the fake console: figures converted by the quota per unit, numbers
// sent as text, counts from the first key page, and the disconnected value where the session is
// missing or expired beyond renewal.

#include <gtest/gtest.h>

#include "services/quvix_console/dashboard.h"
#include "services/quvix_console/quvix_fixture.h"

namespace quvix::services::quvix_console {
namespace {

using ::quvix::testing::ConsoleFault;
using ::quvix::testing::StubReply;

const Json kDisconnected = Json::parse(R"({"connected":false,"email":null,"balance":null,"quotaPerUnit":null,
    "frozenBalance":null,"totalRecharged":null,"concurrency":null,"rpmLimit":null,"keyCount":0,"activeKeyCount":0})");

class QuvixDashboard : public test::QuvixFixture {
  protected:
    void user_page(std::string body) {
        console().on("GET /api/user/self", [body](const auto&) { return StubReply{200, body}; });
    }
    void status_page(std::string body) {
        console().on("GET /api/status", [body](const auto&) { return StubReply{200, body}; });
    }
};

TEST_F(QuvixDashboard, NoSessionSendsNothing) {
    auto d = get_quvix_dashboard();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, kDisconnected);
    EXPECT_TRUE(console().requests().empty());
}

TEST_F(QuvixDashboard, FiguresAndTheirFallbacks) {
    sign_in();
    console().on("GET /api/token/", [](const auto&) {
        return StubReply{200, R"({"data":{"items":[{"id":1,"key":"k","status":"Enabled"},{"id":2,"key":"k","status":3},
                                                 {"id":3,"group":"vip","status":1}]}})"};
    });
    struct Case {
        const char* user;
        const char* status;
        const char* expected; // the figures that differ from null, merged over the connected value
    } cases[] = {
        {R"({"data":{"quota":1000000,"used_quota":500000}})", "{}",
         R"({"balance":2.0,"quotaPerUnit":500000.0,"totalRecharged":3.0})"},
        {R"({"data":{"balance":" 12.5 ","quota":1000000,"frozen_balance":700000,"email":"ada@example.com"}})",
         R"({"data":{"quota_per_unit":"250000"}})",
         R"({"email":"ada@example.com","balance":12.5,"quotaPerUnit":250000.0,"frozenBalance":700000.0,"totalRecharged":4.0})"},
        {R"({"data":null})", R"({"quota_per_unit":-5})", R"({"quotaPerUnit":500000.0})"},
        {R"({"quota":500000,"concurrency":"8","rpm_limit":60,"username":"ada"})", R"({"quota_per_unit":2.5})",
         R"({"email":"ada","balance":1.0,"quotaPerUnit":500000.0,"totalRecharged":1.0,"concurrency":8.0,"rpmLimit":60.0})"},
    };
    for (const auto& c : cases) {
        user_page(c.user);
        status_page(c.status);
        auto d = get_quvix_dashboard();
        ASSERT_TRUE(d) << d.error().display();
        Json expected = kDisconnected;
        expected["connected"] = true;
        expected["keyCount"] = 3;
        expected["activeKeyCount"] = 2;
        const Json changed = Json::parse(c.expected);
        for (const auto& [k, v] : changed.items()) expected[k] = v;
        EXPECT_EQ(*d, expected) << c.user;
    }
}

TEST_F(QuvixDashboard, PageFailures) {
    sign_in();
    user_page(R"({"data":{"quota":500000}})");
    console().on("GET /api/token/", [](const auto&) { return StubReply{403, R"({"message":"no"})"}; });
    auto d = get_quvix_dashboard();
    ASSERT_TRUE(d);
    EXPECT_TRUE((*d)["connected"]);
    EXPECT_EQ((*d)["keyCount"], 0);

    console().on("GET /api/user/self", [](const auto&) { return StubReply{403, R"({"message":"账号已封禁"})"}; });
    EXPECT_EQ(get_quvix_dashboard().error().display(), "账号已封禁");

    // Expired beyond renewal: the disconnected value, and the stored session is gone.
    console().on("GET /api/user/self", [](const auto&) { return StubReply{401, "{}"}; });
    console().fail_next("POST /api/user/auth/refresh", ConsoleFault::canned(401, "{}"));
    auto expired = get_quvix_dashboard();
    ASSERT_TRUE(expired) << expired.error().display();
    EXPECT_EQ(*expired, kDisconnected);
    EXPECT_EQ(stored(), std::nullopt);
}

} // namespace
} // namespace quvix::services::quvix_console
