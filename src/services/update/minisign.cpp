/*
 * Reads minisign public keys and checks minisign signatures with libsodium. Both entry points undo
 * an optional outer base64 wrapping, split the text into non-blank lines and decode the key or
 * signature line into a block of fixed size: two algorithm letters, eight key id bytes, then the
 * key or signature itself. Verification moves from the form of the text to the key id, then to the
 * signature over the data and last to the one over the trusted comment, which is returned only
 * when both hold. Failures come back as text, and the only lasting state is the one-time start of
 * libsodium.
 */
#include "services/update/minisign.h"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "core/text/base64.h"

namespace quvix::services::update {
namespace {

// The static is initialised once, even when several threads arrive together, and later calls
// repeat the first outcome. sodium_init gives 1 when the library was already started, so 0 and
// above both count as ready.
bool ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Standard Base64 with its padding and nothing else in the text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    auto bytes = core::text::decode_canonical_base64(text);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The text itself when it already holds the minisign lines, else its base64 content when
// that holds them.
std::string unwrap(std::string_view text) {
    // Outer blanks go first, so that a newline found below separates two lines and is not just the
    // end of a single base64 line.
    text = trim_blanks(text);
    if (text.find('\n') != std::string_view::npos || text.starts_with("untrusted comment:")) return std::string(text);
    if (auto decoded = base64_decode(text)) {
        std::string_view inner(reinterpret_cast<const char*>(decoded->data()), decoded->size());
        // A bare key line is valid base64 too, but decodes to raw bytes starting with "Ed"; it
        // fails this test and is returned as the text it was.
        if (inner.starts_with("untrusted comment:")) return std::string(inner);
    }
    return std::string(text);
}

// The views point into `text`, so the caller must keep the underlying string alive while using
// them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        // Only the line end goes: a trusted comment is signed with its blanks.
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!trim_blanks(line).empty()) out.push_back(line);
        // The last line has no newline. Going on would compute npos + 1, which wraps to 0, and the
        // loop would never end.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

} // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    const std::string unwrapped = unwrap(text);
    auto lines = lines_of(unwrapped);
    if (!lines.empty() && lines.front().starts_with("untrusted comment:")) lines.erase(lines.begin());
    if (lines.size() != 1) return std::unexpected(std::string("the public key is not in minisign form"));
    auto raw = base64_decode(trim_blanks(lines.front()));
    // 42 bytes are 2 letters, 8 of key id and 32 of key. The size is tested before any byte is
    // read, which also keeps the copies below in bounds.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<std::string, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                        const MinisignPublicKey& key) {
    if (!ensure_sodium()) return std::unexpected(std::string("the signature library cannot be initialised"));
    const std::string text = unwrap(signature);
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment:"))
        return std::unexpected(std::string("the signature is not in minisign form"));
    auto sig = base64_decode(trim_blanks(lines[1]));
    // 74 bytes are 2 letters, 8 of key id and 64 of signature. Unlike a key, a signature may carry
    // 'D', which selects the hashed form below.
    if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
        return std::unexpected(std::string("the signature is not an Ed25519 minisign signature"));
    // The key id proves nothing by itself; comparing it first tells a wrong key apart from altered
    // data.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return std::unexpected(std::string("the signature was made with another key"));
    const std::uint8_t* sig_bytes = sig->data() + 10;

    bool ok = false;
    if ((*sig)[1] == 'D') {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        ok = crypto_sign_verify_detached(sig_bytes, hash.data(), hash.size(), key.key.data()) == 0;
    } else {
        ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                         key.key.data()) == 0;
    }
    if (!ok) return std::unexpected(std::string("the signature does not match the package"));

    std::string_view comment = lines[2].substr(std::strlen("trusted comment:"));
    // One space after the colon is a separator and not signed. Further blanks belong to the
    // comment and must stay, or the check below fails.
    if (!comment.empty() && comment.front() == ' ') comment.remove_prefix(1);
    auto global = base64_decode(trim_blanks(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES)
        return std::unexpected(std::string("the trusted comment's signature is malformed"));
    // The second signature covers the 64 raw signature bytes followed directly by the comment,
    // without the algorithm letters or the key id.
    std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return std::unexpected(std::string("the trusted comment's signature does not match"));
    return std::string(comment);
}

} // namespace quvix::services::update
