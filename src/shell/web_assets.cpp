/*
 * Keeps the web interface's files as Brotli bytes and turns an address path into decompressed
 * content, a media type and a content security policy. A set is filled from the generated table or
 * from files passed at run time, and both ways end by sorting the file list, which the binary
 * search in find relies on. Lookups run from open through shared to find, and shared holds weak
 * references under a mutex so that simultaneous readers use one decompressed copy. Digests are
 * gathered while the set is built and joined into script-src afterwards.
 */
#include "shell/web_assets.h"

#include <algorithm>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/sha.h>

#include "core/text/base64.h"

namespace quvix::shell {

namespace {

// The configured policy, directive by directive; script-src gains the digests when served.
// connect-src names the IPC origin the page reaches when it runs inside the shell's web view;
// besides that the page talks to the bridge that served it and nothing else (every outside
// request goes through a command), so no other http or https host is let in: a script
// slipped into the page could otherwise send what it reads anywhere.
constexpr std::string_view kCspHead = "default-src 'self'; img-src 'self' data: https: http:; frame-src 'none'; "
                                      "script-src 'self'";
// The leading semicolon ends script-src, which kCspHead leaves open so that hashes can be appended
// between the two parts.
constexpr std::string_view kCspTail = "; style-src 'self' 'unsafe-inline'; "
                                      "connect-src 'self' ipc: http://ipc.localhost";

// The output buffer has exactly the recorded size, so a stream that unpacks to more fails in the
// decoder and one that unpacks to less fails the size comparison; either way the caller gets
// nothing rather than partial bytes.
std::optional<std::string> brotli_decompress(std::string_view in, std::size_t expected) {
    std::string out(expected, '\0');
    std::size_t out_size = expected;
    if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &out_size,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != expected)
        return std::nullopt;
    return out;
}

} // namespace

// The hash must cover the exact bytes the browser receives, so callers pass decompressed content.
// The digest is raw binary that may contain zero bytes, hence the explicit length.
std::string source_hash(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return "'sha256-" + core::text::encode_base64({reinterpret_cast<const char*>(digest), sizeof digest}) + "'";
}

// Built on the first call and kept until the program ends; the language makes concurrent first
// calls wait for that one construction.
const EmbeddedAssetSet& EmbeddedAssetSet::builtin() {
    static const EmbeddedAssetSet set = [] {
        EmbeddedAssetSet s;
        const auto& raw = embedded::raw_table();
        for (std::size_t i = 0; i < raw.file_count; ++i) {
            const auto& f = raw.files[i];
            // The compressed view points straight into the table's blob, so nothing is copied and
            // m_owned stays empty for this set.
            s.m_files.push_back(
                {f.path, std::string_view(reinterpret_cast<const char*>(raw.blob) + f.offset, f.compressed_size),
                 f.size});
        }
        std::sort(s.m_files.begin(), s.m_files.end(), [](const File& a, const File& b) { return a.path < b.path; });
        for (std::size_t i = 0; i < raw.script_digest_count; ++i)
            s.m_script_digests.emplace_back(raw.script_digests[i]);
        // Table order is kept within each page, which matters because configured_script_hash takes
        // a page's first digest.
        for (std::size_t i = 0; i < raw.page_digest_count; ++i)
            s.m_page_digests[raw.page_digests[i].page].emplace_back(raw.page_digests[i].digest);
        return s;
    }();
    return set;
}

EmbeddedAssetSet EmbeddedAssetSet::from_plain(const std::vector<std::pair<std::string, std::string>>& files,
                                              std::map<std::string, std::vector<std::string>> page_digests) {
    std::vector<StoredFile> stored;
    for (const auto& [path, bytes] : files) {
        std::string compressed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
        // On input this is the buffer's capacity; the encoder overwrites it with the number of
        // bytes written, to which the string is then cut.
        std::size_t size = compressed.size();
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                              reinterpret_cast<uint8_t*>(compressed.data()));
        compressed.resize(size);
        stored.push_back({path, std::move(compressed), bytes.size()});
    }
    return from_stored(std::move(stored), std::move(page_digests));
}

