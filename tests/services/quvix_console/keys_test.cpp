// Console keys: the record rules as tables, and listing, reveal and delete against the fake
// console (pages, repeats, groups, the clients a key serves, refusals before any request).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/application.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "commands/quvix_account.h"
#include "services/quvix_console/group_clients.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_console/quvix_fixture.h"
#include "support/command_call.h"

namespace quvix::services::quvix_console {
namespace {

// The key listing as the command answers it, read back as JSON.
Result<Json> listed_account_keys() {
    // TRY hands a failed command straight back to the caller, so a test sees the command's own
    // error. A text that is not JSON becomes an AppError too, which lets both failures be printed
    // with display().
    const std::string text = TRY(list_quvix_account_keys_text());
    auto answer = parse_json(text);
    if (!answer) return std::unexpected(AppError::message(answer.error().message));
    return std::move(*answer);
}

using ::quvix::testing::ConsoleFault;
using ::quvix::testing::StubReply;

// Gives one comparable text for either outcome. An unexpected success turns into "<ok>" and fails
// the comparison against the expected message, so error() is never read from a result that holds a
// value.
template <class T> std::string key_error(const Result<T>& r) { return r ? std::string("<ok>") : r.error().display(); }

TEST(QuvixKeys, RecordRules) {
    // Only objects with an id and one of key / group_id / group are records; nested ones are not
    // collected separately.
    const Json reply = Json::parse(R"({"data":{"items":[{"id":1,"name":"x"},{"id":2,"group":"vip"},
        {"id":"3","key":"sk-abc","inner":{"id":4,"key":"k"}}]}})");
    // Item 1 has an id but none of the three deciding members, so it is dropped. Item 2 counts
    // through its group and item 3 through its key. The inner object would qualify by itself but
    // sits inside a record, so the answer is two records in reply order.
    const auto records = find_console_key_record(reply);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["id"], 2);
    EXPECT_EQ(records[1]["id"], "3");

    // Each row is put to both status functions, so the shown text and the enabled flag cannot
    // drift apart. Text is lower-cased but not trimmed: "EnAbled" reads as "enabled" and counts,
    // while " enabled" keeps its blank and does not. An integer outside the known codes, such as
    // 7, gives "unknown".
    struct StatusCase {
        const char* record;
        const char* text;
        bool enabled;
    } statuses[] = {{R"({"status":1})", "active", true},
                    {R"({"status":"1"})", "active", true},
                    {R"({"status":2})", "inactive", false},
                    {R"({"status":"EnAbled"})", "enabled", true},
                    {R"({"status":" enabled"})", " enabled", false},
                    {R"({})", "unknown", false},
                    {R"({"status":7})", "unknown", false},
                    // Only the integer or its text is a status code.
                    {R"({"status":1.0})", "unknown", false},
                    {R"({"status":2.0})", "unknown", false},
                    {R"({"status":true})", "unknown", false}};
    for (const auto& c : statuses) {
        EXPECT_EQ(console_key_status_text(Json::parse(c.record)), c.text) << c.record;
        EXPECT_EQ(is_console_key_enabled(Json::parse(c.record)), c.enabled) << c.record;
    }

    // The order is group_id, then groupId, then group, and a member is skipped when its value is
    // not an integer or integer text. In the fourth row " 12" fails because of its blank and "x"
    // is no number, so the object's 9 is used. A group given only by name still yields an id, here
    // 2 for "Codex Plus"; the listing test further down relies on that to join keys to a fetched
    // group.
    const std::pair<const char*, std::optional<std::int64_t>> group_ids[] = {
        {R"({"group_id":"12","groupId":5})", 12},
        // An unusable group_id gives way to groupId, then to the group.
        {R"({"group_id":1.5,"groupId":5,"group":{"id":9}})", 5},
        {R"({"group_id":null,"groupId":"7"})", 7},
        {R"({"group_id":" 12","groupId":"x","group":{"id":9}})", 9},
        // Only an integer id of the group object counts.
        {R"({"group":{"id":"9"}})", std::nullopt},
        {R"({"group":"Codex Plus"})", 2},
    };
    for (const auto& [record, id] : group_ids)
        EXPECT_EQ(extract_console_key_group_id(Json::parse(record)), id) << record;
    // The name is trimmed, unlike the status text above, so blanks around a group name do not
    // matter when groups are compared by name.
    EXPECT_EQ(console_key_group_name(Json::parse(R"({"group":" vip "})")), "vip");
    // An integer or the whole text of a signed decimal; nothing else.
    for (const auto& [value, expected] : std::vector<std::pair<Json, std::optional<std::int64_t>>>{
             {Json("+12"), 12},
             {Json("-3"), -3},
             {Json(7), 7},
             {Json(" 12"), std::nullopt},
             {Json("12.0"), std::nullopt},
             {Json(1.5), std::nullopt},
             {Json("+-1"), std::nullopt},
             {Json(std::uint64_t(9223372036854775808ull)), std::nullopt}})
        EXPECT_EQ(json_value_as_i64(value), expected) << value.dump();

    // The platform matches whatever its letter case, and the flag must be the JSON value true.
    EXPECT_TRUE(group_allows_batch_image_generation(
        Json::parse(R"({"group":{"platform":"Gemini","allow_batch_image_generation":true}})")));
    // The text "true" is not the boolean, and because allow_batch_image_generation is present it
    // decides alone. The usable camel-case member beside it is not consulted, so the answer is
    // false.
    EXPECT_FALSE(group_allows_batch_image_generation(Json::parse(
        R"({"group":{"platform":"gemini","allow_batch_image_generation":"true","allowBatchImageGeneration":true}})")));

    // Normalising trims and then adds "sk-" only where it is missing. A long key is masked to its
    // first four and last four characters: "sk-0123456789" gives "sk-0", three dots and "6789".
    // Characters are counted, not bytes; otherwise the last row would cut a Chinese character in
    // half and give invalid UTF-8. A short key shows nothing but "***", since head and tail
    // together would reveal nearly all of it.
    for (const auto& [text, normalized, masked] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {" abc ", "sk-abc", "***"},
             {"sk-0123456789", "sk-0123456789", "sk-0...6789"},
             {"", "", "***"},
             {"密钥密钥密钥密钥密钥", "sk-密钥密钥密钥密钥密钥", "sk-密...密钥密钥"}}) {
        EXPECT_EQ(normalize_console_api_key(text), normalized);
        EXPECT_EQ(mask_console_api_key(normalized), masked) << text;
    }

    // A record's key is masked as its normalised text is, at every length around the cut.
    for (const char* text : {"", "  ", "abcdef", "abcdefg", " abcdefg ", "sk-abcdef", "sk-abcdefg", "sk-", "sk",
                             "sk-密钥密钥密钥", "密钥密钥密钥密", "abc\tdefghij"}) {
        // Here two routes are compared with each other and no literal is expected, so a change to
        // the mask in only one of them shows up. The literal masks are pinned in the table above.
        const auto key = parse_console_key_entry(Json{{"id", 1}, {"key", text}});
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(key->masked_key, mask_console_api_key(normalize_console_api_key(text))) << text;
    }

    // Blanks around the id and a leading sign are accepted, and the largest signed 64-bit value is
    // the upper end. One more, 9223372036854775808, is refused in the list below.
    for (const char* good : {" 42 ", "+7", "-3", "9223372036854775807"})
        EXPECT_TRUE(validate_console_key_id(good)) << good;
    // The result is the trimmed text and not a reprinted number, so the plus sign survives.
    EXPECT_EQ(*validate_console_key_id(" +42 "), "+42");
    for (const char* bad : {"", "4.2", "abc", "9223372036854775808", "+-1", "1 2"})
        EXPECT_EQ(key_error(validate_console_key_id(bad)), "访问凭证编号无效") << bad;

    // A reply may be the key itself as a bare JSON text. It is trimmed before the prefix is looked
    // at, so "  sk-bare  " does not end up with a second "sk-".
    EXPECT_EQ(extract_console_key_value(Json("  sk-bare  ")), "sk-bare");
    EXPECT_EQ(extract_console_key_value(Json("  bare  ")), "sk-bare");
    EXPECT_EQ(extract_console_key_value(Json::parse(R"({"api_key":" full "})")), "sk-full");
    // A key containing three dots, asterisks or an ellipsis is the console's own mask and must not
    // be passed on as a real key. The first present member decides here as well: a numeric or
    // blank "key" yields nothing even though "api_key" holds a usable one.
    for (const char* masked : {R"({"key":"sk-ab...cd"})", R"({"key":"sk-***"})", R"({"key":"sk-ab…cd"})",
                               R"({"key":5,"api_key":"sk-full"})", R"({"key":"  ","api_key":"sk-full"})", R"("  ")"})
        EXPECT_EQ(extract_console_key_value(Json::parse(masked)), std::nullopt) << masked;
}

