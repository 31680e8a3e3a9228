// Gemini CLI chat files: the document a line log rebuilds (rewinds, upserts, $set and header
// lines), the session-file test beside a legacy copy, thoughts and hidden prompts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clients/gemini/sessions_log.h"
#include "support/temp_home.h"

namespace quvix::clients::gemini {
namespace {

namespace fs = std::filesystem;

// Turns each message into "id:v", so that one list comparison covers order, identity and which
// version of a record survived. A missing `v` leaves the part after the colon empty, as in "x:",
// and a missing id would show as "?".
std::vector<std::string> gl_ids(const Json& doc) {
    std::vector<std::string> ids;
    for (const Json& m : doc.at("messages")) ids.push_back(m.value("id", std::string("?")) + ":" + m.value("v", ""));
    return ids;
}

TEST(GeminiSessionLog, LineLogOperationsRebuildTheDocument) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> ids;
    };
    const std::string head = "{\"sessionId\":\"s1\",\"startTime\":\"2026-01-01T00:00:00Z\"}\n";
    // Three records on version 1. Later lines in the cases use higher versions, so the result
    // shows whether an old or a new record was kept.
    const std::string abc = "{\"id\":\"a\",\"v\":\"1\"}\n{\"id\":\"b\",\"v\":\"1\"}\n{\"id\":\"c\",\"v\":\"1\"}\n";
    // A rewind cuts the named record as well as those after it: with a, b, c, a rewind to "c"
    // leaves a and b. An id that is still in the list is replaced where it stands, but one that
    // was cut counts as new, which is why "b" ends up behind "c" in the fourth case. A header that
    // carries messages merges them by id in the same way.
    const std::vector<Case> cases = {
        {"upsert replaces in place", head + abc + "{\"id\":\"b\",\"v\":\"2\"}\n", {"a:1", "b:2", "c:1"}},
        {"rewind to the third keeps two", head + abc + "{\"$rewindTo\":\"c\"}\n", {"a:1", "b:1"}},
        {"rewind to an unknown id removes all", head + abc + "{\"$rewindTo\":\"zz\"}\n", {}},
        {"a rewound id comes back at the end",
         head + abc + "{\"$rewindTo\":\"b\"}\n{\"id\":\"c\",\"v\":\"3\"}\n{\"id\":\"b\",\"v\":\"4\"}\n",
         {"a:1", "c:3", "b:4"}},
        {"$set messages replaces the list and drops records without id",
         head + abc + "{\"$set\":{\"messages\":[{\"id\":\"x\"},{\"v\":\"no id\"}],\"lastUpdated\":\"t\"}}\n",
         {"x:"}},
        {"$set without messages keeps the list",
         head + abc + "{\"$set\":{\"lastUpdated\":\"t\"}}\n",
         {"a:1", "b:1", "c:1"}},
        {"header messages are added to the list",
         abc + "{\"sessionId\":\"s1\",\"messages\":[{\"id\":\"d\"},{\"id\":\"a\",\"v\":\"9\"}]}\n",
         {"a:9", "b:1", "c:1", "d:"}},
        {"broken lines and a torn last line are passed over",
         head + abc + "not json\n[1,2]\n{\"id\":\"d\",\"v",
         {"a:1", "b:1", "c:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse_gemini_session_log(c.text);
        ASSERT_TRUE(doc);
        EXPECT_EQ(gl_ids(*doc), c.ids);
    }
    // A `messages` value that is no array is ignored, yet the other fields of the same `$set` are
    // still applied, and the records that follow are added as usual.
    auto doc = parse_gemini_session_log(head + "{\"$set\":{\"lastUpdated\":\"later\",\"messages\":5}}\n" + abc);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->at("sessionId"), "s1");
    EXPECT_EQ(doc->at("lastUpdated"), "later");
    EXPECT_EQ(gl_ids(*doc).size(), 3U);
}

TEST(GeminiSessionLog, WholeDocumentsAndTextsWithoutObjects) {
    // One object is a whole document, whatever the extension: a lone record is no session.
    auto single = parse_gemini_session_log("{\"id\":\"m1\",\"type\":\"user\"}\n");
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->at("messages").empty());
    // The record's own fields are not taken for header fields, so the caller finds no session id
    // in it.
    EXPECT_FALSE(single->contains("sessionId"));
    auto doc = parse_gemini_session_log("{\"sessionId\":\"s\",\"messages\":[{\"id\":\"a\"}]}");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->at("messages").size(), 1U);
    // Object lines that are none of the known kinds still make a (message-less) document.
    auto unknown = parse_gemini_session_log("{\"x\":1}\n{\"y\":2}\n");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->at("messages").empty());
    // Valid JSON is not enough: an array and a string are passed over like broken text, and with
    // no object line left there is no document to return.
    EXPECT_FALSE(parse_gemini_session_log("[1]\n\"text\"\nnot json\n"));
    EXPECT_FALSE(parse_gemini_session_log(""));
}

