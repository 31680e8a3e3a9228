// The settings record as set_client_settings receives it: each row a value and the record it
// reads as (written back) or the reading error.
#include <gtest/gtest.h>

#include "services/desktop_app_manager/manager_paths.h"
#include "services/desktop_app_manager/manager_settings.h"

namespace quvix {
namespace {

namespace manager = services::desktop_app_manager;

// Feeds settings to two readers and compares the outcome with an expected record or an exact error
// text. The argument reader takes an object or an array of values and insists on certain fields,
// while the file reader takes JSON text, fills in what is missing and may add a warning. Both
// results go through the same writer, so a comparison covers the whole record. The tests share no
// state and can run in any order.
TEST(ManagerSettingsArgument, ReadStrictlyAsObjectOrArray) {
    // A small record that reads. Dropping customUrl from it is already an error, as the second row
    // shows.
    const Json minimal = {{"customUrl", ""}, {"autoCheck", true}, {"askBefore", false}, {"signedOnly", true}};
    // Starts from the default record and changes what must differ: askBefore is given as false
    // above, and installRoot, which is not given, must come back as the platform's default path.
    Json expected_minimal = manager::settings_to_json(manager::ManagerSettings{});
    expected_minimal["askBefore"] = false;
    expected_minimal["installRoot"] = manager::default_install_path(manager::detect_platform());
    // Copies the minimal record and then adds or replaces keys, so each row differs from a
    // readable value only in what it names.
    auto with = [&](Json changes) {
        Json v = minimal;
        for (auto& [k, e] : changes.items()) v[k] = e;
        return v;
    };
    struct Row {
        Json value;
        std::string result; // the record written back, or the error
    };
    // An empty result means that the value only has to be read. Names are matched exactly here, so
    // "Mirror" is refused. As an array, nine values are enough and the rest take defaults, but
    // with eight the ninth is missing and the error gives the length found.
    for (const auto& [value, result] : std::vector<Row>{
             {minimal, expected_minimal.dump()},
             {Json{{"autoCheck", true}, {"askBefore", false}, {"signedOnly", true}}, "missing field `customUrl`"},
             {with({{"source", "Mirror"}}),
              "unknown variant `Mirror`, expected one of `auto`, `mirror`, `official`, `custom`"},
             {with({{"proxyMode", {{"direct", nullptr}}}}), ""},
             {with({{"periodicCheckIntervalSeconds", -1}}), "invalid value: integer `-1`, expected u64"},
             {with({{"autoCheck", "yes"}}), R"(invalid type: string "yes", expected a boolean)"},
             {with({{"skinGroups", Json::array({Json::array({"g", "G"})})}}), ""},
             {with({{"skinGroups", Json::array({{{"id", "g"}}})}}), "missing field `name`"},
             {with({{"skippedCodexUpdate", Json::array({"win", "msix", "2"})}}),
              "invalid length 3, expected struct SkippedCodexUpdate with 4 elements"},
             {Json::array({1, "auto", "", true, true, true, 900, false, true}), ""},
             {Json::array({1, "auto", "", true, true, true, 900, false}),
              "invalid length 8, expected struct AppSettings with 20 elements"},
             {Json::array({1, "auto", ""}), "invalid length 3, expected struct AppSettings with 20 elements"},
         }) {
        auto read = manager::read_settings_argument(value);
        std::string got = read ? manager::settings_to_json(*read).dump() : read.error().message;
        // Rows without an expected text check only for success, and the message prints what was
        // read or the error.
        if (result.empty()) {
            EXPECT_TRUE(read) << value.dump() << " " << got;
        } else
            EXPECT_EQ(got, result) << value.dump();
    }
    // An object whose only key names the choice, with null as its value, reads the same as the
    // plain name. The table showed only that it is accepted, so the value is checked here.
    auto direct = manager::read_settings_argument(with({{"proxyMode", {{"direct", nullptr}}}}));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->proxy_mode, manager::ManagerProxyMode::Direct);
    // A group given as an array of two values fills id and name by position and leaves its third
    // member, the skin list, empty.
    auto group = manager::read_settings_argument(with({{"skinGroups", Json::array({Json::array({"g", "G"})})}}));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->skin_groups, (std::vector<manager::SkinGroup>{{"g", "G", {}}}));
    // All 20 values read; one more is refused.
    Json full =
        Json::array({1,      "auto",   "",       true, true,  true,    900,     false,   true,    true,
                     "msix", "/codex", "direct", "",   false, nullptr, nullptr, nullptr, nullptr, Json::array()});
    // The twelfth value is "/codex", and finding it in install_root shows that the positions line
    // up well past the nine required ones.
    auto read_full = manager::read_settings_argument(full);
    ASSERT_TRUE(read_full) << read_full.error().message;
    EXPECT_EQ(read_full->install_root, "/codex");
    // Makes 21 values. The surplus one is refused even though it is null, so extra values are
    // never dropped in silence.
    full.push_back(nullptr);
    auto too_long = manager::read_settings_argument(full);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message, "invalid length 21, expected fewer elements in array");
}