TEST(QuvixKeys, ParsedKeyWithTextNumbersAndItsClients) {
    const Json record = Json::parse(R"({"id":17,"key":"0123456789abcdef","status":"1","category":" work ",
        "group":{"id":3,"name":"claude max","platform":"anthropic","models":["claude-opus-4"]},
        "remain_quota":"250000","used_quota":"12.5","rate_limit_5h":"nan","allow_ips":"1.2.3.4,\n5.6.7.8",
        "created_time":1700000000,"expires_at":"  ","expiresAt":"2026-02-01"})");
    // The record mixes text and number forms on purpose. Parsing settles the types once, and the
    // serialised object checked below holds plain numbers, texts, lists or null.
    auto key = parse_console_key_entry(record);
    ASSERT_TRUE(key);
    const Json out = serialize_quvix_account_key(*key);
    // Pins the number of members in the answer, so adding or dropping a field fails here even if
    // no line below names it.
    EXPECT_EQ(out.size(), 25u);
    EXPECT_EQ(out["id"], "17");
    EXPECT_EQ(out["name"], "未命名 Key");
    // The bare key gets its prefix before masking, so the visible head is "sk-0" and not "0123".
    EXPECT_EQ(out["maskedKey"], "sk-0...cdef");
    EXPECT_EQ(out["category"], "work");
    // There is no group_id or groupId in the record, so the id is taken from the group object.
    EXPECT_EQ(out["groupId"], 3);
    EXPECT_EQ(out["quota"], 250000.0);
    EXPECT_EQ(out["quotaUsed"], 12.5);
    // "nan" is text that some number parsers accept. It has to come out as null, because JSON has
    // no way to write a value that is not a number.
    EXPECT_TRUE(out["rateLimit5h"].is_null());
    EXPECT_EQ(out["ipWhitelist"], (Json{"1.2.3.4", "5.6.7.8"}));
    // Times are answered as text even when the console sends an integer. The digits are passed on
    // as they are, without conversion to a date.
    EXPECT_EQ(out["createdAt"], "1700000000");
    EXPECT_EQ(out["expiresAt"], "2026-02-01"); // a blank text is passed over
    EXPECT_EQ(out["compatibleApps"], (Json{"claude", "dsh"}));
    EXPECT_TRUE(out["deployable"]);
    // An id that is neither an integer nor text makes the whole record unusable, so there is no
    // entry at all, however good the key is.
    EXPECT_EQ(parse_console_key_entry(Json::parse(R"({"id":1.5,"key":"x"})")), std::nullopt);
}

