#pragma once
// A minisign key pair made for one test, and signatures made with it, so the updater's
// checks run against a key whose secret half the test holds.

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

namespace quvix::test {

inline std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}
inline std::string base64(std::string_view text) {
    return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

class MinisignSigner {
  public:
    MinisignSigner() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(m_pk.data(), m_sk.data());
        randombytes_buf(m_key_id.data(), m_key_id.size());
    }

    // The two-line text form of the public key.
    std::string public_key_text() const {
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(m_key_id.data()), m_key_id.size());
        raw.append(reinterpret_cast<const char*>(m_pk.data()), m_pk.size());
        return "untrusted comment: minisign public key test\n" + base64(raw) + "\n";
    }
    // The form the application configuration carries: the text form wrapped in base64.
    std::string public_key_config() const { return base64(public_key_text()); }

    // The .minisig text of `data`: prehashed ("ED") unless `legacy`.
    std::string sign(std::string_view data, std::string trusted_comment = "timestamp:1700000000\tfile:pkg",
                     bool legacy = false) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        if (legacy) {
            crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                 m_sk.data());
        } else {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
            crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                               data.size(), nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), m_sk.data());
        }
        std::string line = legacy ? "Ed" : "ED";
        line.append(reinterpret_cast<const char*>(m_key_id.data()), m_key_id.size());
        line.append(reinterpret_cast<const char*>(sig.data()), sig.size());
        std::vector<unsigned char> global_input(sig.begin(), sig.end());
        global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), m_sk.data());
        return "untrusted comment: signature from minisign secret key\n" + base64(line) +
               "\ntrusted comment: " + trusted_comment + "\n" + base64(global.data(), global.size()) + "\n";
    }

  private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> m_pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_sk{};
    std::array<unsigned char, 8> m_key_id{};
};

} // namespace quvix::test
