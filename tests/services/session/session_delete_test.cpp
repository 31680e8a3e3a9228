// Deleting a listed session through the service, as the page does, for logs whose names end in
// dots: the side folders, artifacts and twins a client derives from such a name must never
// reach the log's own folder, the client's root or a neighbouring project.

#include "services/session/session_delete.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clients/shared/delete_target.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

namespace fs = std::filesystem;

struct HostileDeleteCase {
    const char* provider;
    const char* root;    // the client's session root, below the home
    const char* log;     // the listed log, below the root
    std::string content; // the log's text
    const char* session_id;
    const char* refusal; // how the delete is refused; null: the log alone is removed
};

std::string claude_line(const std::string& id_member) {
    return R"({"type":"user",)" + id_member +
           R"("cwd":"/w","timestamp":"2025-01-01T00:00:00Z","message":{"role":"user","content":"hi"}})"
           "\n";
}

std::vector<HostileDeleteCase> hostile_delete_cases() {
    const std::string pi_header = "{\"type\":\"session\",\"version\":3,\"id\":\"o1\",\"cwd\":\"/w\"}\n";
    const std::string gemini = "{\"sessionId\":\"g1\",\"startTime\":\"2026-03-01T10:00:00Z\",\"projectHash\":\"h\"}\n"
                               "{\"id\":\"m1\",\"type\":\"user\",\"content\":\"hi\"}\n";
    const std::string codex =
        R"({"timestamp":"2025-03-01T10:00:00.000Z","type":"session_meta","payload":{"id":"c1","cwd":"/w"}})"
        "\n";
    const std::string claw = "{\"type\":\"session\",\"id\":\"w1\",\"cwd\":\"/w\"}\n";
    return {
        // The side folder of "...jsonl" is "..": the folder of every project.
        {"claude", ".claude/projects", "p1/...jsonl", claude_line(R"("sessionId":"s1",)"), "s1", "Refusing to delete "},
        // Without an id in the log the name gives it: ".." and ".".
        {"claude", ".claude/projects", "p1/...jsonl", claude_line(""), "..", "Refusing to delete "},
        {"claude", ".claude/projects", "p1/..jsonl", claude_line(""), ".", "Refusing to delete "},
        // The artifact folder is the name without its extension.
        {"omp", ".omp/agent/sessions", "slug1/...jsonl", pi_header, "o1", "Refusing to delete "},
        {"omp", ".omp/agent/sessions", "slug1/..jsonl", pi_header, "o1", "Refusing to delete "},
        // Clients that remove the log (and a twin beside it) only.
        {"pi", ".pi/agent/sessions", "slug1/...jsonl", pi_header, "o1", nullptr},
        {"codex", ".codex/sessions", "2025/03/01/...jsonl", codex, "c1", nullptr},
        {"codex", ".codex/sessions", "2025/03/01/..jsonl", codex, "c1", nullptr},
        {"gemini", ".gemini/tmp", "proj/chats/...jsonl", gemini, "g1", nullptr},
        {"openclaw", ".openclaw/agents", "main/sessions/...jsonl", claw, "w1", nullptr},
        // A session folder named by dots is no session id.
        {"kimi", ".kimi-code/sessions", "h1/.../agents/main/wire.jsonl", "{}\n", "...", "Invalid Kimi session ID"},
    };
}

TEST(SessionDelete, NamesEndingInDotsNeverReachBeyondTheLog) {
    for (const auto& c : hostile_delete_cases()) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.log + " id " + c.session_id);
        test::TempHome home;
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        const fs::path root = home.path() / c.root;
        const fs::path log = root / c.log;
        test::write_text(log, c.content);
        // Sentinels beside the root (where the client keeps its settings), in the log's own
        // folder, in a neighbouring project folder and in the folder above the log's.
        const std::vector<fs::path> sentinels{root.parent_path() / "mine.txt", log.parent_path() / "keep.txt",
                                              log.parent_path().parent_path() / "other" / "keep.jsonl",
                                              log.parent_path().parent_path() / "keep.txt"};
        for (const auto& s : sentinels) test::write_text(s, "mine");

        auto outcome = delete_provider_session(c.provider, c.session_id, log.string());
        for (const auto& s : sentinels) EXPECT_TRUE(fs::exists(s)) << s;
        if (c.refusal) {
            ASSERT_FALSE(outcome);
            EXPECT_TRUE(outcome.error().starts_with(c.refusal)) << outcome.error();
            EXPECT_TRUE(fs::exists(log)) << "the refusal came after the log was removed";
        } else {
            ASSERT_TRUE(outcome) << outcome.error();
            EXPECT_FALSE(fs::exists(log));
        }
    }
}

// Which deleter a request reaches: refused clients before anything is looked at, the bare
// "sqlite:" prefix to the database deleter, any other Hermes source to the root check.
TEST(SessionDelete, TheDispatchPicksTheDeleterByProviderAndSource) {
    test::TempHome home;
    ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    fs::create_directories(home.path() / ".hermes" / "sessions");
    const fs::path stray = home.path() / "stray.jsonl";
    test::write_text(stray, "{}\n");
    struct Case {
        const char* provider;
        std::string source;
        std::string error;
    };
    const Case cases[] = {
        {"agy", "", "Delete this session in Antigravity to keep its binary store and summaries consistent"},
        {"mcode", "sqlite:", "Delete this session in MCode so its runtime state and history are removed together"},
        {"copilot", stray.string(),
         "Delete this session in GitHub Copilot CLI to keep its session store and history consistent"},
        {"dsh", "..", "Delete this session in DeepSeek Harness to keep its native history consistent"},
        {"hermes", "sqlite:", "Invalid SQLite source reference: sqlite:"},
        {"hermes", stray.string(), "Session source path is outside provider roots: " + stray.string()},
        {"Hermes", "sqlite:", "Unsupported provider: Hermes"},
    };
    for (const auto& c : cases) {
        auto outcome = delete_provider_session(c.provider, "id", c.source);
        ASSERT_FALSE(outcome) << c.provider << " " << c.source;
        EXPECT_EQ(outcome.error(), c.error);
    }
    EXPECT_TRUE(fs::exists(stray));
}

TEST(SessionDelete, TargetsMustLieStrictlyInsideTheirFolder) {
    const fs::path root = fs::path("/r");
    const fs::path folder = root / "p1";
    struct Case {
        fs::path target;
        bool accepted;
    };
    const std::vector<Case> cases{
        {folder / "abc", true},
        {folder / "...", true}, // three dots is an ordinary name
        {folder / "a" / "b", true},
        {folder / "..", false},
        {folder / ".", false},
        {folder / "", false},
        {folder / "a" / ".." / "..", false},
        {folder / "." / "x" / "..", false},
        {folder, false},
        {root / "p2" / "abc", false},
        {fs::path("/r/p10/abc"), false}, // a longer name that merely starts alike
        {fs::path("p1/abc"), false},
    };
    for (const auto& c : cases) {
        auto checked = clients::shared::check_delete_target(root, folder, c.target);
        EXPECT_EQ(checked.has_value(), c.accepted) << c.target;
        if (!checked) {
            EXPECT_EQ(checked.error(), "Refusing to delete " + c.target.string() + ": not inside /r/p1");
        }
    }
    // The folder itself must lie within the root.
    EXPECT_FALSE(clients::shared::check_delete_target(root / "p1", root / "p2", root / "p2" / "x"));
    EXPECT_FALSE(clients::shared::check_delete_target(root, root / "..", root / ".." / "x"));
    EXPECT_TRUE(clients::shared::check_delete_target(root, root, root / "x"));
}

} // namespace
} // namespace quvix::services::session
