// This device's state file and keys: the file made once and kept, a damaged one reported and
// left alone, and a client's key found again rather than created twice, also when the reply to
// its creation was lost.

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_console/quvix_fixture.h"
#include "services/quvix_groups/device_route.h"
#include "services/quvix_groups/device_state.h"

namespace quvix::services::quvix_groups {
namespace {

using ::quvix::testing::ConsoleFault;
using ::quvix::testing::StubReply;
using ::quvix::testing::StubRequest;
using quvix_console::QuvixGroup;

class QuvixDeviceKeys : public test::QuvixFixture {
  protected:
    std::filesystem::path file() const { return home().data_dir() / "quvix-device.json"; }
    QuvixGroup group() const {
        QuvixGroup g;
        g.id = 2;
        g.name = "Codex Plus";
        g.platform = "openai";
        g.supported_models = {"gpt-5"};
        return g;
    }
};

TEST_F(QuvixDeviceKeys, TheFileIsMadeOnceAndNormalisedOnlyWhenNeeded) {
    auto first = load_quvix_device_state();
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->installationId.size(), 32u);
    EXPECT_EQ(first->installationId[12], '4');
    const auto written = std::filesystem::last_write_time(file());
    const std::string text = test::read_text(file());
    auto second = load_quvix_device_state();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->installationId, first->installationId);
    EXPECT_EQ(std::filesystem::last_write_time(file()), written);
    EXPECT_EQ(test::read_text(file()), text);
    EXPECT_FALSE(text.ends_with("\n"));

    test::write_text(
        file(),
        R"({"installationId":"  ","accountKeys":{" Ada@Example.com ":{"codex":"7"},"ada@example.com":{"claude":"8"}}})");
    auto fixed = load_quvix_device_state();
    ASSERT_TRUE(fixed) << fixed.error().display();
    EXPECT_EQ(fixed->installationId.size(), 32u);
    EXPECT_EQ(fixed->accountKeys.size(), 1u);
    EXPECT_EQ(find_quvix_device_key_id(*fixed, "ada@example.com", "codex"), "7");
    EXPECT_EQ(find_quvix_device_key_id(*fixed, "ada@example.com", "claude"), "8");
    EXPECT_NE(test::read_text(file()).find("\"ada@example.com\": {\n      \"claude\": \"8\",\n      \"codex\": \"7\""),
              std::string::npos)
        << test::read_text(file());

    struct Damaged {
        std::string text;
        std::string error;
    };
    for (const auto& [damaged, error] : std::vector<Damaged>{
             {"not json", "expected ident at line 1 column 2"},
             {R"({"accountKeys":{}})", "missing field `installationId` at line 1 column 18"},
             {R"({"installationId":"x","accountKeys":{"a":{"codex":7}}})",
              "invalid type: integer `7`, expected a string at line 1 column 51"},
             {R"({"installationId":"x","accountKeys":{"a":"codex"}})",
              "invalid type: string \"codex\", expected a map at line 1 column 48"},
             {R"({"installationId":"x","installationId":"y"})", "duplicate field `installationId` at line 1 column 38"},
         }) {
        test::write_text(file(), damaged);
        auto read = load_quvix_device_state();
        ASSERT_FALSE(read) << damaged;
        EXPECT_EQ(read.error().display(), "读取 Quvix 设备状态失败: " + error);
        EXPECT_EQ(test::read_text(file()), damaged);
    }
    // An array form and an empty account read; the written form sorts every level.
    test::write_text(file(), R"(["id",{"b":{"y":"2","x":"1"},"a":{}}])");
    auto array = load_quvix_device_state();
    ASSERT_TRUE(array) << array.error().display();
    EXPECT_EQ(serialize_quvix_device_state(*array),
              "{\n  \"accountKeys\": {\n    \"a\": {},\n    \"b\": {\n      \"x\": "
              "\"1\",\n      \"y\": \"2\"\n    }\n  },\n  \"installationId\": \"id\"\n}");
}

// An id with spaces around it is this installation's as written, and a file without an account
// map reads as an empty one: neither is rewritten. A long client gets the short key name.
TEST_F(QuvixDeviceKeys, AnIdKeptAsWrittenAndAMissingAccountMapLeaveTheFileAlone) {
    const std::string text = R"({"installationId":" ab "})";
    test::write_text(file(), text);
    auto loaded = load_quvix_device_state();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->installationId, " ab ");
    EXPECT_TRUE(loaded->accountKeys.empty());
    EXPECT_EQ(test::read_text(file()), text);

    const std::string id(32, 'a');
    EXPECT_EQ(quvix_device_key_name(id, "codex"), "Quvix " + id + " codex");
    const std::string desktop = quvix_device_key_name(id, "claude-desktop");
    EXPECT_EQ(desktop, "QX " + id + " claude-desktop");
    EXPECT_EQ(desktop.size(), 50u);
}

