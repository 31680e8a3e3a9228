/*
 * Computes two SHA-256 digests of a skill folder. The content hash covers the names and bytes of
 * the files that are not hidden and follows links; the fingerprint covers the listed entries with
 * their kind and records where a link points instead of following it. Both collect paths, sort
 * them so that the order the file system lists them in has no effect, and feed them to one digest
 * with NUL separators. Changing that byte layout changes the results, so stored hashes would stop
 * matching.
 */
#include "services/skill/content_hash.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "services/skill/dirs.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// Following links, a cycle would never end; see the same bound in dirs.cpp.
constexpr std::size_t kMaxHashDepth = 64;
constexpr std::size_t kReadChunk = 1 << 20;

// A running digest that owns its OpenSSL context. Calling hex() finishes it, so use one object per
// result and add nothing afterwards.
class Sha256 {
  public:
    Sha256() : m_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr); }
    void update(std::string_view bytes) { EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size()); }
    // Separates fields, so that name "ab" with content "c" differs from name "a" with content
    // "bc". The explicit length is needed: built from the literal alone, the view would end at the
    // NUL and be empty.
    void zero() { update(std::string_view("\0", 1)); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(m_ctx.get(), digest, &len);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        out.reserve(len * 2);
        for (unsigned int i = 0; i < len; ++i) {
            // High four bits first: the byte 0xAF becomes "af", and the 32 bytes of a SHA-256
            // digest give 64 characters.
            out.push_back(kHex[digest[i] >> 4]);
            out.push_back(kHex[digest[i] & 0xF]);
        }
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_ctx;
};

// Works on the path text without touching the disk. Backslashes become slashes so that the same
// tree hashes alike on Windows and elsewhere; a path that does not lie under root is used whole.
std::string relative_text(const fs::path& path, const fs::path& root) {
    fs::path rel = path.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") rel = path;
    std::string text = core::text::path_to_text(rel);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Feeds the whole file to the digest in chunks; a read failure is "读取文件失败: {path}". The
// folders hashed are the user's (a skill found in a client's folder): a FIFO there would hold
// the hash in its open, and a link to /dev/zero in its read, for good, so only a regular file
// is opened, without waiting.
Result<void> hash_file(Sha256& sha, const fs::path& path, std::vector<char>& buffer) {
    auto fail = [&](int err) {
        return AppError::io_context("读取文件失败: " + core::text::path_to_text(path),
                                    err ? IoError::from_errno(err) : IoError::custom("read failed"));
    };
    auto opened = platform::open_regular_file(path);
    if (!opened)
        return AppError::io_context("读取文件失败: " + core::text::path_to_text(path), std::move(opened).error().io);
    std::unique_ptr<FILE, decltype(&std::fclose)> file(*opened, &std::fclose);
    for (;;) {
        std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n > 0) sha.update(std::string_view(buffer.data(), n));
        // A short read means either end of file or an error, and ferror tells them apart. A file
        // of exactly 1 MiB fills the buffer once and ends on a second read of 0 bytes.
        if (n < buffer.size()) {
            if (std::ferror(file.get())) return fail(errno);
            break;
        }
    }
    return ok();
}

// Appends the files below dir in whatever order the file system lists them; the caller sorts.
// Directories are not recorded, so an empty one does not affect the hash.
Result<void> collect_hash_files(const fs::path& dir, ExcludePythonCache exclude, std::vector<fs::path>& out,
                                std::size_t depth) {
    if (depth > kMaxHashDepth)
        return AppError::io_context("读取目录失败: " + core::text::path_to_text(dir),
                                    IoError::custom("directory nesting too deep (a link cycle?)"));
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return AppError::io_context("读取目录失败: " + core::text::path_to_text(dir), IoError::from_error_code(ec));
    for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return app_error_io(dir, IoError::from_error_code(ec));
        const fs::path entry = it->path();
        std::string name = core::text::path_to_text(entry.filename());
        // Applies to files and directories alike, so a folder such as .git is left out with
        // everything in it.
        if (name.starts_with('.')) continue;
        // This test follows links, so a linked directory is entered like a real one; the depth
        // limit above ends a cycle.
        if (fs::is_directory(entry, ec)) {
            if (exclude == ExcludePythonCache::Yes && name == "__pycache__") continue;
            TRY_VOID(collect_hash_files(entry, exclude, out, depth + 1));
            continue;
        }
        if (exclude == ExcludePythonCache::Yes && name.ends_with(".pyc")) continue;
        out.push_back(entry);
    }
    // A failed increment makes the iterator equal to end and so leaves the loop; without this
    // check a partly read directory would pass as complete.
    if (ec) return app_error_io(dir, IoError::from_error_code(ec));
    return ok();
}

} // namespace

// Each file contributes its relative path, a NUL, its bytes and a NUL, so a renamed file changes
// the hash as much as an edited one. One unreadable file fails the whole hash.
Result<std::string> skill_content_hash(const fs::path& dir, ExcludePythonCache exclude) {
    std::vector<fs::path> files;
    TRY_VOID(collect_hash_files(dir, exclude, files, 0));
    // path's ordering compares component by component, so "a/b" sorts before "a-b".
    std::sort(files.begin(), files.end());
    Sha256 sha;
    std::vector<char> buffer(kReadChunk);
    for (const auto& file : files) {
        sha.update(relative_text(file, dir));
        sha.zero();
        TRY_VOID(hash_file(sha, file, buffer));
        sha.zero();
    }
    return sha.hex();
}

// Compares against the hash that still counts __pycache__ and .pyc files. A folder that cannot be
// hashed counts as not matching.
bool matches_legacy_content_hash(std::string_view stored, const fs::path& dir) {
    auto hash = skill_content_hash(dir, ExcludePythonCache::No);
    return hash && *hash == stored;
}

// Unlike the content hash, this changes when an empty directory appears or a link is pointed
// elsewhere. The kind word written after each path keeps a link distinct from a file whose content
// is the link's target text.
Result<std::string> skill_tree_fingerprint(const fs::path& root) {
    std::vector<fs::path> entries;
    TRY_VOID(list_tree_entries(root, entries));
    std::sort(entries.begin(), entries.end());
    Sha256 sha;
    std::vector<char> buffer(kReadChunk);
    for (const auto& entry : entries) {
        sha.update(relative_text(entry, root));
        sha.zero();
        std::error_code ec;
        if (is_dir_link(entry)) {
            auto target = platform::read_directory_link(entry);
            if (!target) return app_error_io(entry, std::move(target).error());
            sha.update("link");
            sha.zero();
            sha.update(core::text::path_to_text(*target));
        } else if (auto st = platform::entry_status(entry, ec); !ec && platform::is_link(st)) {
            // A link to a file is still a link: its target text, not the file behind it.
            auto target = fs::read_symlink(entry, ec);
            if (ec) return app_error_io(entry, IoError::from_error_code(ec));
            sha.update("link");
            sha.zero();
            sha.update(core::text::path_to_text(target));
        } else if (!ec && fs::is_directory(st)) {
            sha.update("dir");
            sha.zero();
        } else {
            // Both branches above require a clear ec, so a failed status lookup ends up here and
            // is reported before the entry is taken for a file.
            if (ec) return app_error_io(entry, IoError::from_error_code(ec));
            sha.update("file");
            sha.zero();
            TRY_VOID(hash_file(sha, entry, buffer));
        }
        sha.zero();
    }
    return sha.hex();
}

} // namespace quvix::services::skill