// settings.json: every key may be missing, but one of the record given twice makes the file
// unreadable (the store then falls back to its backup or the defaults).
TEST(ManagerSettingsArgument, TheFileRefusesARecordKeyGivenTwice) {
    // The unknown key x may appear twice, but a key of the record may not. The column is where the
    // repeated key ends: the brace, the first pair and the comma fill columns 1 to 19, and the
    // second "autoCheck" with its quotes fills 20 to 30.
    for (const auto& [text, result] : std::vector<std::pair<std::string, std::string>>{
             {"{}", ""},
             {R"({"x":1,"x":2})", ""},
             {R"({"autoCheck":false,"autoCheck":true})", "duplicate field `autoCheck` at line 1 column 30"},
             {"[]", "settings must be a JSON object"},
             {"{", "EOF while parsing an object at line 1 column 1"},
         }) {
        // A success is turned into an empty text, so one comparison serves both kinds of row.
        auto read = manager::read_raw_settings_text(text);
        EXPECT_EQ(read ? std::string() : read.error(), result) << text;
    }
    // The nested records read in the file as in an argument (an array of their values too) and
    // are written back as objects.
    auto nested = manager::read_raw_settings_text(
        R"({"skinGroups":[["g","G"]],"skippedCodexUpdate":["windows","msix","2.0",7]})");
    ASSERT_TRUE(nested) << nested.error();
    // Written back, the array forms have become objects with named keys, and the skin list that
    // was not given appears as an empty array.
    const Json written = manager::settings_to_json(nested->settings);
    EXPECT_EQ(written["skinGroups"], Json::parse(R"([{"id":"g","name":"G","skinIds":[]}])"));
    EXPECT_EQ(written["skippedCodexUpdate"],
              Json::parse(R"({"platform":"windows","target":"msix","version":"2.0","skippedAt":7})"));
    // The single autoCheck switch also governs the startup and periodic checks when the file does
    // not give them.
    auto old = manager::read_raw_settings_text(R"({"autoCheck":false})");
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->settings.check_on_startup);
    EXPECT_FALSE(old->settings.periodic_check);
}

