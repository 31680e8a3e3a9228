// The endpoint writers that are rows of the shared class, client by client: the managed URL at
// the client's place in a provider record and in its own file moves, a URL elsewhere in the
// same record or file stays, and the plan holds the bytes read.

#include "clients/shared/quvix_endpoint_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "clients/claude/paths.h"
#include "clients/copilot/copilot_files.h"
#include "clients/gemini/paths.h"
#include "clients/mcode/paths.h"
#include "clients/openclaw/paths.h"
#include "clients/opencode/paths.h"
#include "clients/pi/paths.h"
#include "clients/registry.h"
#include "platform/desktop_clients.h"
#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

using settings::QuvixEndpoint;

// The address that every record and file in the table starts from.
constexpr const char* kMainUrl = "https://quvixhub.com/v1";
// The address expected after moving to QuvixEndpoint::ApiCn. It does not contain kMainUrl, which
// with_cn relies on to finish.
constexpr const char* kCnUrl = "https://apicn.quvixhub.io/v1";

struct RowCase {
    const char* name;
    AppType app;
    const char* record;       // a provider's settingsConfig holding kMainUrl at the client's place
    const char* record_moved; // the same with it moved to kCnUrl
    // A function and not a path, because the table is built before main runs, when no temporary
    // home exists yet. Calling it inside the test resolves the path under that test's home.
    std::function<std::filesystem::path()> file;
    const char* text;  // the client's own file
    const char* moved; // its planned text; null: checked by the words it holds
};

// Replaces every occurrence, including those a client's writer would leave alone. The search
// resumes at the start of the text just inserted, which is fine because the new URL does not
// contain the old one; otherwise the loop would never end.
std::string with_cn(std::string text) {
    for (auto at = text.find(kMainUrl); at != std::string::npos; at = text.find(kMainUrl, at))
        text.replace(at, std::string(kMainUrl).size(), kCnUrl);
    return text;
}

// Most rows also plant the URL where the client must not touch it: "OTHER" and "note" for Claude,
// a top-level "providers" map for OpenClaw, a top-level "options" for OpenCode. The 7 in Copilot's
// list shows that an entry that is no object is passed over. Records are compared as parsed JSON,
// file texts character for character, so comments and spacing count there. For mcode the value of
// "note" stays the same but gains quotes, because the whole YAML is written anew.
const RowCase kRowCases[] = {
    {"claude", AppType::Claude,
     R"({"env":{"ANTHROPIC_BASE_URL":"https://quvixhub.com/v1","OTHER":"https://quvixhub.com/v1"}})",
     R"({"env":{"ANTHROPIC_BASE_URL":"https://apicn.quvixhub.io/v1","OTHER":"https://quvixhub.com/v1"}})",
     [] { return clients::claude::resolve_claude_settings_path(); },
     "{\n  // mine\n  \"env\": {\"ANTHROPIC_BASE_URL\": \"https://quvixhub.com/v1\"},\n  \"note\": "
     "\"https://quvixhub.com/v1\"\n}\n",
     "{\n  // mine\n  \"env\": {\"ANTHROPIC_BASE_URL\": \"https://apicn.quvixhub.io/v1\"},\n  \"note\": "
     "\"https://quvixhub.com/v1\"\n}\n"},
    {"copilot: every entry of the providers list", AppType::Copilot,
     R"({"provider":{"baseUrl":"https://quvixhub.com/v1"},"baseUrl":"https://quvixhub.com/v1"})",
     R"({"provider":{"baseUrl":"https://apicn.quvixhub.io/v1"},"baseUrl":"https://quvixhub.com/v1"})",
     [] { return clients::copilot::get_copilot_providers_path(); },
     "{\"providers\": [{\"baseUrl\": \"https://quvixhub.com/v1\"}, 7, {\"baseUrl\": \"https://quvixhub.com/v1\"}]}\n",
     "{\"providers\": [{\"baseUrl\": \"https://apicn.quvixhub.io/v1\"}, 7, {\"baseUrl\": "
     "\"https://apicn.quvixhub.io/v1\"}]}\n"},
    {"openclaw: the provider map with its models", AppType::Openclaw,
     R"({"baseUrl":"https://quvixhub.com/v1","models":[{"baseUrl":"https://quvixhub.com/v1"}],"x":"https://quvixhub.com/v1"})",
     R"({"baseUrl":"https://apicn.quvixhub.io/v1","models":[{"baseUrl":"https://apicn.quvixhub.io/v1"}],"x":"https://quvixhub.com/v1"})",
     [] { return clients::openclaw::get_openclaw_config_path(); },
     "{\"models\": {\"providers\": {\"q\": {\"baseUrl\": \"https://quvixhub.com/v1\"}}}, \"providers\": {\"q\": "
     "{\"baseUrl\": \"https://quvixhub.com/v1\"}}}\n",
     "{\"models\": {\"providers\": {\"q\": {\"baseUrl\": \"https://apicn.quvixhub.io/v1\"}}}, \"providers\": {\"q\": "
     "{\"baseUrl\": \"https://quvixhub.com/v1\"}}}\n"},
    {"opencode: every entry of the provider map", AppType::Opencode,
     R"({"options":{"baseURL":"https://quvixhub.com/v1"},"baseURL":"https://quvixhub.com/v1"})",
     R"({"options":{"baseURL":"https://apicn.quvixhub.io/v1"},"baseURL":"https://quvixhub.com/v1"})",
     [] { return *clients::opencode::get_opencode_config_path(); },
     "{\"provider\": {\"q\": {\"options\": {\"baseURL\": \"https://quvixhub.com/v1\"}}}, \"options\": {\"baseURL\": "
     "\"https://quvixhub.com/v1\"}}\n",
     "{\"provider\": {\"q\": {\"options\": {\"baseURL\": \"https://apicn.quvixhub.io/v1\"}}}, \"options\": "
     "{\"baseURL\": \"https://quvixhub.com/v1\"}}\n"},
    {"pi: the top-level provider map", AppType::Pi,
     R"({"baseUrl":"https://quvixhub.com/v1","other":"https://quvixhub.com/v1"})",
     R"({"baseUrl":"https://apicn.quvixhub.io/v1","other":"https://quvixhub.com/v1"})",
     [] { return *clients::pi::pi_models_json_path(); },
     "{\"providers\": {\"q\": {\"baseUrl\": \"https://quvixhub.com/v1\", \"models\": [{\"baseUrl\": "
     "\"https://quvixhub.com/v1\"}]}}}\n",
     "{\"providers\": {\"q\": {\"baseUrl\": \"https://apicn.quvixhub.io/v1\", \"models\": [{\"baseUrl\": "
     "\"https://apicn.quvixhub.io/v1\"}]}}}\n"},
    {"gemini: its .env", AppType::Gemini, R"({"env":{"GOOGLE_GEMINI_BASE_URL":"https://quvixhub.com/v1"}})",
     R"({"env":{"GOOGLE_GEMINI_BASE_URL":"https://apicn.quvixhub.io/v1"}})",
     [] { return clients::gemini::get_gemini_env_path(); },
     "# mine\nGEMINI_API_KEY=k\nGOOGLE_GEMINI_BASE_URL=https://quvixhub.com/v1\n",
     "# mine\nGEMINI_API_KEY=k\nGOOGLE_GEMINI_BASE_URL=https://apicn.quvixhub.io/v1\n"},
    {"mcode: its YAML written out whole", AppType::Mcode, R"({"options":{"baseURL":"https://quvixhub.com/v1"}})",
     R"({"options":{"baseURL":"https://apicn.quvixhub.io/v1"}})",
     [] { return clients::mcode::get_mcode_config_yaml_path(); },
     "custom_provider:\n  q:\n    options:\n      baseURL: https://quvixhub.com/v1\nnote: https://quvixhub.com/v1\n",
     "custom_provider:\n  q:\n    options:\n      baseURL: \"https://apicn.quvixhub.io/v1\"\nnote: "
     "\"https://quvixhub.com/v1\"\n"},
};

