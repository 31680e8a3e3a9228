#pragma once
// Reading ZIP archives entry by entry, on libzip. Stored, Deflate and BZip2 entries are
// libzip's own; Deflate64, LZMA, XZ and Zstandard entries are read raw and decoded here,
// with their CRC-32 and size checked like libzip checks its own.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "format/zip/deflate64.h"

namespace quvix::format::zip {

struct ZipEntryInfo {
    std::string name; // as stored; names not flagged UTF-8 are converted from CP437 when they are not UTF-8
    // The stored name holds a NUL byte, which `name` shows as a blank.
    bool name_has_nul = false;
    std::optional<std::uint32_t> unix_mode; // when the entry was made on a Unix system
    std::uint16_t method = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;

    // A symbolic link keeps its target as content; its mode has both bits of 0xA000.
    bool is_symlink() const { return unix_mode && (*unix_mode & 0xA000u) == 0xA000u; }
};

class ZipArchive {
  public:
    // A file that is no ZIP archive gives the reader's message.
    static Result<ZipArchive> open(const std::filesystem::path& path);
    // Takes ownership of `file` (closed when the archive is).
    static Result<ZipArchive> open_stream(std::FILE* file);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    std::size_t entry_count() const;
    Result<ZipEntryInfo> entry(std::size_t index) const;
    // Decodes the entry's content into `sink` in pieces of at most kInflateChunk bytes,
    // until the end or until the sink returns false. Returns the bytes handed over.
    Result<std::uint64_t> read_entry(std::size_t index, const DecodedSink& sink) const;
    // Whether read_entry can decode the entry at all (not encrypted, a compression method it
    // knows), told before any byte is read.
    Result<void> check_entry_readable(std::size_t index) const;

    struct Handle;

  private:
    explicit ZipArchive(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
};

} // namespace quvix::format::zip
