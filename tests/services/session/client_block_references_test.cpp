// Expanding a shortened block of clients whose store is more than plain JSON: a Gemini CLI
// chat kept as a line log of records and operations (the reference points into the document
// the log rebuilds, and a message's thoughts come back formatted), and a DeepSeek Harness
// session kept as zstd frames (line offsets count bytes of the decoded text).

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clients/gemini/sessions.h"
#include "services/session/session_blocks_page.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

namespace fs = std::filesystem;

// Reduces a page to its text and passes an error through unchanged, so one comparison in a case
// table covers both outcomes.
ContentResult<std::string> cbr_fetch(std::string_view provider, const fs::path& source, const ContentRef& ref) {
    auto page = get_session_block_content(provider, source.string(), ref, std::nullopt, std::nullopt);
    if (!page) return std::unexpected(page.error());
    return page->text;
}

// Lets a table row state an expected failure in the same column where other rows state an expected
// text.
ContentResult<std::string> cbr_error(std::string text) { return std::unexpected(std::move(text)); }

// Each call gives one complete, independent zstd frame, so a session file of several frames is
// made by joining results. The buffer starts at the worst-case size from ZSTD_compressBound and is
// then cut to the byte count ZSTD_compress returns; leftover zero bytes would otherwise follow the
// frame.
std::string cbr_frame(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}

class SessionClientBlockReferences : public ::testing::Test {
  protected:
    void SetUp() override {
        // A DSH_HOME inherited from the developer's shell could move the store away from the .dsh
        // directory the test writes under the temporary home.
        m_home.env().unset("DSH_HOME");
        // m_home is constructed before SetUp runs, so the settings are read again with the
        // temporary home already in place.
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    }
    test::TempHome m_home;
};

