// A small Claude Code store of the test's own making (a project folder with a session, its
// side directory, sub-agent and journal files, broken and unreadable files), read through the
// listing, the message loader and deletion.

#include <sys/stat.h>

#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "clients/claude/module.h"
#include "clients/claude/sessions.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::claude {
namespace {

namespace fs = std::filesystem;

// Runs the session reader against real files under a temporary home and pins what it returns. The
// fixture writes one long log covering many line forms, together with neighbours that must stay
// out of the listing; the tests scan it, load it or delete it, or write a further log beside it.
// Expected counts, times and references are worked out from the exact bytes written, so changing a
// shared line can move expectations in several tests. The fixture is built anew for each test, so
// what one adds or deletes is not seen by another. This id names the log and its side directory
// and is written inside the log, which ties the three together.
constexpr const char* kId = "5f0c7a52-1111-4d2e-9c3b-7a8b9c0d1e2f";

// The text is 310 bytes long: ten lines of 7 bytes and thirty of 8. That is under the 400 bytes to
// which long texts are cut in the tests below, yet results made of it are still expected to carry
// a reference to the full output. Shortening it could therefore undo the expectations on
// `truncated` and `full`.
std::string big_output() {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

// Builds the main log in the order the loader reads it. The order carries meaning: a result finds
// the call written before it, a compaction summary follows its boundary, and the stamps rise so
// that durations and the last activity can be computed. The loader test indexes the resulting 14
// messages by position, so a line that yields a message cannot be added in the middle without
// renumbering it.
std::string session_text(const fs::path& sidecar) {
    std::string id = kId;
    std::string s;
    // Lines end in CR LF, so the tests on this log also show that the carriage return does not
    // disturb parsing.
    auto add = [&](const std::string& line) { s += line + "\r\n"; };
    // Each raw string around the id ends with the opening JSON quote or begins with the closing
    // one, so the id goes in bare. This first entry holds nothing but a slash command and becomes
    // an event, not text.
    add(R"({"type":"user","sessionId":")" + id +
        R"(","cwd":"/work/app","timestamp":"2025-04-01T09:00:00Z","uuid":"u1","message":{"role":"user","content":"<command-name>/clear</command-name>"}})");
    // The reminder sits inside the typed text and must be taken out of it, along with the space it
    // leaves behind.
    add(R"({"type":"user","sessionId":")" + id +
        R"(","cwd":"/work/app","timestamp":"2025-04-01T09:00:01Z","uuid":"u2","message":{"role":"user","content":"Add a health check <system-reminder>be brief</system-reminder>"}})");
    // This line and the next two share the message id msg_1 and must come out as one message. The
    // empty thinking text is still shown because a signature comes with it; without one, a blank
    // thought is dropped.
    add(R"({"type":"assistant","timestamp":"2025-04-01T09:00:02Z","uuid":"a1","message":{"id":"msg_1","role":"assistant","model":"claude-sonnet-4","content":[{"type":"thinking","thinking":"","signature":"sig"}]}})");
    add(R"({"type":"assistant","timestamp":"2025-04-01T09:00:03Z","uuid":"a2","message":{"id":"msg_1","role":"assistant","content":[{"type":"text","text":"I will edit the router."}]}})");
    // The old and new strings differ in one line, which alone would count as one added and one
    // removed. The patch in the next line says two added, so the test can tell which source the
    // counts came from. The zero output count is there to be left out of the message's meta.
    add(R"({"type":"assistant","timestamp":"2025-04-01T09:00:04Z","uuid":"a3","message":{"id":"msg_1","role":"assistant","stop_reason":"tool_use","usage":{"input_tokens":12,"output_tokens":0},"content":[{"type":"tool_use","id":"t1","name":"Edit","input":{"file_path":"/work/app/router.rs","old_string":"a\nb\nc","new_string":"a\nB\nc"}}]}})");
    add(R"({"type":"user","timestamp":"2025-04-01T09:00:05Z","uuid":"u3","toolUseResult":{"type":"update","filePath":"/work/app/router.rs","structuredPatch":[{"lines":[" a","-b","+B","+C"]}]},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})");
    add(R"({"type":"assistant","timestamp":"2025-04-01T09:00:06Z","uuid":"a4","message":{"id":"msg_2","role":"assistant","content":[{"type":"tool_use","id":"t2","name":"Bash","input":{"command":"ls -la","description":"List files"}}]}})");
    // The dumped string is pasted without its outer quotes, hence the substr from 1 with two
    // characters less, because the surrounding raw strings already supply them. The side path goes
    // in unescaped, so it must contain no quote or backslash. The half second in the stamp gives a
    // duration that is not a whole number of seconds.
    add(R"({"type":"user","timestamp":"2025-04-01T09:00:08.5Z","uuid":"u4","toolUseResult":{"persistedOutputPath":")" +
        (sidecar / "tool-results" / "t2.txt").string() +
        R"("},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t2","content":[{"type":"text","text":")" +
        std::string(Json(big_output()).dump()).substr(1, Json(big_output()).dump().size() - 2) +
        R"("},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAABBBBCCCC"}}]}]}})");
    add(R"({"type":"user","timestamp":"2025-04-01T09:00:09Z","uuid":"u5","message":{"role":"user","content":[{"type":"text","text":"See the screenshot"},{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"AAAA"}}]}})");
    // Neither this meta line nor the side-chain line after it yields a message; both would shift
    // the indexes in the loader test if they did.
    add(R"({"type":"user","timestamp":"2025-04-01T09:00:10Z","uuid":"u6","isMeta":true,"message":{"role":"user","content":"meta text"}})");
    add(R"({"type":"assistant","timestamp":"2025-04-01T09:00:10Z","isSidechain":true,"message":{"role":"assistant","content":"side"}})");
    // The boundary and the summary after it become one system message: the boundary opens the
    // event and the summary supplies its text.
    add(R"({"type":"system","subtype":"compact_boundary","timestamp":"2025-04-01T09:01:00Z"})");
    add(R"({"type":"user","isCompactSummary":true,"timestamp":"2025-04-01T09:01:01Z","message":{"role":"user","content":"Summary: health check added"}})");
    // The same link is written twice, once with a numeric and once with a string number, and must
    // give one event.
    add(R"({"type":"pr-link","prUrl":"https://example.test/pr/7","prNumber":7,"timestamp":"2025-04-01T09:02:00Z"})");
    add(R"({"type":"pr-link","prUrl":"https://example.test/pr/7","prNumber":"7"})");
    // The blank error is skipped, and the object, not being a string, is shown as its JSON text.
    add(R"({"type":"system","subtype":"stop_hook_summary","hookErrors":["  ",{"a":1}]})");
    add(R"({"type":"user","timestamp":"2025-04-01T09:03:00Z","uuid":"u7","message":{"role":"user","content":"<command-name>/model</command-name><command-args></command-args>"}})");
    // One user line yields both a call and its result: the input tag becomes the command and the
    // stdout tag the output.
    add(R"({"type":"user","timestamp":"2025-04-01T09:03:01Z","uuid":"u8","message":{"role":"user","content":"<bash-input>git status</bash-input><bash-stdout>clean\n</bash-stdout><bash-stderr></bash-stderr>"}})");
    add(R"({"type":"user","timestamp":"2025-04-01T09:03:02Z","uuid":"u9","message":{"role":"user","content":"[Request interrupted by user]"}})");
    // A custom title adds no message. Its padding checks trimming, and its place near the end
    // keeps it within the part of the file where titles are looked for.
    add(R"({"type":"custom-title","customTitle":"  Health check  "})");
    add(R"({"type":"assistant","timestamp":"2025-04-01T09:04:00Z","uuid":"a5","message":{"id":"msg_3","role":"assistant","content":"All done."}})");
    // The log ends in the middle of a JSON string with no line end, as it would while a writer is
    // still busy. The line must be passed over without failing the load or marking the scan
    // incomplete, and its 09:05 stamp must not become the last activity.
    s += R"({"type":"user","timestamp":"2025-04-01T09:05:00Z","message":{"role":"user","cont)";
    return s;
}