// A state file that cannot even be looked at is reported, never replaced by a new one: here a
// link that points at itself stands in the file's place.
TEST_F(QuvixDeviceKeys, AStateFileThatCannotBeLookedAtIsNotReplaced) {
    std::filesystem::create_directories(file().parent_path());
    std::filesystem::create_symlink(file().filename(), file());
    auto loaded = load_quvix_device_state();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().display().starts_with("读取 Quvix 设备状态失败: ")) << loaded.error().display();
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(std::filesystem::read_symlink(file()), file().filename());
}

TEST_F(QuvixDeviceKeys, AKeyWhoseCreationReplyWasLostIsFoundByTheNextListingAndNotMadeAgain) {
    const auto session = sign_in();
    auto state = load_quvix_device_state();
    ASSERT_TRUE(state);
    std::vector<Json> cache;
    console().fail_next("POST /api/token/", ConsoleFault::drop_after_apply());
    auto key = ensure_quvix_device_key(session, "codex", group(), {group()}, *state, cache);
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_TRUE(key->created);
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
    ASSERT_EQ(console().keys().size(), 1u);
    EXPECT_EQ(console().keys()[0].name, quvix_device_key_name(state->installationId, "codex"));

    // A fresh load finds the recorded key: nothing is created again.
    auto reloaded = load_quvix_device_state();
    ASSERT_TRUE(reloaded);
    std::vector<Json> listed = *quvix_console::list_quvix_console_keys(session);
    auto again = ensure_quvix_device_key(session, "codex", group(), {group()}, *reloaded, listed);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_FALSE(again->created);
    EXPECT_EQ(again->keyId, key->keyId);
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);

    // Shown disabled in the list but enabled in its own detail: used again, and listed as active.
    const auto id_of = [](const Json& r) { return quvix_console::console_id_text(r["id"]); };
    for (auto& r : listed)
        if (id_of(r) == key->keyId) r["status"] = 2;
    auto revived = ensure_quvix_device_key(session, "codex", group(), {group()}, *reloaded, listed);
    ASSERT_TRUE(revived) << revived.error().display();
    EXPECT_EQ(revived->keyId, key->keyId);
    EXPECT_FALSE(revived->created);
    for (const auto& r : listed) {
        if (id_of(r) == key->keyId) {
            EXPECT_EQ(r["status"], "active") << r.dump();
        }
    }
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);

    auto hidden = ensure_quvix_device_key(session, "hermes", group(), {}, *reloaded, listed);
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().display(), "此客户端已隐藏，不再创建或同步对应 Key");
}

