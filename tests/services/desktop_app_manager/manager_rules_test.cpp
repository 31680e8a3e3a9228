// The manager's pure rules: error codes classified from engine texts, the custom source and
// proxy checks, the log forms of addresses and tokens, and the binding of a Windows release
// to its package address and checksums.

#include <algorithm>

#include <gtest/gtest.h>

#include "services/desktop_app_manager/install_location.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/manager_fixture.h"
#include "services/desktop_app_manager/manager_settings.h"
#include "services/desktop_app_manager/source_rules.h"
#include "services/desktop_app_manager/win_update.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager {
namespace {

// Several rules can match one text, so their order decides the code. "permission denied exit=28"
// is a permission error although 28 alone means a timeout. Moving a rule changes the code of such
// mixed texts, which is what these cases guard.
TEST(ManagerErrorCodes, EngineTextsAreClassifiedByTheOrderedRules) {
    struct Case {
        const char* text;
        const char* code;
    };
    // The exit numbers are curl's own: 6 is an unresolved host, 22 an HTTP error status, 23 a
    // failed write, 28 a timeout and 63 a file over the size limit. Number 3 has no code of its
    // own here, so "connection refused" decides that case. With both 6 and 28 present the result
    // is a timeout, although 6 comes first in the text.
    const Case cases[] = {
        {"download cancelled by the user", "cancelled"},
        {"The operation was canceled by the user", "permission"},
        {"curl failed for host=x exit=28: stderr='slow'", "timeout"},
        {"curl failed for host=x exit=6: stderr=''", "network"},
        {"curl failed for host=x exit=22: stderr=''", "artifact"},
        {"curl failed for host=x exit=23: stderr=''", "disk_write"},
        {"curl failed for host=x exit=63: stderr=''", "artifact"},
        {"curl failed exit=3 connection refused", "network"},
        {"exit=6 then exit=28", "timeout"},
        {"exit=abc", "engine_error"},
        {"exit=-6", "engine_error"},
        {"exit=4294967324", "engine_error"}, // beyond 32 bits, not 28 after a wrap
        {"permission denied exit=28", "permission"},
        {"Add-AppxPackage failed: Access is denied", "permission"},
        {"Add-AppxPackage failed", "install"},
        {"fetch manifest failed: connection refused", "network"},
        {"磁盘空间不足", "disk_space"},
        {"Authenticode status NotSigned", "signature"},
        {"sideload policy blocks it", "incompatible"},
        {"something else", "engine_error"},
        // The Kelvin sign lower-cases to an ASCII k only under the full Unicode mapping.
        {"CHEC\u212ASUM failed", "artifact"},
        // "hash mismatch" is a broken artifact; the stage's own "sha256 mismatch" names no rule.
        {"package hash mismatch: expected ab12, got cd34", "artifact"},
        {"MSIX sha256 mismatch: cd34 != ab12", "engine_error"},
    };
    for (const auto& c : cases) {
        auto error = to_manager_command_error(ManagerError::engine(c.text));
        EXPECT_EQ(error.code, c.code) << c.text;
        // Classification only picks the code: the message keeps the engine's text unchanged behind
        // a fixed prefix, so nothing of the original wording is lost.
        EXPECT_EQ(error.message, std::string("update engine error: ") + c.text);
    }
    // The kind of error comes before its wording: an internal error stays "internal_error"
    // although its text speaks of a timeout, because the text rules apply to engine errors.
    EXPECT_EQ(to_manager_command_error(ManagerError::internal("timed out")).code, "internal_error");
    EXPECT_EQ(to_manager_command_error(ManagerError::unsupported_platform()),
              (ManagerCommandError{"unsupported_platform", "the current platform is not supported yet"}));
    // The compact text is compared exactly, so the key names, their order and the lack of spaces
    // are all part of what is checked.
    EXPECT_EQ(to_json_compact(manager_command_error_json({"a", "b"})), R"({"code":"a","message":"b"})");
}

// A release is bound when the moniker in the manifest, the file name in the address (if it is an
// MSIX name) and exactly one checksum line agree. Each failing case breaks one of these links or
// the address itself.
TEST(WindowsReleaseBinding, TheAddressTheManifestAndTheChecksumsNameOnePackage) {
    const std::string moniker = "OpenAI.Codex_2.0.0.0_x64";
    const std::string digest(64, 'a');
    // The extra text goes inside the "windows" object, straight after the architecture, so it must
    // start with its own comma or be empty. The three closing braces then end "windows", "sources"
    // and the whole document.
    const auto manifest = [&](const std::string& identity) {
        return R"({"schemaVersion":2,"sources":{"windows":{"version":"2.0.0.0","packageMoniker":")" + moniker +
               R"(","architecture":"x64")" + identity + "}}}";
    };
    const std::string plain = manifest("");
    // The wanted digest is written in capitals and followed by a line for an older package. A
    // result that is lower case and belongs to the right moniker therefore shows both that the
    // digest is normalised and that the line is chosen by name.
    const std::string checksums =
        std::string(64, 'A') + "  " + moniker + ".msix\n" + std::string(64, 'b') + "  OpenAI.Codex_1.0.0.0_x64.msix\n";
    struct Case {
        const char* package_url; // the source's plain package address: the manifest names no entries
        std::string manifest;
        std::string checksums;
        const char* error;       // nullptr: bound
        const char* binding_log; // the mismatch logged, if any
    };
    const Case cases[] = {
        {"https://m.example/latest/win", plain, checksums, nullptr, nullptr},
        {"https://m.example/dl/openai.codex_2.0.0.0_X64.MSIX?t=1", plain, checksums, nullptr, nullptr},
        {"https://m.example/dl/OpenAI.Codex_2.0.0.0_x64.msix/", plain, checksums, nullptr, nullptr},
        {"https://m.example/dl/OpenAI.Codex_1.0.0.0_x64.msix", plain, checksums,
         "Windows manifest package moniker OpenAI.Codex_2.0.0.0_x64 does not match URL artifact "
         "OpenAI.Codex_1.0.0.0_x64",
         "Windows manifest package moniker OpenAI.Codex_2.0.0.0_x64 does not match URL artifact "
         "OpenAI.Codex_1.0.0.0_x64"},
        {"m.example/latest/win", plain, checksums, "invalid Windows package URL: relative URL without a base", nullptr},
        {"https://m.example//", plain, checksums, "Windows package URL has no file name", nullptr},
        {"mailto:codex", plain, checksums, "Windows package URL has no file name", nullptr},
        {"https://m.example/latest/win", manifest(R"(,"updateManifest":{"packageIdentity":"OpenAI.CodexBeta"})"),
         checksums, "Windows manifest package identity OpenAI.CodexBeta does not match OpenAI.Codex",
         "Windows manifest package identity OpenAI.CodexBeta does not match OpenAI.Codex"},
        {"https://m.example/latest/win", plain, checksums + std::string(64, 'c') + " dl/" + moniker + ".MSIX\n",
         "failed to parse checksums: checksums has multiple .msix entries matching moniker OpenAI.Codex_2.0.0.0_x64",
         "failed to parse checksums: checksums has multiple .msix entries matching moniker OpenAI.Codex_2.0.0.0_x64"},
        {"https://m.example/latest/win", plain, std::string(64, 'b') + "  " + moniker + ".zip\n",
         "failed to parse checksums: checksums has no .msix entry matching moniker OpenAI.Codex_2.0.0.0_x64",
         "failed to parse checksums: checksums has no .msix entry matching moniker OpenAI.Codex_2.0.0.0_x64"},
    };
    for (const auto& c : cases) {
        auto urls = source_urls_from_base("https://m.example");
        urls.win = c.package_url;
        // A new capture is made for each case, so a mismatch logged for one address cannot be
        // counted for the next.
        test::TargetLogCapture log("codex_manager_core::app::win_update");
        const auto bound = bind_windows_release(c.manifest, c.checksums, urls);
        const auto lines = log.lines();
        // Counting by the prefix of the line leaves other messages on the same log target out,
        // such as the debug line about an address without an MSIX name.
        const auto mismatches = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("error Windows manifest checksums binding mismatch error=");
        });
        if (!c.error) {
            ASSERT_TRUE(bound) << c.package_url << ": " << bound.error().display();
            EXPECT_EQ(bound->package_url, c.package_url);
            EXPECT_EQ(bound->package_moniker, moniker);
            EXPECT_EQ(bound->sha256, digest); // the one line of this moniker, in lower case
            EXPECT_EQ(mismatches, 0);
            continue;
        }
        ASSERT_FALSE(bound) << c.package_url;
        EXPECT_EQ(bound.error().display(), std::string("update engine error: ") + c.error);
        // A disagreement between the sources is logged as a binding mismatch, but an address that
        // cannot be read or has no file name is just returned as an error. The two kinds must stay
        // apart, so the second must leave the count at zero.
        if (c.binding_log) {
            EXPECT_TRUE(
                log.has(std::string("error Windows manifest checksums binding mismatch error=") + c.binding_log))
                << ::testing::PrintToString(log.lines());
        } else
            EXPECT_EQ(mismatches, 0) << c.package_url;
    }
    // An address without an MSIX file name is taken on the strength of the checksums, and said so.
    test::TargetLogCapture log("codex_manager_core::app::win_update");
    // The base gives the address ".../latest/win", whose last part "win" is no MSIX name, so there
    // is nothing to compare with the moniker and the log line names "win" as the file.
    ASSERT_TRUE(bind_windows_release(plain, checksums, source_urls_from_base("https://m.example")));
    EXPECT_TRUE(log.has("debug Windows package URL has no direct MSIX artifact name; relying on manifest/checksums "
                        "binding package_file=win"))
        << ::testing::PrintToString(log.lines());
}

