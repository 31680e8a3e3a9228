// Where the Pi family's session files are found: Pi's default per-project layout with
// companion folders of sub-agent sessions, a configured flat directory, configured values
// that cannot be enumerated, and Oh My Pi sharing Pi's directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/omp/session_files.h"
#include "clients/pi/session_files.h"
#include "platform/fake/testing.h"
#include "support/temp_home.h"

namespace quvix::clients::pi {
namespace {

namespace fs = std::filesystem;

class PiSessionFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"PI_CODING_AGENT_SESSION_DIR", "PI_CODING_AGENT_DIR", "PI_CONFIG_DIR", "OMP_PROFILE", "PI_PROFILE"})
            m_home.env().unset(name);
    }
    void touch(const fs::path& p, const std::string& text = "{}\n") { test::write_text(p, text); }

    test::TempHome m_home;
};

TEST_F(PiSessionFiles, DefaultLayoutWithCompanionFolders) {
    const fs::path sessions = m_home.path() / ".pi" / "agent" / "sessions";
    touch(sessions / "proj" / "a.jsonl");
    touch(sessions / "proj" / "a" / "run" / "child.jsonl");
    touch(sessions / "proj" / "a" / "subagent-artifacts" / "x.jsonl");
    touch(sessions / "proj" / "notes.txt");
    touch(sessions / "proj" / "deeper" / "b.jsonl"); // only one level below the root
    touch(sessions / "top.jsonl");                   // files of the root itself are no sessions
    // Sub-agents of sub-agents: a companion tree is walked however deep it goes, and an
    // artifacts folder is skipped at any level of it.
    fs::path deep = sessions / "proj" / "a" / "run";
    for (int level = 0; level < 40; ++level) deep /= "g" + std::to_string(level);
    touch(deep / "leaf.jsonl");
    touch(deep / "subagent-artifacts" / "no.jsonl");
    auto files = pi::list_pi_session_files();
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<fs::path>{sessions / "proj" / "a" / "run" / "child.jsonl", deep / "leaf.jsonl",
                                             sessions / "proj" / "a.jsonl"}));
    // Missing directory: nothing to list, no failure.
    fs::remove_all(sessions);
    files = pi::list_pi_session_files();
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
}

// A junction reads as a plain folder (or file) to the listing on Windows; neither the scan, the
// companion walk nor the source check may go through one. A junction that leads back into its
// own companion folder would otherwise be walked until the path grew too long.
TEST_F(PiSessionFiles, JunctionsAreNeverFollowed) {
    platform::testing::ScopedOverrides overrides;
    const fs::path sessions = m_home.path() / ".pi" / "agent" / "sessions";
    const fs::path kept = sessions / "proj" / "a.jsonl";
    touch(kept);
    touch(sessions / "proj" / "a" / "child.jsonl");
    touch(sessions / "proj" / "a" / "loop" / "looped.jsonl");
    platform::testing::add_fake_junction(sessions / "proj" / "a" / "loop", sessions / "proj");
    touch(sessions / "joined" / "j.jsonl");
    platform::testing::add_fake_junction(sessions / "joined", m_home.path() / "elsewhere");
    touch(sessions / "proj" / "linked.jsonl");
    platform::testing::add_fake_junction(sessions / "proj" / "linked.jsonl", m_home.path() / "elsewhere.jsonl");

    auto files = pi::list_pi_session_files();
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<fs::path>{sessions / "proj" / "a" / "child.jsonl", kept}));
    std::vector<fs::path> listed;
    bool incomplete = false;
    shared::pi_family::scan_pi_session_dir(sessions, true, listed, true, incomplete);
    EXPECT_EQ(listed, std::vector<fs::path>{kept});
    EXPECT_FALSE(incomplete);

    const auto& profile = pi::pi_session_profile();
    EXPECT_TRUE(shared::pi_family::validate_pi_session_source(profile, sessions, kept, true));
    const fs::path linked = fs::canonical(sessions / "proj" / "linked.jsonl");
    auto refused = shared::pi_family::validate_pi_session_source(profile, sessions, linked, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid Pi session file: " + linked.string());
}

