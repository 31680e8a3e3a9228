// Secrets sealed for this user: the stored form hides the value, plain values of older files
// pass through, and anything changed or sealed elsewhere is refused rather than misread.
#include <gtest/gtest.h>

#include <string>

#include "core/text/base64.h"
#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/secret_protection.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

// The Linux key lives in the credential store; a fresh in-memory one per test. Windows
// ignores it.
class SecretProtection : public ::testing::Test {
  protected:
    MemoryCredentialStore m_keys;
    testing::ScopedCredentialStoreOverride m_guard{m_keys};
};

std::string sealed_bytes(const std::string& stored) {
    auto bytes = core::text::decode_canonical_base64(std::string_view(stored).substr(kProtectedSecretPrefix.size()));
    return bytes ? *bytes : std::string();
}

TEST_F(SecretProtection, RoundTripHidesTheValue) {
    for (const std::string& plain : {std::string("rt_0123456789abcdef"), std::string("密码 with ünïcode"),
                                     std::string(4096, 'k'), std::string("a\0b", 3)}) {
        auto stored = protect_secret(plain);
        ASSERT_TRUE(stored) << stored.error().display();
        EXPECT_TRUE(is_protected_secret(*stored));
        EXPECT_EQ(stored->find(plain), std::string::npos);
        EXPECT_EQ(sealed_bytes(*stored).find(plain), std::string::npos);
        auto back = unprotect_secret(*stored);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(*back, plain);
    }
    // Nothing to hide in the empty text; it stays empty both ways.
    EXPECT_EQ(protect_secret("").value(), "");
    EXPECT_EQ(unprotect_secret("").value(), "");
}

TEST_F(SecretProtection, PlainValuesOfOlderFilesReadAsTheyAre) {
    for (const char* plain : {"sk-plain", "quvix-protected:", "quvix-protected:v2:AAAA", " quvix-protected:v1:x"}) {
        EXPECT_FALSE(is_protected_secret(plain)) << plain;
        EXPECT_EQ(unprotect_secret(plain).value(), plain);
    }
}