// Before a key is made: a recorded key the console also shows disabled is passed over, a
// sibling slot's key is taken (one in the given group first, then by slot text), and a key
// carrying either device name is taken without writing the file.
TEST_F(QuvixDeviceKeys, ARecordedThenASiblingThenANamedKeyIsTakenBeforeOneIsMade) {
    const auto session = sign_in();
    auto loaded = load_quvix_device_state();
    ASSERT_TRUE(loaded);
    const std::string account = "ada@example.com";
    const std::string id = loaded->installationId;
    const auto key = [](int key_id, int status, std::optional<int> group_id, std::string name = "") {
        Json r{{"id", key_id}, {"status", status}, {"name", name}, {"key", "sk-" + std::to_string(key_id)}};
        if (group_id) r["group_id"] = *group_id;
        return r;
    };
    const auto group_of = [&](int gid) {
        QuvixGroup g = group();
        g.id = gid;
        return g;
    };

    // The recorded key is disabled in the list and in its own detail: the alternate name wins.
    {
        auto state = *loaded;
        record_quvix_device_key_id(state, account, "codex", "91");
        console().fail_next("GET /api/token/91",
                            ConsoleFault::canned(200, R"({"success":true,"data":{"id":91,"status":2,"key":"sk-91"}})"));
        std::vector<Json> cache{key(91, 2, 2), key(92, 1, 2, "Quvix Device " + id + " codex")};
        const std::string before = test::read_text(file());
        auto found = ensure_quvix_device_key(session, "codex", group(), {group()}, state, cache);
        ASSERT_TRUE(found) << found.error().display();
        EXPECT_EQ(found->keyId, "92");
        EXPECT_EQ(found->keyValue, "sk-92");
        EXPECT_FALSE(found->created);
        EXPECT_EQ(console().arrivals("GET /api/token/91"), 1u);
        EXPECT_EQ(find_quvix_device_key_id(state, account, "codex"), "92");
        EXPECT_EQ(test::read_text(file()), before) << "a key found by name is recorded in memory only";
    }

    // Sibling slots of a group client: the given group's key first, else the smallest slot text.
    const std::string slot3 = quvix_group_slot(id, "claude-desktop", 3);
    const std::string slot4 = quvix_group_slot(id, "claude-desktop", 4);
    const std::vector<QuvixGroup> groups{group_of(3), group_of(4)};
    struct Case {
        const char* name;
        int given_group;
        std::string expected;
    };
    // The group whose slot sorts last is the given one, so that only the group decides.
    const bool three_first = slot3 < slot4;
    for (const auto& c : std::vector<Case>{{"in the given group", three_first ? 4 : 3, three_first ? "54" : "53"},
                                           {"by slot text", 5, three_first ? "53" : "54"}}) {
        SCOPED_TRACE(c.name);
        auto state = *loaded;
        record_quvix_device_key_id(state, account, slot3, "53");
        record_quvix_device_key_id(state, account, slot4, "54");
        record_quvix_device_key_id(state, account, "claude-desktop:auto", "55"); // disabled below
        record_quvix_device_key_id(state, "other@example.com", "claude-desktop", "60");
        std::vector<Json> cache{key(53, 1, 3), key(54, 1, 4), key(55, 2, 4)};
        auto found = ensure_quvix_device_key(session, "claude-desktop", group_of(c.given_group), groups, state, cache);
        ASSERT_TRUE(found) << found.error().display();
        EXPECT_EQ(found->keyId, c.expected);
        EXPECT_FALSE(found->created);
        auto saved = load_quvix_device_state();
        ASSERT_TRUE(saved);
        EXPECT_EQ(find_quvix_device_key_id(*saved, account, "claude-desktop"), c.expected);
    }
    // The list is scanned for the first usable key naming the slot's id: a disabled copy listed
    // first does not hide an enabled one, and an id beyond the signed 64-bit range names nothing.
    {
        auto state = *loaded;
        record_quvix_device_key_id(state, account, "claude-desktop:auto", "55");
        record_quvix_device_key_id(state, account, slot3, "9223372036854775808");
        Json huge = key(0, 1, 3);
        huge["id"] = std::uint64_t{9223372036854775808u};
        std::vector<Json> cache{huge, key(55, 2, 4), key(55, 1, 4)};
        auto found = ensure_quvix_device_key(session, "claude-desktop", group_of(3), groups, state, cache);
        ASSERT_TRUE(found) << found.error().display();
        EXPECT_EQ(found->keyId, "55");
    }
    EXPECT_EQ(console().arrivals("POST /api/token/"), 0u);
}

// A creation that leaves no trace in the next listing, and a listed device key whose id is
// no id text.
TEST_F(QuvixDeviceKeys, AKeyThatCannotBeConfirmedIsReportedNotGuessed) {
    const auto session = sign_in();
    auto state = load_quvix_device_state();
    ASSERT_TRUE(state);
    const std::string name = quvix_device_key_name(state->installationId, "codex");
    console().on("POST /api/token/", [](const StubRequest&) {
        return StubReply{200, R"({"success":true,"message":""})", "application/json", {}};
    });
    std::vector<Json> cache;
    auto lost = ensure_quvix_device_key(session, "codex", group(), {group()}, *state, cache);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().display(), "Quvix 设备 Key 已提交创建，但暂未出现在账号中");

    console().on("GET /api/token/", [&](const StubRequest&) {
        return StubReply{200,
                         R"({"success":true,"data":{"items":[{"id":null,"name":")" + name +
                             R"(","status":1,"group_id":2}]}})",
                         "application/json",
                         {}};
    });
    auto bare = ensure_quvix_device_key(session, "codex", group(), {group()}, *state, cache);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().display(), "Quvix 设备 Key 缺少编号");
}

TEST(QuvixDeviceKeyCache, AnUpsertedKeyReadsActiveWithItsGroupAndKeepsOtherMembers) {
    std::vector<Json> cache{Json("not a record"), Json{{"id", 5}, {"status", 2}, {"name", "mine"}}};
    upsert_quvix_key_cache_entry(cache, "5", 12, std::nullopt);
    EXPECT_EQ(cache[1], (Json{{"id", 5}, {"status", "active"}, {"name", "mine"}, {"group_id", 12}}));
    upsert_quvix_key_cache_entry(cache, "9", 3, std::string("sk-new"));
    ASSERT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache[2], (Json{{"id", "9"}, {"group_id", 3}, {"status", "active"}, {"key", "sk-new"}}));
    std::vector<std::string> keys;
    for (const auto& [key, _] : cache[2].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "group_id", "status", "key"}));
}