class ClaudeSessionStore : public ::testing::Test {
  protected:
    // A fatal assertion here makes GoogleTest skip the test body, so no test runs on settings that
    // failed to load. `m_home` is a member and therefore already exists when this runs.
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        m_project = m_home.path() / ".claude" / "projects" / "-work-app";
        m_file = m_project / (std::string(kId) + ".jsonl");
        // The side directory carries the log's name without its extension and lies next to it.
        // Saved outputs and deletion both depend on this pairing.
        m_sidecar = m_project / kId;
        test::write_text(m_file, session_text(m_sidecar));
        test::write_text(m_sidecar / "tool-results" / "t2.txt", big_output());
        // This log and the journal hold a session id like a real session would, so it must be the
        // file name that keeps them out of the listing. "Other.JSONL" below checks in the same way
        // that the extension is compared with its case.
        test::write_text(m_project / "agent-1234.jsonl", R"({"sessionId":"agent"})"
                                                         "\n");
        test::write_text(m_project / "journal.jsonl", R"({"sessionId":"journal"})"
                                                      "\n");
        test::write_text(m_project / "nested" / "Other.JSONL", R"({"sessionId":"caps"})"
                                                               "\n");
        // This log sits one folder deeper, so listing it needs a recursive walk, and it has no
        // session id, so the id must come from the file name.
        test::write_text(m_project / "nested" / "plain-id.jsonl",
                         R"({"type":"assistant","message":{"role":"assistant","content":"hi"}})"
                         "\n");
    }

    // Declared first so that the temporary home is constructed before the paths and destroyed
    // after them.
    test::TempHome m_home;
    fs::path m_project, m_file, m_sidecar;
};

// Two sessions are expected from the six logs and side files the fixture writes: the main log and
// the nested one without an id.
TEST_F(ClaudeSessionStore, ListsSessionsWithTitleSummaryAndFallbacks) {
    bool incomplete = false;
    auto list = scan_claude_sessions(incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(list.size(), 2u);
    // The order of the list is not relied on: the main session is picked out by its id and the
    // remaining entry is the other one.
    const SessionListEntry& main = list[0].session_id == kId ? list[0] : list[1];
    const SessionListEntry& plain = list[0].session_id == kId ? list[1] : list[0];
    EXPECT_EQ(main.provider_id, "claude");
    EXPECT_EQ(main.title, "Health check");
    EXPECT_EQ(main.summary, "All done.");
    EXPECT_EQ(main.project_dir, "/work/app");
    // This is 2025-04-01 09:00:00 UTC in milliseconds, the stamp of the first line. The last
    // activity below is 240000 ms later, which is 09:04:00, the last complete line; the cut line
    // at 09:05:00 would have added another 60000.
    EXPECT_EQ(main.created_at, 1743498000000);
    EXPECT_EQ(main.last_active_at, 1743498240000);
    EXPECT_EQ(main.resume_command, "claude --resume " + std::string(kId));
    EXPECT_EQ(plain.session_id, "plain-id"); // no sessionId: the file name
    EXPECT_EQ(claude_module().sessions()->session_provider_id(), "claude");
    // The module's session interface must give the same entries as the free function, in the same
    // order, since the lists are compared whole.
    EXPECT_EQ(claude_module().sessions()->scan_sessions(incomplete), list);
    // The count equals the length of the role list in the loader test; both change together when
    // the shared log does.
    EXPECT_EQ(claude_module().sessions()->load_session_messages(m_file.string()).value().size(), 14u);
    EXPECT_FALSE(plain.title);

    // A relocation recorded near the end moves the project; the title stays the custom one.
    std::ofstream(m_file, std::ios::app) << "\n"
                                         << R"({"type":"relocated","relocatedCwd":" /moved/app "})"
                                            "\n";
    // The appended text begins with a newline because the log ends in a cut line without one;
    // otherwise the relocation would run into that broken line and be lost with it. The temporary
    // stream is closed at the end of its statement, so the text is on disk before this scan. The
    // spaces around the new folder must be trimmed.
    list = scan_claude_sessions(incomplete);
    const SessionListEntry& moved = list[0].session_id == kId ? list[0] : list[1];
    EXPECT_EQ(moved.project_dir, "/moved/app");
}

TEST_F(ClaudeSessionStore, ABranchedSessionKeepsOnlyItsMainLine) {
    // A fork of the session in a file of its own; its side-chain lines never show.
    fs::path fork = m_project / "fork-id.jsonl";
    test::write_text(
        fork,
        R"({"type":"user","sessionId":"fork-id","parentUuid":"u2","uuid":"f1","message":{"role":"user","content":"Try another way"}})"
        "\n"
        R"({"type":"assistant","isSidechain":true,"parentUuid":"f1","message":{"id":"s","role":"assistant","content":"side branch"}})"
        "\n"
        R"({"type":"assistant","parentUuid":"f1","message":{"id":"m","role":"assistant","content":"main branch"}})"
        "\n");
    bool incomplete = false;
    auto list = scan_claude_sessions(incomplete);
    ASSERT_EQ(list.size(), 3u);
    auto loaded = load_claude_session_messages(fork);
    ASSERT_TRUE(loaded.has_value());
    // Three lines leave two messages. The side-chain line has an assistant role and a message id
    // of its own, so its flag is what removes it.
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[1].content, "main branch");
    // No side directory was created for the fork, and the main log must survive although both lie
    // in the same project folder.
    ASSERT_TRUE(delete_claude_session(fork, "fork-id").has_value());
    EXPECT_TRUE(fs::exists(m_file));
}

// Which lines may name a session: the custom title nearest the end within the tail, a meta
// user line only for the title, and a relocation's folder when nothing else names it.
TEST_F(ClaudeSessionStore, TitlesFromTheTailAndTheHeadOnly) {
    // Reading meta can fail outright or succeed with no session, so two layers are unwrapped. A
    // lambda that returns a value cannot use the fatal ASSERT macros; it records the failure and
    // returns an empty entry, which lets the comparisons after it run without dereferencing
    // nothing.
    const auto meta_of = [&](const std::string& name, const std::string& text) {
        test::write_text(m_project / name, text);
        auto read = read_claude_session_meta(m_project / name);
        EXPECT_TRUE(read && *read) << name;
        return read && *read ? **read : SessionListEntry{};
    };
    // At 90 characters the title is longer than the 80 that are kept, so the listed one is 80
    // characters plus three dots. The blank title further down lies nearer the end and must be
    // passed over for this one.
    const std::string long_title(90, 't');
    const auto titled = meta_of(
        "titled.jsonl",
        R"({"type":"user","sessionId":"t-a","message":{"role":"user","content":"<local-command-stdout>x</local-command-stdout>"}})"
        "\n"
        R"({"type":"user","isMeta":true,"message":{"role":"user","content":"meta first"}})"
        "\n"
        R"({"type":"custom-title","customTitle":")" +
            long_title +
            R"("})"
            "\n"
            R"({"type":"assistant","message":{"role":"assistant","content":"earlier reply"}})"
            "\n"
            R"({"type":"custom-title","customTitle":"   "})"
            "\n"
            R"({"type":"user","isMeta":true,"message":{"role":"user","content":"meta last"}})"
            "\n");
    EXPECT_EQ(titled.title, long_title.substr(0, 80) + "...");
    EXPECT_EQ(titled.summary, "earlier reply"); // a meta line is never the summary

    std::string early =
        R"({"type":"custom-title","customTitle":"too early"})"
        "\n"
        R"({"type":"user","sessionId":"t-b","isMeta":true,"message":{"role":"user","content":"the question"}})"
        "\n";
    for (int i = 0; i < 33; ++i)
        early += R"({"type":"progress"})"
                 "\n";
    early += R"({"type":"relocated","relocatedCwd":"/new/place"})"
             "\n";
    const auto moved = meta_of("early.jsonl", early);
    // A meta line may name the session from the head; the custom title lies before the last 30 lines.
    EXPECT_EQ(moved.title, "the question");
    EXPECT_EQ(moved.project_dir, "/new/place");

    // With no title and no user text, the session is named after the last part of its folder. The
    // relocation takes precedence over the earlier `cwd`, so the name is "place" and not "home".
    const auto bare = meta_of("bare.jsonl", R"({"sessionId":"t-c","cwd":"/old/home"})"
                                            "\n"
                                            R"({"type":"relocated","relocatedCwd":"/new/place"})"
                                            "\n");
    EXPECT_EQ(bare.title, "place");

    // A `cwd` longer than any system's path names no folder: the session is listed without one.
    const std::string longest = "/" + std::string(32767 * 3 - 1, 'd');
    // The first path is 98301 bytes, one slash and 98300 letters, which is exactly 32767 * 3 and
    // still kept. One letter more and the folder is dropped, while the id and the title of the
    // same line are still read.
    for (const auto& [cwd, kept] : {std::pair{longest, true}, std::pair{longest + "d", false}}) {
        const auto listed = meta_of("long-cwd.jsonl", R"({"type":"user","sessionId":"t-d","cwd":")" + cwd +
                                                          R"(","message":{"role":"user","content":"hi"}})"
                                                          "\n");
        EXPECT_EQ(listed.session_id, "t-d");
        EXPECT_EQ(listed.project_dir.has_value(), kept) << cwd.size();
        EXPECT_EQ(listed.title, "hi");
    }
}

