// The application's link schemes are registered with the desktop, but a scheme another
// program already handles stays with it, and nothing else in the user's association list
// changes.

#include "platform/url_schemes.h"

#include <gtest/gtest.h>

#include "platform/fake/memory_registry.h"

namespace quvix::platform {
namespace {

// Checks how one handler description, shared by all the tests, is turned into a desktop entry, a
// mimeapps list and Windows registry classes. The first two are compared as text, and the last is
// written to an in-memory registry, so the user's real associations are not touched. Both
// registration paths also report which schemes belong to this handler afterwards.
const UrlSchemeHandler kHandler{"quvixhub-links", "/opt/Quvix Hub/quvixhub", {"quvix", "tandro"}};

TEST(UrlSchemes, DesktopEntryOpensTheProgramWithTheLink) {
    const std::string text = xdg_url_schemes::desktop_file(kHandler);
    // The program path contains a space, so it has to be quoted to stay one word; %u is the
    // desktop entry field that receives the link.
    EXPECT_NE(text.find("Exec=\"/opt/Quvix Hub/quvixhub\" %u\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MimeType=x-scheme-handler/quvix;x-scheme-handler/tandro;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("NoDisplay=true\n"), std::string::npos);
}

TEST(UrlSchemes, MimeappsGainsOnlyTheMissingDefaults) {
    // An empty after means the list needs no rewriting. The taken list names the schemes that are
    // ours in the end, including those that already were, not just the ones added.
    struct Case {
        const char* name;
        std::string before;
        std::optional<std::string> after;
        std::vector<std::string> taken;
    };
    // In the second case tandro already has a default, so only quvix is added, below text/html and
    // above the blank line that precedes the next section, and taken holds quvix alone. In the
    // last case the missing section is appended after a blank line.
    const Case cases[] = {
        {"no list yet",
         "",
         "[Default Applications]\nx-scheme-handler/quvix=quvixhub-links.desktop\n"
         "x-scheme-handler/tandro=quvixhub-links.desktop\n",
         {"quvix", "tandro"}},
        {"another program keeps its scheme",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/tandro=tandro.desktop\ntext/html=firefox.desktop\n\n[Removed Associations]\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/tandro=tandro.desktop\ntext/html=firefox.desktop\n"
         "x-scheme-handler/quvix=quvixhub-links.desktop\n\n[Removed Associations]\n",
         {"quvix"}},
        {"already ours",
         "[Default Applications]\nx-scheme-handler/quvix=quvixhub-links.desktop\n"
         "x-scheme-handler/tandro=quvixhub-links.desktop\n",
         std::nullopt,
         {"quvix", "tandro"}},
        {"no defaults section",
         "[Added Associations]\ntext/plain=gedit.desktop;\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/quvix=quvixhub-links.desktop\nx-scheme-handler/tandro=quvixhub-links.desktop\n",
         {"quvix", "tandro"}},
    };
    for (const Case& c : cases) {
        // Filled by the call through a reference, so each case starts with a fresh list.
        std::vector<std::string> taken;
        EXPECT_EQ(xdg_url_schemes::mimeapps_with_defaults(c.before, kHandler, taken), c.after) << c.name;
        // The order of the reported schemes is not part of the check, but the expected lists in
        // the table must be in sorted order.
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

TEST(UrlSchemes, WindowsClassesLeaveAnotherProgramsCommand) {
    MemoryRegistry registry;
    {
        // The other program's command has to be in place before register_schemes runs, as that is
        // what makes it leave tandro alone.
        auto key = registry.open(RegistryHive::CurrentUser, "Software\\Classes\\tandro\\shell\\open\\command",
                                 RegistryAccess::AllAccess, true);
        ASSERT_TRUE(key);
        // The empty name is the key's default value, where Windows looks for the command to run;
        // %1 stands for the link.
        ASSERT_TRUE((*key)->set_value("", RegistryValue::string("\"C:\\Tandro\\tandro.exe\" \"%1\"")));
    }
    auto taken = url_scheme_classes::register_schemes(registry, kHandler);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, std::vector<std::string>{"quvix"});
    auto ours = registry.open(RegistryHive::CurrentUser, "Software\\Classes\\quvix", RegistryAccess::Read, false);
    ASSERT_TRUE(ours);
    // Windows treats a class as a link scheme when this value is present, so its presence is
    // checked and not its content.
    EXPECT_TRUE((*ours)->get_value("URL Protocol"));
    auto command = registry.open(RegistryHive::CurrentUser, "Software\\Classes\\quvix\\shell\\open\\command",
                                 RegistryAccess::Read, false);
    ASSERT_TRUE(command);
    EXPECT_EQ((*command)->get_value("")->data, "\"/opt/Quvix Hub/quvixhub\" \"%1\"");
    auto theirs = registry.open(RegistryHive::CurrentUser, "Software\\Classes\\tandro\\shell\\open\\command",
                                RegistryAccess::Read, false);
    // The command must be exactly as it was seeded, not merely missing from the reported list.
    EXPECT_EQ((*theirs)->get_value("")->data, "\"C:\\Tandro\\tandro.exe\" \"%1\"");
    // Once ours, a second run keeps it ours.
    EXPECT_EQ(*url_scheme_classes::register_schemes(registry, kHandler), std::vector<std::string>{"quvix"});
}

} // namespace
} // namespace quvix::platform
