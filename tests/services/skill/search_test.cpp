#include "services/skill/search.h"

#include <gtest/gtest.h>

#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "network/shared_client_testing.h"
#include "support/temp_home.h"

namespace quvix::services::skill {
namespace {

// The public skills directory on 127.0.0.1 over HTTPS, answering every search with one body.
struct DirectoryStub {
    test::TempDir dir{"quvix-skills-search"};
    test::ScopedEnv env;
    quvix::testing::TestCertificate cert = quvix::testing::TestCertificate::create(dir.path().string());
    std::string body;
    int status = 200;
    std::string last_query;
    quvix::testing::StubServer server{[this](httplib::Server& s) {
                                          s.Get("/api/search",
                                                [this](const httplib::Request& req, httplib::Response& res) {
                                                    last_query = req.target.substr(req.target.find('?') + 1);
                                                    res.status = status;
                                                    res.set_content(body, "application/json");
                                                });
                                      },
                                      &cert};
    network::ScopedVendorEndpoints endpoints{[this] {
        auto e = network::vendor_endpoints();
        e.skills_directory_search = "https://localhost:" + std::to_string(server.port()) + "/api/search";
        return e;
    }()};
    // The shared client reads the trusted certificates when it is built: one an earlier test
    // built would not know the stub's.
    DirectoryStub() {
        env.set("SSL_CERT_FILE", cert.cert_path);
        network::reset_global_http_client_for_testing();
    }
    ~DirectoryStub() { network::reset_global_http_client_for_testing(); }
};

std::string hit(const std::string& source, const std::string& id = "h") {
    return R"({"id":")" + id + R"(","skillId":"pdf","name":"PDF","installs":7,"source":")" + source + R"("})";
}

TEST(SkillsDirectorySearch, MapsHitsAndDropsInvalidSources) {
    DirectoryStub stub;
    stub.body = R"({"query":"pdf tools","searchType":"fuzzy","count":42,"duration_ms":3,"skills":[)" +
                hit("acme/skills", "1") + "," + hit("acme") + "," + hit("acme/skills/extra") + "," + hit("acme/") +
                "," + hit("my_org/x") + "," + hit("other/kit", "2") + "]}";
    auto got = search_skills_sh("pdf tools&x", 0, 0);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(stub.last_query, "q=pdf%20tools%26x&limit=0&offset=0");
    EXPECT_EQ(got->total_count, 42u); // the directory's figure, dropped hits included
    EXPECT_EQ(got->query, "pdf tools");
    ASSERT_EQ(got->skills.size(), 2u);
    const SkillsSearchItem& first = got->skills[0];
    EXPECT_EQ(first.key, "1");
    EXPECT_EQ(first.directory, "pdf");
    EXPECT_EQ(first.repo_owner, "acme");
    EXPECT_EQ(first.repo_name, "skills");
    EXPECT_EQ(first.repo_branch, "main");
    EXPECT_EQ(first.installs, 7u);
    EXPECT_TRUE(first.readme_url->ends_with("/acme/skills"));
    EXPECT_EQ(got->skills[1].key, "2");
}

TEST(SkillsDirectorySearch, FailsOnErrorStatusesAndIncompleteAnswers) {
    DirectoryStub stub;
    // No hits: the directory's own count and query still come back.
    stub.body = R"({"query":"as sent","searchType":"fuzzy","count":3,"duration_ms":1,"skills":[]})";
    auto empty = search_skills_sh("", 10, 5);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->skills.empty());
    EXPECT_EQ(empty->total_count, 3u);
    EXPECT_EQ(empty->query, "as sent");
    EXPECT_EQ(stub.last_query, "q=&limit=10&offset=5");

    stub.body = R"({"query":"","searchType":"fuzzy","count":0,"skills":[]})";
    auto missing = search_skills_sh("x", 1, 0);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("duration_ms"), std::string::npos) << missing.error().display();

    stub.status = 503;
    auto down = search_skills_sh("x", 1, 0);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().display(), "HTTP status server error (503 Service Unavailable)");
}

} // namespace
} // namespace quvix::services::skill
