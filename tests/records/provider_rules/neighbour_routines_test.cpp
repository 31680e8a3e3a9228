/*
 * Checks small, independent routines that build labels, encoded text, key lists and filtered maps
 * from plain values. Each test passes literal input and compares the exact result, so order,
 * separators and cut-off lengths are part of what is fixed here. The tests share no state and can
 * run in any order.
 */
#include "records/provider_rules/neighbour_routines.h"

#include <gtest/gtest.h>

namespace quvix::records::provider_rules {
namespace {

// A label is trimmed first, then cut if it is longer than 32 characters: 32 stay whole, while 33
// become the first 31 and an ellipsis, which makes 32 again.
TEST(NeighbourRoutines, TrayProviderLabels) {
    const std::string n32(32, 'a');
    const std::string n33(33, 'b');
    // Each of these characters takes three bytes in UTF-8, so a limit counted in bytes would cut
    // far too early or split a character. The expected text keeps 31 * 3 = 93 bytes.
    const std::string zh33 = [] {
        std::string s;
        for (int i = 0; i < 33; ++i) s += "名";
        return s;
    }();
    EXPECT_EQ(tray_provider_labels({{" " + n32 + " ", {}}, {n33, {}}, {zh33, {}}}),
              (std::vector<std::string>{n32, std::string(31, 'b') + "…", zh33.substr(0, 31 * 3) + "…"}));
    // Names are compared after trimming, so " Relay" repeats "Relay" and both are numbered in list
    // order, while the unique name gets no suffix.
    EXPECT_EQ(tray_provider_labels({{"Relay", {}}, {"Other", {}}, {" Relay", {}}}),
              (std::vector<std::string>{"Relay #1", "Other", "Relay #2"}));
    // A detail replaces the number, but the entry still counts: the second Relay is #2 although no
    // #1 is shown.
    EXPECT_EQ(tray_provider_labels({{"Relay", "eu"}, {"Relay", {}}}),
              (std::vector<std::string>{"Relay · eu", "Relay #2"}));
}

TEST(NeighbourRoutines, TrayFailedApps) {
    // The spaces around the text are there to show that the finished label is trimmed.
    auto label = [](std::string_view app, std::string_view reason) {
        return " " + std::string(app) + " failed: " + std::string(reason) + " ";
    };
    // The reason has its own limit of 60: 61 characters become 59 and an ellipsis, while exactly
    // 60 stay whole.
    const std::string long_reason(61, 'r');
    auto items = tray_failed_app_items(
        {{"codex", "Codex", "bad"}, {"claude", "Claude Code", long_reason}, {"gemini", "Gemini", std::string(60, 'g')}},
        label);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], (TrayMenuItem{"nav:app:codex:failed", "Codex failed: bad"}));
    EXPECT_EQ(items[1].label, "Claude Code failed: " + std::string(59, 'r') + "…");
    EXPECT_EQ(items[2].label, "Gemini failed: " + std::string(60, 'g'));
}

TEST(NeighbourRoutines, PercentEncodedQueryPairs) {
    // Keys and values are both encoded byte by byte in UTF-8. A space becomes %20 and not a plus
    // sign, a real plus becomes %2B, and the marks - . _ ~ stay as they are.
    EXPECT_EQ(encode_query_pairs({{"a/b", "x y"}, {"Key-._~", "é+="}}),
              (std::vector<std::string>{"a%2Fb=x%20y", "Key-._~=%C3%A9%2B%3D"}));
    EXPECT_TRUE(encode_query_pairs({}).empty());
}

TEST(NeighbourRoutines, GeminiScrubAuditEntry) {
    const Json old_settings = {{"env", {{"A", 1}, {"B", 2}, {"C", 3}}}};
    // The removed keys are those in the old env that the new env lacks, in the old order; B is in
    // both and is not listed.
    EXPECT_EQ(gemini_scrub_audit_entry("p", old_settings, Json{{"env", {{"B", 2}}}}).dump(),
              R"({"id":"p","removedKeys":["A","C"]})");
    // With no env in the new settings every old key counts as removed, and with none in the old
    // settings the list is an empty array, not a missing key.
    EXPECT_EQ(gemini_scrub_audit_entry("p", old_settings, Json::object())["removedKeys"], Json({"A", "B", "C"}));
    EXPECT_EQ(gemini_scrub_audit_entry("p", Json::object(), Json::object())["removedKeys"], Json::array());
}

TEST(NeighbourRoutines, EarliestFrameTime) {
    const Json frames = Json::parse(R"([{"time":30},{"time":12,"time0":20},"x",{"time":1.5},{"time":"1"},
        {"time0":18446744073709551615}])");
    // The second argument takes part in the minimum: 12 beats 100, but 5 beats 12. Strings,
    // fractions and non-objects do not count, and the largest unsigned value must not wrap to -1,
    // which would win.
    EXPECT_EQ(earliest_frame_time(frames, 100), 12);
    EXPECT_EQ(earliest_frame_time(frames, 5), 5);
    EXPECT_EQ(earliest_frame_time(Json::parse(R"([{"time0":-4}])"), 0), -4);
}