// A byte that is not valid UTF-8 and a named pipe stand among the readable logs. The scan must
// raise its flag yet still return the two good sessions. It must also not wait on the pipe:
// opening one for reading blocks until a writer appears, and none does here, so a plain open would
// hang the test.
TEST_F(ClaudeSessionStore, UnreadableFilesMarkTheScanIncomplete) {
    test::write_text(m_project / "latin.jsonl", "{\"sessionId\":\"caf\xe9\"}\n");
    ASSERT_EQ(::mkfifo((m_project / "pipe.jsonl").c_str(), 0600), 0);
    bool incomplete = false;
    auto list = scan_claude_sessions(incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(list.size(), 2u);
}

// Follows the main log from its lines to the messages shown, checking each kind of block at its
// position.
TEST_F(ClaudeSessionStore, LoadsTurnsToolCallsResultsImagesAndEvents) {
    auto loaded = load_claude_session_messages(m_file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const auto& m = *loaded;
    std::vector<std::string> roles;
    for (const auto& msg : m) roles.push_back(msg.role);
    // Fatal on purpose: the checks below index into the messages by number, which is out of bounds
    // or about another message if the sequence differs.
    ASSERT_EQ(roles, (std::vector<std::string>{"user", "user", "assistant", "tool", "assistant", "tool", "user",
                                               "system", "system", "system", "user", "user", "user", "assistant"}));

    EXPECT_EQ(std::get<EventBlock>(m[0].blocks[0]).kind, SessionEventKind::SlashCommand);
    EXPECT_EQ(std::get<TextBlock>(m[1].blocks[0]).text, "Add a health check");
    EXPECT_EQ(m[1].id, "u2");

    // Three lines of one API message make one message.
    ASSERT_EQ(m[2].blocks.size(), 3u);
    // A thought with a signature but no text is marked as redacted, so the viewer can tell that
    // there was one.
    EXPECT_TRUE(std::get<ThinkingBlock>(m[2].blocks[0]).redacted);
    const auto& edit = std::get<ToolCallBlock>(m[2].blocks[2]);
    EXPECT_EQ(edit.kind, ToolKind::Edit);
    ASSERT_TRUE(edit.diff); // completed from the structured patch of its result
    // The patch lines are " a", "-b", "+B" and "+C", giving two added and one removed. The call's
    // own strings would have given one and one, so this shows the result's patch replacing the
    // first count.
    EXPECT_EQ(edit.diff->files[0], (DiffFile{"/work/app/router.rs", DiffFileOp::Update, 2, 1}));
    ASSERT_TRUE(m[2].meta);
    EXPECT_EQ(m[2].meta->model, "claude-sonnet-4");
    EXPECT_EQ(m[2].meta->input_tokens, 12u);
    // The log says zero output tokens, and zero is stored as no count at all.
    EXPECT_FALSE(m[2].meta->output_tokens);
    EXPECT_EQ(m[2].meta->stop_reason, "tool_use");

    // The Bash call; its result carries the image the tool returned.
    const auto& bash = std::get<ToolCallBlock>(m[4].blocks[0]);
    // The kind comes from the command and not from the tool's name: a Bash call that runs `ls`
    // counts as a search.
    EXPECT_EQ(bash.kind, ToolKind::Search);
    EXPECT_EQ(bash.title, "ls -la");
    EXPECT_EQ(bash.detail, "List files");
    const auto& result = std::get<ToolResultBlock>(m[5].blocks[0]);
    EXPECT_EQ(result.call_id, "t2");
    // The line holds no exit code; zero is derived for a finished shell call. The call was stamped
    // 09:00:06 and its result 09:00:08.5, hence the 2500 ms below.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.duration_ms, 2500u);
    EXPECT_TRUE(result.truncated);
    // The output ends with a newline, which does not count as a 41st line.
    EXPECT_EQ(result.line_count, 40u);
    // The reference is relative to the side directory, while the log gives the full path.
    EXPECT_EQ(result.full, ContentRef(SidecarContentRef{"tool-results/t2.txt"}));
    ASSERT_EQ(result.images.size(), 1u);
    // Twelve base64 characters without padding decode to nine bytes, so the size is that of the
    // image and not of its encoding.
    EXPECT_EQ(result.images[0].size, 9u);

    ASSERT_EQ(m[6].blocks.size(), 2u);
    EXPECT_EQ(std::get<ImageBlock>(m[6].blocks[1]).image.media_type, "image/jpeg");

    // The boundary's marker takes the summary that follows it.
    EXPECT_EQ(std::get<EventBlock>(m[7].blocks[0]).text, "Summary: health check added");
    const auto& pr = std::get<EventBlock>(m[8].blocks[0]);
    // The hook event follows at the next index, so the repeated link added no second message.
    EXPECT_EQ(pr.text, "PR #7");
    EXPECT_EQ(pr.url, "https://example.test/pr/7");
    EXPECT_EQ(std::get<EventBlock>(m[9].blocks[0]).text, R"({"a":1})");
    // The empty argument tag leaves no trailing space after the command's name.
    EXPECT_EQ(std::get<EventBlock>(m[10].blocks[0]).text, "/model");
    const auto& user_bash = std::get<ToolCallBlock>(m[11].blocks[0]);
    EXPECT_TRUE(user_bash.by_user);
    // Such a call has no id in the log, so one is made from the uuid of its line, here u8.
    EXPECT_EQ(user_bash.id, "user-bash-u8");
    EXPECT_EQ(std::get<ToolResultBlock>(m[11].blocks[1]).preview, "clean");
    EXPECT_EQ(std::get<EventBlock>(m[12].blocks[0]).kind, SessionEventKind::Aborted);

    // The ids collected here number the turns and have nothing to do with the tool call ids
    // spelled the same way in the log. The slash command opens t1 and the typed request t2. The
    // tool result at index 5 stays in t2 although its line is of type user, and the next typed
    // message at index 6 opens t3.
    std::vector<std::string> turns;
    for (const auto& msg : m) turns.push_back(msg.turn_id.value_or(""));
    EXPECT_EQ(turns.front(), "t1");
    EXPECT_EQ(turns[1], "t2");
    EXPECT_EQ(turns[5], "t2");
    EXPECT_EQ(turns[6], "t3");
}

// Failures to open come back as an error text, while lines that make no sense inside a readable
// file are skipped and the rest is kept.
TEST_F(ClaudeSessionStore, LoadErrorsAndCrLfAndEmptyFiles) {
    auto missing = load_claude_session_messages(m_project / "gone.jsonl");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Failed to open session file: " + IoError::from_errno(ENOENT).text());
    ASSERT_EQ(::mkfifo((m_project / "pipe.jsonl").c_str(), 0600), 0);
    auto pipe = load_claude_session_messages(m_project / "pipe.jsonl");
    ASSERT_FALSE(pipe.has_value());
    // Only the prefix is compared, as the rest depends on how the pipe was turned down. The load
    // must return without waiting for a writer.
    EXPECT_EQ(pipe.error().rfind("Failed to open session file: ", 0), 0u) << pipe.error();

    test::write_text(m_project / "odd.jsonl",
                     "\n42\n\"text\"\n{\"type\":7,\"message\":{\"content\":\"typed\"}}\n\xff\xfe\n");
    auto odd = load_claude_session_messages(m_project / "odd.jsonl");
    ASSERT_TRUE(odd.has_value());
    // Of the five lines, the empty one, the bare number, the bare string and the bytes that are
    // not UTF-8 give nothing. The object remains: its type is a number and its message names no
    // role, so the role falls back to "unknown".
    ASSERT_EQ(odd->size(), 1u);
    EXPECT_EQ((*odd)[0].role, "unknown");

    // A line in the array form is read by its fields' order, not skipped.
    test::write_text(m_project / "array.jsonl",
                     "[\"user\",null,null,null,null,\"u1\",null,{\"role\":\"user\",\"content\":\"listed\"}]\n");
    // Position decides the meaning: the type comes first, the uuid sixth and the message eighth.
    // The nulls hold the places of absent fields, and removing one would shift the message out of
    // its slot.
    auto listed = load_claude_session_messages(m_project / "array.jsonl");
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(std::get<TextBlock>((*listed)[0].blocks.at(0)).text, "listed");

    // The log is read as its bytes lie: a ".zst" name is not taken for a compressed stream.
    test::write_text(m_project / "named.jsonl.zst",
                     "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"as written\"}}\n");
    auto named = load_claude_session_messages(m_project / "named.jsonl.zst");
    ASSERT_TRUE(named.has_value());
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ(std::get<TextBlock>((*named)[0].blocks.at(0)).text, "as written");
}

// Only the boolean true hides a line; a summary with no boundary before it is a message of its
// own, cut with a reference to the rest; a link's number is shown as written, else "PR" alone;
// a kind of line the viewer does not show adds nothing.
TEST_F(ClaudeSessionStore, FlagsSummariesLinksAndUnknownKindsReadAsWritten) {
    // At 450 bytes the summary exceeds the 400 that are shown, so the event must be cut and refer
    // to the rest.
    const std::string summary(450, 's');
    const std::string text =
        std::string(R"({"type":"user","isMeta":"true","message":{"role":"user","content":"still shown"}})") + "\n" +
        R"({"type":"summary","summary":"x","leafUuid":"l"})" + "\n" +
        R"({"type":"user","isCompactSummary":true,"message":{"role":"user","content":[{"type":"text","text":")" +
        summary + R"("}]}})" + "\n" + R"({"type":"pr-link","prUrl":"https://example.test/pr/42","prNumber":"42"})" +
        "\n" + R"({"type":"pr-link","prUrl":"https://example.test/pr/none"})" + "\n";
    test::write_text(m_project / "flags.jsonl", text);
    auto loaded = load_claude_session_messages(m_project / "flags.jsonl");
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    // Five lines give four messages; the line of type "summary" is the one that adds nothing. The
    // first line is shown because its `isMeta` is the string "true" and not the boolean.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].role, "user");
    EXPECT_EQ(std::get<TextBlock>(m[0].blocks.at(0)).text, "still shown");
    EXPECT_EQ(m[1].role, "system");
    const auto& compaction = std::get<EventBlock>(m[1].blocks.at(0));
    EXPECT_EQ(compaction.kind, SessionEventKind::Compaction);
    ASSERT_TRUE(compaction.text);
    // The two bounds allow up to 10 bytes for marking the cut, without fixing what the mark looks
    // like.
    EXPECT_LE(compaction.text->size(), 400u);
    EXPECT_TRUE(compaction.text->starts_with(std::string(390, 's'))) << *compaction.text;
    ASSERT_TRUE(compaction.full);
    // The summary was given as a list of text items, yet the pointer names the list itself and not
    // the text within it.
    EXPECT_EQ(std::get<JsonlContentRef>(*compaction.full).pointer, "/message/content");
    EXPECT_EQ(std::get<EventBlock>(m[2].blocks.at(0)).text, "PR #42");
    EXPECT_EQ(std::get<EventBlock>(m[3].blocks.at(0)).text, "PR");
}