TEST(GeminiSessionLog, SessionFileBesideItsLegacyCopy) {
    test::TempDir dir;
    const fs::path chats = dir.path() / "chats";
    test::write_text(chats / "a.json", "{}");
    test::write_text(chats / "a.jsonl", "{}");
    test::write_text(chats / "b.json", "{}");
    test::write_text(chats / "c.txt", "{}");
    // The target is not created, so a check that follows the link would report "d.jsonl" as absent
    // and wrongly accept "d.json".
    fs::create_symlink(chats / "missing", chats / "d.jsonl");
    test::write_text(chats / "d.json", "{}");
    EXPECT_TRUE(is_gemini_session_file(chats / "a.jsonl"));
    EXPECT_FALSE(is_gemini_session_file(chats / "a.json"));
    EXPECT_TRUE(is_gemini_session_file(chats / "b.json"));
    EXPECT_FALSE(is_gemini_session_file(chats / "c.txt"));
    // A dangling link still holds the name: the ".json" one is the legacy copy.
    EXPECT_FALSE(is_gemini_session_file(chats / "d.json"));
}

TEST(GeminiSessionLog, ThoughtsAndHiddenPrompts) {
    // Subjects are trimmed and the entry that is blank in both fields disappears. The first text
    // joins the subjects that are left; the second sets each subject in bold above its
    // description, and a description without a subject stands alone.
    auto both = gemini_thoughts_text(Json::parse(R"([{"subject":" Plan ","description":"read it"},
        {"subject":"","description":"  "},{"subject":"Check"},{"description":"only body"}])"));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->first, "Plan \u00b7 Check");
    EXPECT_EQ(both->second, "**Plan**\n\nread it\n\n**Check**\n\nonly body");
    // One element that is no object rejects the whole list, even beside a usable one. A list with
    // nothing but blanks and a value that is no array give no result either.
    EXPECT_FALSE(gemini_thoughts_text(Json::parse(R"([{"subject":"a"}, 3])")));
    EXPECT_FALSE(gemini_thoughts_text(Json::parse(R"([{"subject":" "}])")));
    EXPECT_FALSE(gemini_thoughts_text(Json::parse(R"({"subject":"a"})")));

    for (const char* hidden : {"", "  ", "/help", " ?x", "<session_context>cwd", "\n <hook_context>h"})
        EXPECT_TRUE(is_hidden_user_prompt(hidden)) << hidden;
    // The slash matters at the start of the trimmed prompt, not somewhere inside it.
    EXPECT_FALSE(is_hidden_user_prompt("fix the bug /now"));
    EXPECT_TRUE(is_injected_context_text("  <hook_context>"));
    // Injected context is the narrower test: a slash command is hidden from titles, but the user
    // did type it.
    EXPECT_FALSE(is_injected_context_text("/help"));
}

} // namespace
} // namespace quvix::clients::gemini
