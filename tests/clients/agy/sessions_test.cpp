// Antigravity sessions: summary database rows merged with transcripts across the stores
// (the command-line client's, the editor's, each managed account's), and a transcript read
// into messages.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clients/agy/paths.h"
#include "clients/agy/sessions.h"
#include "clients/shared/session_files.h"
#include "config/paths.h"
#include "core/codec/json.h"
#include "database/sqlite.h"
#include "platform/fake/testing.h"
#include "support/temp_home.h"

namespace quvix::clients::agy {
namespace {

namespace fs = std::filesystem;

std::string jl(const Json& value) { return value.dump() + "\n"; }

class AgySessions : public ::testing::Test {
  protected:
    fs::path cli_brain() const { return agy::get_agy_cli_dir() / "brain"; }
    fs::path editor_brain() const { return agy::get_agy_cli_dir().parent_path() / "antigravity" / "brain"; }
    fs::path account() const { return agy::agy_account_dirs_root() / "acct"; }
    fs::path transcript(const fs::path& brain, const std::string& id, const std::string& text) {
        const fs::path path = brain / id / ".system_generated" / "logs" / "transcript_full.jsonl";
        test::write_text(path, text);
        return path;
    }
    void summaries(const fs::path& brain, const std::string& rows) {
        fs::create_directories(brain.parent_path());
        auto db = database::Connection::open(brain.parent_path() / "conversation_summaries.db");
        ASSERT_TRUE(db);
        auto made = db->exec("CREATE TABLE conversation_summaries (conversation_id, title, workspace_uris, preview, "
                             "last_modified_time);" +
                             rows);
        ASSERT_TRUE(made) << made.error().message;
    }
    test::TempHome m_home;
};

TEST_F(AgySessions, MergesRowsAndTranscriptsAcrossStores) {
    const std::string user_step = jl({{"step_index", 0},
                                      {"type", "USER_INPUT"},
                                      {"content", "ctx <USER_REQUEST> fix it </USER_REQUEST>"},
                                      {"created_at", "2026-01-01T00:00:00Z"}});
    summaries(cli_brain(), R"(
        INSERT INTO conversation_summaries VALUES
          ('c1', 'From the database', '["file:///home/me/proj%20x"]', 'preview text', '2026-01-02 03:04:05.678'),
          ('c2', 'Row only here', '[]', 'p', '1700000000'),
          ('c4', 'No preview', '[]', NULL, '1700000000'),
          ('c8', 'Odd folders', '["file:///home/me/p", 5]', 'p', '1700000000'),
          ('c9', '', '[]', '   ', '1700000000'),
          ('c10', CAST(X'4e6fff' AS TEXT), '[]', 'p', '1700000000'),
          ('bad_id', 't', '[]', 'p', '1700000000');)");
    const fs::path c1 = transcript(cli_brain(), "c1", user_step);
    const fs::path c2 = transcript(editor_brain(), "c2", user_step);
    const fs::path c3_cli = transcript(cli_brain(), "c3", user_step);
    transcript(account() / "antigravity-cli" / "brain", "c3", user_step);
    const fs::path c5 = transcript(account() / "antigravity-cli" / "brain", "c5", user_step);
    transcript(cli_brain(), "a_b", user_step);
    // A blank first request is still the session's title and summary; later steps are not asked.
    transcript(cli_brain(), "c7",
               jl({{"step_index", 0}, {"type", "USER_INPUT"}, {"content", "  "}}) +
                   jl({{"step_index", 1}, {"type", "USER_INPUT"}, {"content", "later"}}));
    // A transcript that is a link out of its brain folder is not listed.
    const fs::path elsewhere = m_home.path() / "elsewhere.jsonl";
    test::write_text(elsewhere, user_step);
    fs::create_directories(cli_brain() / "c6" / ".system_generated" / "logs");
    fs::create_symlink(elsewhere, cli_brain() / "c6" / ".system_generated" / "logs" / "transcript_full.jsonl");

    auto entries = scan_agy_sessions();
    std::map<std::string, SessionListEntry> by_id;
    for (auto& e : entries) EXPECT_TRUE(by_id.emplace(e.session_id, e).second) << e.session_id;
    EXPECT_EQ(by_id.size(), 7u);
    // A title stored as text that is not UTF-8 is no text: the row is left out.
    EXPECT_FALSE(by_id.contains("c10"));
    // An empty title names nothing; a preview of blanks is still a (blank) summary.
    EXPECT_FALSE(by_id.at("c9").title);
    EXPECT_EQ(by_id.at("c9").summary, "");
    // A folder list holding anything but texts names no project.
    EXPECT_EQ(by_id.at("c8").title, "Odd folders");
    EXPECT_FALSE(by_id.at("c8").project_dir);
    EXPECT_EQ(by_id.at("c7").title, "");
    EXPECT_EQ(by_id.at("c7").summary, "");
    const auto& first = by_id.at("c1");
    EXPECT_EQ(first.title, "From the database");
    EXPECT_EQ(first.summary, "preview text");
    EXPECT_EQ(first.project_dir, "/home/me/proj x");
    EXPECT_EQ(first.last_active_at, 1767323045678);
    EXPECT_EQ(first.source_path, c1.string());
    EXPECT_EQ(first.resume_command, "agy --conversation=c1");
    // The row-only copy gives way to the editor store's transcript.
    EXPECT_EQ(by_id.at("c2").source_path, c2.string());
    EXPECT_EQ(by_id.at("c2").title, "fix it");
    // Between two transcripts the first store wins.
    EXPECT_EQ(by_id.at("c3").source_path, c3_cli.string());
    const auto& from_account = by_id.at("c5");
    EXPECT_EQ(from_account.source_path, c5.string());
    EXPECT_EQ(from_account.created_at, 1767225600000);
    EXPECT_EQ(from_account.resume_command, "agy --gemini_dir=" + account().string() + " --conversation=c5");
}

// A junction reads as a plain folder to the listing: neither a conversation folder nor an
// account folder that is one is walked into.
TEST_F(AgySessions, JunctionFoldersAreNotListed) {
    platform::testing::ScopedOverrides overrides;
    const std::string step = jl({{"step_index", 0}, {"type", "USER_INPUT"}, {"content", "hi"}});
    const fs::path kept = transcript(cli_brain(), "real", step);
    transcript(cli_brain(), "joined", step);
    platform::testing::add_fake_junction(cli_brain() / "joined", m_home.path() / "elsewhere" / "joined");
    transcript(account() / "antigravity-cli" / "brain", "acct1", step);
    platform::testing::add_fake_junction(account(), m_home.path() / "elsewhere" / "acct");

    const auto entries = scan_agy_sessions();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source_path, kept.string());
    EXPECT_EQ(agy_session_roots().size(), 2u);
}

TEST_F(AgySessions, LoadsTranscriptStepsInOrder) {
    const fs::path path = transcript(
        cli_brain(), "c1",
        jl({{"step_index", 2}, {"type", "PLANNER_RESPONSE"}, {"content", "first copy"}}) +
            jl({{"step_index", 0},
                {"type", "USER_INPUT"},
                {"content", "<USER_REQUEST> </USER_REQUEST>"},
                {"created_at", 1700000000}}) +
            jl({{"step_index", 1}, {"source", "MODEL"}, {"content", ""}, {"model", "gemini-3"}, {"input_tokens", 7}}) +
            jl({{"step_index", 2}, {"type", "PLANNER_RESPONSE"}, {"content", "Done"}}) +
            jl({{"step_index", 3.0}, {"type", "USER_INPUT"}, {"content", "ignored"}}) +
            jl({{"step_index", 4}, {"source", "SYSTEM"}, {"content", "note"}}) + "not json\n");
    auto loaded = load_agy_session_messages(path);
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].role, "user");
    EXPECT_EQ(m[0].content, "<USER_REQUEST> </USER_REQUEST>");
    EXPECT_EQ(m[0].ts, 1700000000000);
    EXPECT_EQ(m[0].id, "0");
    EXPECT_EQ(m[1].role, "assistant");
    // The step as the transcript wrote it: its keys in their own order.
    EXPECT_EQ(m[1].content, "{\n  \"step_index\": 1,\n  \"source\": \"MODEL\",\n  \"content\": \"\",\n  \"model\": "
                            "\"gemini-3\",\n  \"input_tokens\": 7\n}");
    ASSERT_TRUE(m[1].meta);
    EXPECT_EQ(m[1].meta->model, "gemini-3");
    EXPECT_EQ(m[1].meta->input_tokens, 7u);
    EXPECT_EQ(m[2].content, "Done");
    EXPECT_EQ(m[3].role, "system");
    EXPECT_EQ(m[3].meta, MessageMeta{});

    const fs::path damaged = transcript(cli_brain(), "c2", jl({{"step_index", 0}, {"content", "ok"}}) + "\xff\xfe\n");
    auto not_text = load_agy_session_messages(damaged);
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error(), "Cannot read Antigravity transcript: stream did not contain valid UTF-8");

    auto missing = load_agy_session_messages(cli_brain() / "none" / "transcript_full.jsonl");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Cannot read Antigravity transcript: ")) << missing.error();

    // A line past the session line bound is passed over unheld; the steps around it stay.
    const fs::path huge =
        transcript(cli_brain(), "c5",
                   jl({{"step_index", 0}, {"content", "a"}}) + std::string(shared::kMaxSessionLineBytes + 1, 'x') +
                       "\n" + jl({{"step_index", 1}, {"content", "b"}}));
    auto around = load_agy_session_messages(huge);
    ASSERT_TRUE(around) << around.error();
    ASSERT_EQ(around->size(), 2u);
    EXPECT_EQ((*around)[1].content, "b");
}