TEST_F(SessionClientBlockReferences, GeminiReferencesPointIntoTheDocumentTheLogRebuilds) {
    const fs::path chats = m_home.path() / ".gemini" / "tmp" / "proj" / "chats";
    // Long enough that the reader shortens the thinking block; the test needs its `full` reference
    // to be set.
    const std::string plan(500, 'p');
    const std::string output(1500, 'o');
    // The thoughts cover two formatting cases: a subject with spaces around it, which are trimmed,
    // and a subject with no description, which yields only its bold heading.
    Json answer = {
        {"id", "a1"},
        {"type", "gemini"},
        {"content", Json::array({{{"text", "answer"}}})},
        {"thoughts", Json::array({{{"subject", " Plan "}, {"description", plan}}, {{"subject", "Check"}}})},
        {"toolCalls", Json::array({{{"id", "c1"}, {"name", "run_shell_command"}, {"resultDisplay", output}}})}};
    std::string log;
    // Replaying the log gives fewer messages than it has message lines. "old" is added and then
    // removed by the rewind that names it, so "u1" becomes /messages/0 and the answer /messages/1.
    // The final $set changes a field of the document and adds no message.
    for (const Json& line : {Json{{"sessionId", "g1"}, {"startTime", "2026-03-01T10:00:00Z"}},
                             Json{{"id", "old"}, {"type", "user"}, {"content", "rewound away"}},
                             Json{{"$rewindTo", "old"}}, Json{{"id", "u1"}, {"type", "user"}, {"content", "question"}},
                             answer, Json{{"$set", {{"lastUpdated", "2026-03-01T10:01:00Z"}}}}})
        log += line.dump() + "\n";
    test::write_text(chats / "session-a.jsonl", log);
    test::write_text(chats / "broken.jsonl", "not json\n");
    // The older single-document form formats thoughts the same way.
    test::write_text(chats / "legacy.json", Json{{"sessionId", "g2"}, {"messages", Json::array({answer})}}.dump());
    const fs::path session = chats / "session-a.jsonl";

    // The reference the reader writes for the cut thinking text resolves to the whole of it.
    auto messages = clients::gemini::load_gemini_session_messages(session);
    ASSERT_TRUE(messages) << messages.error();
    // Two, not three: the rewound message is gone, and the index in the reference below depends on
    // that.
    ASSERT_EQ(messages->size(), 2u);
    const auto& thinking = std::get<ThinkingBlock>(messages->at(1).blocks.at(0));
    ASSERT_TRUE(thinking.full);
    // The path in the reference is relative to .gemini/tmp, and its pointer names the whole
    // thoughts array, not a single entry, because the shown text is assembled from all of them.
    EXPECT_EQ(*thinking.full, ContentRef(FileContentRef{"proj/chats/session-a.jsonl", "/messages/1/thoughts"}));
    const std::string thoughts = "**Plan**\n\n" + plan + "\n\n**Check**";
    EXPECT_EQ(cbr_fetch("gemini", session, *thinking.full), thoughts);

    struct Case {
        std::string rel, pointer;
        ContentResult<std::string> expected;
    };
    // All rows pass the same session as the source, while the reference chooses the file to read.
    // Index 2 is stale because only two messages remain, and /messages/0/thoughts because the
    // user's question has none. A log without a valid line gives the same stale error, but a path
    // that climbs out with ".." gets its own.
    const std::vector<Case> cases = {
        {"proj/chats/session-a.jsonl", "/messages/0/content", std::string("question")}, // after the rewind
        {"proj/chats/session-a.jsonl", "/messages/1/content", std::string("answer")},
        {"proj/chats/session-a.jsonl", "/messages/1/toolCalls/0/resultDisplay", output},
        {"proj/chats/session-a.jsonl", "/lastUpdated", std::string("2026-03-01T10:01:00Z")},
        {"proj/chats/session-a.jsonl", "/messages/2/content", cbr_error(kStaleReferenceText)},
        {"proj/chats/session-a.jsonl", "/messages/0/thoughts", cbr_error(kStaleReferenceText)},
        {"proj/chats/legacy.json", "/messages/0/thoughts", thoughts},
        {"proj/chats/broken.jsonl", "/messages", cbr_error(kStaleReferenceText)},
        {"../x.jsonl", "/messages", cbr_error(kPathOutsideSessionText)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cbr_fetch("gemini", session, FileContentRef{c.rel, c.pointer}), c.expected) << c.rel << c.pointer;
}

TEST_F(SessionClientBlockReferences, DshLineReferencesCountBytesOfTheDecodedSession) {
    const fs::path sessions = m_home.path() / ".dsh" / "sessions" / "ws";
    std::vector<std::string> lines = {
        Json{{"type", "session"}, {"id", "d1"}}.dump() + "\n",
        Json{{"type", "user/message"}, {"data", {{"content", Json::array({{{"type", "text"}, {"text", "first"}}})}}}}
                .dump() +
            "\n",
        Json{{"type", "tool/result"}, {"data", {{"message", {{"content", std::string(3000, 'r')}}}}}}.dump() + "\n",
    };
    std::vector<std::uint64_t> at;
    std::string text;
    for (const auto& line : lines) {
        // The offset is taken before the line is appended, so at[i] is the decoded byte where line
        // i starts and at[0] is 0.
        at.push_back(text.size());
        text += line;
    }
    // The last record straddles two frames, and a third frame is still being written.
    const std::size_t split = at[2] + 10;
    const std::string tail = cbr_frame("{\"type\":\"note\"}\n");
    const fs::path packed = sessions / "s1" / "session.v3.jsonl.zstd";
    // The first frame ends 10 bytes into the third line, so that record can be read only by
    // carrying decoded text from one frame into the next. The last frame lacks its final 3 bytes,
    // and that must not spoil the records before it.
    test::write_text(packed, cbr_frame(text.substr(0, split)) + cbr_frame(text.substr(split)) +
                                 tail.substr(0, tail.size() - 3));
    const fs::path garbage = sessions / "s2" / "session.v1.jsonl.zstd";
    // The bytes after the frame do not begin another one. Unlike a cut-off last frame, this makes
    // the whole file invalid, even for a line that lies entirely in the good frame.
    test::write_text(garbage, cbr_frame(text) + "abcd");
    const fs::path plain = sessions / "s3" / "session.v1.jsonl";
    test::write_text(plain, text);

    // Lengths include the newline, since each entry of `lines` ends with one.
    const auto len = [&](std::size_t i) { return static_cast<std::uint32_t>(lines[i].size()); };
    struct Case {
        fs::path source;
        JsonlContentRef ref;
        ContentResult<std::string> expected;
    };
    // The third row ends at the right newline but starts one byte late, so a matching end is not
    // enough. The fourth asks for 20 bytes more than the last record; the unfinished note is only
    // 16 bytes decoded, so the range would run past the end even if that frame were complete.
    const std::vector<Case> cases = {
        {packed, {at[1], len(1), "/data/content"}, std::string("first")},
        {packed, {at[2], len(2), "/data/message/content"}, std::string(3000, 'r')},
        {packed, {at[1] + 1, len(1) - 1, "/data/content"}, cbr_error(kStaleReferenceText)},      // inside a line
        {packed, {at[2], len(2) + 20, "/data/message/content"}, cbr_error(kStaleReferenceText)}, // past the end
        {garbage, {at[1], len(1), "/data/content"}, cbr_error("Invalid DeepSeek Harness zstd session")},
        {plain, {at[1], len(1), "/data/content"}, std::string("first")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cbr_fetch("dsh", c.source, c.ref), c.expected) << c.source << " at " << c.ref.offset;

    // The packed form is the file's: a ".zstd" log under another client's root decodes alike.
    m_home.env().unset("CLAUDE_CONFIG_DIR");
    const fs::path elsewhere = m_home.path() / ".claude" / "projects" / "p" / "s1.jsonl.zstd";
    // copy_file does not create missing parent directories.
    fs::create_directories(elsewhere.parent_path());
    fs::copy_file(packed, elsewhere);
    // The offsets are those used for the DeepSeek Harness file, because they count decoded bytes
    // and the copy decodes to the same text.
    EXPECT_EQ(cbr_fetch("claude", elsewhere, JsonlContentRef{at[1], len(1), "/data/content"}), std::string("first"));
}

} // namespace
} // namespace quvix::services::session
