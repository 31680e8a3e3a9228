#pragma once
// The web interface compiled into the program: every file of the web build, Brotli
// compressed, keyed by its path ("/index.html", "/assets/main-XXXX.js"), and the script
// digests its content security policy lists. Pages are served from here, never from disk.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvix::shell {

namespace embedded {
// The shape of the generated table (see web/scripts/embed-assets.mjs).
struct RawFile {
    const char* path;
    std::size_t offset;          // into the blob
    std::size_t compressed_size; // bytes in the blob
    std::size_t size;            // bytes once decompressed
};
struct RawPageDigest {
    const char* page;
    const char* digest;
};
struct RawTable {
    const unsigned char* blob;
    const RawFile* files;
    std::size_t file_count;
    const char* const* script_digests;
    std::size_t script_digest_count;
    const RawPageDigest* page_digests;
    std::size_t page_digest_count;
};
// Defined by the generated source; an empty table in a build without the interface.
const RawTable& raw_table();
} // namespace embedded

class EmbeddedAssetSet {
  public:
    struct File {
        std::string path;
        std::string_view compressed;
        std::size_t size = 0;
    };
    // A file as the set stores it: its Brotli bytes and the size they decompress to.
    struct StoredFile {
        std::string path;
        std::string compressed;
        std::size_t size = 0;
    };
    // The file an address shows and its decompressed bytes.
    struct Opened {
        std::string path;
        std::shared_ptr<const std::string> bytes;
    };

    EmbeddedAssetSet() = default;
    // The set this program was built with.
    static const EmbeddedAssetSet& builtin();
    // A set made at run time from plain files (compressed here), for tests.
    static EmbeddedAssetSet from_plain(const std::vector<std::pair<std::string, std::string>>& files,
                                       std::map<std::string, std::vector<std::string>> page_digests = {});
    // A set made at run time from files already stored, whatever their bytes: for tests of
    // bytes that do not decompress.
    static EmbeddedAssetSet from_stored(std::vector<StoredFile> files,
                                        std::map<std::string, std::vector<std::string>> page_digests = {});

    bool empty() const { return m_files.empty(); }
    // The decompressed bytes of a file; none for an absent path or bytes that do not decompress.
    std::optional<std::string> get(std::string_view path) const;
    // The same bytes, decompressed once for every answer that sends them at the same time:
    // a thousand connections fetching the script bundle hold one copy between them, freed
    // when the last answer is sent.
    std::shared_ptr<const std::string> shared(std::string_view path) const;
    // Every path with its stored (compressed) bytes.
    std::vector<std::pair<std::string_view, std::string_view>> list() const;
    // The one source hash the configured policy names besides 'self': the tray panel's inline
    // theme script, taken when the set is built so that it follows the script; empty without it.
    std::string configured_script_hash() const;
    // The script digests, then the page's own inline-script digests (a non-page has none of
    // its own, so it gets the script digests alone).
    std::vector<std::string> digests(std::string_view page) const;
    // The file an address path shows, with its bytes: the path, then path.html, then
    // path/index.html, and last /index.html, so every address that names no file shows the main
    // page. A file whose bytes do not decompress counts as absent and the next one is tried.
    std::optional<Opened> open(std::string_view address_path) const;

  private:
    const File* find(std::string_view path) const;
    std::vector<File> m_files; // sorted by path
    std::vector<std::string> m_script_digests;
    std::map<std::string, std::vector<std::string>, std::less<>> m_page_digests;
    std::vector<std::shared_ptr<const std::string>> m_owned; // compressed bytes of a run-time set
    struct SharedCopies {
        std::mutex mutex;
        std::map<std::string, std::weak_ptr<const std::string>, std::less<>> copies;
    };
    std::shared_ptr<SharedCopies> m_shared = std::make_shared<SharedCopies>();
};

// A content-security-policy source hash: 'sha256-' and the Base64 SHA-256 of the bytes, quoted.
std::string source_hash(std::string_view bytes);

// The media type served for a file, by its extension.
std::string_view media_type_for(std::string_view path);

// The policy an HTML page is served with: the configured policy (script-src 'self' and
// `configured_hash`) whose script-src also lists `digests` (the set's script digests and the
// page's own).
std::string page_content_security_policy(std::string_view configured_hash, const std::vector<std::string>& digests);

} // namespace quvix::shell
