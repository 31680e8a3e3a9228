#pragma once
// Checking minisign signatures (Ed25519) of downloaded update packages.
//
// A public key is the key line "RW…" (base64 of "Ed", an 8-byte key id and the 32-byte
// key), optionally with its "untrusted comment:" line above it, and optionally wrapped as
// a whole in base64 (the form the application configuration carries). A signature is the
// four-line .minisig text, also optionally wrapped in base64:
//   untrusted comment: …
//   base64("Ed" or "ED", key id, 64-byte signature)
//   trusted comment: …
//   base64(64-byte global signature over the signature and the trusted comment)
// "ED" signs the BLAKE2b-512 hash of the data, "Ed" the data itself. Both signatures must
// verify; the trusted comment is thereby authenticated too.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quvix::services::update {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Verifies `signature` (the .minisig text) over `data`; returns the trusted comment.
std::expected<std::string, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                        const MinisignPublicKey& key);

} // namespace quvix::services::update