// Each client goes through four steps in this order: rewrite a record, plan with no file present,
// plan with a file to change, plan with nothing left to change. The test never applies a plan; it
// writes the files itself.
TEST(QuvixEndpointRows, EachClientMovesItsOwnPlacesOnly) {
    for (const auto& c : kRowCases) {
        SCOPED_TRACE(c.name);
        // A new home per row keeps the file written for one client out of the "no file" step of
        // the next.
        test::TempHome home;
        const QuvixEndpointTarget* target = client_module(c.app).quvix_endpoint_target();
        // The pointer is used in all the steps below. An ASSERT that fails leaves the whole test,
        // so the rows after it are not tried.
        ASSERT_NE(target, nullptr);

        Json record = Json::parse(c.record);
        // The record is edited in place, and the returned flag says whether anything in it
        // changed.
        auto changed = target->rewrite_quvix_settings_urls(record, "p", QuvixEndpoint::ApiCn);
        ASSERT_TRUE(changed) << changed.error().display();
        EXPECT_TRUE(*changed);
        // Compared as JSON values, so the whole record is covered: a stray URL that moved would
        // fail here just like a managed one that stayed.
        EXPECT_EQ(record, Json::parse(c.record_moved));

        // No file: nothing to plan.
        auto none = target->plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
        ASSERT_TRUE(none) << none.error().display();
        EXPECT_TRUE(none->empty());

        const std::filesystem::path file = c.file();
        // The file must be written after the empty plan was checked and before the next call,
        // since planning reads what is on disk at that moment.
        test::write_text(file, c.text);
        auto plans = target->plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
        ASSERT_TRUE(plans) << plans.error().display();
        // One changed file gives one plan, however many URLs moved inside it; Copilot's file has
        // two.
        ASSERT_EQ(plans->size(), 1u);
        EXPECT_EQ((*plans)[0].path, file.string());
        EXPECT_EQ((*plans)[0].previous_content, c.text);
        EXPECT_EQ((*plans)[0].new_content, c.moved);

        // Already on the entry point: nothing to plan.
        test::write_text(file, with_cn(c.text));
        auto again = target->plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_TRUE(again->empty());
    }
}

// The record and the client's files are separate matters: the URL in a record moves on every
// platform, while planning for files depends on whether the desktop client can exist on this one.
TEST(QuvixEndpointRows, ClaudeDesktopPlansNothingWhereItCannotExist) {
    test::TempHome home;
    const QuvixEndpointTarget* target = client_module(AppType::ClaudeDesktop).quvix_endpoint_target();
    ASSERT_NE(target, nullptr);
    Json record = Json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"https://quvixhub.com/v1"}})");
    // value_or(false) folds an error and "nothing changed" into the same failure.
    ASSERT_TRUE(target->rewrite_quvix_settings_urls(record, "p", QuvixEndpoint::ApiCn).value_or(false));
    EXPECT_EQ(record["env"]["ANTHROPIC_BASE_URL"], kCnUrl);
    auto plans = target->plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
    ASSERT_TRUE(plans) << plans.error().display();
    // Where the desktop client is supported, the test asks only that planning succeeds and says
    // nothing about what is planned.
    if (!platform::claude_desktop_supported()) {
        EXPECT_TRUE(plans->empty());
    }
}

} // namespace
} // namespace quvix::clients::shared
