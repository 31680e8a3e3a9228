// A later launch of the real executable hands its link to the running one and ends.

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "core/codec/json.h"
#include "shell/child_under_test.h"
#include "support/pattern.h"

namespace {

using namespace std::chrono_literals;
using quvix::test::shell::ChildUnderTest;
using quvix::test::shell::quvixhub_exe;
using quvix::test::shell::ScratchDir;
using quvix::test::shell::shell_quote;

TEST(SecondLaunch, ItsLinkWaitsInTheRunningInstanceUntilThePageTakesIt) {
    ScratchDir home{"quvix-second-launch"};
    const std::string env = "QUVIX_TEST_HOME=" + shell_quote(home.path().string());
    ChildUnderTest first(env, quvixhub_exe(), "--headless --port 0", (home.path() / "first.txt").string());
    auto ready = first.wait_for_line("QuvixHub ready: ", 20s);
    ASSERT_TRUE(ready);
    const auto m =
        quvix::test::Pattern(R"(QuvixHub ready: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))").match(*ready);
    ASSERT_TRUE(m);
    httplib::Client cli("127.0.0.1", std::stoi((*m)[1]));
    httplib::Headers auth{{"Authorization", "Bearer " + (*m)[2]}};
    auto call = [&](const std::string& name, const std::string& body = "{}") {
        auto r = cli.Post(("/ipc/" + name).c_str(), auth, body, "application/json");
        EXPECT_TRUE(r && r->status == 200) << name;
        return r ? quvix::Json::parse(r->body) : quvix::Json();
    };
    EXPECT_EQ(call("peek_pending_deeplink"), quvix::Json(nullptr));

    // Two later launches, one after the other: a plain word and then a link, then a second link.
    const std::string link1 = "quvix://v1/import?resource=provider&name=one&apiKey=sk-secret-one";
    const std::string link2 = "quvix://v1/import?resource=provider&name=two";
    for (const auto& link : {link1, link2}) {
        ChildUnderTest later(env, quvixhub_exe(), "--headless hello " + shell_quote(link),
                             (home.path() / "later.txt").string());
        EXPECT_TRUE(later.wait_for_line("QuvixHub is already running", 20s));
        EXPECT_EQ(later.wait_exit(20s), 0);
    }
    // The hand-over is asynchronous: the latest link is the one that waits.
    quvix::Json pending;
    for (int i = 0; i < 1000; ++i) {
        pending = call("peek_pending_deeplink");
        if (!pending.is_null() && pending["link"]["url"] == link2) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(pending.is_null());
    EXPECT_EQ(pending["link"]["kind"], "error");
    EXPECT_EQ(pending["link"]["url"], link2);
    // An older number does not clear it; its own does.
    call("ack_pending_deeplink", R"({"id":)" + std::to_string(pending["id"].get<std::uint64_t>() - 1) + "}");
    EXPECT_FALSE(call("peek_pending_deeplink").is_null());
    call("ack_pending_deeplink", R"({"id":)" + std::to_string(pending["id"].get<std::uint64_t>()) + "}");
    EXPECT_TRUE(call("peek_pending_deeplink").is_null());
    first.signal("TERM");
    EXPECT_EQ(first.wait_exit(20s), 0);
}

} // namespace