// The answer reads many keys at once; it must say for each what the one-key rules say.
// A bare record, and the first present member deciding even when its value is of no use.
TEST(QuvixKeys, BareRecordsAndFirstPresentMembers) {
    // With only an id present each field falls back to its empty form: a placeholder name, "***"
    // for the key, null for the numbers and empty arrays for the lists. An absent key is therefore
    // no reason to drop a record.
    const Json bare = serialize_quvix_account_key(*parse_console_key_entry(Json{{"id", 42}}));
    EXPECT_EQ(bare["id"], "42");
    EXPECT_EQ(bare["name"], "未命名 Key");
    EXPECT_EQ(bare["maskedKey"], "***");
    EXPECT_EQ(bare["status"], "unknown");
    EXPECT_EQ(bare["ipWhitelist"], Json::array());
    EXPECT_EQ(bare["compatibleApps"], Json::array());
    EXPECT_EQ(bare["deployable"], false);
    EXPECT_TRUE(bare["quota"].is_null());
    EXPECT_EQ(parse_console_key_entry(Json{{"id", Json{{"n", 1}}}}), std::nullopt);

    const Json group = {{"id", 3}, {"name", "claude max"}, {"platform", "anthropic"}};
    // Several fields appear here under two names at once, which shows which name is read first:
    // quota before remain_quota, and ipWhitelist before allow_ips.
    const Json record = {{"id", 7},
                         {"status", "ENABLED"},
                         {"group", group},
                         {"quota", nullptr},
                         {"remain_quota", 9},
                         {"quota_used", " 12.5 "},
                         {"ipWhitelist", "10.0.0.9"},
                         {"allow_ips", "1.1.1.1, 2.2.2.2\n\n3.3.3.3"},
                         {"expired_time", -1}};
    const Json out = serialize_quvix_account_key(*parse_console_key_entry(record));
    EXPECT_EQ(out["status"], "enabled");
    EXPECT_EQ(out["deployable"], true);
    EXPECT_TRUE(out["quota"].is_null()) << "a present null decides; remain_quota is not read";
    EXPECT_EQ(out["quotaUsed"], 12.5);
    // The braces build a one-element array: a single address given as text is still answered as a
    // list.
    EXPECT_EQ(out["ipWhitelist"], (Json{"10.0.0.9"}));
    EXPECT_EQ(out["expiresAt"], "-1");
    // With ipWhitelist gone allow_ips is read, and it is split at commas and line breaks. Blanks
    // are trimmed and the empty piece between the two line breaks is dropped, which leaves three
    // addresses.
    Json only_allow = record;
    only_allow.erase("ipWhitelist");
    // The group is unchanged and still serves clients, so it is the status alone that makes this
    // key not deployable.
    only_allow["status"] = 3;
    const Json allow = serialize_quvix_account_key(*parse_console_key_entry(only_allow));
    EXPECT_EQ(allow["ipWhitelist"], (Json{"1.1.1.1", "2.2.2.2", "3.3.3.3"}));
    EXPECT_EQ(allow["status"], "unknown");
    EXPECT_EQ(allow["deployable"], false);

    // A float status is no status code, and a group_id of no use gives way to groupId.
    Json floats = record;
    floats["status"] = 1.0;
    floats.erase("group");
    // The trailing blank makes this no integer text, unlike " 12.5 " in quota_used, which is
    // trimmed. Ids are read strictly and amounts leniently.
    floats["group_id"] = "3 ";
    floats["groupId"] = 1'200'000'001;
    const Json read = serialize_quvix_account_key(*parse_console_key_entry(floats));
    EXPECT_EQ(read["status"], "unknown");
    EXPECT_EQ(read["groupId"], 1'200'000'001);
    EXPECT_EQ(read["deployable"], false);
}

TEST(QuvixKeys, TheListingAnswerMatchesTheOneKeyRules) {
    const std::vector<QuvixGroup> groups = {
        {1'200'000'001, "claude-vip", "Claude", 1.5, "anthropic", {"claude-sonnet-4-5"}},
        {1'200'000'002, "gpt-plus", std::nullopt, 2.0, "openai", {"gpt-5"}},
        {1'200'000'003, "Gemini Image", std::nullopt, 1.0, "gemini", {"gemini-2.5-flash-image"}},
    };
    ConsoleKeyListing listing;
    // The page covers the ways a key can meet its group: a known id as number and as text, an
    // unknown id 99, and a group object carried by the record. The last item repeats id 1 and must
    // be dropped, with the first record kept.
    listing.add_page(Json::parse(R"({"data":{"items":[
        {"id":1,"name":"b","key":"sk-aaaaaaaaaaaaaaaa","status":1,"group_id":1200000001},
        {"id":2,"name":"a","key":"bbbbbbbbbbbbbbbb","status":"disabled","group_id":"1200000002"},
        {"id":3,"name":"b","key":"sk-cccccccccccccccc","status":1,"group_id":99},
        {"id":4,"name":"c","key":"sk-dddddddddddddddd","status":1,
         "group":{"id":7,"name":"own","platform":"openai","models":["gpt-5"]}},
        {"id":5,"name":"a","key":"sk-eeeeeeeeeeeeeeee","status":1,"group_id":1200000003},
        {"id":6,"name":"d","key":"sk-ffffffffffffffff","status":1,"group_id":1200000001},
        {"id":1,"name":"repeat","key":"sk-gggggggggggggggg","group_id":1200000001}]}})"));
    const auto records = std::move(listing).take();
    ASSERT_EQ(records.size(), 6u) << "a repeated id is listed once";

    // The expected answer is built the slow way, one key at a time through the single-key
    // functions, so the bulk function is checked against those rules and not against itself.
    std::vector<QuvixAccountKey> one_by_one;
    for (const auto& r : records)
        if (auto k = parse_console_key_entry(r))
            one_by_one.push_back(attach_group_to_account_key(std::move(*k), groups));
    // The sort must be stable because names repeat. The ids come out as 2, 5, 1, 3, 4, 6: both "a"
    // keys and then both "b" keys, each pair in listing order. With a plain sort the order inside
    // a pair would be unspecified.
    std::stable_sort(one_by_one.begin(), one_by_one.end(),
                     [](const QuvixAccountKey& a, const QuvixAccountKey& b) { return a.name < b.name; });
    Json expected = Json::array();
    for (const auto& k : one_by_one) expected.push_back(serialize_quvix_account_key(k));
    ASSERT_EQ(expected.size(), 6u);
    // Guards the expectation itself. If no group had been attached, both sides could still agree
    // on null and the comparison below would prove little.
    EXPECT_EQ(expected[2]["group"]["name"], "claude-vip"); // "b", id 1: its known group
    EXPECT_EQ(quvix_account_keys_answer(records, groups), expected);
}

// The keys answer read from the pages' text must be the generic path's answer, whichever way a
// page is read: straight from the text for the console's usual shape, the generic way for any
// other shape.
TEST(QuvixKeys, PagesReadFromTheirTextGiveTheGenericAnswer) {
    const std::vector<QuvixGroup> groups = {
        {1'200'000'001, "claude-vip", "Claude", 1.5, "anthropic", {"claude-sonnet-4-5"}},
        {1'200'000'002, "Gemini Image", std::nullopt, 1.0, "gemini", {"gemini-2.5-flash-image"}},
    };
    struct Case {
        const char* what;
        const char* page;
        // A false is checked as strictly as a true. A shape the direct reader does not cover has
        // to be handed over, not read halfway, since the counts and the answer must equal the
        // generic ones.
        bool direct; // read straight from the text
    };
    // A page may also be given up after records were already taken from it, as in "given up after
    // some records". Those records must not be counted or listed twice when the generic reader
    // starts the page again, and the repeats inside that page must still be dropped.
    const Case cases[] = {
        {"usual shape, numbers partly as text",
         R"({"success":true,"data":{"items":[
            {"id":1,"name":"b","key":"sk-0123456789abcdef","status":1,"group_id":1200000001,"quota":"500",
             "used_quota":0.25,"ip_whitelist":"10.0.0.1, 10.0.0.2","expires_at":"2027-06-01","created_at":"2026-01-01",
             "last_used_ip":"203.0.113.9","extra":{"id":5,"key":"sk-inner"}},
            {"id":"2","name":"a","key":"0123456789abcdef","status":"Disabled","group_id":"1200000002"}],"total":2}})",
         true},
        {"other member names and types",
         R"({"data":{"items":[
            {"id":-3,"api_key":" sk-密钥密钥密钥密钥密钥 ","groupId":"1200000001","remain_quota":"1e3","quotaUsed":"0x10",
             "currentConcurrency":"nan","rateLimit5h":"1e400","ipWhitelist":"a,\n b,,","allow_ips":"c","expired_time":-1,
             "accessed_time":"  ","createdAt":" 2026 ","created_time":7,"status":2.0,"category":"  "},
            {"id":4,"apiKey":5,"key":null,"group_id":1.5,"groupId":1200000002,"name":7,"status":true,"usage7d":-0.0,
             "lastUsedIp":" 1.1.1.1 ","last_used_at":3,"lastUsedAt":"t"},
            {"id":"-7","group_id":"1200000001","api_key":" sk-密钥密钥密钥密钥密钥 ","remain_quota":" 2.5 "},
            {"id":1.5,"key":"no id text"},
            {"id":5,"group_id":"+12","name":"repeat me"},{"id":5,"key":"sk-repeated","name":"repeat"}]}})",
         true},
        {"scalars between the records, blanks, escapes",
         "\n { \"data\" : { \"items\" : [ 1 , null , \"x\" , "
         "{\"id\":6,\"name\":\"q\\\"\\u00e9\\n\",\"key\":\"sk-\\u0001abcdefghij\"} ] } } \n",
         true},
        {"no items", R"({"success":true,"data":{"total":0},"message":"ok"})", true},
        {"group as an object",
         R"({"data":{"items":[{"id":7,"key":"sk-aaaaaaaaaaaa","status":1,
            "group":{"id":1200000002,"name":"Gemini Image","platform":"gemini","allow_batch_image_generation":true}},
            {"id":8,"key":"sk-bbbbbbbbbbbb","group":{"id":3,"name":"own","platform":"openai","models":["gpt-5"]}}]}})",
         false},
        {"group as a name", R"({"data":{"items":[{"id":9,"group":" Codex Plus ","status":"active"}]}})", false},
        {"given up after some records",
         R"({"data":{"items":[{"id":30,"key":"sk-3030303030"},{"id":1,"key":"sk-again-again"},{"id":31,"key":"k"},
            {"id":31,"key":"sk-twice-twice"},{"id":32,"group":{"id":1200000001,"name":"claude-vip","platform":"anthropic"}},
            {"id":30,"key":"sk-thrice"}]}})",
         false},
        {"a repeated member", R"({"data":{"items":[{"id":10,"key":"sk-first-first","key":"sk-last-last-last"}]}})",
         false},
        {"a list where a text was expected",
         R"({"data":{"items":[{"id":11,"key":"sk-cccccccccccc","ip_whitelist":[" 1.2.3.4",5,"6.7.8.9"]}]}})", false},
        {"records beside the items",
         R"({"data":{"items":[{"id":12,"key":"sk-dddddddddddd"}],"more":[{"id":13,"key":"sk-eeeeeeeeeeee"}]}})", false},
        {"an element that is no record holds one",
         R"({"data":{"items":[{"id":14,"name":"x","inner":{"id":15,"key":"sk-ffffffffffff"}}]}})", false},
        {"the data is a record", R"({"data":{"id":16,"key":"sk-gggggggggggg","items":[]}})", false},
        {"items is the reply", R"([{"id":17,"key":"sk-hhhhhhhhhhhh"},{"id":17,"key":"again"}])", false},
        {"repeated data", R"({"data":{"items":[{"id":18,"key":"k"}]},"data":{"items":[{"id":19,"key":"k"}]}})", false},
    };
    // The reference path: parse the whole page, collect its records and write the answer
    // compactly. A page that fails to parse is reported and replaced by null, so the loop goes on
    // and counts keeps one entry for each page.
    const auto generic_answer = [&](const std::vector<const char*>& pages, std::vector<std::size_t>& counts) {
        ConsoleKeyListing listing;
        for (const char* page : pages) {
            auto parsed = parse_json(page);
            EXPECT_TRUE(parsed) << page;
            counts.push_back(listing.add_page(parsed ? std::move(*parsed) : Json()));
        }
        return to_json_compact(quvix_account_keys_answer(std::move(listing).take(), groups));
    };
    // Answers are compared as text, so member order and number formatting must match too. A
    // refused page is recorded as 999, far above the record count of these pages, and so shows up
    // in the comparison of counts.
    const auto text_answer = [&](const std::vector<const char*>& pages, ConsoleKeyPageKeys::PageReading reading,
                                 std::vector<std::size_t>& counts, std::size_t& direct) {
        ConsoleKeyPageKeys listing;
        for (const char* page : pages) {
            auto count = listing.add_page_text(page, reading);
            counts.push_back(count ? *count : 999);
        }
        // Read before answer_text, which is called on the moved listing; after that call the
        // listing must not be used again.
        direct = listing.pages_read_directly();
        return std::move(listing).answer_text(groups);
    };
    std::vector<const char*> all;
    for (const auto& c : cases) {
        all.push_back(c.page);
        std::vector<std::size_t> want_counts, counts, generic_counts;
        std::size_t direct = 0, generic_direct = 0;
        const std::string want = generic_answer({c.page}, want_counts);
        EXPECT_EQ(text_answer({c.page}, ConsoleKeyPageKeys::PageReading::Direct, counts, direct), want) << c.what;
        EXPECT_EQ(counts, want_counts) << c.what;
        EXPECT_EQ(direct, c.direct ? 1u : 0u) << c.what;
        // The same page is forced through the generic reader of the text listing. This separates a
        // fault of the direct reader from one in the code that both modes share.
        EXPECT_EQ(text_answer({c.page}, ConsoleKeyPageKeys::PageReading::Generic, generic_counts, generic_direct), want)
            << c.what;
        EXPECT_EQ(generic_direct, 0u);
    }
    // Across pages each id is kept where it was first seen, whichever way its page was read.
    std::vector<std::size_t> want_counts, counts;
    std::size_t direct = 0;
    // The first page is added once more at the end. Its ids 1 and 2 are known by then, so it must
    // add nothing, even though it is read directly after many pages that were not.
    all.push_back(cases[0].page);
    const std::string want = generic_answer(all, want_counts);
    EXPECT_EQ(text_answer(all, ConsoleKeyPageKeys::PageReading::Direct, counts, direct), want);
    EXPECT_EQ(counts, want_counts);
    // A fixed size beside the comparison: if both paths lost the same record they would still
    // agree with each other, but not with this number.
    EXPECT_EQ(parse_json(want)->size(), 20u);

    // A page that is not JSON is refused with the generic reader's error and adds nothing.
    ConsoleKeyPageKeys listing;
    ASSERT_TRUE(listing.add_page_text(cases[0].page));
    // The bad pages are a trailing comma, extra text after a complete value, an empty text and an
    // invalid escape. In the first one the record with id 20 is complete before the error is met,
    // so it has to be taken back.
    for (const char* bad : {R"({"data":{"items":[{"id":20,"key":"sk-x"},]}})", R"({"data":{"items":[]}} x)", "",
                            R"({"data":{"items":[{"id":21,"key":"sk-\x"}]}})"}) {
        const auto added = listing.add_page_text(bad);
        ASSERT_FALSE(added) << bad;
        EXPECT_EQ(added.error(), parse_json(bad).error()) << bad;
    }
    // Only ids 1 and 2 from the good page are left, so nothing from the four refused pages stayed
    // behind.
    EXPECT_EQ(parse_json(std::move(listing).answer_text(groups))->size(), 2u);
}