TEST_F(PiSessionFiles, ConfiguredDirectory) {
    const fs::path flat = m_home.path() / "flat";
    touch(flat / "s.jsonl");
    touch(flat / "proj" / "ignored.jsonl");
    m_home.env().set("PI_CODING_AGENT_SESSION_DIR", "~/flat");
    auto files = pi::list_pi_session_files();
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, std::vector<fs::path>{flat / "s.jsonl"});
    // A home marker with a backslash is Pi's home too; Oh My Pi takes the value as it is, relative.
    m_home.env().set("PI_CODING_AGENT_SESSION_DIR", "~\\flat");
    files = pi::list_pi_session_files();
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, std::vector<fs::path>{flat / "s.jsonl"});
    EXPECT_TRUE(std::holds_alternative<shared::pi_family::PiRelativeSessionDir>(omp::resolve_omp_session_dir()));
    // What follows the marker is one path joined to the home: an absolute one stands for itself,
    // and on POSIX a backslash after the marker's own is part of a folder's name.
    std::vector<std::pair<std::string, fs::path>> joined{{"~/" + flat.string(), flat}};
#ifndef _WIN32
    touch(m_home.path() / "a\\b" / "w.jsonl");
    joined.emplace_back("~/a\\b", m_home.path() / "a\\b");
#endif
    for (const auto& [value, dir] : joined) {
        m_home.env().set("PI_CODING_AGENT_SESSION_DIR", value);
        const auto resolution = pi::resolve_pi_session_dir();
        const auto* root = std::get_if<shared::pi_family::PiSessionRoot>(&resolution);
        ASSERT_NE(root, nullptr) << value;
        EXPECT_EQ(root->path, dir) << value;
        EXPECT_FALSE(root->nested);
    }
#ifndef _WIN32
    // Oh My Pi opens an absolute value by its own bytes, even where they are not text; a
    // relative one is shown with the broken byte replaced.
    const fs::path odd = m_home.path() / "caf\xE9";
    touch(odd / "s.jsonl");
    m_home.env().set("PI_CODING_AGENT_SESSION_DIR", odd.string());
    auto omp_files = omp::list_omp_session_files();
    ASSERT_TRUE(omp_files) << omp_files.error();
    EXPECT_EQ(*omp_files, std::vector<fs::path>{odd / "s.jsonl"});
    m_home.env().set("PI_CODING_AGENT_SESSION_DIR", "rel\xE9");
    const auto relative = omp::resolve_omp_session_dir();
    ASSERT_TRUE(std::holds_alternative<shared::pi_family::PiRelativeSessionDir>(relative));
    EXPECT_EQ(std::get<shared::pi_family::PiRelativeSessionDir>(relative).configured, "rel\uFFFD");
#endif
    // An empty value counts as unset: the default per-project root, nested.
    m_home.env().set("PI_CODING_AGENT_SESSION_DIR", "");
    for (const auto& resolution : {pi::resolve_pi_session_dir(), omp::resolve_omp_session_dir()}) {
        const auto* root = std::get_if<shared::pi_family::PiSessionRoot>(&resolution);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->nested);
        EXPECT_EQ(root->path.filename(), "sessions");
    }

    struct Case {
        std::string value, error;
    };
    const Case cases[] = {
        {"rel/dir", "Pi sessionDir 'rel/dir' requires a project cwd and cannot be globally enumerated"},
        {(flat / "s.jsonl").string(),
         "Configured Pi session directory from environment is not a directory: " + (flat / "s.jsonl").string()},
    };
    for (const auto& c : cases) {
        m_home.env().set("PI_CODING_AGENT_SESSION_DIR", c.value);
        auto failed = pi::list_pi_session_files();
        ASSERT_FALSE(failed) << c.value;
        EXPECT_EQ(failed.error(), c.error);
    }
}

