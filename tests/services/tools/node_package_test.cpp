// The official Node.js package as read here: the release chosen from an index, the digest read
// from a checksum list, and one source served from loopback verified, or refused when its
// package, list or index is wrong.

#include "services/tools/node_package.h"

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "network/hmac.h"

namespace quvix::services::tools {
namespace {

// Runs the release picker and the checksum reader on literal text, then the whole fetch against an
// HTTP server on loopback. A fetch reads the index, picks a version from it, and compares the
// package's SHA-256 with the digest listed under that version's folder. The fixture's handlers
// answer from strings the test rewrites between fetches, so one server plays each failure in turn.
// Error texts are mostly compared in full, so a change of wording in the code under test fails
// here.
TEST(NodePackageIndex, TheFirstSafeLtsReleaseWithTheMsiIsChosen) {
    // Each row before v20.18.0 fails for one reason: lts false, a ";" in the version, an empty lts
    // string, no MSI in files, lts null, files left out. v20.17.0 would qualify too, since lts
    // true counts as well as a name, but it comes later and the first match wins.
    const auto index = read_node_release_index(R"([
        {"version":"v23.1.0","lts":false,"files":["win-x64-msi"]},
        {"version":"v22.9.0;rm","lts":"Jod","files":["win-x64-msi"]},
        {"version":"v22.8.0","lts":"","files":["win-x64-msi"]},
        {"version":"v22.7.0","lts":"Jod","files":["linux-x64"]},
        {"version":"v22.6.0","lts":null,"files":["win-x64-msi"]},
        {"version":"v22.5.0","lts":"Jod"},
        {"version":"v20.18.0","lts":"Iron","files":["osx-arm64-tar","win-x64-msi"],"date":"2024-10-16"},
        {"version":"v20.17.0","lts":true,"files":["win-x64-msi"]}
    ])");
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(find_lts_release_with_asset(*index, kNodeMsiAsset), "v20.18.0");
    EXPECT_EQ(find_lts_release_with_asset(*read_node_release_index(R"([{"version":"v1.0.0","lts":true,"files":[]}])"),
                                          kNodeMsiAsset),
              std::nullopt);
    EXPECT_EQ(node_msi_file_name("v1.2.3"), "node-v1.2.3-x64.msi");
    // The leading "v" is required and must be followed by something; a slash, a dot pair or a
    // space is refused in text that ends up in file names and URLs.
    for (const char* bad : {"", "v", "1.2.3", "v1/../2", "v1 2"}) EXPECT_FALSE(is_safe_node_version(bad)) << bad;
}

// The index read whole: each row a text and the releases it reads as, or the reading error.
TEST(NodePackageIndex, TheIndexIsReadWholeAsReleaseRecords) {
    struct Row {
        std::string text;
        std::string result;
    };
    // lts is dumped as JSON, so false, null and a quoted name stay distinct in the expected text.
    auto describe = [](const std::vector<NodeReleaseMetadata>& index) {
        std::string out;
        for (const auto& r : index) {
            out += r.version + " " + r.lts.dump() + " [";
            for (const auto& f : r.files) out += f + ",";
            out += "];";
        }
        return out;
    };
    // A missing files reads as an empty list, but an explicit null is an error; lts is the
    // reverse, where null is accepted and absence is not. A release may also be an array in field
    // order, with files left off. Columns count from 1 and point at the last character read: in
    // [["v3"]] the inner closing bracket is column 7.
    for (const auto& [text, result] : std::vector<Row>{
             {R"([{"version":"v1","lts":false},{"version":"v2","lts":null,"files":["a"]}])",
              "v1 false [];v2 null [a,];"},
             {R"([["v3",false]])", "v3 false [];"},
             {R"([["v3"]])",
              "invalid length 1, expected struct NodeReleaseMetadata with 3 elements at line 1 column 7"},
             {R"([{"version":"v1"}])", "missing field `lts` at line 1 column 17"},
             {R"([{"version":null,"lts":true}])", "invalid type: null, expected a string at line 1 column 16"},
             {R"([{"version":"v1","lts":true,"files":null}])",
              "invalid type: null, expected a sequence at line 1 column 40"},
             {R"([{"version":"v1","lts":true},{"lts":true}])", "missing field `version` at line 1 column 41"},
             {R"({"version":"v1"})", "invalid type: map, expected a sequence at line 1 column 0"},
         }) {
        auto read = read_node_release_index(text);
        EXPECT_EQ(read ? describe(*read) : read.error(), result) << text;
    }
}

TEST(NodePackageChecksums, TheListedDigestOfTheFileIsFound) {
    const std::string good(64, 'A');
    // Only the fourth line can match: the first digest is "zz", the second has 63 digits instead
    // of 64, the third names the x86 file. The fourth still counts with a tab, a "*" before the
    // name and an extra word, and its capitals come back in lower case. The "c" line shows that a
    // later duplicate is ignored.
    const std::string list = "zz  node-v1.2.3-x64.msi\n" + std::string(63, 'a') + "  node-v1.2.3-x64.msi\n" +
                             std::string(64, 'b') + "  node-v1.2.3-x86.msi\r\n" + good +
                             " \t *node-v1.2.3-x64.msi extra\r\n" + std::string(64, 'c') + "  node-v1.2.3-x64.msi\n";
    EXPECT_EQ(find_expected_digest(list, "node-v1.2.3-x64.msi"), std::string(64, 'a'));
    EXPECT_EQ(find_expected_digest("lonely\n", "node-v1.2.3-x64.msi"), std::nullopt);
    // White space of any script separates the words, a second carriage return included.
    for (const char* gap : {"\u00a0", "\u3000", "\u2003 \t"})
        EXPECT_EQ(find_expected_digest(std::string(64, 'D') + gap + "node-v1.2.3-x64.msi\r\r\n", "node-v1.2.3-x64.msi"),
                  std::string(64, 'd'))
            << gap;
}

// The handlers capture this and read the strings at request time, so an assignment in a test takes
// effect at its next fetch.
class NodeDistStub : public ::testing::Test {
  protected:
    void SetUp() override {
        m_server.Get("/dist/index.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_index, "application/json");
        });
        m_server.Get("/dist/v20.18.0/node-v20.18.0-x64.msi", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_package, "application/octet-stream");
        });
        m_server.Get("/dist/v20.18.0/SHASUMS256.txt", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_sums, "text/plain");
        });
        // The head promises 64 bytes; the connection ends after 4.
        m_server.Get("/cut/index.json", [](const httplib::Request&, httplib::Response& res) {
            // Returning false from the provider makes the server drop the connection, which leaves
            // the client short of the promised length.
            res.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write("[{\"v", 4);
                return false;
            });
        });
        // Binding comes first, so the port is known before the listening thread starts and no
        // fixed port can clash.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        // The listening call returns only once the server is stopped; joining first would hang.
        m_server.stop();
        m_thread.join();
    }
    std::string base(std::string_view tree = "/dist") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(tree);
    }
    std::expected<VerifiedNodePackage, std::string> fetch(std::string_view tree = "/dist") {
        auto client = network::HttpClient::build(network::ClientOptions{.proxy_mode = network::ProxyMode::Direct});
        EXPECT_TRUE(client);
        return fetch_verified_node_package(*client, base(tree));
    }

    // These defaults agree with each other: the version matches the two routes above, and the
    // digest is taken over the same bytes as m_package. A test breaks one link to get one failure.
    std::string m_index = R"([{"version":"v20.18.0","lts":"Iron","files":["win-x64-msi"]}])";
    std::string m_package = "MZ fake installer";
    std::string m_sums = network::sha256_hex("MZ fake installer") + "  node-v20.18.0-x64.msi\n";
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Changes pile up from step to step, as nothing is reset: the tampered package stays to the end.
// Each later step must therefore fail before the digest is compared, so take care when reordering
// them.
TEST_F(NodeDistStub, APackageIsKeptOnlyWhenItsDigestMatches) {
    auto ok = fetch();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->version, "v20.18.0");
    EXPECT_EQ(ok->bytes, m_package);

    // The list still holds the old digest, so the message gives the old one as expected and the
    // new one as actual.
    m_package = "MZ tampered installer";
    auto tampered = fetch();
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), "Node.js 安装包 SHA-256 校验失败：期望 " + network::sha256_hex("MZ fake installer") +
                                    "，实际 " + network::sha256_hex("MZ tampered installer"));

    // "a" and "b" take indexes 0 and 1, which puts the invalid byte at index 2.
    m_sums = "ab\xff\n";
    auto binary = fetch();
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error(), "读取 Node.js 校验清单失败: invalid utf-8 sequence of 1 bytes from index 2");

    // The digest is well formed and only the file name differs, so the failure is a missing entry
    // rather than a bad line.
    m_sums = std::string(64, '0') + "  node-v20.18.0-x86.msi\n";
    auto unlisted = fetch();
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error(), "Node.js 校验清单中没有 node-v20.18.0-x64.msi");

    // A release whose package is not served: the status with its reason phrase.
    m_index = R"([{"version":"v20.19.0","lts":"Iron","files":["win-x64-msi"]}])";
    // The routes cover v20.18.0 alone, so a URL built from v20.19.0 gets the server's 404.
    auto missing = fetch();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "下载 Node.js 文件失败: HTTP 404 Not Found");

    // A body cut off after its head is a failed read, not a failed download.
    auto cut = fetch("/cut");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("读取 Node.js 下载内容失败: ")) << cut.error();

    m_index = "<html>maintenance</html>";
    auto html = fetch();
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().starts_with("解析 Node.js 版本清单失败: ")) << html.error();

    // The MSI is offered here, so lts false alone rules the release out.
    m_index = R"([{"version":"v21.0.0","lts":false,"files":["win-x64-msi"]}])";
    auto none = fetch();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Node.js 版本清单中没有适用于 x64 的 LTS MSI");
}

} // namespace
} // namespace quvix::services::tools
