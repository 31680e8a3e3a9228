// The ZIP reader's place in the Windows test program: libzip, zlib, liblzma and zstd have no
// MinGW build on Debian, so the engine's MSIX reading links against this stand-in, which
// refuses every archive. No Windows test reads a package; the Linux tests do.
#include "format/zip/zip_archive.h"

namespace quvix::format::zip {
namespace {

AppError zip_unavailable() { return AppError::message("ZIP reading is not part of the Windows test build"); }

} // namespace

struct ZipArchive::Handle {};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(const std::filesystem::path&) { return zip_unavailable(); }
Result<ZipArchive> ZipArchive::open_stream(std::FILE* file) {
    if (file) std::fclose(file);
    return zip_unavailable();
}
std::size_t ZipArchive::entry_count() const { return 0; }
Result<ZipEntryInfo> ZipArchive::entry(std::size_t) const { return zip_unavailable(); }
Result<std::uint64_t> ZipArchive::read_entry(std::size_t, const DecodedSink&) const { return zip_unavailable(); }
Result<void> ZipArchive::check_entry_readable(std::size_t) const { return zip_unavailable(); }

} // namespace quvix::format::zip