// The rule that refuses an address is judged by its message, because the user sees that text.
// Private addresses get a different message from public bare IP addresses, so a swap of those two
// checks would show here.
TEST(CustomSourceRules, OnlyHttpsOnAPublicDnsNameWithoutUserInfo) {
    struct Case {
        const char* url;
        const char* error; // nullptr: accepted
    };
    const Case cases[] = {
        {"   ", "自定义源不能为空"},
        {"https://", "自定义源缺少有效主机名"},
        {"https:///host/x", "自定义源缺少有效主机名"},
        {"http://mirror.example.com", "自定义源必须是 https:// 链接"},
        {"https://user@mirror.example.com", "自定义源不能包含用户名/密码"},
        {"https://user:pw@mirror.example.com", "自定义源不能包含用户名/密码"},
        {"https://127.0.0.1/x", "自定义源不能使用本机 / 内网地址"},
        {"https://10.1.2.3", "自定义源不能使用本机 / 内网地址"},
        {"https://100.64.0.1", "自定义源不能使用本机 / 内网地址"},
        {"https://192.168.1.1", "自定义源不能使用本机 / 内网地址"},
        {"https://[::1]", "自定义源不能使用本机 / 内网地址"},
        {"https://[fe80::1]", "自定义源不能使用本机 / 内网地址"},
        {"https://[::ffff:192.168.1.1]", "自定义源不能使用本机 / 内网地址"},
        {"https://8.8.8.8", "自定义源不能直接使用 IP 地址，请用域名"},
        {"https://[2606:4700::1111]", "自定义源不能直接使用 IP 地址，请用域名"},
        {"https://localhost/x", "自定义源不能使用本机 / 内网地址"},
        {"https://nas.local./x", "自定义源不能使用本机 / 内网地址"},
        {"https://router.home.arpa", "自定义源不能使用本机 / 内网地址"},
        {"https://svc.internal", "自定义源不能使用本机 / 内网地址"},
        {"https://../x", "自定义源缺少有效主机名"},
        {"https://mirror .example.com", "无法解析该 URL"},
        {"https://mirror.example.com\\x", "无法解析该 URL"},
        {"https://mirror.example.com/codex", nullptr},
    };
    for (const auto& c : cases) {
        auto r = validate_custom_source(c.url);
        if (c.error) {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(custom_source_error_text(r.error()), c.error) << c.url;
        } else {
            EXPECT_TRUE(r) << c.url;
        }
    }
    // Blanks around the address are trimmed, and scheme and host are put in lower case. Port 443
    // is the https default, so it disappears from the stored address but is still reported in the
    // port field.
    auto upper = validate_custom_source("  HTTPS://Mirror.Example.COM:443  ");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->url, "https://mirror.example.com/");
    EXPECT_EQ(upper->port, 443);
    // A port other than the default has to stay in the stored address, or requests would go to
    // 443.
    auto other_port = validate_custom_source("https://mirror.example.com:8443/a");
    ASSERT_TRUE(other_port);
    EXPECT_EQ(other_port->port, 8443);
    EXPECT_EQ(other_port->url, "https://mirror.example.com:8443/a");
    // The stored address is the written form a browser gives: dot steps resolved, the path's
    // other characters escaped, the query as it was.
    const std::pair<const char*, const char*> written[] = {
        {"https://Mirror.Example.com/a/./b/../c", "https://mirror.example.com/a/c"},
        {"https://mirror.example.com/codex/latest/manifest/..", "https://mirror.example.com/codex/latest/"},
        {"https://mirror.example.com/%2E%2e/x?k=v", "https://mirror.example.com/x?k=v"},
        {"https://mirror.example.com/镜像", "https://mirror.example.com/%E9%95%9C%E5%83%8F"},
    };
    // The percent-encoded "%2E%2e" counts as ".." whatever the case of its letters, so "/%2E%2e/x"
    // becomes "/x" and does not climb above the root. The two Chinese characters take three UTF-8
    // bytes each and give six escapes.
    for (const auto& [text, url] : written) {
        auto r = validate_custom_source(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->url, url) << text;
    }
}