TEST(NeighbourRoutines, ListRules) {
    EXPECT_EQ(running_instance_labels({{"quvixhub.exe", 42}, {"quvixhub", 7}}),
              (std::vector<std::string>{"quvixhub.exe (PID 42)", "quvixhub (PID 7)"}));
    // The tab becomes a space, while CR, LF, DEL and the control character U+0085 are dropped. The
    // no-break space is not a control character and stays.
    EXPECT_EQ(sanitize_system_proxy_text("http://h\t:1\r\n\x7f\xc2\x85\xc2\xa0é"), "http://h :1\xc2\xa0é");
    EXPECT_EQ(quoted_sql_app_keys({"claude", "codex"}), (std::vector<std::string>{"'claude'", "'codex'"}));
    EXPECT_EQ(kimi_region_to_json(KimiRegion::MainlandCn), Json("mainland-cn"));
    EXPECT_EQ(kimi_region_to_json(KimiRegion::Global), Json("global"));
    // Entries that are not objects or lack a string id are skipped, and the repeated "a" merges in
    // the set.
    EXPECT_EQ(console_key_ids(Json::parse(R"([{"id":"a"},{"id":1},"b",{"x":1},{"id":"c"},{"id":"a"}])")),
              (std::set<std::string>{"a", "c"}));
    // Names are trimmed and lowered before they are compared, and an empty name is kept as an
    // entry.
    EXPECT_EQ(normalized_name_set({" Node ", "NPM", "", "node"}), (std::set<std::string>{"node", "npm", ""}));
    EXPECT_EQ(powershell_exit_clauses({{"ok", 0}, {"missing", 3}}),
              (std::vector<std::string>{"'ok' { exit 0 }", "'missing' { exit 3 }"}));
    EXPECT_EQ(claude_desktop_enterprise_paths({"a", "b"}),
              (std::vector<std::vector<std::string>>{{"enterpriseConfig", "a"}, {"enterpriseConfig", "b"}}));
    // With 2 passed, the first two commands discard stderr and the third lets it through.
    EXPECT_EQ(
        shell_probe_commands({"-lc", "-ic", "-c"}, "node -v", 2),
        (std::vector<std::string>{"\"${SHELL:-sh}\" -lc 'node -v' 2>/dev/null",
                                  "\"${SHELL:-sh}\" -ic 'node -v' 2>/dev/null", "\"${SHELL:-sh}\" -c 'node -v'"}));
    // Blank names are dropped after trimming, and the second m1 adds nothing.
    EXPECT_EQ(opencode_models_from_link({" m1 ", "", "  ", "m2", "m1"}).dump(),
              R"({"m1":{"name":"m1"},"m2":{"name":"m2"}})");
}

TEST(NeighbourRoutines, ModelKeysAndServerMaps) {
    const Json models = Json::parse(R"({"a":{"model":"x","n":1},"b":{"n":2},"c":{"model":"x","n":3},"d":5})");
    // Entries a and c both map to quvix/x, so the later value wins at the first one's position.
    // Entries b and d have no model and both map to quvix/, where 5 replaces b.
    EXPECT_EQ(rekey_models_with_prefix(models, "quvix").dump(), R"({"quvix/x":{"model":"x","n":3},"quvix/":5})");

    McpServer on;
    on.id = "on";
    on.server = Json{{"command", "npx"}};
    on.apps.dsh = true;
    McpServer off = on;
    off.id = "off";
    off.apps.dsh = false;
    // Another app's flag does not let a server through; only the dsh flag decides.
    off.apps.claude = true;
    auto enabled = dsh_enabled_mcp_servers({off, on});
    ASSERT_EQ(enabled.entries.size(), 1u);
    EXPECT_EQ(enabled.entries[0], (std::pair<std::string, Json>{"on", on.server}));
}

TEST(NeighbourRoutines, CodexSessionItems) {
    std::vector<CodexSessionItem> items(3);
    items[0] = {true, "m", "first line\nsecond", std::nullopt, nullptr};
    items[1] = {false, "t", "", std::nullopt, Json{{"tool", 1}}};
    items[2] = {true, std::nullopt, "no id", std::nullopt, nullptr};
    // Numbering goes on from the given 10, so the first item becomes sess#11, and its preview
    // passes through the callback. The item whose flag is false and the one without a second value
    // come back unchanged.
    auto out = renumber_codex_session_items(items, "sess", 10,
                                            [](std::string_view t) { return std::string(t.substr(0, t.find('\n'))); });
    EXPECT_EQ(out[0].id, "sess#11");
    EXPECT_EQ(out[0].preview, "first line");
    EXPECT_EQ(out[1], items[1]);
    EXPECT_EQ(out[2], items[2]);
}

} // namespace
} // namespace quvix::records::provider_rules