TEST_F(AgySessions, WorkspaceUrisAndTimes) {
    EXPECT_EQ(agy_workspace_uri_path("file:///a/b"), "/a/b");
    EXPECT_EQ(agy_workspace_uri_path("file://localhost/a%2Fb"), "/a/b");
    EXPECT_EQ(agy_workspace_uri_path("file://server/share/x"), "\\\\server\\share\\x");
    EXPECT_FALSE(agy_workspace_uri_path("https://example.com/x"));
    EXPECT_FALSE(agy_workspace_uri_path("not a uri"));
    // Read as a URL parser reads them: dot segments resolved, a drive in the host's place, the
    // web's schemes taking a backslash for a slash, and no path for an opaque URL.
    const std::pair<const char*, std::optional<std::string>> urls[] = {
        {"file:///home/me/proj/../other/./x", "/home/me/other/x"},
        {"FILE://LOCALHOST/a", "/a"},
        {"file:x/y", "/x/y"},
        {"file:\\\\localhost\\a\\b", "/a/b"},
        {"file://C:/x", "/C:/x"},
        {"file://Server/share/%2e%2e/y", "\\\\server\\y"},
        {"vscode-remote:/a/b", "/a/b"},
        {"http://localhost/a", "/a"},
        {"mailto:me@example.com", std::nullopt},
        {"1file:///a", std::nullopt},
        {"foo://LocalHost/a", std::nullopt},
    };
    for (const auto& [uri, path] : urls) EXPECT_EQ(agy_workspace_uri_path(uri), path) << uri;
    EXPECT_EQ(agy_last_modified_millis("2026-01-02 03:04:05"), 1767323045000);
    // The fraction gives the milliseconds; a bare dot is no fraction.
    EXPECT_EQ(agy_last_modified_millis("2026-01-02 03:04:05.25"), 1767323045250);
    EXPECT_FALSE(agy_last_modified_millis("2026-01-02 03:04:05."));
    EXPECT_EQ(agy_last_modified_millis("2026-01-02T03:04:05+01:00"), 1767319445000);
    EXPECT_FALSE(agy_last_modified_millis("2026-01-02T03:04:05"));
    EXPECT_FALSE(agy_last_modified_millis("yesterday"));
    // The pattern's own reading: fields of one digit, white space before a number, a long
    // fraction, the leap second, dates outside 1677 to 2262; the space itself is required.
    const std::pair<const char*, std::optional<std::int64_t>> patterned[] = {
        {"2026-1-2 3:4:5", 1767323045000},      {" 2026-01-02   03: 04:05", 1767323045000},
        {"2026-01-0203:04:05", std::nullopt},   {"2026-01-02 03:04:05.1239999999", 1767323045123},
        {"2026-01-02 03:04:60", 1767323100000}, {"1500-01-01 00:00:00", -14831769600000},
        {"2024-02-29 23:59:59", 1709251199000}, {"2026-02-29 00:00:00", std::nullopt},
        {"2026-01-02 24:00:00", std::nullopt},  {"2026-001-02 03:04:05", std::nullopt},
        {"2026-01-02 03:04:05 ", std::nullopt}, {"2026-01-02 03:04", std::nullopt},
    };
    for (const auto& [text, ms] : patterned) EXPECT_EQ(agy_last_modified_millis(text), ms) << text;
}

} // namespace
} // namespace quvix::clients::agy
