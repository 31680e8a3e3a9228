// The Gemini token renewal's default OAuth client and token endpoint are the ones the Gemini CLI
// itself uses: read from the pinned package of the test fixtures (tests/fixtures/gemini-cli), so
// a newer CLI that changes its client shows here rather than as refused renewals on users'
// machines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "clients/gemini/gemini_quota.h"
#include "clients/shared/vendor_http.h"
#include "support/pattern.h"
#include "support/pinned_clients.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

fs::path gemini_cli_bundle() { return test::pinned_gemini_cli_package() / "bundle"; }

// The distinct string constants the bundle assigns to the OAuth client names.
struct BundleConstants {
    std::set<std::string> client_ids;
    std::set<std::string> client_secrets;
    bool has_token_endpoint = false;
};

BundleConstants read_bundle(const fs::path& bundle) {
    const quvix::test::Pattern id(R"re(OAUTH_CLIENT_ID\s*=\s*"([^"]*)")re");
    const quvix::test::Pattern secret(R"re(OAUTH_CLIENT_SECRET\s*=\s*"([^"]*)")re");
    BundleConstants found;
    for (const auto& entry : fs::directory_iterator(bundle)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".js") continue;
        // Read whole: the chunks are megabytes, and a character at a time took most of the test.
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string text = std::move(bytes).str();
        // The regular expressions run only on the few lines that can hold the constants: the
        // bundle's chunks are megabytes long.
        for (std::size_t at = text.find("OAUTH_CLIENT_"); at != std::string::npos;
             at = text.find("OAUTH_CLIENT_", at + 1)) {
            const std::string window = text.substr(at, 160);
            if (const auto m = id.search(window); m && m->position == 0) found.client_ids.insert((*m)[1]);
            if (const auto m = secret.search(window); m && m->position == 0) found.client_secrets.insert((*m)[1]);
        }
        if (text.find("\"https://oauth2.googleapis.com/token\"") != std::string::npos) found.has_token_endpoint = true;
    }
    return found;
}

TEST(GeminiCliOAuthDefaults, AreTheClientTheGeminiCliPackageShips) {
    const fs::path bundle = gemini_cli_bundle();
    if (!fs::is_directory(bundle))
        GTEST_SKIP() << "The Gemini CLI is not installed (npm ci in tests/fixtures/gemini-cli): " << bundle;
    const BundleConstants found = read_bundle(bundle);
    // One client across the whole bundle: two would leave the default ambiguous.
    ASSERT_EQ(found.client_ids.size(), 1u) << "client ids in the bundle: " << found.client_ids.size();
    ASSERT_EQ(found.client_secrets.size(), 1u) << "client secrets in the bundle: " << found.client_secrets.size();
    EXPECT_EQ(*found.client_ids.begin(), clients::gemini::kGeminiCliOAuthClientId);
    EXPECT_EQ(*found.client_secrets.begin(), clients::gemini::kGeminiCliOAuthClientSecret);
    EXPECT_TRUE(found.has_token_endpoint);
    EXPECT_EQ(clients::shared::UsageVendorOrigins{}.google_oauth + "/token", "https://oauth2.googleapis.com/token");
}

} // namespace
} // namespace quvix