// The page reader judges a reply in the pass that reads it exactly as the text judge does,
// straight from the text for the usual shape and the generic way otherwise; a page that is
// not JSON or that failed leaves the listing as it was.
TEST(QuvixKeys, PagesJudgedInTheirReadingAsTheTextJudgeJudges) {
    // The table holds no expected verdict; that comes from judge_console_reply_text. The flag
    // matters only for a page that passes, so its value on a refused page has no effect.
    struct Case {
        std::string text;
        bool direct;
    };
    // A fragment spliced into most pages below, so they differ only in the members that decide the
    // verdict. Its second record has a group_id and no key, which is still the usual shape.
    const std::string items = R"("items":[{"id":1,"key":"sk-0123456789"},{"id":2,"group_id":5}])";
    const std::vector<Case> cases = {
        {R"({"success":true,"data":{)" + items + "}}", true},
        {R"({"success":false,"message":"令牌无效","data":{)" + items + "}}", true},
        {R"({"success":false,"success":true,"data":{)" + items + "}}", true},
        {R"({"data":{)" + items + R"(},"success":true,"success":false})", true},
        {R"({"message":"ErRoR","data":"分组不存在"})", true},
        {R"({"message":"\u0065rror","data":{)" + items + "}}", true},
        {R"({"code":0,"message":"ok","data":{)" + items + "}}", true},
        {R"({"code":-3,"data":{)" + items + "}}", true},
        {R"({"code":9223372036854775807,"data":{"items":[]}})", true},
        {R"({"code":18446744073709551615,"data":{"items":[]}})", true},
        {R"({"code":1.0,"data":{)" + items + "}}", true},
        {R"({"code":"1","success":"false","data":{)" + items + "}}", true},
        {R"({"code":null,"success":null,"message":null,"data":{)" + items + "}}", true},
        {R"({"data":{"success":false,"code":5,"message":"error",)" + items + "}}", true},
        {R"({"data":{"items":[{"id":1,"key":"sk-0123456789","success":false,"code":2}]}})", true},
        {" \n\t{ \"code\" : 2 } \r\n", true},
        {R"({"success":{"a":false},"data":{)" + items + "}}", false},
        {R"({"code":[1],"data":{)" + items + "}}", false},
        {R"({"success":false,"data":{"items":[{"id":3,"group":{"id":5,"name":"g"}}]}})", false},
        {R"({"code":4,"data":{"items":[{"id":3,"group":" g "}]}})", false},
        {R"([{"success":false,"id":1,"key":"sk-0123456789"}])", false},
        {R"("error")", false},
        {"null", false},
        {R"({"data":{)" + items + "}} {}", false},
        {R"({"data":{"items":[{"id":1,"key":"sk-0123456789"},]}})", false},
        {"{\"success\":false,\"message\":\"\xff\"}", false},
        {"<html><body>502</body></html>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const ConsoleReplyTextVerdict want = judge_console_reply_text(c.text);
        ConsoleKeyPageKeys listing;
        std::size_t first = 0;
        // A first good page puts id 9 into the listing. Without it, a refused page that wrongly
        // cleared the listing would look the same as one that left it alone.
        ASSERT_EQ(listing.add_judged_page_text(R"({"data":{"items":[{"id":9,"key":"sk-9999999999"}]}})", first).json,
                  true);
        ASSERT_EQ(first, 1u);
        // Starts at a value no page here produces. A refused page is expected to report 0, so the
        // call must write the count itself and not leave it untouched.
        std::size_t records = 99;
        const ConsoleReplyTextVerdict got = listing.add_judged_page_text(c.text, records);
        EXPECT_EQ(got.json, want.json) << c.text;
        EXPECT_EQ(got.failed, want.failed) << c.text;
        // The first page accounts for one direct reading. The second is added only if the page is
        // JSON, did not fail and has the usual shape.
        EXPECT_EQ(listing.pages_read_directly(), want.json && !want.failed && c.direct ? 2u : 1u) << c.text;
        // What a passed page adds is what the generic listing takes from it; a refused page adds nothing.
        ConsoleKeyListing generic;
        generic.add_page(*parse_json(R"({"data":{"items":[{"id":9,"key":"sk-9999999999"}]}})"));
        std::size_t want_records = 0;
        // The page is parsed again only when the judge passed it, because dereferencing a failed
        // parse is not allowed. For a refused page the reference keeps just id 9.
        if (want.json && !want.failed) want_records = generic.add_page(*parse_json(c.text));
        EXPECT_EQ(records, want_records) << c.text;
        EXPECT_EQ(to_json_compact(*parse_json(std::move(listing).answer_text({}))),
                  to_json_compact(quvix_account_keys_answer(std::move(generic).take(), {})))
            << c.text;
    }
}

TEST(QuvixKeys, ClientsOfAGroup) {
    struct Case {
        QuvixGroup group;
        std::vector<std::string> apps;
        // Null means the call must succeed, possibly with an empty list. That differs from an
        // error: an image or video group is understood but serves no client, while an unknown
        // platform is refused with a message.
        const char* error;
    };
    const auto g = [](const char* name, const char* platform, std::vector<std::string> models = {}) {
        return QuvixGroup{1, name, std::nullopt, std::nullopt, platform, std::move(models)};
    };
    // The name is looked at as well as the platform: "Codex" in any letter case narrows a group to
    // codex, plus dsh where one protocol covers its models. Model names also match in any case, as
    // "GROK-4" and "Veo-3" show. The platform here is case-sensitive, so "OpenAI" is refused
    // although "openai" is known. In a mixed group unrecognised models beside a gemini one add
    // nothing, but alone they still leave dsh.
    const std::vector<Case> cases = {
        {g("vip", "openai", {"gpt-5"}), {"claude", "codex", "dsh"}, nullptr},
        // DeepSeek Harness needs one protocol for every model: none without models.
        {g("vip", "openai"), {"claude", "codex"}, nullptr},
        {g("Codex Pro", "openai"), {"codex"}, nullptr},
        {g("CODEX plan", "anthropic", {"claude-opus-4-7"}), {"codex", "dsh"}, nullptr},
        {g("g", "gemini"), {"gemini"}, nullptr},
        {g("x", "grok"), {"grokbuild"}, nullptr},
        {g("ag", "antigravity", {"claude-sonnet-4-5", "gemini-3-pro"}), {"claude", "gemini"}, nullptr},
        {g("m", "mixed", {"gemini-2.5-pro", "GROK-4"}), {"gemini", "grokbuild"}, nullptr},
        {g("m", "mixed", {"deepseek-v4-pro", "glm-5"}), {"claude", "codex", "dsh"}, nullptr},
        {g("m", "mixed", {"gpt-5"}), {"claude", "codex", "dsh"}, nullptr},
        {g("m", "mixed", {"claude-sonnet-4-5", "gemini-3-pro"}), {"claude", "gemini"}, nullptr},
        {g("m", "mixed", {"foo-1", "bar-2"}), {"dsh"}, nullptr},
        {g("m", "mixed", {"gemini-x", "llama"}), {"gemini"}, nullptr},
        {g("m", "mixed", {"gemini-3-pro"}), {"gemini"}, nullptr},
        {g("m", "mixed"), {}, "专属分组暂未返回可识别的模型"},
        {g("banana image", "gemini"), {}, nullptr},
        {g("Sora 视频", "mixed", {"gpt-5"}), {}, nullptr},
        {g("v", "video"), {}, nullptr},
        {g("clips", "mixed", {"sora-2", "Veo-3", "kling-v2"}), {}, nullptr},
        {g("pics", "openai", {"gpt-image-1", "DALL-E-3"}), {}, nullptr},
        // Not every model is a video model, nor every one an image model: a text group.
        {g("both", "openai", {"sora-2", "gpt-image-1"}), {"claude", "codex", "dsh"}, nullptr},
        {g("v", "Video"), {}, "暂不支持 Quvix 分组平台 Video"},
        {g("o", "OpenAI", {"gpt-5"}), {}, "暂不支持 Quvix 分组平台 OpenAI"},
        {g("p", "quvix_unresolved"), {}, "暂不支持 Quvix 分组平台 quvix_unresolved"},
    };
    for (const auto& c : cases) {
        auto apps = list_quvix_group_clients(c.group);
        if (c.error) {
            EXPECT_EQ(key_error(apps), c.error) << c.group.name;
        } else
            EXPECT_EQ(apps ? *apps : std::vector<std::string>{"<error>"}, c.apps) << c.group.name;
    }
}

class QuvixKeyCommands : public test::QuvixFixture {};

TEST_F(QuvixKeyCommands, ListingWalksFullPagesAndListsEachKeyOnce) {
    sign_in();
    // Page 1 is full with 100 records, so a second page is asked for; that one holds a single
    // record and ends the walk. Its id is the text "7", which must count as the same key as the
    // number 7.
    console().on("GET /api/token/", [](const ::quvix::testing::StubRequest& req) {
        Json items = Json::array();
        if (req.target.find("p=1&") != std::string::npos)
            for (int i = 0; i < 100; ++i)
                items.push_back(Json{{"id", i}, {"name", fmt::format("k{:03}", i)}, {"key", "sk-x"}});
        else if (req.target.find("p=2&") != std::string::npos)
            items.push_back(Json{{"id", "7"}, {"name", "again"}, {"key", "sk-y"}});
        return StubReply{200, Json{{"data", {{"items", items}}}}.dump()};
    });
    // The group request fails on purpose. The listing is still expected to succeed, so keys can be
    // shown when their groups cannot be fetched.
    console().on("GET /api/user/self/groups", [](const auto&) { return StubReply{500, "{}"}; });
    auto listed = listed_account_keys();
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_EQ(listed->size(), 100u);
    // The names are padded to three digits, so sorting by name equals sorting by id and index 7 is
    // id 7. "again" at this place or a 101st entry would mean that the repeat had been taken.
    EXPECT_EQ((*listed)[7]["name"], "k007"); // the first page's record is the one kept
    EXPECT_EQ(console().arrivals("GET /api/token/"), 2u);
}

TEST_F(QuvixKeyCommands, ListedKeysTakeTheirFetchedGroupAndSortByName) {
    sign_in();
    console().on("GET /api/token/", [](const auto&) {
        return StubReply{200, R"({"data":{"items":[{"id":1,"name":"b","group_id":"2","status":1,"key":"sk-1"},
                                                   {"id":2,"name":"B","group":"gone","status":1},
                                                   {"id":3,"name":"a","group_id":2,"status":2}]}})"};
    });
    // The reply names its group without an id. The keys still find it through group_id 2, the id
    // that "Codex Plus" was shown to give in the record rules.
    console().on("GET /api/user/self/groups", [](const auto&) {
        return StubReply{200, R"({"data":{"Codex Plus":{"models":["gpt-5"]}}})"};
    });
    console().on("GET /api/pricing", [](const auto&) { return StubReply{200, "{}"}; });
    auto listed = listed_account_keys();
    ASSERT_TRUE(listed) << listed.error().display();
    std::vector<std::string> names;
    for (const auto& k : *listed) names.push_back(k["name"]);
    // Names are compared by character code, so the capital "B" comes before "a". The indexes used
    // below depend on this order.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ((*listed)[2]["group"]["name"], "Codex Plus");
    // A group named for Codex serves Codex alone among the family clients, and DeepSeek Harness
    // too, which one protocol reaches all its models with.
    EXPECT_EQ((*listed)[2]["compatibleApps"], (Json{"codex", "dsh"}));
    EXPECT_TRUE((*listed)[2]["deployable"]);
    EXPECT_FALSE((*listed)[1]["deployable"]); // disabled
    // The name "gone" matches no fetched group, so the key stays in the listing with a null group
    // and causes no error.
    EXPECT_TRUE((*listed)[0]["group"].is_null());
}