// The thinking time is an unsigned count of milliseconds: a whole number as written, a float
// cut toward zero (past the range, the largest count), and nothing for a negative or a non-number.
TEST_F(ClaudeSessionStore, ThinkingTimeReadsAsAnUnsignedCount) {
    // The values are pasted into the line as raw JSON, which is how a quoted number and a null can
    // be tried too. The largest 64-bit count must pass unchanged, and a detour through a double
    // would round it. Cutting 0.4 gives a real zero, which differs from no value, whereas -0.5
    // gives none although cutting it toward zero would also reach 0. 1e30 lies past the range and
    // stops at the largest count.
    const struct {
        const char* value; // the member's JSON text; null for no member
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"1500", 1500},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"12.9", 12},
        {"0.4", 0},
        {"1e30", std::numeric_limits<std::uint64_t>::max()},
        {"-3", std::nullopt},
        {"-0.5", std::nullopt},
        {"\"1500\"", std::nullopt},
        {"null", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // A null pointer cannot be streamed as text, so the case without the member gets a name of
        // its own in the trace.
        SCOPED_TRACE(c.value ? c.value : "<absent>");
        std::string line = R"({"type":"assistant","uuid":"a1")";
        if (c.value) line += std::string(R"(,"thinkingDurationMs":)") + c.value;
        line += R"(,"message":{"role":"assistant","content":[{"type":"thinking","thinking":"pondering"}]}})";
        test::write_text(m_project / "thinking.jsonl", line + "\n");
        auto loaded = load_claude_session_messages(m_project / "thinking.jsonl");
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->size(), 1u);
        EXPECT_EQ(std::get<ThinkingBlock>(loaded->at(0).blocks.at(0)).duration_ms, c.expected);
    }
}