EmbeddedAssetSet EmbeddedAssetSet::from_stored(std::vector<StoredFile> files,
                                               std::map<std::string, std::vector<std::string>> page_digests) {
    EmbeddedAssetSet s;
    for (auto& f : files) {
        // The bytes live behind a shared pointer so their address stays fixed while m_owned grows
        // or the set is moved or copied; the view in m_files depends on that.
        auto owned = std::make_shared<const std::string>(std::move(f.compressed));
        // A script that does not decompress adds no digest, yet the file is still listed, and
        // reading it later yields nothing.
        if (f.path.ends_with(".js"))
            if (auto bytes = brotli_decompress(*owned, f.size)) s.m_script_digests.push_back(source_hash(*bytes));
        // The view has to be taken before the next line moves the pointer away.
        s.m_files.push_back({f.path, *owned, f.size});
        s.m_owned.push_back(std::move(owned));
    }
    std::sort(s.m_files.begin(), s.m_files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    for (auto& [page, list] : page_digests) s.m_page_digests[page] = std::move(list);
    return s;
}

const EmbeddedAssetSet::File* EmbeddedAssetSet::find(std::string_view path) const {
    auto it = std::lower_bound(m_files.begin(), m_files.end(), path,
                               [](const File& f, std::string_view p) { return f.path < p; });
    return it != m_files.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> EmbeddedAssetSet::get(std::string_view path) const {
    const File* f = find(path);
    if (!f) return std::nullopt;
    return brotli_decompress(f->compressed, f->size);
}

std::shared_ptr<const std::string> EmbeddedAssetSet::shared(std::string_view path) const {
    const File* f = find(path);
    if (!f) return nullptr;
    // The lock is held through decompression, so a second caller for the same path waits and then
    // finds the finished copy instead of unpacking it again.
    std::lock_guard lock(m_shared->mutex);
    auto it = m_shared->copies.find(path);
    if (it != m_shared->copies.end())
        if (auto held = it->second.lock()) return held;
    auto bytes = brotli_decompress(f->compressed, f->size);
    if (!bytes) return nullptr;
    auto copy = std::make_shared<const std::string>(std::move(*bytes));
    // An entry whose copy has expired is refilled in place. Only paths that find accepted get
    // here, so the map cannot outgrow the set's distinct paths.
    if (it != m_shared->copies.end())
        it->second = copy;
    else
        m_shared->copies.emplace(std::string(path), copy);
    return copy;
}

std::vector<std::pair<std::string_view, std::string_view>> EmbeddedAssetSet::list() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    out.reserve(m_files.size());
    for (const auto& f : m_files) out.emplace_back(f.path, f.compressed);
    return out;
}

std::string EmbeddedAssetSet::configured_script_hash() const {
    auto it = m_page_digests.find(std::string_view("/tray-panel.html"));
    return it == m_page_digests.end() || it->second.empty() ? std::string() : it->second.front();
}

std::vector<std::string> EmbeddedAssetSet::digests(std::string_view page) const {
    std::vector<std::string> out = m_script_digests;
    // Only a page has inline scripts of its own; any other path gets the script digests alone.
    if (!page.ends_with(".html") || !find(page)) return out;
    if (auto it = m_page_digests.find(page); it != m_page_digests.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

// One trailing slash is dropped: "/settings/" becomes "/settings", then tries "/settings",
// "/settings.html", "/settings/index.html" and "/index.html". "/" becomes empty and is replaced by
// "/index.html", which must happen before front() is called. The result is empty only when the
// main page itself cannot be read.
std::optional<EmbeddedAssetSet::Opened> EmbeddedAssetSet::open(std::string_view address_path) const {
    std::string path(address_path);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")})
        if (auto bytes = shared(candidate)) return Opened{candidate, std::move(bytes)};
    return std::nullopt;
}

// The match is case-sensitive and uses the text after the last dot, so "/a.min.js" is JavaScript
// while "/A.JS" or a path without a dot gets the generic binary type.
std::string_view media_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "ico") return "image/x-icon";
    if (ext == "json") return "application/json";
    if (ext == "woff2") return "font/woff2";
    if (ext == "txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Hashes are appended as given, so they must already carry their single quotes, as source_hash
// produces them.
std::string page_content_security_policy(std::string_view configured_hash, const std::vector<std::string>& digests) {
    std::string csp(kCspHead);
    if (!configured_hash.empty()) {
        csp += ' ';
        csp += configured_hash;
    }
    for (const auto& d : digests) {
        csp += ' ';
        csp += d;
    }
    csp += kCspTail;
    return csp;
}

} // namespace quvix::shell
