/*
 * Checks path functions that work on text alone: literal inputs, written with Windows separators,
 * go through tables of expected results, and no file is created or opened. The parse table fixes
 * how a path splits into prefix, root and components, and the later tables are easiest to read
 * with that split in mind. A wrong row names its input in the failure message. Rows that look
 * alike usually differ in one respect, such as a missing share or a `..` at the root.
 */
#include <gtest/gtest.h>

#include "core/winpath/winpath.h"

namespace quvix::core::winpath {
namespace {

// An empty kind means the path must parse without a prefix; prefix_text is then not compared.
struct PrefixCase {
    const char* path;
    std::optional<PrefixKind> kind;
    // As written in the input: `c:` stays lower-case and `//server/share` keeps its slashes.
    const char* prefix_text;
    bool has_root;
    std::vector<std::string> names; // component texts
};

TEST(WinPathParse, PrefixesRootsAndComponents) {
    // A verbatim path splits at backslashes only, so `a/b` is one name there. `\\?\C:x` is no
    // disk, because the colon is not followed by a separator or the end. `\\server` lacks a share,
    // so it is a rooted path with one component. A `.` is dropped in the middle but kept when it
    // opens a relative path; `..` stays.
    const PrefixCase cases[] = {
        {R"(C:\Users\Ann)", PrefixKind::Disk, "C:", true, {"Users", "Ann"}},
        {"c:/Users/Ann/", PrefixKind::Disk, "c:", true, {"Users", "Ann"}},
        {R"(C:rel\x)", PrefixKind::Disk, "C:", false, {"rel", "x"}},
        {R"(\\server\share\dir\f.txt)", PrefixKind::Unc, R"(\\server\share)", true, {"dir", "f.txt"}},
        {"//server/share/dir", PrefixKind::Unc, "//server/share", true, {"dir"}},
        {R"(\\server\share)", PrefixKind::Unc, R"(\\server\share)", false, {}},
        {R"(\\server)", std::nullopt, "", true, {"server"}},
        {R"(\\?\C:\a/b\c)", PrefixKind::VerbatimDisk, R"(\\?\C:)", true, {"a/b", "c"}},
        {R"(\\?\C:)", PrefixKind::VerbatimDisk, R"(\\?\C:)", false, {}},
        {R"(\\?\UNC\server\share\x)", PrefixKind::VerbatimUnc, R"(\\?\UNC\server\share)", true, {"x"}},
        {R"(\\?\Volume{1234}\x)", PrefixKind::Verbatim, R"(\\?\Volume{1234})", true, {"x"}},
        {R"(\\?\C:x)", PrefixKind::Verbatim, R"(\\?\C:x)", false, {}},
        {R"(\\.\COM42)", PrefixKind::DeviceNs, R"(\\.\COM42)", false, {}},
        {R"(\\.\pipe\name)", PrefixKind::DeviceNs, R"(\\.\pipe)", true, {"name"}},
        {R"(\rooted\x)", std::nullopt, "", true, {"rooted", "x"}},
        {R"(rel\.\x\..)", std::nullopt, "", false, {"rel", "x", ".."}},
        {R"(.\x)", std::nullopt, "", false, {".", "x"}},
        {"", std::nullopt, "", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto p = parse(c.path);
        // Fatal, because the next block dereferences the prefix whenever the row expects one.
        ASSERT_EQ(p.prefix.has_value(), c.kind.has_value());
        if (c.kind) {
            EXPECT_EQ(p.prefix->kind, *c.kind);
            EXPECT_EQ(p.prefix->text, c.prefix_text);
        }
        EXPECT_EQ(p.has_root, c.has_root);
        std::vector<std::string> names;
        for (const auto& comp : p.components) names.push_back(comp.text);
        EXPECT_EQ(names, c.names);
    }
    auto unc = parse(R"(\\?\UNC\srv\shr\x)");
    EXPECT_EQ(unc.prefix->server, "srv");
    EXPECT_EQ(unc.prefix->share, "shr");
    // The drive field is upper-cased, while the prefix text keeps the case of the input.
    EXPECT_EQ(parse("d:/x").prefix->drive, 'D');
}

TEST(WinPathWsl, ShareDetection) {
    // What counts is the host position of a UNC prefix, in any letter case and with either
    // separator. The same text as a folder, a share name, a device or a relative name does not
    // match.
    const std::pair<const char*, bool> cases[] = {
        {R"(\\WSL$\Ubuntu\home)", true},
        {R"(\\wsl.localhost\Debian\x)", true},
        {R"(\\?\UNC\wsl$\Ubuntu\x)", true},
        {R"(\\Wsl.LocalHost\Debian)", true},
        {"//wsl$/Ubuntu/home", true},
        {R"(C:\wsl$)", false},
        {R"(\\server\wsl$\x)", false},
        {R"(\\wsl\x)", false},
        {R"(\\wsl$)", false}, // no share: not a UNC prefix
        {R"(\\.\wsl$\x)", false},
        {R"(wsl$\Ubuntu)", false},
        {"", false},
    };
    for (auto [path, expected] : cases) EXPECT_EQ(is_wsl_share_path(path), expected) << path;
}

TEST(WinPathNormalize, LexicalRebuild) {
    // `..` removes the name before it and is kept when none is left: in `C:\a\..\..` the first
    // cancels `a` and the second stays, giving `C:\..`. A drive-relative path gets no separator
    // after the colon, and a bare share gains its root.
    const std::pair<const char*, const char*> cases[] = {
        {R"(C:\A\.\B\..\C\)", R"(C:\A\C)"},
        {"C:/a/b", R"(C:\a\b)"},
        {R"(C:\..\x)", R"(C:\..\x)"},
        {R"(C:\a\..\..)", R"(C:\..)"},
        {R"(C:a\..\..\b)", R"(C:..\b)"},
        {R"(\\server\share)", R"(\\server\share\)"},
        {R"(\\server\share\a\..\..\b)", R"(\\server\share\..\b)"},
        {R"(\\?\C:\a\.\b\..)", R"(\\?\C:\a)"},
        {R"(\\?\C:\a/b)", R"(\\?\C:\a/b)"},
        {R"(a\b\..\..\..)", ".."},
        {R"(..\..\a)", R"(..\..\a)"},
        {R"(.\a\\\b)", R"(a\b)"},
        {R"(\x\\y\)", R"(\x\y)"},
        {"", ""},
    };
    for (auto [path, expected] : cases) EXPECT_EQ(normalize_path_lexically(path), expected) << path;
}

TEST(WinPathKey, ComparisonKeysAndContainment) {
    // Keys are normalized, use forward slashes and lose the trailing one, except for a lone root.
    // Only ASCII letters are lowered, so `Ü` stays; a byte that is not valid UTF-8 becomes U+FFFD.
    const std::pair<const char*, const char*> keys[] = {
        {R"(C:\A\.\B\..\C\)", "c:/a/c"},
        {R"(C:\)", "c:"},
        {R"(\)", "/"},
        {R"(\\WSL$\Ubuntu\Home\Ann)", "//wsl$/ubuntu/home/ann"},
        {"C:\\Ünïcode\\DIR", "c:/Ünïcode/dir"},
        {"C:\\bad\xFF", "c:/bad\xEF\xBF\xBD"},
    };
    for (auto [path, expected] : keys) EXPECT_EQ(path_comparison_key(path), expected) << path;

    struct Case {
        const char* base;
        const char* candidate;
        bool inside;
    };
    // Containment ends at whole names, so `.codex2` is not inside `.codex`, and `..` is resolved
    // before comparing. A path is inside itself. The drive root must work as a base too, although
    // its key `c:` has no slash.
    const Case cases[] = {
        {R"(C:\Users\A\.codex)", R"(c:\users\a\.codex\log)", true},
        {R"(C:\Users\A\.codex)", R"(C:\Users\A\.codex2)", false},
        {R"(C:\Users\A\.codex)", R"(C:/Users/A/.codex/)", true},
        {R"(C:\Users\A\.codex\)", R"(C:\Users\A\.codex\sub\..\x)", true},
        {R"(C:\Users\A\.codex)", R"(C:\Users\A\.codex\..\other)", false},
        {R"(C:\)", R"(C:\anything)", true},
        {R"(C:\Users\A)", R"(D:\Users\A)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_is_same_or_inside(c.base, c.candidate), c.inside) << c.base << " vs " << c.candidate;
}

// Component by component, as written: separators, `.` and a trailing slash do not count; the
// case of a name and an unresolved `..` do (a WSL home is a case-sensitive Linux folder).
TEST(WinPathCompare, SamePathComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The drive letter is the exception to exact case. Different spellings of one place, such as a
    // verbatim prefix or the other WSL host name, count as different, and so does a missing root.
    const Case cases[] = {
        {R"(\\wsl$\Ubuntu\home\ann)", R"(\\wsl$\Ubuntu\home\ann)", true},
        {R"(\\wsl$\Ubuntu\home\ann)", R"(\\wsl$\Ubuntu\home\ann\)", true},
        {R"(\\wsl$\Ubuntu\home\ann)", R"(//wsl$/Ubuntu/home/./ann)", true},
        {R"(\\wsl$\Ubuntu\home\ann)", R"(\\wsl$\Ubuntu\home\Ann)", false},
        {R"(\\wsl$\Ubuntu\home\ann)", R"(\\WSL$\Ubuntu\home\ann)", false},
        {R"(\\wsl$\Ubuntu\home\ann)", R"(\\wsl.localhost\Ubuntu\home\ann)", false},
        {R"(\\wsl$\Ubuntu\home\ann)", R"(\\wsl$\Ubuntu\home\bob\..\ann)", false},
        {R"(C:\Users\A)", R"(c:\Users\A)", true},
        {R"(C:\Users\A)", R"(C:\users\a)", false},
        {R"(C:\Users\A)", R"(\\?\C:\Users\A)", false},
        {R"(C:\Users\A)", R"(C:Users\A)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(WinPathWsl, HomeDirOfAPathInADistribution) {
    // `home` needs a user name after it, while `root` is enough alone. `..` is resolved first; one
    // that climbs above the share stays in front and prevents a match. The prefix comes back as
    // written and the rest is joined with backslashes, hence the mixed separators in one row.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"(\\wsl$\Ubuntu\home\ann\proj\a.md)", R"(\\wsl$\Ubuntu\home\ann)"},
        {R"(\\wsl.localhost\Debian\root\x)", R"(\\wsl.localhost\Debian\root)"},
        {R"(\\wsl.localhost\Debian\root)", R"(\\wsl.localhost\Debian\root)"},
        {R"(\\wsl$\Ubuntu\home)", std::nullopt},
        {R"(\\wsl$\Ubuntu\home\)", std::nullopt},
        {R"(\\wsl$\Ubuntu\Home\ann)", std::nullopt}, // names are case-sensitive
        {R"(\\wsl$\Ubuntu\ROOT\x)", std::nullopt},
        {R"(\\wsl$\Ubuntu\tmp\x)", std::nullopt},
        {R"(\\WSL$\Ubuntu\home\.\ann\x\..)", R"(\\WSL$\Ubuntu\home\ann)"},
        {R"(\\wsl$\Ubuntu\x\..\home\bob)", R"(\\wsl$\Ubuntu\home\bob)"},
        {R"(\\wsl$\Ubuntu\..\home\bob)", std::nullopt},
        {"//wsl$/Ubuntu/home/ann/x", "//wsl$/Ubuntu\\home\\ann"},
        {R"(\\?\UNC\wsl$\Ubuntu\home\ann\x)", R"(\\?\UNC\wsl$\Ubuntu\home\ann)"},
        {R"(\\server\share\home\ann)", std::nullopt},
        {R"(C:\home\ann)", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(wsl_home_dir_of(path), expected) << path;
}

TEST(WinPathHelpers, JoinParentFileNameAbsolute) {
    // A second path with its own prefix replaces the base, even the drive-relative `D:x`. One with
    // only a root keeps the base's prefix. `C:` plus `b` gets no separator, which would turn a
    // drive-relative path into a rooted one.
    const std::tuple<const char*, const char*, const char*> joins[] = {
        {R"(C:\a)", "b", R"(C:\a\b)"},
        {R"(C:\a\)", "b", R"(C:\a\b)"},
        {"C:", "b", "C:b"},
        {R"(C:\a)", R"(D:\x)", R"(D:\x)"},
        {R"(C:\a)", "D:x", "D:x"},
        {R"(C:\a)", R"(\x)", R"(C:\x)"},
        {R"(\\srv\shr\a)", R"(\x)", R"(\\srv\shr\x)"},
        {R"(C:\a)", R"(\\srv\shr)", R"(\\srv\shr)"},
        {"", "x", "x"},
    };
    for (auto [base, rel, expected] : joins) EXPECT_EQ(join(base, rel), expected) << base << " + " << rel;

    // A single relative name has an empty parent, which differs from having none: a bare prefix, a
    // root and the empty path give no value.
    const std::pair<const char*, std::optional<std::string>> parents[] = {
        {R"(C:\a\b)", R"(C:\a)"},
        {R"(C:\a\b\)", R"(C:\a)"},
        {R"(C:\a)", R"(C:\)"},
        {R"(C:\)", std::nullopt},
        {"C:", std::nullopt},
        {R"(\\srv\shr\a)", R"(\\srv\shr\)"},
        {R"(\\srv\shr)", std::nullopt},
        {"a", ""},
        {"", std::nullopt},
    };
    for (const auto& [path, expected] : parents) EXPECT_EQ(parent(path), expected) << path;

    EXPECT_EQ(file_name(R"(C:\a\config.json)"), "config.json");
    EXPECT_EQ(file_name(R"(C:\a\b\)"), "b");
    // A trailing `..` is not a name, so there is nothing to return, as with a bare root.
    EXPECT_EQ(file_name(R"(C:\a\..)"), std::nullopt);
    EXPECT_EQ(file_name(R"(C:\)"), std::nullopt);

    EXPECT_TRUE(is_absolute(R"(C:\x)"));
    // A share and a verbatim disk are absolute by their prefix alone, though parse reports no root
    // for them. A drive needs the root as well, and a root without a drive is not enough.
    EXPECT_TRUE(is_absolute(R"(\\srv\shr)"));
    EXPECT_TRUE(is_absolute(R"(\\?\C:)"));
    EXPECT_FALSE(is_absolute("C:x"));
    EXPECT_FALSE(is_absolute(R"(\x)"));
    EXPECT_FALSE(is_absolute("x"));
}

TEST(WinPath, VerbatimPrefixIsStripped) {
    // The UNC form must get its two leading backslashes back; dropping just `\\?\` would leave a
    // relative path starting with `UNC`.
    EXPECT_EQ(strip_verbatim_prefix(R"(\\?\UNC\server\share\x)"), R"(\\server\share\x)");
    EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\Users\me)"), R"(C:\Users\me)");
    EXPECT_EQ(strip_verbatim_prefix(R"(\\server\share)"), R"(\\server\share)");
    EXPECT_EQ(strip_verbatim_prefix("/home/me"), "/home/me");
}

} // namespace
} // namespace quvix::core::winpath