// The client's facts about a result count only when the line holds that one result: they mark
// it interrupted, set a created file's counts, or withhold a background call's exit code. A
// reminder beside a result adds nothing, alone it is shown as injected; an image by URL is none.
TEST_F(ClaudeSessionStore, ToolUseResultsApplyToALinesOnlyResult) {
    // The uuid doubles as the API message id. Each call passes a different one, so consecutive
    // calls are not joined into one message.
    const auto call = [](const char* uuid, const char* id, const char* name, const char* input) {
        return std::string(R"({"type":"assistant","uuid":")") + uuid + R"(","message":{"id":")" + uuid +
               R"(","role":"assistant","content":[{"type":"tool_use","id":")" + id + R"(","name":")" + name +
               R"(","input":)" + input + "}]}}\n";
    };
    // Used for both e1 and e2, so the difference in their diffs comes from the results alone.
    const char* edit = R"({"file_path":"/w/a.txt","old_string":"a","new_string":"b"})";
    // Pairs calls with results in the order of the checks below: two results sharing a line, a
    // created file, a background command and an interrupted edit. After them come a reminder
    // beside a result and one alone, an image by URL, and client text beside an empty piece.
    const std::string text =
        call("a1", "e1", "Edit", edit) + call("a2", "b1", "Bash", R"({"command":"make"})") +
        R"({"type":"user","toolUseResult":{"interrupted":true,"backgroundTaskId":"x","persistedOutputPath":"/p"},)"
        R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"e1","content":"ok"},)"
        R"({"type":"tool_result","tool_use_id":"b1","content":"done"}]}})"
        "\n" +
        call("a3", "w1", "Write", R"({"file_path":"/w/new.txt","content":"x"})") +
        R"({"type":"user","toolUseResult":{"type":"create","structuredPatch":[{"lines":["+a","+b"," c"]}]},)"
        R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"w1","content":"made"}]}})"
        "\n" +
        call("a4", "b2", "Bash", R"({"command":"serve"})") +
        R"({"type":"user","toolUseResult":{"backgroundTaskId":"t9"},)"
        R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"b2","content":"started"}]}})"
        "\n" +
        call("a5", "e2", "Edit", edit) +
        R"({"type":"user","toolUseResult":{"interrupted":true},)"
        R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"e2","content":"stop"}]}})"
        "\n" +
        R"({"type":"user","uuid":"r1","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"zz",)"
        R"("content":"r"},{"type":"text","text":"<system-reminder>x</system-reminder>"}]}})"
        "\n" +
        R"({"type":"user","uuid":"r2","message":{"role":"user","content":"<system-reminder>only</system-reminder>"}})"
        "\n" +
        R"({"type":"user","uuid":"i1","message":{"role":"user","content":[{"type":"text","text":"look"},)"
        R"({"type":"image","source":{"type":"url","url":"https://x/p.png"}}]}})"
        "\n" +
        R"({"type":"user","uuid":"c1","message":{"role":"user","content":[{"type":"text","text":""},)"
        R"({"type":"text","text":"<local-command-stdout>x</local-command-stdout>"}]}})"
        "\n";
    test::write_text(m_project / "results.jsonl", text);
    auto loaded = load_claude_session_messages(m_project / "results.jsonl");
    ASSERT_TRUE(loaded) << loaded.error();
    // Returns a pointer into `loaded`, valid as long as that is neither changed nor destroyed, or
    // null if no block matches. Callers assert on it before they dereference it.
    const auto find_call = [&](const std::string& id) -> const ToolCallBlock* {
        for (const auto& m : *loaded)
            for (const auto& b : m.blocks)
                if (const auto* c = std::get_if<ToolCallBlock>(&b); c && c->id == id) return c;
        return nullptr;
    };
    const auto find_result = [&](const std::string& id) -> const ToolResultBlock* {
        for (const auto& m : *loaded)
            for (const auto& b : m.blocks)
                if (const auto* r = std::get_if<ToolResultBlock>(&b); r && r->call_id == id) return r;
        return nullptr;
    };
    // Two results in one line: neither takes the facts.
    ASSERT_TRUE(find_result("e1") && find_result("b1"));
    // The line says interrupted, but it holds two results and cannot say which one it means, so e1
    // still counts as a success. In the same way b1 takes neither the saved path nor the
    // background mark, and so keeps its exit code of zero.
    EXPECT_EQ(find_result("e1")->status, ToolStatus::Success);
    EXPECT_FALSE(find_result("b1")->saved_path);
    EXPECT_EQ(find_result("b1")->exit_code, 0);
    ASSERT_TRUE(find_call("e1") && find_call("e1")->diff);

    ASSERT_TRUE(find_call("w1") && find_call("w1")->diff);
    ASSERT_FALSE(find_call("w1")->diff->files.empty());
    EXPECT_EQ(find_call("w1")->diff->files[0].op, DiffFileOp::Add);
    // The patch has two "+" lines and one context line, so two are added. The call's own content
    // is the single line "x" and would have counted one.
    EXPECT_EQ(find_call("w1")->diff->files[0].added, 2u);
    EXPECT_EQ(find_call("w1")->diff->files[0].removed, 0u);

    ASSERT_TRUE(find_result("b2"));
    // A background command has only been started when this result is written, so no exit code is
    // claimed for it.
    EXPECT_FALSE(find_result("b2")->exit_code);

    ASSERT_TRUE(find_result("e2") && find_call("e2"));
    EXPECT_EQ(find_result("e2")->status, ToolStatus::Interrupted);
    // The same input produced a diff for e1. An interrupted edit loses it, since the change cannot
    // be taken as made.
    EXPECT_FALSE(find_call("e2")->diff);

    const auto by_id = [&](const std::string& id) -> const SessionMessage* {
        for (const auto& m : *loaded)
            if (m.id == id) return &m;
        return nullptr;
    };
    ASSERT_TRUE(by_id("r1") && by_id("r2") && by_id("i1"));
    // The result names the call zz, which no line makes, and is still kept. The reminder beside it
    // adds no block and does not turn the message into the user's.
    EXPECT_EQ(by_id("r1")->role, "tool");
    EXPECT_EQ(by_id("r1")->blocks.size(), 1u);
    EXPECT_TRUE(by_id("r2")->injected);
    EXPECT_EQ(std::get<TextBlock>(by_id("r2")->blocks.at(0)).text, "<system-reminder>only</system-reminder>");
    // The image is given by URL and not as data, so the text alone remains.
    ASSERT_EQ(by_id("i1")->blocks.size(), 1u);
    EXPECT_EQ(by_id("i1")->role, "user");

    // Client-added text keeps its place in the file for opening in full; an empty piece beside
    // it has nothing to open.
    ASSERT_TRUE(by_id("c1"));
    EXPECT_TRUE(by_id("c1")->injected);
    // The empty piece keeps its block, and the pointer below counts positions in the line's
    // content list, so the client text is at index 1.
    ASSERT_EQ(by_id("c1")->blocks.size(), 2u);
    EXPECT_FALSE(std::get<TextBlock>(by_id("c1")->blocks[0]).full);
    ASSERT_TRUE(std::get<TextBlock>(by_id("c1")->blocks[1]).full);
    EXPECT_EQ(std::get<JsonlContentRef>(*std::get<TextBlock>(by_id("c1")->blocks[1]).full).pointer,
              "/message/content/1/text");
}

// A sub-agent call names the model it ran on: the one asked for in the call, else the one its
// result reports; a blank report or one beside a second result names none.
TEST_F(ClaudeSessionStore, SubAgentCallsTakeTheModelTheirResultReports) {
    // Both the uuid and the message id are built from the call id, so the calls x and y on
    // neighbouring lines stay separate messages.
    const auto call = [](const char* id, const char* name, const char* input) {
        return std::string(R"({"type":"assistant","uuid":"a-)") + id + R"(","message":{"id":"m-)" + id +
               R"(","role":"assistant","content":[{"type":"tool_use","id":")" + id + R"(","name":")" + name +
               R"(","input":)" + input + "}]}}\n";
    };
    // Each character of `ids` is one call id, so "xy" writes two results into one line. The model
    // is raw JSON and must bring its own quotes.
    const auto result = [](const char* ids, const char* model) {
        std::string content;
        for (const char* id = ids; *id; ++id) {
            if (!content.empty()) content += ",";
            content += std::string(R"({"type":"tool_result","tool_use_id":")") + *id + R"(","content":"done"})";
        }
        return std::string(R"({"type":"user","toolUseResult":{"resolvedModel":)") + model +
               R"(},"message":{"role":"user","content":[)" + content + "]}}\n";
    };
    // Four situations in turn: t takes the reported model, g keeps the one it asked for although
    // another is reported, b gets a blank report, and x and y are answered together so that the
    // single report fits neither.
    const std::string text = call("t", "Task", R"({"description":"Look"})") + result("t", R"("claude-haiku")") +
                             call("g", "Agent", R"({"description":"Fix","model":"opus"})") +
                             result("g", R"("claude-haiku")") + call("b", "Task", R"({"description":"Blank"})") +
                             result("b", R"("")") + call("x", "Agent", R"({"description":"One"})") +
                             call("y", "Agent", R"({"description":"Two"})") + result("xy", R"("sonnet")");
    test::write_text(m_project / "agents.jsonl", text);
    auto loaded = load_claude_session_messages(m_project / "agents.jsonl");
    ASSERT_TRUE(loaded) << loaded.error();
    std::map<std::string, std::optional<std::string>> detail;
    for (const auto& m : *loaded)
        for (const auto& b : m.blocks)
            if (const auto* c = std::get_if<ToolCallBlock>(&b)) detail[c->id] = c->detail;
    // Comparing the whole map also shows that no further call was read; a call without a model is
    // present with an empty detail.
    EXPECT_EQ(
        detail,
        (std::map<std::string, std::optional<std::string>>{
            {"t", "claude-haiku"}, {"g", "opus"}, {"b", std::nullopt}, {"x", std::nullopt}, {"y", std::nullopt}}));
}