// Only regular files named exactly *.jsonl are sessions; the size bound applies to the
// listing (at the bound still listed) but not to enumeration, which reads every file.
TEST_F(PiSessionFiles, NameRulesAndTheSizeBound) {
    const fs::path flat = m_home.path() / "flat";
    touch(flat / "kept.jsonl");
    touch(flat / "upper.JSONL");
    touch(flat / "old.jsonl.bak");
    fs::create_symlink(flat / "kept.jsonl", flat / "link.jsonl");
    for (const auto& [name, size] : {std::pair{"at-bound.jsonl", shared::pi_family::kPiSessionMaxBytes},
                                     std::pair{"over-bound.jsonl", shared::pi_family::kPiSessionMaxBytes + 1}}) {
        touch(flat / name, "");
        fs::resize_file(flat / name, size);
    }
    m_home.env().set("PI_CODING_AGENT_SESSION_DIR", flat.string());

    std::vector<fs::path> listed;
    bool incomplete = false;
    shared::pi_family::scan_pi_session_dir(flat, false, listed, true, incomplete);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<fs::path>{flat / "at-bound.jsonl", flat / "kept.jsonl"}));
    EXPECT_FALSE(incomplete);

    auto files = pi::list_pi_session_files();
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<fs::path>{flat / "at-bound.jsonl", flat / "kept.jsonl", flat / "over-bound.jsonl"}));

    // An empty value counts as unset for both clients: each falls back to its own default.
    m_home.env().set("PI_CODING_AGENT_SESSION_DIR", "");
    const auto pi_root = pi::resolve_pi_session_dir();
    ASSERT_TRUE(std::holds_alternative<shared::pi_family::PiSessionRoot>(pi_root));
    EXPECT_EQ(std::get<shared::pi_family::PiSessionRoot>(pi_root).path, m_home.path() / ".pi" / "agent" / "sessions");
    const auto omp_root = omp::resolve_omp_session_dir();
    ASSERT_TRUE(std::holds_alternative<shared::pi_family::PiSessionRoot>(omp_root));
    EXPECT_EQ(std::get<shared::pi_family::PiSessionRoot>(omp_root).path, m_home.path() / ".omp" / "agent" / "sessions");
    EXPECT_TRUE(std::get<shared::pi_family::PiSessionRoot>(omp_root).nested);
}

TEST_F(PiSessionFiles, OhMyPiTakesOnlyItsOwnFilesFromASharedDirectory) {
    const fs::path shared = m_home.path() / "agent";
    m_home.env().set("PI_CODING_AGENT_DIR", shared.string());
    touch(shared / "sessions" / "p" / "pi.jsonl", R"({"type":"session","id":"a"})"
                                                  "\n");
    touch(shared / "sessions" / "p" / "omp.jsonl", R"({"type":"title","title":"t"})"
                                                   "\n{\"type\":\"session\"}\n");
    auto omp_files = omp::list_omp_session_files();
    ASSERT_TRUE(omp_files) << omp_files.error();
    EXPECT_EQ(*omp_files, std::vector<fs::path>{shared / "sessions" / "p" / "omp.jsonl"});
    auto pi_files = pi::list_pi_session_files();
    ASSERT_TRUE(pi_files);
    EXPECT_EQ(pi_files->size(), 2u);

    // In its own directory every session file is Oh My Pi's.
    m_home.env().unset("PI_CODING_AGENT_DIR");
    touch(m_home.path() / ".omp" / "agent" / "sessions" / "p" / "untitled.jsonl");
    omp_files = omp::list_omp_session_files();
    ASSERT_TRUE(omp_files);
    EXPECT_EQ(omp_files->size(), 1u);
}

} // namespace
} // namespace quvix::clients::pi