// The route is asked for by the client's exact name, and only a key in "Codex Auto" has one:
// another group answers null without the log being read.
TEST_F(QuvixDeviceKeys, TheRouteIsAskedByExactNameAndOnlyForCodexAuto) {
    for (const char* name : {"Codex", "codex ", "agy"}) {
        auto r = get_quvix_recent_device_route(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().display(), "不支持的应用");
    }
    // Twelve clients are asked about; the other three are refused before the session is read.
    for (const char* name : {"claude", "gemini", "codex", "grokbuild", "claude-desktop", "opencode", "openclaw",
                             "hermes", "pi", "mcode", "dsh", "kimi", "agy", "omp", "copilot"}) {
        const bool refused =
            std::string_view(name) == "agy" || std::string_view(name) == "omp" || std::string_view(name) == "copilot";
        EXPECT_EQ(get_quvix_recent_device_route(name).error().display(),
                  refused ? "不支持的应用" : "请先登录 Quvix 账号")
            << name;
    }
    EXPECT_TRUE(console().requests().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
    {
        // A session read that throws is told by its own words, with no prefix.
        struct ThrowingStore final : platform::CredentialStore {
            Result<std::optional<std::string>> get(std::string_view, std::string_view) override {
                throw std::runtime_error("bus gone");
            }
            Result<void> set(std::string_view, std::string_view, std::string_view) override { return {}; }
            Result<void> remove(std::string_view, std::string_view) override { return {}; }
        } throwing;
        platform::testing::ScopedCredentialStoreOverride broken(throwing);
        EXPECT_EQ(get_quvix_recent_device_route("codex").error().display(), "bus gone");
    }

    const auto session = sign_in();
    auto state = load_quvix_device_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(*get_quvix_recent_device_route("codex"), Json(nullptr)) << "no key recorded";
    const std::string id = console().add_key("mine", "Codex Pro");
    record_quvix_device_key_id(*state, normalize_quvix_account_key(session.email), "codex", id);
    ASSERT_TRUE(save_quvix_device_state(*state));
    auto route = get_quvix_recent_device_route("codex");
    ASSERT_TRUE(route) << route.error().display();
    EXPECT_EQ(*route, Json(nullptr));
    EXPECT_EQ(console().arrivals("GET /api/log/self"), 0u);
}

TEST(QuvixDeviceRoute, TheLatestQualifyingLogEntryNamesTheRoute) {
    const auto page = [](Json items) { return Json{{"data", {{"items", std::move(items)}}}}; };
    const auto entry = [](Json token, Json type, Json at, const char* group, Json other = nullptr) {
        Json e{
            {"token_id", std::move(token)}, {"type", std::move(type)}, {"created_at", std::move(at)}, {"group", group}};
        if (!other.is_null()) e["other"] = std::move(other);
        return e;
    };
    auto tie = read_quvix_route_from_logs(page({entry(5, 2, 10, "Codex Pro", R"({"group_ratio":1.5})"),
                                                entry("5", 2, 10, "Codex Max", Json{{"group_ratio", 2}})}),
                                          "5");
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->dump(), R"({"group":"Codex Max","requestedAt":10,"rateMultiplier":2.0})");
    auto text_other = read_quvix_route_from_logs(page({entry(5, 2, 10, "Codex Pro", R"({"group_ratio":1.5})")}), "5");
    ASSERT_TRUE(text_other);
    EXPECT_EQ((*text_other)["rateMultiplier"], 1.5);
    EXPECT_FALSE(read_quvix_route_from_logs(page({entry(5, 2.0, 10, "Codex Pro")}), "5"));
    EXPECT_FALSE(read_quvix_route_from_logs(page({entry(5, 2, 9, "Codex Pro"), entry(5, 2, 10, "default")}), "5"));
    auto other_key =
        read_quvix_route_from_logs(page({entry(5, 2, 9, "Codex Lite"), entry(6, 2, 99, "Codex Max")}), "5");
    ASSERT_TRUE(other_key);
    EXPECT_EQ((*other_key)["group"], "Codex Lite");
    EXPECT_EQ((*other_key)["rateMultiplier"], nullptr);
    EXPECT_EQ(form_encode_component("Quvix ab 日"), "Quvix+ab+%E6%97%A5");
}

} // namespace
} // namespace quvix::services::quvix_groups