// A shell call's duration runs from the call's line to its result's: none when the result is
// stamped earlier, and exact when the stamps lie further apart than a signed count holds.
TEST_F(ClaudeSessionStore, ShellDurationsRunFromTheCallToItsResult) {
    struct Case {
        const char* call_ts;
        const char* result_ts;
        std::optional<std::uint64_t> duration;
    };
    // The stamps are raw JSON, so strings, numbers and null can be mixed. In the last case the
    // call clamps to -9223372036854775808 and the result stands as 9000000000000000000 ms. They
    // lie 18223372036854775808 apart, which is beyond a signed 64-bit count but within an unsigned
    // one, so a signed subtraction would overflow.
    const Case cases[] = {
        {R"("2025-04-01T09:00:00Z")", R"("2025-04-01T09:00:01.5Z")", 1500},
        {R"("2025-04-01T09:00:02Z")", R"("2025-04-01T09:00:01Z")", std::nullopt},
        {R"("2025-04-01T09:00:02Z")", "null", std::nullopt},
        // -1e17 seconds clamps to the smallest signed count of milliseconds.
        {"-100000000000000000", "9000000000000000000", 18223372036854775808ULL},
    };
    for (const Case& c : cases) {
        const std::string text =
            std::string(R"({"type":"assistant","timestamp":)") + c.call_ts +
            R"(,"message":{"role":"assistant","content":[{"type":"tool_use","id":"b1","name":"Bash","input":{"command":"make"}}]}})"
            "\n"
            R"({"type":"user","timestamp":)" +
            c.result_ts +
            R"(,"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"b1","content":"done"}]}})"
            "\n";
        test::write_text(m_project / "durations.jsonl", text);
        auto loaded = load_claude_session_messages(m_project / "durations.jsonl");
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->size(), 2u) << c.call_ts;
        const auto& result = std::get<ToolResultBlock>(loaded->at(1).blocks.at(0));
        EXPECT_EQ(result.duration_ms, c.duration) << c.call_ts << " " << c.result_ts;
        // The exit code does not depend on the stamps: it is zero even where no duration can be
        // given.
        EXPECT_EQ(result.exit_code, 0);
    }
}

// A search call is titled by its pattern in its path, the glob standing in for a path that is
// missing or blank.
TEST_F(ClaudeSessionStore, SearchCallTitlesTakeTheGlobWhenNoPathIsGiven) {
    struct Case {
        const char* input;
        const char* title;
    };
    // A path of two spaces counts as blank. When neither a path nor a glob is given, the " in "
    // part goes as well and the pattern stands alone.
    const Case cases[] = {
        {R"({"pattern":"foo","glob":"*.rs"})", "foo in *.rs"},
        {R"({"pattern":"foo","path":"  ","glob":"*.rs"})", "foo in *.rs"},
        {R"({"pattern":"foo","path":"src","glob":"*.rs"})", "foo in src"},
        {R"({"pattern":"foo"})", "foo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        test::write_text(m_project / "grep.jsonl",
                         std::string(R"({"type":"assistant","message":{"role":"assistant","content":[)") +
                             R"({"type":"tool_use","id":"g1","name":"Grep","input":)" + c.input + "}]}}\n");
        auto loaded = load_claude_session_messages(m_project / "grep.jsonl");
        ASSERT_TRUE(loaded.has_value());
        ASSERT_EQ(loaded->size(), 1u);
        EXPECT_EQ(std::get<ToolCallBlock>((*loaded)[0].blocks.at(0)).title, c.title);
    }
}

