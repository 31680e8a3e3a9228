// Pi's instruction files through their revision check, on a throwaway agent directory: what
// a read reports, what a stale or malformed revision refuses, and the size and text limits on
// both sides of their edges.

#include "clients/pi/pi_prompt_files.h"

#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::pi {
namespace {

namespace fs = std::filesystem;

// Tests reading, replacing and deleting Pi's prompt files, where a revision is the hash of a
// file's bytes, or "missing" when there is no file. A caller reads a state and hands its revision
// back with the change, which goes through only if the file on disk still matches; otherwise the
// call fails and the file stays as it is. The tests write to the files directly to play another
// program and mostly compare the whole error text. The AGENTS.md functions keep the same rule on
// the path that lock_pi_agents_md returns. kEmptySha is the revision of a file that exists but
// holds no bytes.
constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class PiPromptFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home.env().unset("PI_PROFILE");
        // Set before the settings are reloaded. The directory itself is not created here, so a
        // test starts with every prompt file missing.
        m_home.env().set("PI_CODING_AGENT_DIR", agent_dir().string());
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    }
    fs::path agent_dir() const { return m_home.path() / "pi-agent"; }
    fs::path system_md() const { return agent_dir() / "SYSTEM.md"; }
    // Turns a success into "<ok>", so an unexpected success shows up as a text mismatch and
    // error() is not called on a result that has none. The auto parameter lets it take results of
    // different value types.
    std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error().display(); }

    test::TempHome m_home;
};