TEST_F(SecretProtection, ChangedOrDamagedValuesAreRefused) {
    auto stored = protect_secret("refresh-token-value").value();
    std::string bytes = sealed_bytes(stored);
    ASSERT_FALSE(bytes.empty());
    const std::string prefix(kProtectedSecretPrefix);
    for (std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        auto opened = unprotect_secret(prefix + core::text::encode_base64(flipped));
#ifdef _WIN32
        // Wine's data protection leaves part of its header (the description) unchecked; a
        // change there must at least never give another value.
        if (at == bytes.size() / 2) {
            EXPECT_TRUE(!opened || *opened == "refresh-token-value") << "byte " << at;
            continue;
        }
#endif
        EXPECT_FALSE(opened) << "byte " << at;
    }
    EXPECT_FALSE(unprotect_secret(prefix + core::text::encode_base64(bytes.substr(0, 10))));
    EXPECT_FALSE(unprotect_secret(prefix + "not base64!"));
    EXPECT_FALSE(unprotect_secret(prefix));
    // The error never carries the value.
    auto refused = unprotect_secret(prefix + core::text::encode_base64(bytes.substr(0, bytes.size() - 1)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display().find("refresh-token-value"), std::string::npos);
}

#ifndef _WIN32
TEST_F(SecretProtection, OneKeyIsMadeAtTheFirstSealingAndKeptInTheCredentialStore) {
    // Opening makes no key: a value from elsewhere is refused and nothing is stored.
    auto foreign = std::string(kProtectedSecretPrefix) + core::text::encode_base64(std::string(40, 'x'));
    EXPECT_FALSE(unprotect_secret(foreign));
    EXPECT_EQ(m_keys.size(), 0u);

    auto first = protect_secret("same").value();
    auto second = protect_secret("same").value();
    EXPECT_EQ(m_keys.size(), 1u);
    EXPECT_NE(first, second); // a fresh nonce each time
    auto key = m_keys.get("QuvixHub", "secret-protection-key").value();
    ASSERT_TRUE(key);
    EXPECT_EQ(first.find(*key), std::string::npos);

    // Another machine's (or a lost) key: refused, and the value is not misread.
    MemoryCredentialStore other;
    {
        testing::ScopedCredentialStoreOverride elsewhere(other);
        EXPECT_FALSE(unprotect_secret(first));
        EXPECT_EQ(protect_secret("x").has_value(), true);
        EXPECT_FALSE(unprotect_secret(first));
    }
    EXPECT_EQ(unprotect_secret(first).value(), "same");

    // A damaged key is never replaced (what it sealed would be lost); a failing store fails.
    ASSERT_TRUE(m_keys.set("QuvixHub", "secret-protection-key", "short"));
    EXPECT_FALSE(protect_secret("x"));
    EXPECT_EQ(m_keys.get("QuvixHub", "secret-protection-key").value(), std::optional<std::string>("short"));
    m_keys.fail_with(AppError::message("locked"));
    EXPECT_FALSE(protect_secret("x"));
    EXPECT_FALSE(unprotect_secret(first));
}

// Starts that find the keyring locked (the store in force is then the owner-only file) and
// starts that find it open, in turn: whatever a start sealed opens on every later start with
// the keyring open, and the keys end up in the keyring, none left in the file.
TEST(SecretProtectionAcrossStarts, AKeyKeptInTheFileWhileTheKeyringWasLockedIsFoundAndMoved) {
    test::TempDir folder("quvix-keys");
    set_credential_file_folder([dir = folder.path()] { return dir; });
    struct FolderReset {
        ~FolderReset() { set_credential_file_folder({}); }
    } reset;
    auto file = make_file_credential_store(folder.path() / kCredentialFileName);
    MemoryCredentialStore keyring;
    auto held = [](CredentialStore& store, const char* account) {
        auto got = store.get("QuvixHub", account);
        EXPECT_TRUE(got) << got.error().display();
        return got && *got;
    };

    std::string locked_first, open_second, locked_third;
    {
        testing::ScopedCredentialStoreOverride locked(*file);
        locked_first = protect_secret("sealed while locked").value();
    }
    ASSERT_TRUE(held(*file, "secret-protection-key"));
    {
        testing::ScopedCredentialStoreOverride open(keyring);
        EXPECT_EQ(unprotect_secret(locked_first).value_or("<refused>"), "sealed while locked");
        open_second = protect_secret("sealed while open").value();
    }
    EXPECT_TRUE(held(keyring, "secret-protection-key"));
    EXPECT_FALSE(held(*file, "secret-protection-key"));
    {
        // The keyring's key is out of reach now: this start seals under a key of its own.
        testing::ScopedCredentialStoreOverride locked(*file);
        EXPECT_FALSE(unprotect_secret(open_second));
        locked_third = protect_secret("sealed while locked again").value();
    }
    {
        testing::ScopedCredentialStoreOverride open(keyring);
        for (const auto& [stored, plain] :
             {std::pair{locked_first, "sealed while locked"}, std::pair{open_second, "sealed while open"},
              std::pair{locked_third, "sealed while locked again"}})
            EXPECT_EQ(unprotect_secret(stored).value_or("<refused>"), plain);
    }
    EXPECT_FALSE(held(*file, "secret-protection-key"));
    EXPECT_FALSE(held(*file, "secret-protection-earlier-keys"));
    EXPECT_TRUE(held(keyring, "secret-protection-earlier-keys"));
    // The keyring's own key goes on sealing: a start with the file alone cannot open it.
    std::string later;
    {
        testing::ScopedCredentialStoreOverride open(keyring);
        later = protect_secret("later").value();
    }
    {
        testing::ScopedCredentialStoreOverride locked(*file);
        EXPECT_FALSE(unprotect_secret(later));
    }

    // A damaged key in the file beside an empty keyring is never replaced by a new one.
    MemoryCredentialStore empty_keyring;
    ASSERT_TRUE(file->set("QuvixHub", "secret-protection-key", "short"));
    {
        testing::ScopedCredentialStoreOverride open(empty_keyring);
        EXPECT_FALSE(protect_secret("x"));
    }
    EXPECT_EQ(empty_keyring.size(), 0u);
    EXPECT_EQ(file->get("QuvixHub", "secret-protection-key").value(), std::optional<std::string>("short"));
}
#endif

} // namespace
} // namespace quvix::platform