// Runs one call per row through the loader, so kind, title, detail and diff are checked together.
// For Read, the range ends at offset + limit - 1: offset 10 with limit 5 gives ":10-14". Without
// an offset it starts at 1, without a limit just the start is shown, and a limit of 0 gives no
// range at all.
TEST_F(ClaudeSessionStore, EachToolCallGetsItsKindTitleDetailAndDiff) {
    // `diff` is the pair of added and removed lines over the whole call, in that order; rows that
    // leave it out expect no diff. An empty title is an expected value in its own right, as with
    // the blank ToolSearch query.
    struct Case {
        std::string name;
        std::string input;
        ToolKind kind;
        std::string title;
        std::optional<std::string> detail;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> diff = std::nullopt;
    };
    // The MultiEdit row sums its edits: "a" to "b\nc" adds 2 and removes 1, and the second, with
    // no new text, removes 2, giving 2 and 3. An mcp name is split into server and tool, and one
    // without a tool stays whole under Other. Blank strings are passed over when a detail is
    // sought, so the issue shows its body, and a text of several lines is cut to its first with an
    // ellipsis. The model " opus " keeps its spaces.
    const std::vector<Case> cases = {
        {"Bash", R"({"command":"/usr/bin/grep -r x ."})", ToolKind::Search, "/usr/bin/grep -r x .", std::nullopt},
        {"Bash", R"({"command":"git status"})", ToolKind::Shell, "git status", std::nullopt},
        {"Read", R"({"file_path":"a.rs","offset":10,"limit":5})", ToolKind::Read, "a.rs", ":10-14"},
        {"Read", R"({"file_path":"a.rs","limit":5})", ToolKind::Read, "a.rs", ":1-5"},
        {"Read", R"({"file_path":"a.rs","offset":10})", ToolKind::Read, "a.rs", ":10"},
        {"Read", R"({"file_path":"a.rs","offset":10,"limit":0})", ToolKind::Read, "a.rs", std::nullopt},
        {"mcp__github__create_issue", R"({"title":"  ","body":"Fix it"})", ToolKind::Mcp, "github.create_issue",
         "Fix it"},
        {"mcp__github__", R"({})", ToolKind::Other, "mcp__github__", std::nullopt},
        // Only the server is summarised: a long tool name stays whole.
        {"mcp__gh__" + std::string(210, 't'), R"({})", ToolKind::Mcp, "gh." + std::string(210, 't'), std::nullopt},
        {"TodoWrite", R"({"todos":[1,2,3]})", ToolKind::Todo, "3 项", std::nullopt},
        {"Task", R"({"prompt":"Look around","model":" opus "})", ToolKind::Agent, "Look around", " opus "},
        {"Edit", R"({"file_path":"f","old_string":"1\n2\n3\n4\n5","new_string":"1\n2\nthree\n4\n5"})", ToolKind::Edit,
         "f", std::nullopt, std::pair<std::uint32_t, std::uint32_t>{1, 1}},
        {"Write", R"({"file_path":"f","content":"a\nb\n"})", ToolKind::Write, "f", std::nullopt,
         std::pair<std::uint32_t, std::uint32_t>{2, 0}},
        {"MultiEdit", R"({"file_path":"f","edits":[{"old_string":"a","new_string":"b\nc"},{"old_string":"x\ny"}]})",
         ToolKind::Edit, "f", std::nullopt, std::pair<std::uint32_t, std::uint32_t>{2, 3}},
        {"NotebookEdit", R"({"notebook_path":"n.ipynb"})", ToolKind::Edit, "n.ipynb", std::nullopt},
        {"AskUserQuestion", R"({"questions":[{"question":"Which one?"}]})", ToolKind::Ask, "Which one?", std::nullopt},
        {"WebFetch", R"({"url":"https://a.example"})", ToolKind::Web, "https://a.example", std::nullopt},
        {"ToolSearch", R"({"query":"  "})", ToolKind::Search, "", std::nullopt},
        {"Glob", R"({"pattern":"*.rs","path":"src"})", ToolKind::Search, "*.rs in src", std::nullopt},
        {"Bash", R"({"command":"make","description":"Build\nall"})", ToolKind::Shell, "make", "Build…"},
        {"Grep", R"({"pattern":"x","output_mode":" content "})", ToolKind::Search, "x", " content "},
        {"WebSearch", R"({"query":"weather"})", ToolKind::Web, "weather", std::nullopt},
        {"TaskStop", R"({"n":1,"task_id":"t9"})", ToolKind::Agent, "t9", std::nullopt},
        {"SendMessage", R"([1])", ToolKind::Agent, "SendMessage", std::nullopt},
        {"ListAgents", R"({"filter":"all"})", ToolKind::Search, "ListAgents", "all"},
        {"Frobnicate", R"({"a":" ","b":"two\nlines"})", ToolKind::Other, "Frobnicate", "two…"},
        // An empty path, or edits that are no list, give no diff.
        {"Write", R"({"file_path":"","content":"x"})", ToolKind::Write, "", std::nullopt},
        {"MultiEdit", R"({"file_path":"f","edits":{}})", ToolKind::Edit, "f", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.input);
        test::write_text(m_project / "tools.jsonl",
                         std::string(R"({"type":"assistant","message":{"role":"assistant","content":[)") +
                             R"({"type":"tool_use","id":"c1","name":")" + c.name + R"(","input":)" + c.input +
                             "}]}}\n");
        auto loaded = load_claude_session_messages(m_project / "tools.jsonl");
        ASSERT_TRUE(loaded.has_value());
        ASSERT_EQ(loaded->size(), 1u);
        const auto& call = std::get<ToolCallBlock>((*loaded)[0].blocks.at(0));
        EXPECT_EQ(call.kind, c.kind);
        EXPECT_EQ(call.title, c.title);
        EXPECT_EQ(call.detail, c.detail);
        // Fatal, so that the values are read only when both sides have a diff.
        ASSERT_EQ(call.diff.has_value(), c.diff.has_value());
        if (c.diff) {
            EXPECT_EQ(std::make_pair(call.diff->added, call.diff->removed), *c.diff);
        }
    }
}

TEST_F(ClaudeSessionStore, LinesOfOneApiMessageJoinOnlyUnderTheSameRole) {
    // The input is 434 bytes: 12 before the command, 420 in it and 2 after. That is past the 400
    // shown in the preview, so the call must also refer to its full input.
    const std::string long_input = std::string(R"({"command":")") + std::string(420, 'x') + R"("})";
    test::write_text(
        m_project / "join.jsonl",
        std::string(
            R"({"type":"assistant","uuid":"a1","message":{"id":"m1","role":"assistant","model":"<synthetic>",)"
            R"("usage":{"input_tokens":0},"content":[{"type":"thinking","thinking":" "},{"type":"text","text":"one"}]}})"
            "\n") +
            R"({"type":"assistant","uuid":"a2","message":{"id":"m1","role":"other","content":[{"type":"text","text":"two"}]}})"
            "\n" +
            R"({"type":"assistant","uuid":"a3","message":{"id":"m1","role":"other","content":[{"type":"tool_use","name":"Bash","input":)" +
            long_input + "}]}}\n");
    auto loaded = load_claude_session_messages(m_project / "join.jsonl");
    ASSERT_TRUE(loaded.has_value());
    // The three lines share the message id m1, but the first has the role "assistant" and the
    // others "other", which splits them one and two.
    ASSERT_EQ(loaded->size(), 2u);
    // Neither a synthetic model nor a zero count makes a meta; blank thinking without a signature shows nothing.
    EXPECT_FALSE((*loaded)[0].meta);
    ASSERT_EQ((*loaded)[0].blocks.size(), 1u);
    EXPECT_EQ(std::get<TextBlock>((*loaded)[0].blocks[0]).text, "one");
    // Another role makes a new message; the next line of that role joins it.
    EXPECT_EQ((*loaded)[1].id, "a2");
    ASSERT_EQ((*loaded)[1].blocks.size(), 2u);
    const auto& call = std::get<ToolCallBlock>((*loaded)[1].blocks[1]);
    // The log gives this call no id, and it is kept with an empty one.
    EXPECT_TRUE(call.id.empty());
    ASSERT_TRUE(call.input_full);
    // The call is the second block of the joined message but the first item in its own line. The
    // pointer is resolved against that line, hence index 0.
    EXPECT_EQ(std::get<JsonlContentRef>(*call.input_full).pointer, "/message/content/0/input");
    EXPECT_EQ(call.input_preview.size(), 400u);
}

// The lines of one API message make one message that keeps the first line's time and id:
// every thinking block takes the line's thinking time and a long thought refers to the rest,
// a server's tool call is a call too, and a later line's model, counts and stop reason win.
// A call id given again is answered at its latest call; a local command is the user's line.
TEST_F(ClaudeSessionStore, JoinedLinesMergeTheirMetaAndRegisterTheLatestCall) {
    // Longer than the 400 bytes shown, so the thought is cut and must refer to the rest.
    const std::string thought(450, 't');
    const std::string text =
        std::string(R"({"type":"assistant","uuid":"a1","timestamp":"2025-04-01T09:00:00Z","thinkingDurationMs":7,)") +
        R"("message":{"id":"m1","role":"assistant","model":"first","usage":{"input_tokens":5,"output_tokens":2},)"
        R"("content":[{"type":"thinking","thinking":")" +
        thought +
        R"("},{"type":"redacted_thinking","data":"x"},{"type":"tool_use","id":"c1","name":"Bash","input":{"command":"a"}}]}})" +
        "\n" +
        R"({"type":"assistant","uuid":"a2","timestamp":"2025-04-01T09:00:05Z","message":{"id":"m1","role":"assistant","model":"second",)"
        R"("usage":{"output_tokens":9},"stop_reason":"end_turn","content":[{"type":"server_tool_use","id":"c1","name":"WebSearch","input":{"query":"q"}},{"type":"text","text":"done"}]}})"
        "\n" +
        R"({"type":"user","uuid":"u1","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"found"}]}})"
        "\n" +
        R"({"type":"system","subtype":"local_command","uuid":"l1","content":"local words"})"
        "\n";
    test::write_text(m_project / "merge.jsonl", text);
    auto loaded = load_claude_session_messages(m_project / "merge.jsonl");
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].id, "a1");
    EXPECT_EQ(m[0].ts, 1743498000000);
    // Three blocks come from the first line and two from the second, in file order. That is why
    // the search is found at index 3.
    ASSERT_EQ(m[0].blocks.size(), 5u);
    const auto& thinking = std::get<ThinkingBlock>(m[0].blocks[0]);
    EXPECT_FALSE(thinking.redacted);
    EXPECT_EQ(thinking.text.size(), 400u);
    EXPECT_EQ(thinking.duration_ms, 7u);
    ASSERT_TRUE(thinking.full);
    EXPECT_EQ(std::get<JsonlContentRef>(*thinking.full).pointer, "/message/content/0/thinking");
    // The opaque data is not shown. The block says that a thought was withheld and still takes the
    // thinking time of its line.
    const auto& redacted = std::get<ThinkingBlock>(m[0].blocks[1]);
    EXPECT_TRUE(redacted.redacted);
    EXPECT_EQ(redacted.text, "");
    EXPECT_EQ(redacted.duration_ms, 7u);
    const auto& search = std::get<ToolCallBlock>(m[0].blocks[3]);
    EXPECT_EQ(search.kind, ToolKind::Web);
    EXPECT_EQ(search.title, "q");
    ASSERT_TRUE(m[0].meta);
    EXPECT_EQ(m[0].meta->model, "second");
    // The later line gives no input count, so the first one stays. Its output count of 9 replaces
    // the earlier 2 and is not added to it.
    EXPECT_EQ(m[0].meta->input_tokens, 5u);
    EXPECT_EQ(m[0].meta->output_tokens, 9u);
    EXPECT_EQ(m[0].meta->stop_reason, "end_turn");
    // The result answers the search, the second call with that id: a shell call's result
    // would have taken an exit code.
    EXPECT_EQ(m[1].role, "tool");
    EXPECT_EQ(std::get<ToolResultBlock>(m[1].blocks.at(0)).call_id, "c1");
    EXPECT_FALSE(std::get<ToolResultBlock>(m[1].blocks.at(0)).exit_code);
    // The log files this line under "system", but the words were the user's, so the role changes.
    EXPECT_EQ(m[2].role, "user");
    EXPECT_EQ(m[2].id, "l1");
    EXPECT_EQ(std::get<TextBlock>(m[2].blocks.at(0)).text, "local words");
}