// Each private block's edges: the first and last address inside, and the neighbours just
// outside, which are public and so refused only as a bare IP address.
TEST(CustomSourceRules, PrivateBlocksEndAtTheirEdges) {
    // The two messages serve as the inside and outside marks of a block: an address gets the local
    // one inside, and the bare IP one just past the edge.
    constexpr const char* local = "自定义源不能使用本机 / 内网地址";
    constexpr const char* bare_ip = "自定义源不能直接使用 IP 地址，请用域名";
    const std::pair<const char*, const char*> cases[] = {
        {"9.255.255.255", bare_ip},   {"10.0.0.0", local},          {"10.255.255.255", local},
        {"11.0.0.0", bare_ip},        {"100.63.255.255", bare_ip},  {"100.64.0.0", local},
        {"100.127.255.255", local},   {"100.128.0.0", bare_ip},     {"172.15.255.255", bare_ip},
        {"172.16.0.0", local},        {"172.20.0.1", local},        {"172.23.255.255", local},
        {"172.24.0.0", local},        {"172.31.255.255", local},    {"172.32.0.1", bare_ip},
        {"192.167.255.255", bare_ip}, {"192.168.0.0", local},       {"192.168.255.255", local},
        {"192.169.0.0", bare_ip},     {"169.253.255.255", bare_ip}, {"169.254.0.0", local},
        {"169.255.0.0", bare_ip},
    };
    for (const auto& [address, error] : cases) {
        for (const std::string& url :
             {std::string("https://") + address, std::string("https://[::ffff:") + address + "]"}) {
            auto r = validate_custom_source(url);
            ASSERT_FALSE(r) << url;
            EXPECT_EQ(custom_source_error_text(r.error()), error) << url;
        }
    }
}