// settings.json turned into the record: each row the file, and the keys that differ from the
// default record with the warning, or the reading error.
TEST(ManagerSettingsArgument, TheFileFormDefaultsWhatIsMissing) {
    struct Row {
        std::string text;
        // Null here marks a row that must fail to read, while an empty object marks one that must
        // read as the plain defaults.
        Json changed; // keys whose value differs from the default record
        std::string warning_or_error;
    };
    const auto groups = Json::parse(R"([{"id":"g","name":"G","skinIds":[]}])");
    // Turning off periodicCheck alone also turns off autoCheck but leaves checkOnStartup at its
    // default. The file form trims and lower-cases source, and an unknown name falls back to auto
    // with a warning instead of an error. A newer schema version is kept and warned about. Error
    // columns point at the end of the offending value: in the first failing row "yes" fills
    // columns 14 to 18, hence column 18.
    const std::vector<Row> rows = {
        {"{}", Json::object(), ""},
        {R"({"autoCheck":false})", {{"autoCheck", false}, {"checkOnStartup", false}, {"periodicCheck", false}}, ""},
        {R"({"periodicCheck":false})", {{"autoCheck", false}, {"periodicCheck", false}}, ""},
        {R"({"autoCheck":null,"periodicCheckIntervalSeconds":null,"codexTheme":null,"skippedCodexUpdate":null})",
         Json::object(), ""},
        {R"({"source":" Mirror ","proxyMode":"DIRECT"})", {{"source", "mirror"}, {"proxyMode", "direct"}}, ""},
        {R"({"source":"nightly","proxyMode":"tunnel"})", Json::object(), "未知更新源 \"nightly\" 已归一为 auto"},
        {R"({"schemaVersion":2})", {{"schemaVersion", 2}}, "settings.json schema_version=2 高于当前支持版本 1"},
        {R"({"askBefore":false,"signedOnly":false,"confirmClose":false,"disableCodexSelfUpdates":true,)"
         R"("windowsInstallMode":"portable","installRoot":"/opt/codex","customUrl":"u","customProxyUrl":"p",)"
         R"("periodicCheckIntervalSeconds":60,"codexThemeDir":"d","skinGroups":[{"id":"g","name":"G"}],"other":1})",
         {{"askBefore", false},
          {"signedOnly", false},
          {"confirmClose", false},
          {"disableCodexSelfUpdates", true},
          {"windowsInstallMode", "portable"},
          {"installRoot", "/opt/codex"},
          {"customUrl", "u"},
          {"customProxyUrl", "p"},
          {"periodicCheckIntervalSeconds", 60},
          {"codexThemeDir", "d"},
          {"skinGroups", groups}},
         ""},
        // A key given must hold its type; null counts as given except where it means missing.
        {R"({"askBefore":"yes"})", nullptr, R"(invalid type: string "yes", expected a boolean at line 1 column 18)"},
        {R"({"askBefore":null})", nullptr, "invalid type: null, expected a boolean at line 1 column 17"},
        {R"({"source":null})", nullptr, "invalid type: null, expected a string at line 1 column 14"},
        {R"({"schemaVersion":-1})", nullptr, "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {R"({"periodicCheckIntervalSeconds":1.5})", nullptr,
         "invalid type: floating point `1.5`, expected u64 at line 1 column 35"},
        {R"({"skinGroups":[{"id":"g"}]})", nullptr, "missing field `name` at line 1 column 25"},
        {R"({"skinGroups":null})", nullptr, "invalid type: null, expected a sequence at line 1 column 18"},
    };
    // The common base for all readable rows, so the table lists only differences and need not
    // repeat the full record.
    const Json defaults = manager::settings_to_json(manager::default_manager_settings());
    // Values that are none keep their places, written as null.
    EXPECT_NE(defaults.dump().find(R"("disableCodexSelfUpdates":false,"skippedCodexUpdate":null,"codexTheme":null,)"
                                   R"("codexThemeDir":null,"codexThemeStoreDir":null,"skinGroups":[]})"),
              std::string::npos)
        << defaults.dump();
    for (const Row& row : rows) {
        auto read = manager::read_raw_settings_text(row.text);
        if (row.changed.is_null()) {
            // A row that reads by mistake yields the word "read", which matches none of the
            // expected errors and so fails the check.
            EXPECT_EQ(read ? std::string("read") : read.error(), row.warning_or_error) << row.text;
            continue;
        }
        ASSERT_TRUE(read) << row.text << ": " << read.error();
        // The whole record is compared, so a key that changes without being listed in the row
        // fails as well.
        Json expected = defaults;
        for (const auto& [key, value] : row.changed.items()) expected[key] = value;
        EXPECT_EQ(manager::settings_to_json(read->settings), expected) << row.text;
        // No warning counts as an empty text, so rows without one also check that none was given.
        EXPECT_EQ(read->warning.value_or(""), row.warning_or_error) << row.text;
    }
}

} // namespace
} // namespace quvix