// The command reads its pages from their text and answers text: through the fake console it
// gives what the parsed pages gave, here over three pages of odd shapes (numbers as text,
// other member names, repeats across pages, a page only the generic reader reads).
TEST_F(QuvixKeyCommands, TheCommandAnswersAsTheParsedListing) {
    sign_in();
    // Builds pages of 100, 100 and 5 records. Each field varies with its own remainder of n, so
    // member names, types and missing values meet in many combinations while every run gives the
    // same text.
    const auto page_of = [](int page) {
        Json items = Json::array();
        const int count = page == 3 ? 5 : 100;
        for (int i = 0; i < count; ++i) {
            const int n = (page - 1) * 100 + i;
            Json k = Json::object();
            // Ids as numbers and as text; page 2 repeats some of page 1's.
            k["id"] =
                page == 2 && i % 10 == 0 ? Json(std::to_string(i)) : (n % 3 == 0 ? Json(std::to_string(n)) : Json(n));
            // Every seventh record has no name and falls back to the placeholder. The other names
            // repeat after 150 records: n = 1 and n = 151 are both "k037", so the order of equal
            // names is tested across pages.
            if (n % 7 != 0) k["name"] = fmt::format("k{:03}", (n * 37) % 150);
            if (n % 4 == 0)
                k["api_key"] = fmt::format("  {:016x} ", n * 2654435761u);
            else
                k["key"] = n % 11 == 0 ? "sk-密钥密钥密钥密钥密钥" : fmt::format("sk-{:012}", n);
            k["status"] = n % 5 == 0 ? Json("2") : (n % 5 == 1 ? Json(1) : Json("Active"));
            if (n % 2 == 0)
                k["group_id"] = n % 3 == 0 ? Json("2") : Json(27);
            else
                k["groupId"] = n % 9 == 1 ? Json(99) : Json("2");
            k[n % 2 == 0 ? "remain_quota" : "quota"] = n % 3 == 0 ? Json(fmt::format(" {}.5 ", n)) : Json(n);
            k["used_quota"] = n % 6 == 0 ? Json("1e3") : Json(n * 0.25);
            k[n % 2 == 0 ? "allow_ips" : "ipWhitelist"] = "10.0.0.1,\n 10.0.0.2,,";
            if (n % 5 == 0) k["expired_time"] = -1;
            k[n % 2 == 0 ? "created_time" : "createdAt"] = n % 2 == 0 ? Json(1'700'000'000 + n) : Json(" 2026 ");
            if (n % 8 == 0) k["category"] = "  work ";
            items.push_back(std::move(k));
        }
        // Only the generic reader reads a group held as an object, or named by text.
        if (page == 2) {
            // Positions 3 and 4 are not among the repeated ids, so both records reach the answer
            // and their groups are really compared.
            items[3]["group"] = Json{{"id", 41},
                                     {"name", "own"},
                                     {"platform", "gemini"},
                                     {"models", {"gemini-2.5-pro"}},
                                     {"allow_batch_image_generation", true}};
            items[4]["group"] = " Codex Plus ";
        }
        return Json{{"success", true}, {"message", ""}, {"data", {{"items", items}, {"total", 205}}}}.dump();
    };
    // Confirms that the test data does its work: page 1 is read directly and page 2 is not, so the
    // command below has to join the results of both readers.
    ConsoleKeyPageKeys probe;
    ASSERT_TRUE(probe.add_page_text(page_of(1)));
    ASSERT_TRUE(probe.add_page_text(page_of(2)));
    EXPECT_EQ(probe.pages_read_directly(), 1u);

    console().on("GET /api/token/", [&](const ::quvix::testing::StubRequest& req) {
        for (int page = 1; page <= 3; ++page)
            if (req.target.find(fmt::format("p={}&", page)) != std::string::npos) return StubReply{200, page_of(page)};
        // A fourth request would get an empty page and not fail by itself. The arrival count below
        // is what shows that the short third page ended the walk.
        return StubReply{200, R"({"success":true,"data":{"items":[]}})"};
    });
    console().on("GET /api/user/self/groups", [](const auto&) {
        return StubReply{200,
                         R"({"data":{"Codex Plus":{"models":["gpt-5"]},"gemini plus":{"models":["gemini-2.5-pro"]}}})"};
    });
    console().on("GET /api/pricing", [](const auto&) { return StubReply{200, "{}"}; });

    app::NullEventSink events;
    app::Application application{events, 2, 2};
    app::CommandTable table;
    commands::register_quvix_account_commands(table);
    const auto [ok, answer] = test::call_command(table, application, "list_quvix_account_keys", Json::object());
    ASSERT_TRUE(ok) << answer.dump();
    // Counted before the reference listing below, whose own requests to the console would
    // otherwise be included.
    EXPECT_EQ(console().arrivals("GET /api/token/"), 3u);

    const auto session = session_of();
    const auto records = list_quvix_console_keys(session);
    ASSERT_TRUE(records) << records.error().display();
    const auto groups = fetch_quvix_groups_with_pricing(session);
    ASSERT_TRUE(groups) << groups.error().display();
    ASSERT_EQ(groups->size(), 2u);
    const Json want = quvix_account_keys_answer(*records, *groups);
    // The pages hold 100 + 100 + 5 = 205 records, and the ten repeats on page 2 leave 195.
    EXPECT_EQ(want.size(), 195u) << "page 2 repeats ten of page 1's ids";
    EXPECT_EQ(to_json_compact(answer), to_json_compact(want));

    // A failing page still fails the command with the console's own message.
    console().fail_next("GET /api/token/", ConsoleFault::canned(200, R"({"success":false,"message":"令牌无效"})"));
    const auto [failed_ok, failure] = test::call_command(table, application, "list_quvix_account_keys", Json::object());
    EXPECT_FALSE(failed_ok);
    EXPECT_EQ(failure, "令牌无效");
}

TEST_F(QuvixKeyCommands, RevealAndDelete) {
    auto session = sign_in();
    ASSERT_TRUE(create_quvix_console_key_confirmed(session, "/api/token/", Json{{"name", "laptop"}}));
    const std::string id = console().keys().at(0).id;
    // The id is passed with blanks around it, and the request must still reach the right key, so
    // it has to be trimmed before it goes into the path.
    auto revealed = reveal_quvix_console_key(" " + id + " ");
    ASSERT_TRUE(revealed) << revealed.error().display();
    EXPECT_EQ(*revealed, console().keys()[0].key);

    // The console answers successfully but with a shortened key. Handing that out would give the
    // user a key that cannot work, so the reveal must end in an error.
    console().fail_next("POST /api/token/" + id + "/key",
                        ConsoleFault::canned(200, R"({"data":{"id":1,"key":"sk-ab...cd"}})"));
    EXPECT_EQ(key_error(reveal_quvix_console_key(id)), "Quvix 未返回完整 Key，请刷新后重试");

    // The request count is taken first to show that a malformed id is refused locally and the
    // console is never contacted.
    const auto before = console().requests().size();
    EXPECT_EQ(key_error(delete_quvix_console_key("1.5")), "访问凭证编号无效");
    EXPECT_EQ(console().requests().size(), before);
    ASSERT_TRUE(delete_quvix_console_key(id));
    EXPECT_TRUE(console().keys().empty());
    // Deleting the same id again is not treated as success: the console's 404 reaches the caller
    // as an error.
    EXPECT_EQ(key_error(delete_quvix_console_key(id)), "Quvix 请求失败: 404 Not Found");
}

} // namespace
} // namespace quvix::services::quvix_console
