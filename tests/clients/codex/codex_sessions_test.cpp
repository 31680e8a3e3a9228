/*
 * Checks the compression switch in Codex's config.toml and the size count of its session folders,
 * calling the functions directly. Switching goes through the live engine, whose state file in the
 * data directory serves as a second witness: if neither it nor config.toml appears, nothing was
 * written. The size test builds up one folder tree step by step, so each expected total rests on
 * the files made before it.
 */
#include "clients/codex/codex_sessions.h"

#include <gtest/gtest.h>

#include "live/live_engine.h"
#include "live/live_state.h"
#include "platform/fake/testing.h"
#include "services/disk_usage.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services {
namespace {

namespace fs = std::filesystem;

class CodexSessionStorage : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path config() const { return m_home.path() / ".codex" / "config.toml"; }
    fs::path engine() const { return live::quvix_data_dir(); }
    // Returns the state after the call, not whether something changed; a failure leaves the Result
    // without a value.
    Result<bool> apply(bool enabled) { return clients::codex::apply_codex_session_compression({}, engine(), enabled); }

    test::TempHome m_home;
};

TEST_F(CodexSessionStorage, SwitchIsAddedAndRemovedWithoutDisturbingTheFile) {
    // Comments, a trailing remark and a table after the root keys are what a plain parse and
    // re-serialise would lose or reorder.
    const std::string original = "# my settings\nmodel = \"gpt-5\"  # keep\n\n[profiles.fast]\nmodel = \"mini\"\n";
    test::write_text(config(), original);
    EXPECT_FALSE(clients::codex::read_codex_session_compression().value());

    auto on = apply(true);
    ASSERT_TRUE(on.has_value()) << on.error().display();
    EXPECT_TRUE(*on);
    const std::string with_switch = test::read_text(config());
    // A search with rfind from position 0 can match only at the start, so 0 means the text begins
    // with the original.
    EXPECT_EQ(with_switch.rfind(original, 0), 0u) << with_switch; // everything before stays byte for byte
    EXPECT_NE(with_switch.find("[features]"), std::string::npos);
    EXPECT_NE(with_switch.find("local_thread_store_compression = true"), std::string::npos);

    auto off = apply(false);
    ASSERT_TRUE(off.has_value()) << off.error().display();
    EXPECT_FALSE(*off);
    const std::string without = test::read_text(config());
    EXPECT_EQ(without.find("local_thread_store_compression"), std::string::npos);
    // Switching off takes out the key but leaves the table header that switching on had added.
    EXPECT_NE(without.find("[features]"), std::string::npos);
    EXPECT_EQ(without.rfind(original, 0), 0u);
}

TEST_F(CodexSessionStorage, SettingTheCurrentValueWritesNothing) {
    // No file: off already, nothing created, not even the engine's journal.
    EXPECT_FALSE(apply(false).value());
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_FALSE(fs::exists(live::live_state_path(engine())));

    // The inline table with enabled = true also counts as on, so asking for on must not rewrite it
    // into the plain boolean form.
    test::write_text(config(), "[features]\nlocal_thread_store_compression = { enabled = true }\n");
    const auto before = fs::last_write_time(config());
    EXPECT_TRUE(apply(true).value());
    // The write time is compared because a rewrite with identical text would not show in the
    // content.
    EXPECT_EQ(fs::last_write_time(config()), before);
    EXPECT_FALSE(fs::exists(live::live_state_path(engine())));
}

TEST_F(CodexSessionStorage, UnusableDocumentsFailWithoutWriting) {
    // The first text is valid TOML, but features is a string and cannot take a key; the second
    // does not parse at all. Both read as off.
    for (const char* text : {"features = \"on\"\n", "[features\nbroken = \n"}) {
        test::write_text(config(), text);
        EXPECT_FALSE(clients::codex::read_codex_session_compression().value()) << text;
        EXPECT_FALSE(apply(false).value()) << text; // already off: nothing to do
        auto on = apply(true);
        EXPECT_FALSE(on.has_value()) << text;
        // A failed switch must leave the user's text as it was, even when that text is broken.
        EXPECT_EQ(test::read_text(config()), text);
    }
}

TEST_F(CodexSessionStorage, DiskUsageCountsBothFoldersAndNotWhatLinksPointTo) {
    EXPECT_EQ(clients::codex::codex_sessions_disk_usage(), 0u);

    const fs::path codex = m_home.path() / ".codex";
    // The three logs add up to 1000 + 24 + 100 = 1124 bytes, one of them three folders deep.
    test::write_text(codex / "sessions" / "2026" / "01" / "02" / "rollout-a.jsonl", std::string(1000, 'a'));
    test::write_text(codex / "sessions" / "rollout-b.jsonl", std::string(24, 'b'));
    test::write_text(codex / "archived_sessions" / "rollout-c.jsonl", std::string(100, 'c'));
    test::write_text(codex / "config.toml", std::string(5000, '#')); // outside the session folders
    EXPECT_EQ(clients::codex::codex_sessions_disk_usage(), 1124u);

    const fs::path big = m_home.path() / "big";
    test::write_text(big / "blob", std::string(1 << 16, 'x'));
    fs::create_directory_symlink(big, codex / "sessions" / "link");
    // This link points back to the folder that holds it, so a walk that followed links would count
    // the same files again and again.
    fs::create_directory_symlink(codex / "sessions", codex / "sessions" / "loop");
    // A symbolic link's own size is the length of the path it stores, so each link adds that many
    // bytes and nothing of its target.
    const auto link_sizes = big.native().size() + (codex / "sessions").native().size();
    EXPECT_EQ(clients::codex::codex_sessions_disk_usage(), 1124u + link_sizes);

    // A junction, which the standard library does not see as a link, is not walked into
    // either: its content plays the large folder it points to.
    platform::testing::ScopedOverrides overrides;
    test::write_text(codex / "archived_sessions" / "junction" / "blob", std::string(1 << 16, 'j'));
    // Neither the 65536 bytes under the junction nor those in the big folder may show up, so the
    // expected total stays the same as before.
    platform::testing::add_fake_junction(codex / "archived_sessions" / "junction", big);
    EXPECT_EQ(clients::codex::codex_sessions_disk_usage(), 1124u + link_sizes);
}

} // namespace
} // namespace quvix::services