TEST_F(PiPromptFiles, RevisionIsTheLowerCaseSha256OfTheBytes) {
    EXPECT_EQ(compute_pi_prompt_revision(""), kEmptySha);
    EXPECT_EQ(compute_pi_prompt_revision("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(PiPromptFiles, ReplaceCreatesThenRefusesStaleAndMalformedRevisions) {
    auto absent = get_pi_prompt_file(PiPromptFileKind::SystemOverride);
    ASSERT_TRUE(absent) << absent.error().display();
    EXPECT_EQ(*absent, (PiPromptFileState{false, "missing", ""}));

    // "missing" creates the file and the agent directory; the content is kept untrimmed.
    auto created = replace_pi_prompt_file(PiPromptFileKind::SystemOverride, "missing", "  be brief\n");
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(*created, (PiPromptFileState{true, compute_pi_prompt_revision("  be brief\n"), "  be brief\n"}));
    EXPECT_EQ(test::read_text(system_md()), "  be brief\n");

    // One message covers every revision that does not match. "missing" fails because the file now
    // exists, and the right hash fails in upper case or with a leading space, since it is compared
    // exactly, without folding or trimming.
    const std::string conflict = "并发冲突: Pi prompt file changed outside Tandro: " + system_md().string();
    EXPECT_EQ(error_of(replace_pi_prompt_file(PiPromptFileKind::SystemOverride, "missing", "x")), conflict);
    std::string upper = created->revision;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(error_of(replace_pi_prompt_file(PiPromptFileKind::SystemOverride, upper, "x")), conflict);
    EXPECT_EQ(error_of(replace_pi_prompt_file(PiPromptFileKind::SystemOverride, " " + created->revision, "x")),
              conflict);

    // Changed on disk since it was read: the user's change stays.
    test::write_text(system_md(), "edited in Pi");
    EXPECT_EQ(error_of(replace_pi_prompt_file(PiPromptFileKind::SystemOverride, created->revision, "mine")), conflict);
    EXPECT_EQ(test::read_text(system_md()), "edited in Pi");
    EXPECT_EQ(error_of(delete_pi_prompt_file(PiPromptFileKind::SystemOverride, created->revision)), conflict);
    EXPECT_TRUE(fs::exists(system_md()));

    auto removed = delete_pi_prompt_file(PiPromptFileKind::SystemOverride, compute_pi_prompt_revision("edited in Pi"));
    ASSERT_TRUE(removed) << removed.error().display();
    // The bool tells whether a file was removed. Deleting an absent file under "missing" is a
    // success with false, not a conflict.
    EXPECT_TRUE(*removed);
    auto again = delete_pi_prompt_file(PiPromptFileKind::SystemOverride, "missing");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    // The other kind is its own file.
    EXPECT_TRUE(replace_pi_prompt_file(PiPromptFileKind::SystemAppend, "missing", "more"));
    EXPECT_EQ(test::read_text(agent_dir() / "APPEND_SYSTEM.md"), "more");
}

TEST_F(PiPromptFiles, EmptyFileIsNotMissing) {
    test::write_text(system_md(), "");
    auto state = get_pi_prompt_file(PiPromptFileKind::SystemOverride);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, (PiPromptFileState{true, kEmptySha, ""}));
    // "missing" matches only an absent file, so it conflicts with an empty one.
    EXPECT_FALSE(delete_pi_prompt_file(PiPromptFileKind::SystemOverride, "missing"));
}

TEST_F(PiPromptFiles, LimitsAndTextChecks) {
    const std::string at_limit(kPiPromptFileLimit, 'a');
    const std::string over_limit(kPiPromptFileLimit + 1, 'a');
    EXPECT_TRUE(replace_pi_prompt_file(PiPromptFileKind::SystemOverride, "missing", at_limit));
    // Refused before the revision is even looked at.
    EXPECT_EQ(error_of(replace_pi_prompt_file(PiPromptFileKind::SystemOverride, "stale", over_limit)),
              "无效输入: Pi instruction exceeds the 1 MiB limit");
    // SystemAppend has not been written in this test, so "missing" is its right revision and only
    // the blank check can refuse. The last text holds an ideographic and a no-break space, so
    // blank covers more than ASCII whitespace.
    for (const char* blank : {"", "  \t\r\n", "\u3000\u00a0"})
        EXPECT_EQ(error_of(replace_pi_prompt_file(PiPromptFileKind::SystemAppend, "missing", blank)),
                  "无效输入: Pi instruction cannot be blank; remove the file to deactivate it");

    // A file grown past the limit outside: neither read, replaced nor removed here.
    test::write_text(system_md(), over_limit);
    const std::string too_large = "无效输入: Pi prompt file exceeds the 1 MiB limit: " + system_md().string();
    EXPECT_EQ(error_of(get_pi_prompt_file(PiPromptFileKind::SystemOverride)), too_large);
    // The revision is the right one for these bytes, so the refusal comes from the size alone.
    EXPECT_EQ(error_of(delete_pi_prompt_file(PiPromptFileKind::SystemOverride, compute_pi_prompt_revision(over_limit))),
              too_large);

    // Bytes that are not UTF-8 have a revision: they cannot be read, but can be replaced.
    const std::string latin1 = "caf\xe9";
    test::write_text(system_md(), latin1);
    EXPECT_EQ(error_of(get_pi_prompt_file(PiPromptFileKind::SystemOverride)),
              "无效输入: Pi prompt file must be UTF-8 (" + system_md().string() +
                  "): invalid utf-8 sequence at byte offset 3");
    EXPECT_TRUE(replace_pi_prompt_file(PiPromptFileKind::SystemOverride, compute_pi_prompt_revision(latin1), "ok"));
}

TEST_F(PiPromptFiles, AgentsMdChangesOnlyUnderItsRevision) {
    // The returned lock is kept in a local for the whole test, so it outlives each read, write and
    // delete made on its path.
    auto lock = lock_pi_agents_md();
    ASSERT_TRUE(lock) << lock.error().display();
    EXPECT_EQ(lock->path, agent_dir() / "AGENTS.md");
    auto snap = read_pi_agents_md(lock->path);
    ASSERT_TRUE(snap);
    // An absent file has no content at all (nullopt), which keeps it apart from an empty one.
    EXPECT_EQ(*snap, (PiAgentsMdSnapshot{"missing", std::nullopt}));
    // No blank check here: the prompt service may write an empty prompt.
    ASSERT_TRUE(write_pi_agents_md(lock->path, "missing", ""));
    test::write_text(lock->path, "typed by the user");
    // kEmptySha was right after the empty write above and went stale when the user's text replaced
    // it.
    EXPECT_EQ(error_of(write_pi_agents_md(lock->path, kEmptySha, "from the service")),
              "并发冲突: Pi AGENTS.md changed outside Tandro: " + lock->path.string());
    EXPECT_EQ(test::read_text(lock->path), "typed by the user");
    // "missing" is wrong here too, as the file exists, but the size error is the one reported: the
    // limit is checked before the revision.
    EXPECT_EQ(error_of(write_pi_agents_md(lock->path, "missing", std::string(kPiPromptFileLimit + 1, 'x'))),
              "无效输入: Pi AGENTS.md exceeds the 1 MiB limit");
    ASSERT_TRUE(delete_pi_agents_md(lock->path, compute_pi_prompt_revision("typed by the user")));
    EXPECT_FALSE(fs::exists(lock->path));
}

TEST_F(PiPromptFiles, FilesThatAreFoldersOrLinksOutOfTheAgentDirectoryAreRefused) {
    fs::create_directories(system_md());
    EXPECT_NE(error_of(get_pi_prompt_file(PiPromptFileKind::SystemOverride)).find("Is a directory"), std::string::npos);
    // The folder is empty, so remove can take it away and free the name for the link.
    fs::remove(system_md());

    const fs::path outside = m_home.path() / "elsewhere.md";
    test::write_text(outside, "not Pi's");
    fs::create_symlink(outside, system_md());
    const std::string refused = "无效输入: Pi prompt file links outside its folder: " + system_md().string();
    EXPECT_EQ(error_of(get_pi_prompt_file(PiPromptFileKind::SystemOverride)), refused);
    // The revision matches the text behind the link, so only the link check can refuse. Without it
    // the write could reach a file outside the agent directory, which the next check rules out.
    EXPECT_EQ(error_of(replace_pi_prompt_file(PiPromptFileKind::SystemOverride, compute_pi_prompt_revision("not Pi's"),
                                              "overwrite")),
              refused);
    EXPECT_EQ(test::read_text(outside), "not Pi's");

    // A link to a neighbour in the same directory is an ordinary file.
    fs::remove(system_md());
    test::write_text(agent_dir() / "shared.md", "shared");
    // A relative target is resolved from the link's own folder, so this one stays inside the agent
    // directory.
    fs::create_symlink("shared.md", system_md());
    auto read = get_pi_prompt_file(PiPromptFileKind::SystemOverride);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->content, "shared");
}

} // namespace
} // namespace quvix::clients::pi