// The reserved IPv6 blocks inside the global range, the edges of the top IPv4 block, and
// IPv4 written in a form the URL reader rewrites before the address rules see it.
TEST(CustomSourceRules, ReservedIpv6BlocksAndRewrittenIpv4AreLocal) {
    constexpr const char* local = "自定义源不能使用本机 / 内网地址";
    constexpr const char* bare_ip = "自定义源不能直接使用 IP 地址，请用域名";
    const std::pair<const char*, const char*> cases[] = {
        {"[::]", local},
        {"[1fff:ffff::1]", local},
        {"[2000::1]", bare_ip},
        {"[3fff:fff::1]", local},
        {"[3fff:1000::1]", bare_ip},
        {"[4000::1]", local},
        {"[2001:2::1]", local},
        {"[2001:3::1]", bare_ip},
        {"[2001:db8::1]", local},
        {"[2001:f::1]", bare_ip},
        {"[2001:10::1]", local},
        {"[2001:2f:ffff::1]", local},
        {"[2001:30::1]", bare_ip},
        {"[::ffff:8.8.8.8]", bare_ip},
        {"223.255.255.255", bare_ip},
        {"224.0.0.1", local},
        {"255.255.255.255", local},
        {"192.0.0.1", local},
        {"192.0.1.1", bare_ip},
        {"198.19.255.255", local},
        {"198.20.0.0", bare_ip},
        {"0x7f.1", local},
        {"0.1.2.3", local},
    };
    for (const auto& [address, error] : cases) {
        const std::string url = std::string("https://") + address + "/x";
        auto r = validate_custom_source(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(custom_source_error_text(r.error()), error) << url;
    }
    // White space other than ASCII inside the text breaks it; around it, it is trimmed.
    EXPECT_EQ(custom_source_error_text(validate_custom_source("https://m.example.com/a\u00a0b").error()),
              "无法解析该 URL");
    // U+3000 and U+2003 are spaces outside ASCII, of the kind that comes along when an address is
    // pasted from formatted text.
    EXPECT_EQ(validate_custom_source("\u3000https://m.example.com\u2003")->url, "https://m.example.com/");
    // A proxy address with a scheme but no host gets its own message, distinct from the one for
    // text that cannot be parsed.
    EXPECT_EQ(proxy_url_error_text(validate_manager_proxy_url("socks5://").error()), "代理地址缺少有效主机名");
    // The brackets stay around an IPv6 host in the log form; without them the port could not be
    // told from the address's last group.
    EXPECT_EQ(url_for_log("https://[2606:4700::1111]:8443/p?q"), "https://[2606:4700::1111]:8443");
}

// Unlike an update source, a proxy may be on this machine or be a plain IP address, since local
// proxies are common. User info is refused all the same, with or without a password.
TEST(ProxyRules, LocalProxiesPassButNeverCredentials) {
    EXPECT_EQ(*validate_manager_proxy_url("socks5h://127.0.0.1:1080"), "socks5h://127.0.0.1:1080");
    EXPECT_EQ(*validate_manager_proxy_url(" SOCKS5H://proxy.example.net:1080 "), "socks5h://proxy.example.net:1080");
    // The dot step is resolved and leaves the root path "/". A SOCKS address that had no path gets
    // none added, as the two socks5h cases show, while an http proxy below always ends in "/".
    // These are the URL standard's rules for schemes it does not treat as special.
    EXPECT_EQ(*validate_manager_proxy_url("socks5://proxy.example.net:1080/a/.."), "socks5://proxy.example.net:1080/");
    EXPECT_EQ(*validate_manager_proxy_url("http://proxy.example.net:8080"), "http://proxy.example.net:8080/");
    // The scheme is checked against a fixed list, so a well-formed ftp address is refused with the
    // protocol message and not as unreadable text.
    const std::pair<const char*, const char*> refused[] = {
        {"", "代理不能为空"},
        {"ftp://proxy:21", "代理协议必须是 http、https、socks5 或 socks5h"},
        {"http://user:pw@proxy:8080", "代理地址不能包含用户名/密码"},
        {"http://user@proxy:8080", "代理地址不能包含用户名/密码"},
        {"not a url", "代理地址无法解析"},
    };
    for (const auto& [text, message] : refused) {
        auto r = validate_manager_proxy_url(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(proxy_url_error_text(r.error()), message) << text;
    }
}

// Written the Windows way or the POSIX way, judged alike on every host: a root is a prefix and
// a root with fewer than one name more than a drive needs.
TEST(InstallLocationRules, DiskRootsAndTheProtectedFoldersOfTheEnvironment) {
    test::TempHome home;
    // These variables also name protected folders. They are removed so that on a Windows host the
    // real values cannot add folders the table does not expect.
    for (const char* variable : {"ProgramFiles(x86)", "ProgramW6432", "ProgramData", "SystemRoot"})
        home.env().unset(variable);
    // The value ends in a separator on purpose: "C:\Program Files" without one must still match
    // it, so both sides have to be brought to the same form before they are compared.
    home.env().set("ProgramFiles", "C:\\Program Files\\");
    // WINDIR is set but empty, which is different from being unset. An empty value must be
    // skipped, because as a prefix it would match every path.
    home.env().set("WINDIR", "");
    // On a drive or share, one name below the root is enough: "C:\Codex" passes. Without a drive
    // two are needed: "/home" is refused and "/home/me" passes. Steps are resolved before the
    // judgement, so "D:\Apps\x\..\..\" becomes "D:\" and is refused, while "C:\Apps\..\Codex"
    // becomes "C:\Codex" and passes. Names are compared whole, which is why "C:\Program Files2" is
    // not taken for a folder inside "C:\Program Files".
    const std::pair<const char*, bool> cases[] = {
        {"C:\\", true},
        {"C:/", true},
        {"C:\\\\", true},
        {"\\\\server\\share", true},
        {"/", true},
        {"/home", true},
        {"C:\\Codex", false},
        {"C:/Codex", false},
        {"\\\\server\\share\\Codex", false},
        {"\\\\?\\UNC\\server\\share", true},
        {"\\\\?\\UNC\\server\\share\\", true},
        {"\\\\?\\UNC\\server\\share\\Codex", false},
        {"\\\\?\\C:\\", true},
        {"\\\\?\\C:\\Codex", false},
        {"/home/me", false},
        {"C:", false}, // drive-relative: not a root, and refused as not absolute elsewhere
        {"C:x", false},
        // A root without a drive is the current drive's root.
        {"\\", true},
        {"\\Windows", true},
        {"/Windows/", true},
        {"\\Windows\\Codex", false},
        // "." names no folder: these are the roots themselves, unless taken literally (verbatim).
        {"C:\\.", true},
        {"C:/./", true},
        {"\\\\server\\share\\.", true},
        {"/.", true},
        {"C:\\.\\Codex", false},
        {"\\\\?\\C:\\.", false},
        {"\\\\.\\C:\\", true},
        {"\\\\.\\C:\\Codex", false},
        {"C:\\Program Files", true},
        {"c:/program files/Codex", true},
        {"C:\\PROGRAM FILES\\OpenAI\\Codex\\", true},
        {"C:\\Program Files2", false},
        {"C:\\Windows\\Codex", false}, // WINDIR is empty: it protects nothing
        // ".." is the folder above, never above the root: these name a root or Program Files.
        {"C:\\Windows\\..", true},
        {"D:\\Apps\\x\\..\\..\\", true},
        {"C:\\..\\..", true},
        {"\\\\server\\share\\Codex\\..", true},
        {"/home/me/..", true},
        {"\\\\.\\C:\\Codex\\..", true},
        {"C:\\Apps\\..\\Program Files\\Codex", true},
        {"C:/./Program Files/./Codex", true},
        {"C:\\..\\Codex", false},
        {"C:\\Apps\\..\\Codex", false},
        // Windows drops the dots and spaces a name ends with: these are Program Files too.
        {"C:\\Program Files.\\Codex", true},
        {"C:\\Program Files. . ", true},
        {"C:\\. \\", true},
        {"C:\\Program Files2.", false},
        // The verbatim and device prefixes name the same folders as the plain drive or share.
        {"\\\\?\\C:\\Program Files\\Codex", true},
        {"\\\\.\\c:\\program files", true},
        {"\\\\?\\C:\\Program Files2", false},
    };
    for (const auto& [path, refused] : cases) EXPECT_EQ(is_protected_location(path), refused) << path;
    // A protected folder need not be a root: this path is refused because of the environment's
    // value, and the root test alone does not cover it.
    EXPECT_FALSE(is_disk_root("C:\\Program Files"));
    // The form used for comparing has backslashes, lower-case letters and no trailing separators.
    // It is meant for matching and not for display, since the user's spelling is lost.
    EXPECT_EQ(path_compare_form("C:/Program Files//"), "c:\\program files");
    // A value of separators alone is the bare root: everything below a root without a drive.
    home.env().set("WINDIR", "\\");
    // The environment is changed between calls and the answers follow it, so the protected folders
    // are read afresh on each call. The share path is refused here, although the table above
    // accepted it while WINDIR was empty.
    EXPECT_TRUE(is_protected_location("\\\\server\\share\\Codex"));
    EXPECT_FALSE(is_protected_location("C:\\Codex"));
    // The value is written as a plain share, while the path asked about uses the verbatim
    // "\\?\UNC\" prefix. They must be recognised as the same folder, and another folder on that
    // share must remain allowed.
    home.env().set("WINDIR", "\\\\server\\share\\Windows");
    EXPECT_TRUE(is_protected_location("\\\\?\\UNC\\server\\share\\Windows\\Codex"));
    EXPECT_FALSE(is_protected_location("\\\\?\\UNC\\server\\share\\Codex"));
}

#ifndef _WIN32
// A folder that cannot be listed is refused with the system's own words and number.
TEST(InstallLocationRules, AListingFailureCarriesTheSystemsText) {
    test::TempHome home;
    test::write_text(home.path() / "file.txt", "x");
    // A plain file stands in for a folder that cannot be listed: opening it as a directory fails
    // with ENOTDIR on POSIX systems, and does so even for a privileged user, which a test based on
    // permissions could not promise.
    auto listed = inspect_directory_emptiness(home.path() / "file.txt");
    ASSERT_FALSE(listed);
    // The expected text is built from the same error number instead of being written out, because
    // the system's wording differs between platforms.
    EXPECT_EQ(listed.error().display(), "读取安装位置失败: " + IoError::from_errno(ENOTDIR).text());
}
#endif

// Log forms leave out whatever may hold a secret: user info, path and query are dropped, and a
// long token is cut short. Text that is no address is replaced by a fixed marker and not echoed.
TEST(SourceLogForms, KeepSchemeHostPortAndAShortToken) {
    EXPECT_EQ(url_for_log("https://u:p@mirror.example.com:8443/a/b?token=x"), "https://mirror.example.com:8443");
    // Port 443 says nothing new for https, so it is left out, whereas 8443 above is kept.
    EXPECT_EQ(url_for_log("https://mirror.example.com:443/a"), "https://mirror.example.com");
    EXPECT_EQ(url_for_log("::nope"), "<invalid-url>");
    // This form has no scheme and accepts surrounding blanks, so it can be used on raw text a user
    // typed, before any check has passed.
    EXPECT_EQ(host_for_log(" https://u:p@Mirror.Example.com:8443/a?token=x "), "mirror.example.com:8443");
    EXPECT_EQ(host_for_log("https://mirror.example.com:443/latest"), "mirror.example.com");
    EXPECT_EQ(host_for_log("not an address"), "<invalid-url>");
    // For this token the result is the first eight characters, which is also the part before the
    // first dash. A token shorter than that is returned whole.
    EXPECT_EQ(token_prefix("1234abcd-99-0"), "1234abcd");
    EXPECT_EQ(token_prefix("short"), "short");
    // All trailing slashes of the base are removed before "/latest/..." is added; otherwise the
    // result would contain empty path parts.
    auto urls = source_urls_from_base("https://m.example.com///");
    EXPECT_EQ(urls.manifest, "https://m.example.com/latest/manifest");
    // Several names stand for one architecture: "AMD64" and "x86_64" give the x64 address,
    // "aarch64" and "ARM64" the arm64 one, whatever the letter case.
    EXPECT_EQ(package_url_for_arch(urls, "AMD64"), urls.win_x64);
    EXPECT_EQ(package_url_for_arch(urls, "aarch64"), urls.win_arm64);
    EXPECT_EQ(package_url_for_arch(urls, " x86_64 "), urls.win_x64);
    // Unicode white space is trimmed too, not only ASCII.
    EXPECT_EQ(package_url_for_arch(urls, "\u00a0arm64\u3000"), urls.win_arm64);
    EXPECT_EQ(package_url_for_arch(urls, "\u2003"), urls.win);
    EXPECT_EQ(package_url_for_arch(urls, "ARM64"), urls.win_arm64);
    // A 32-bit x86, a blank value and a missing one all fall back to the plain address, so the
    // function always has an answer and unknown names need no error path.
    EXPECT_EQ(package_url_for_arch(urls, "x86"), urls.win);
    EXPECT_EQ(package_url_for_arch(urls, "  "), urls.win);
    EXPECT_EQ(package_url_for_arch(urls, std::nullopt), urls.win);
}

// Users may paste the address of one file instead of the base. The known endings are then taken
// off, so ".../codex/latest/manifest/" gives ".../codex", from which the full set of addresses is
// built again.
TEST(UpdateEndpointResolution, TheSavedSourceGivesItsBaseAndAPastedAddressItsBaseBack) {
    constexpr std::string_view kDefault = "https://default.example.com";
    struct Case {
        UpdateSource source;
        const char* custom_url;
        bool windows;
        const char* base; // nullptr: refused
        const char* error = "";
    };
    // Only one ending is removed: "/latest/win/latest/win" leaves "/latest/win" as the base, since
    // a mirror may really live in such a folder. A custom address is used for the Custom source
    // alone: Mirror ignores the one saved with it, and Custom with a blank address falls back to
    // the default. The address checks still apply here, so a bad saved value is refused when it is
    // used.
    const Case cases[] = {
        {UpdateSource::Auto, "", true, "https://default.example.com"},
        {UpdateSource::Mirror, "https://ignored.example.org", true, "https://default.example.com"},
        {UpdateSource::Official, "", true, "https://default.example.com"},
        {UpdateSource::Official, "", false, nullptr,
         "Windows official update source is not available yet; choose mirror, auto, or a custom source that serves "
         "latest/manifest, latest/checksums, and latest/win."},
        {UpdateSource::Custom, "  ", true, "https://default.example.com"},
        {UpdateSource::Custom, "https://m.example.org/codex", true, "https://m.example.org/codex"},
        {UpdateSource::Custom, " https://m.example.org/codex/latest/manifest/ ", true, "https://m.example.org/codex"},
        {UpdateSource::Custom, "https://m.example.org/latest", true, "https://m.example.org"},
        {UpdateSource::Custom, "https://m.example.org/latest/win-x64", true, "https://m.example.org"},
        {UpdateSource::Custom, "https://m.example.org/latest/win/latest/win", true, "https://m.example.org/latest/win"},
        {UpdateSource::Custom, "https://m.example.org:443/c", true, "https://m.example.org/c"},
        {UpdateSource::Custom, "https://m.example.org:8443/c", true, "https://m.example.org:8443/c"},
        {UpdateSource::Custom, "https://m.example.org/latest/checksums", true, "https://m.example.org"},
        {UpdateSource::Custom, "http://m.example.org", true, nullptr, "自定义源必须是 https:// 链接"},
        {UpdateSource::Custom, "https://u:p@m.example.org", true, nullptr, "自定义源不能包含用户名/密码"},
        {UpdateSource::Custom, "https://10.0.0.8/c", true, nullptr, "自定义源不能使用本机 / 内网地址"},
        {UpdateSource::Custom, "https://box.internal/c", true, nullptr, "自定义源不能使用本机 / 内网地址"},
    };
    for (const auto& c : cases) {
        // Settings are built anew for each case, so a custom address from one row cannot reach the
        // next.
        ManagerSettings settings;
        settings.source = c.source;
        settings.custom_url = c.custom_url;
        auto urls = resolve_update_endpoints(settings, c.windows, kDefault);
        if (!c.base) {
            ASSERT_FALSE(urls) << c.custom_url;
            // The whole error value is compared, not just its text, so a refusal must also be of
            // the engine kind.
            EXPECT_EQ(urls.error(), ManagerError::engine(c.error)) << c.custom_url;
            continue;
        }
        ASSERT_TRUE(urls) << c.custom_url << " " << urls.error().display();
        // Comparing with the set built from the expected base checks every address in it at once,
        // including the package addresses for each architecture.
        EXPECT_EQ(*urls, source_urls_from_base(c.base)) << c.custom_url;
    }
}

using ManagerRulesData = test::ManagerDataDir;

// Saving needs the fixture's data folder, so this test uses it while the pure rules above do
// without. One log capture covers both refusals and shows that they reach the same target.
TEST_F(ManagerRulesData, ARejectedAddressIsACommandWarningWithOnlyItsLogForm) {
    test::TargetLogCapture log("codex_manager_core::commands");
    ManagerSettings settings;
    settings.source = UpdateSource::Custom;
    settings.custom_url = "https://u:p@m.example.org:8443/c?k=v";
    // This call gets the settings as an argument, so nothing has to be saved yet.
    ASSERT_FALSE(resolve_update_endpoints(settings, true, "https://default.example.com"));
    settings.proxy_mode = ManagerProxyMode::Custom;
    settings.custom_proxy_url = "ftp://proxy.example.org";
    // The save must come before the next call, because resolve_update_proxy takes no settings and
    // so depends on the saved ones. Saving an ftp proxy succeeds: the value is judged when it is
    // resolved, not when it is stored.
    ASSERT_TRUE(save_manager_settings(settings));
    ASSERT_FALSE(resolve_update_proxy());
    // The complete list is compared, so an extra line fails the test as surely as a missing one.
    // Of the custom address only "m.example.org:8443" may appear; the user info, path and query
    // are gone. The proxy line gives the reason without the address.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "warning url_guard rejected custom Windows source reason=自定义源不能包含用户名/密码 "
                               "host=m.example.org:8443",
                               "warning url_guard rejected Windows update proxy reason=代理协议必须是 http、https、"
                               "socks5 或 socks5h",
                           }));
}

} // namespace
} // namespace quvix::services::desktop_app_manager