// A key the reader knows, given twice in its object at any level, makes the line unreadable;
// an unknown key twice, or a value of an odd shape, does not.
TEST_F(ClaudeSessionStore, AKnownKeyGivenTwiceSkipsItsLine) {
    // An open fragment with neither the outer brace nor a close for the message: each line below
    // adds the content and shuts both, which leaves room for a repeated key inside the message,
    // its content or beside it.
    const std::string user = R"("type":"user","message":{"role":"user","content":)";
    test::write_text(m_project / "twice.jsonl",
                     "{" + user +
                         R"("kept"},"cwd":"a","cwd":"b"})"
                         "\n"
                         "{" +
                         user +
                         R"("x"},"uuid":"u1","uuid":"u2"})"
                         "\n"
                         "{" +
                         user +
                         R"("x","role":"user"}})"
                         "\n"
                         "{" +
                         user +
                         R"([{"type":"text","text":"a","text":"b"}]}})"
                         "\n"
                         "{" +
                         user +
                         R"([{"type":"tool_result","tool_use_id":"t","content":[{"text":"a","text":"b"}]}]}})"
                         "\n"
                         "{" +
                         user +
                         R"("x"},"toolUseResult":{"filePath":"a","filePath":"b"}})"
                         "\n"
                         "{" +
                         user +
                         R"("also kept"},"toolUseResult":{"structuredPatch":[{"lines":[],"lines":["+a"]}]}})"
                         "\n");
    auto loaded = load_claude_session_messages(m_project / "twice.jsonl");
    ASSERT_TRUE(loaded.has_value());
    // Seven lines leave the first and the last. The loader has no use for `cwd`, so repeating it
    // is harmless there, and so is `lines` given twice inside a patch. The five between repeat the
    // uuid, the role, a text item's text, the text of an item inside a result, and the patched
    // file's path.
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ(std::get<TextBlock>((*loaded)[0].blocks.at(0)).text, "kept");
    EXPECT_EQ(std::get<TextBlock>((*loaded)[1].blocks.at(0)).text, "also kept");
}

// A saved output is opened from the side directory only when its path lies there, component by
// component ("." steps are no components): one that leads out of it is read from the line.
TEST_F(ClaudeSessionStore, SavedOutputsAreReferencedOnlyInsideTheSideDirectory) {
    // Dumped with its quotes, so it can be pasted as a complete JSON value.
    const std::string out = Json(big_output()).dump();
    const fs::path file = m_project / "saved.jsonl";
    // Neither this directory nor the files named under it are created. The accepted cases
    // therefore show that the reference is made from the path alone, without looking for the file.
    const fs::path side = m_project / "saved";
    // The saved path and the side file it names; none: the output is read from the line.
    const std::pair<fs::path, std::optional<std::string>> cases[] = {
        {side / ".." / ".." / "secret.txt", std::nullopt},
        {side / "tool-results" / ".." / ".." / "secret.txt", std::nullopt},
        {m_sidecar / "tool-results" / "t2.txt", std::nullopt},
        {side / "tool-results" / "t2.txt", "tool-results/t2.txt"},
        {side / "." / "tool-results" / "t2.txt", "tool-results/t2.txt"},
    };
    // The first two paths climb out of the side directory, the second after entering it, so
    // comparing text prefixes would let both through. The third names a file that does exist, but
    // in the side directory of another session. The last differs from the fourth by a "." step and
    // must give the same relative name.
    for (const auto& [saved, side_file] : cases) {
        const std::string line =
            R"({"type":"user","toolUseResult":{"persistedOutputPath":)" + Json(saved.string()).dump() +
            R"(},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"x","content":)" + out +
            "}]}}";
        test::write_text(file, line + "\n");
        auto loaded = load_claude_session_messages(file);
        ASSERT_TRUE(loaded.has_value());
        const auto& result = std::get<ToolResultBlock>((*loaded)[0].blocks[0]);
        // A line's reference spans it with its line end.
        const auto line_len = static_cast<std::uint32_t>(line.size() + 1);
        // The log holds a single line, so its offset is 0. The content is a plain string, and the
        // pointer stops at the content itself.
        const ContentRef expected = side_file ? ContentRef(SidecarContentRef{*side_file})
                                              : ContentRef(JsonlContentRef{0, line_len, "/message/content/0/content"});
        EXPECT_EQ(result.full, expected) << saved;
    }
}

// A result of several texts shows them joined and refers to its whole content; a result of one
// text refers to that text; an image among them is kept with the result.
TEST_F(ClaudeSessionStore, AResultsTextsAreJoinedAndReferredToWhereTheyLie) {
    const std::string big = Json(big_output()).dump();
    // Wraps the given items as the content of one result, with each call giving a complete line.
    const auto line = [](const std::string& items) {
        return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"x","content":[)" +
               items + "]}]}}\n";
    };
    const std::string image = R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}})";
    test::write_text(
        m_project / "texts.jsonl",
        line(R"({"type":"text","text":)" + big + "}," + image + R"(,{"type":"text","text":"tail"})") +
            line(R"({"type":"text","text":)" + big + "}") +
            R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"y","content":"ok"},)" +
            image + "]}}\n");
    auto loaded = load_claude_session_messages(m_project / "texts.jsonl");
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 3u);
    // Results alone are the tool's message; an image beside a result makes it the user's.
    EXPECT_EQ((*loaded)[0].role, "tool");
    EXPECT_EQ((*loaded)[2].role, "user");
    EXPECT_EQ((*loaded)[2].blocks.size(), 2u);
    const auto& joined = std::get<ToolResultBlock>((*loaded)[0].blocks.at(0));
    EXPECT_EQ(joined.images.size(), 1u);
    // The two texts are joined by one newline: 310 bytes, 1 for the separator and 4 for "tail"
    // make 315. The image between them adds nothing to the length.
    EXPECT_EQ(joined.total_len, big_output().size() + 1 + 4);
    ASSERT_TRUE(joined.full);
    // The shown text comes from several items, so no single one could be referred to and the
    // pointer names the whole list. With one text item, as below, it goes down to that text.
    EXPECT_EQ(std::get<JsonlContentRef>(*joined.full).pointer, "/message/content/0/content");
    const auto& single = std::get<ToolResultBlock>((*loaded)[1].blocks.at(0));
    ASSERT_TRUE(single.full);
    EXPECT_EQ(std::get<JsonlContentRef>(*single.full).pointer, "/message/content/0/content/0/text");
}

// Checks refusals before the real deletion, because each refusal must leave the files in place for
// the next step.
TEST_F(ClaudeSessionStore, DeletesTheFileAndItsSidecarOnly) {
    auto wrong = delete_claude_session(m_file, "nope");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "Claude session ID mismatch: expected nope, found " + std::string(kId));
    // The id is compared before anything is removed, so a mismatch costs nothing.
    EXPECT_TRUE(fs::exists(m_sidecar));

    // The id passed here is the one written in the file, so it is not a mismatch that stops the
    // deletion: a sub-agent log does not count as a session.
    auto agent = delete_claude_session(m_project / "agent-1234.jsonl", "agent");
    ASSERT_FALSE(agent.has_value());
    EXPECT_EQ(agent.error(), "Failed to parse Claude session metadata: " + (m_project / "agent-1234.jsonl").string());

    auto done = delete_claude_session(m_file, kId);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_FALSE(fs::exists(m_file));
    EXPECT_FALSE(fs::exists(m_sidecar));
    // The neighbours in the same folder and in the nested one must survive, as only the log and
    // the directory bearing its name belong to the session.
    EXPECT_TRUE(fs::exists(m_project / "agent-1234.jsonl"));
    EXPECT_TRUE(fs::exists(m_project / "journal.jsonl"));
    EXPECT_TRUE(fs::exists(m_project / "nested" / "plain-id.jsonl"));

    // No sidecar at all is fine.
    auto plain = delete_claude_session(m_project / "nested" / "plain-id.jsonl", "plain-id");
    EXPECT_TRUE(plain.has_value());
}

TEST_F(ClaudeSessionStore, ASidecarThatCannotBeReadKeepsTheSessionFile) {
    // A link to itself cannot be followed: the sidecar's state is unknown, so nothing goes.
    fs::remove_all(m_sidecar);
    // The target is the link's own name, relative to its folder, so it resolves to itself. The
    // real directory had to go first because a link cannot be created over it.
    fs::create_symlink(m_sidecar.filename(), m_sidecar);
    auto failed = delete_claude_session(m_file, kId);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to delete Claude session sidecar " + m_sidecar.string() + ": "))
        << failed.error();
    // The system's error number must be part of the message; its value is left open since it
    // differs between platforms.
    EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
    // The side directory has to be dealt with before the log. In the other order, this failure
    // would leave a side directory whose session is gone from the listing, with no way to try the
    // deletion again.
    EXPECT_TRUE(fs::exists(m_file));
}

} // namespace
} // namespace quvix::clients::claude
