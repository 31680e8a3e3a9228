/*
 * Turns text into a form fit for log output by removing URL credentials, queries and fragments,
 * masking listed secrets, shortening text and escaping control characters. A URL is first taken
 * apart by libcurl; if that fails, plain text cutting takes over, and either result then goes
 * through the secret masking. Lengths are counted in UTF-8 characters, not bytes, and no function
 * keeps state between calls.
 */
#include "network/redact.h"

#include <memory>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

namespace quvix::network {

// Counts the bytes that do not have the continuation form 10xxxxxx, so "é" (C3 A9) counts as one.
// Malformed UTF-8 is not rejected.
std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Each secret is searched for in the result of the previous one, so list order matters when one
// secret contains another.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets, std::size_t min_chars) {
    std::string out(text);
    for (const auto& secret : secrets) {
        // An empty secret would match without moving `pos` forward, and the loop below would never
        // end.
        if (secret.empty() || utf8_length(secret) < min_chars) continue;
        std::string next;
        std::size_t pos = 0;
        for (std::size_t hit; (hit = out.find(secret, pos)) != std::string::npos; pos = hit + secret.size()) {
            next.append(out, pos, hit - pos);
            next += "[REDACTED]";
        }
        next.append(out, pos, std::string::npos);
        out = std::move(next);
    }
    return out;
}

// With "aéb" and a limit of 2, the third character starts at byte 3, so the 3 bytes of "aé" are
// returned and `cut` is true. Text of exactly `max_chars` characters comes back whole, with `cut`
// false.
std::string utf8_prefix(std::string_view text, std::size_t max_chars, bool* cut) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) {
            if (cut) *cut = true;
            return std::string(text.substr(0, i));
        }
        ++chars;
    }
    if (cut) *cut = false;
    return std::string(text);
}

namespace {

struct DeepLinkCurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The URL without its credentials, query and fragment, when it parses with a host.
std::optional<std::string> deep_link_strip_parsed(const std::string& text) {
    std::unique_ptr<CURLU, DeepLinkCurlUrlFree> url(curl_url());
    if (!url) return std::nullopt;
    // Any scheme (a link of our own is not a web address), and nothing guessed or added.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    // Read before `curl_free`, because the string is gone afterwards.
    bool has_host = host[0] != '\0';
    curl_free(host);
    if (!has_host) return std::nullopt;
    // Setting a part to null clears it in the handle, so the URL rebuilt below lacks it.
    for (auto part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
        curl_url_set(url.get(), part, nullptr, 0);
    char* out = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &out, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || !out) return std::nullopt;
    std::string result(out);
    curl_free(out);
    return result;
}

// For a text that is no URL: cut the query and fragment, then drop anything up to the last
// "@" of the authority (a user name and password).
std::string deep_link_strip_text(std::string_view text) {
    // "user:pw@host/a@b?x=1" becomes "host/a@b": the "@" after the first slash belongs to the path
    // and stays.
    text = text.substr(0, text.find_first_of("?#"));
    auto slash = text.find('/');
    auto authority = text.substr(0, slash);
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) text.remove_prefix(at + 1);
    return std::string(text);
}

} // namespace

std::string redact_url_for_log(std::string_view url, const std::vector<std::string>& secrets) {
    // A URL starting with "//" has no scheme to parse, so "https:" is lent to it and its six
    // characters are taken off again afterwards.
    bool added = url.starts_with("//");
    std::string text = added ? "https:" + std::string(url) : std::string(url);
    std::string out;
    if (auto parsed = deep_link_strip_parsed(text)) {
        out = std::move(*parsed);
        if (added && out.starts_with("https:")) out.erase(0, 6);
    } else {
        out = deep_link_strip_text(url);
    }
    return redact_secrets(out, secrets, 8);
}

// A missing value gives None, while an empty string gives Some(""), so the two stay distinct.
std::string debug_optional_text(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    const std::string& text = *value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Zero at the end of the text, so a trailing 0xC2 is copied unchanged.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080..U+009F are control characters too; in UTF-8 they are 0xC2 and one byte.
            out += fmt::format("\\u{{{:x}}}", next);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\")";
}

} // namespace quvix::network
