/*
 * Opens ZIP archives through libzip and streams an entry's decoded bytes to a caller's sink.
 * open_stream first scans the central directory itself for names with a NUL, then hands the same
 * source to libzip; a Handle keeps both results for the life of the archive. read_entry either
 * lets libzip decode, or takes the raw compressed bytes and runs them through Deflate64, LZMA,
 * Zstandard or XZ decoders. Those decoders push into a CheckedSink, whose finish() compares size
 * and CRC-32 only after the last piece. An error from read_entry can thus come after the sink has
 * received data.
 */
#include "format/zip/zip_archive.h"

#include <vector>

#include <fmt/format.h>
#include <lzma.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include "platform/file_read.h"

namespace quvix::format::zip {

namespace {

// These four methods are decoded here and not by libzip. The set is tested in both
// check_entry_readable and read_entry, and the switch in read_entry sends whatever is not named
// there to the LZMA decoder, so a new method has to be added in all three places.
constexpr std::uint16_t kMethodDeflate64 = 9;
constexpr std::uint16_t kMethodLzma = 14;
constexpr std::uint16_t kMethodZstd = 93;
constexpr std::uint16_t kMethodXz = 95;
// Decoder memory is bounded: a hostile header must not make us allocate gigabytes.
constexpr std::uint64_t kLzmaMemoryLimit = 256ull << 20;

// The text belongs to the error object; returning a std::string copies it, so it outlives the
// zip_error_fini that follows in the callers.
std::string libzip_error(zip_error_t* error) { return zip_error_strerror(error); }

std::string file_error(zip_file_t* file) { return zip_error_strerror(zip_file_get_error(file)); }

struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Pulls the raw (still compressed) bytes of an open entry.
CompressedSource raw_source(zip_file_t* file) {
    // Holds only the bare pointer, so the entry must stay open as long as the source is used. The
    // bytes are compressed only if the entry was opened with ZIP_FL_COMPRESSED. At the end
    // zip_fread returns 0, which is also how a source signals that its input has ended.
    return [file](std::span<char> buffer) -> Result<std::size_t> {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) return AppError::message(file_error(file));
        return static_cast<std::size_t>(n);
    };
}

// The CRC-32 and size check on data we decode ourselves, before the last piece reaches
// the caller's sink would be too late for a stream cut short, so it runs at the end.
class CheckedSink {
  public:
    // Stores a reference to the sink, not a copy; the sink must outlive this object.
    CheckedSink(const DecodedSink& sink, std::uint64_t expected_size, std::uint32_t expected_crc)
        : m_sink(sink), m_size(expected_size), m_crc(expected_crc) {}

    Result<bool> operator()(std::string_view bytes) {
        // Tested before the piece is passed on, so the caller never gets more than the recorded
        // size. With 100 bytes recorded and 90 seen, a piece of 20 is an error and none of it is
        // delivered.
        if (m_seen + bytes.size() > m_size) return AppError::message("ZIP entry is longer than its recorded size");
        m_seen += bytes.size();
        m_running = crc32(m_running, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        auto more = m_sink(bytes);
        // Remembers that the caller ended the read, so that finish() does not report the missing
        // rest as damage.
        if (more && !*more) m_stopped = true;
        return more;
    }

    Result<void> finish() const {
        if (m_stopped) return ok();
        // The size is compared first, so a stream that was cut short is reported as too short and
        // not as a CRC mismatch.
        if (m_seen != m_size) return AppError::message("ZIP entry is shorter than its recorded size");
        if (m_running != m_crc) return AppError::message("ZIP entry fails its CRC-32 check");
        return ok();
    }

  private:
    const DecodedSink& m_sink;
    std::uint64_t m_size;
    std::uint32_t m_crc;
    std::uint64_t m_seen = 0;
    // Called with a null buffer, crc32 returns the start value for a running checksum.
    uLong m_running = crc32(0, nullptr, 0);
    bool m_stopped = false;
};

Result<void> decode_zstd(const CompressedSource& source, const DecodedSink& sink) {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!stream) return AppError::message("Zstandard decoder could not be created");
    ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, 27); // at most a 128 MiB window
    std::vector<char> in(kInflateChunk);
    std::vector<char> out(kInflateChunk);
    // The last result of ZSTD_decompressStream, which is 0 once a frame is fully decoded and
    // flushed. Starting at 1 makes an entry with no input at all fail the check after the loop.
    std::size_t last = 1;
    for (;;) {
        const std::size_t got = TRY(source(std::span<char>(in.data(), in.size())));
        if (got == 0) break;
        ZSTD_inBuffer input{in.data(), got, 0};
        // One piece of input can expand to many times the output buffer, so the decoder is called
        // again with an emptied buffer until the input is used up.
        while (input.pos < input.size) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            last = ZSTD_decompressStream(stream.get(), &output, &input);
            if (ZSTD_isError(last))
                return AppError::message(fmt::format("Invalid Zstandard data: {}", ZSTD_getErrorName(last)));
            // A sink that wants no more ends the decoding without an error, and the end-of-data
            // check below is skipped on purpose of that stop.
            if (output.pos > 0 && !TRY(sink(std::string_view(out.data(), output.pos)))) return ok();
        }
    }
    if (last != 0) return AppError::message("Invalid Zstandard data: the compressed data ends early");
    return ok();
}

// The decoding loop shared by XZ and ZIP's LZMA method. The caller sets up the stream and must
// call lzma_end afterwards, whatever the result. first_input is data already taken from the
// source, and is used before the source is asked for more.
Result<void> run_lzma(lzma_stream& stream, const CompressedSource& source, const DecodedSink& sink,
                      std::string_view first_input) {
    std::vector<char> in(kInflateChunk);
    std::vector<std::uint8_t> out(kInflateChunk);
    std::string_view pending = first_input;
    bool input_done = false;
    for (;;) {
        // Refills only when liblzma has used up its input, because next_in points into the same
        // buffer that a refill overwrites.
        if (stream.avail_in == 0 && !input_done) {
            if (!pending.empty()) {
                stream.next_in = reinterpret_cast<const std::uint8_t*>(pending.data());
                stream.avail_in = pending.size();
                pending = {};
            } else {
                const std::size_t got = TRY(source(std::span<char>(in.data(), in.size())));
                // An empty read marks the end of input and switches the calls below from LZMA_RUN
                // to LZMA_FINISH; the source is not asked again.
                input_done = got == 0;
                stream.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
                stream.avail_in = got;
            }
        }
        stream.next_out = out.data();
        stream.avail_out = out.size();
        const lzma_ret ret = lzma_code(&stream, input_done ? LZMA_FINISH : LZMA_RUN);
        // Output is delivered before the return code is looked at, since the call that reports the
        // end of the stream can also produce the last bytes.
        const std::size_t produced = out.size() - stream.avail_out;
        if (produced > 0 && !TRY(sink(std::string_view(reinterpret_cast<const char*>(out.data()), produced))))
            return ok();
        if (ret == LZMA_STREAM_END) return ok();
        if (ret != LZMA_OK) {
            // Raw LZMA data may simply stop, and liblzma then reports that it can make no
            // progress. That alone does not prove the entry complete; the size and CRC-32
            // comparison in CheckedSink::finish() decides it.
            if (ret == LZMA_BUF_ERROR && input_done) return ok(); // an LZMA stream without end marker
            return AppError::message(fmt::format("Invalid LZMA data (code {})", static_cast<int>(ret)));
        }
    }
}

Result<void> decode_xz(const CompressedSource& source, const DecodedSink& sink) {
    lzma_stream stream = LZMA_STREAM_INIT;
    // A stream that needs more memory than the limit fails with an error during decoding instead
    // of allocating it.
    if (lzma_stream_decoder(&stream, kLzmaMemoryLimit, 0) != LZMA_OK)
        return AppError::message("XZ decoder could not be created");
    // The result is held back so that lzma_end frees the decoder after a failure as well as after
    // success.
    auto result = run_lzma(stream, source, sink, {});
    lzma_end(&stream);
    return result;
}

// Method 14 puts a small header before raw LZMA1 data: two version bytes, the size of the
// properties (two bytes, little endian) and the properties themselves.
Result<void> decode_zip_lzma(const CompressedSource& source, const DecodedSink& sink) {
    std::string head;
    std::vector<char> in(kInflateChunk);
    // The properties size is known only once four bytes are there, so the second test relies on
    // the first. If bytes 2 and 3 are 05 00, the loop continues until head holds at least 4 + 5 =
    // 9 bytes.
    while (head.size() < 4 ||
           head.size() < 4u + (static_cast<std::uint8_t>(head[2]) | static_cast<std::uint8_t>(head[3]) << 8)) {
        const std::size_t got = TRY(source(std::span<char>(in.data(), in.size())));
        if (got == 0) return AppError::message("Invalid LZMA data: the header is cut short");
        head.append(in.data(), got);
    }
    const std::size_t props_size = static_cast<std::uint8_t>(head[2]) | static_cast<std::uint8_t>(head[3]) << 8;
    lzma_filter filters[2]{{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const std::uint8_t*>(head.data() + 4),
                               props_size) != LZMA_OK)
        return AppError::message("Invalid LZMA data: bad properties");
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret init = lzma_raw_decoder(&stream, filters);
    // lzma_properties_decode allocated the options with malloc, as no allocator was given. They
    // are needed only while the decoder is set up, and are freed before init is checked so that
    // both outcomes release them.
    free(filters[0].options);
    if (init != LZMA_OK) return AppError::message("LZMA decoder could not be created");
    // The read that completed the header usually brought compressed data along; that rest goes in
    // as the first input. It is a view into head, which must therefore stay unchanged until
    // run_lzma returns.
    auto result = run_lzma(stream, source, sink, std::string_view(head).substr(4 + props_size));
    lzma_end(&stream);
    return result;
}

} // namespace

namespace {

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    // Goes from the highest byte down: bytes 34 12 with width 2 give 0x12, then 0x1234. The cast
    // to unsigned char stops bytes from 0x80 up from being sign-extended. The caller must make
    // sure that at + width lies within the bytes.
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Reads `size` bytes at `offset` of an open source; false when they are not all there.
bool read_source_at(zip_source_t* source, std::uint64_t offset, std::size_t size, std::string& out) {
    out.resize(size);
    // Offsets come from the archive and may be any 64-bit value. One above INT64_MAX would turn
    // negative in the cast, so it is refused first.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
        zip_source_seek(source, static_cast<zip_int64_t>(offset), SEEK_SET) != 0)
        return false;
    std::size_t got = 0;
    while (got < size) {
        // A read may return fewer bytes than asked for, so it is repeated until all are there. An
        // end or error before that gives false, and out then holds no usable data.
        const zip_int64_t n = zip_source_read(source, out.data() + got, size - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

struct CentralDirectory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// Where the central directory lies, from the end records (ZIP64's when the classic record
// says its fields overflowed); none when they cannot be found.
std::optional<CentralDirectory> locate_central_directory(zip_source_t* source, std::uint64_t file_size) {
    constexpr std::size_t kEndRecord = 22;
    constexpr std::size_t kLongestTail = kEndRecord + 0xFFFF;
    if (file_size < kEndRecord) return std::nullopt;
    // The comment length is a 16-bit field, so the end record starts at most 22 + 65,535 bytes
    // before the end of the file. For a file of 100,000 bytes the search begins at 34,443; a file
    // shorter than that span is read whole.
    const std::uint64_t tail_start = file_size > kLongestTail ? file_size - kLongestTail : 0;
    std::string tail;
    if (!read_source_at(source, tail_start, static_cast<std::size_t>(file_size - tail_start), tail))
        return std::nullopt;
    // The last record whose comment ends the file and whose directory ends where the end
    // records begin: a signature met inside a comment is no record.
    for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
        if (little_endian(tail, at, 4) != 0x06054b50u) continue;
        // The record, with the comment length it states, must reach exactly to the end of the
        // file.
        if (at + kEndRecord + little_endian(tail, at + 20, 2) != tail.size()) continue;
        const std::uint64_t record = tail_start + at;
        CentralDirectory found{little_endian(tail, at + 16, 4), little_endian(tail, at + 12, 4),
                               little_endian(tail, at + 10, 2)};
        // In a classic archive the directory ends where this record starts; with ZIP64 the end is
        // moved below to the ZIP64 end record.
        std::uint64_t directory_end = record;
        // A field filled with ones means that the real value is in the ZIP64 record. That record
        // is found through the 20 bytes just before this one, which give its position. If either
        // is missing, the search goes on to an earlier candidate.
        if (found.entries == 0xFFFF || found.size == 0xFFFFFFFFu || found.offset == 0xFFFFFFFFu) {
            std::string bytes;
            if (record < 20 || !read_source_at(source, record - 20, 20, bytes) ||
                little_endian(bytes, 0, 4) != 0x07064b50u)
                continue;
            directory_end = little_endian(bytes, 8, 8);
            if (!read_source_at(source, directory_end, 56, bytes) || little_endian(bytes, 0, 4) != 0x06064b50u)
                continue;
            found = {little_endian(bytes, 48, 8), little_endian(bytes, 40, 8), little_endian(bytes, 32, 8)};
        }
        // Offset and size must fit the position where the directory was found to end: with the end
        // at 1,000 and a size of 200, only offset 800 is accepted. The first comparison keeps the
        // subtraction from wrapping.
        if (found.offset <= directory_end && directory_end - found.offset == found.size) return found;
    }
    return std::nullopt;
}

// Which entries' stored names hold a NUL byte, by index. libzip hands every name out with a
// NUL turned into a blank, so "a\0b" would come back as the harmless-looking "a b"; the
// archive's own records still show it. A directory this walk cannot follow gives fewer flags
// (the entries past them count as without one); libzip judges such an archive as ever.
std::vector<bool> names_with_nul(zip_source_t* source) {
    std::vector<bool> flags;
    if (zip_source_open(source) != 0) return flags;
    std::string header;
    std::string name;
    if (zip_source_seek(source, 0, SEEK_END) == 0) {
        const zip_int64_t size = zip_source_tell(source);
        const auto directory = size > 0 ? locate_central_directory(source, static_cast<std::uint64_t>(size))
                                        : std::optional<CentralDirectory>();
        std::uint64_t at = directory ? directory->offset : 0;
        // Cannot wrap, because locate_central_directory has checked that offset and size add up to
        // the directory's end.
        const std::uint64_t end = directory ? directory->offset + directory->size : 0;
        // Each record is at least 46 bytes of the file: the walk is bounded by the file's size.
        for (std::uint64_t i = 0; directory && i < directory->entries && at + 46 <= end; ++i) {
            if (!read_source_at(source, at, 46, header) || little_endian(header, 0, 4) != 0x02014b50u) break;
            const std::size_t name_size = little_endian(header, 28, 2);
            if (!read_source_at(source, at + 46, name_size, name)) break;
            // One flag is added for each record in directory order, so that a position in this
            // list equals libzip's entry index.
            flags.push_back(name.find('\0') != std::string::npos);
            // Moves on by the fixed 46 bytes, the name and the two variable fields after it. A
            // name of 5 bytes with both fields empty puts the next record 51 bytes further on.
            at += 46 + name_size + little_endian(header, 30, 2) + little_endian(header, 32, 2);
        }
    }
    // Closes only this reading pass. The source itself stays alive, and libzip opens it again for
    // its own use.
    zip_source_close(source);
    return flags;
}

} // namespace

// Owns the open libzip archive. It is released with zip_discard, which never writes anything back
// and also frees the source with its file.
struct ZipArchive::Handle {
    zip_t* archive = nullptr;
    std::vector<bool> names_with_nul;
    ~Handle() {
        if (archive) zip_discard(archive);
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
// The move operations and the destructor are defaulted here, after Handle's definition, because
// destroying the unique_ptr needs the complete type. A moved-from archive has a null handle, and
// the methods below use the handle without testing it.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
    auto file = platform::open_regular_file(path);
    if (!file) return AppError::io(path_display(path.native()), std::move(file).error().io);
    // Hands over the open file; from here on open_stream is responsible for closing it, on failure
    // too.
    return open_stream(*file);
}

// Takes ownership of the file, so the caller must not close it whatever the result.
Result<ZipArchive> ZipArchive::open_stream(std::FILE* file) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    if (!source) {
        // Without a source nothing has taken over the file, so it is closed by hand. The later
        // failure path frees the source instead.
        std::fclose(file);
        std::string text = libzip_error(&error);
        zip_error_fini(&error);
        return AppError::message(std::move(text));
    }
    // Has to come before zip_open_from_source, which takes the source over when it succeeds.
    auto nul_names = names_with_nul(source);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source); // also closes the file
        std::string text = libzip_error(&error);
        zip_error_fini(&error);
        return AppError::message(std::move(text));
    }
    zip_error_fini(&error);
    auto handle = std::make_unique<Handle>();
    handle->archive = archive;
    handle->names_with_nul = std::move(nul_names);
    return ZipArchive(std::move(handle));
}

std::size_t ZipArchive::entry_count() const {
    const zip_int64_t n = zip_get_num_entries(m_handle->archive, 0);
    // libzip returns -1 when there is no archive to count; as a size that would become an enormous
    // number, so it is reported as no entries.
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

Result<ZipEntryInfo> ZipArchive::entry(std::size_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_handle->archive, index, 0, &st) != 0)
        return AppError::message(zip_error_strerror(zip_get_error(m_handle->archive)));
    ZipEntryInfo info;
    info.name = st.name ? st.name : "";
    // The flag list can be shorter than the archive, so the index is tested before the lookup.
    info.name_has_nul = index < m_handle->names_with_nul.size() && m_handle->names_with_nul[index];
    info.method = static_cast<std::uint16_t>(st.comp_method);
    info.size = st.size;
    info.compressed_size = st.comp_size;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // The upper 16 bits hold a file mode only if the entry was made on a Unix system, so the mode
    // is left alone otherwise. Attributes of 0xA1FF0000 give 0xA1FF, octal 120777, the mode of a
    // symbolic link.
    if (zip_file_get_external_attributes(m_handle->archive, index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX)
        info.unix_mode = attributes >> 16;
    return info;
}

Result<void> ZipArchive::check_entry_readable(std::size_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_handle->archive, index, 0, &st) != 0)
        return AppError::message(zip_error_strerror(zip_get_error(m_handle->archive)));
    // The encryption field means something only when libzip has set its valid bit.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return AppError::message(fmt::format("ZIP entry is encrypted: {}", st.name ? st.name : ""));
    const auto method = static_cast<std::uint16_t>(st.comp_method);
    const bool ours =
        method == kMethodDeflate64 || method == kMethodLzma || method == kMethodZstd || method == kMethodXz;
    // Methods decoded in this code pass without asking libzip, which may not support them. For the
    // others, the second argument 0 asks about decompression, not compression.
    if (!ours && !zip_compression_method_supported(st.comp_method, 0))
        return AppError::message(
            fmt::format("ZIP entry uses an unsupported compression method ({}): {}", method, st.name ? st.name : ""));
    return ok();
}

Result<std::uint64_t> ZipArchive::read_entry(std::size_t index, const DecodedSink& sink) const {
    TRY_VOID(check_entry_readable(index));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_handle->archive, index, 0, &st) != 0)
        return AppError::message(zip_error_strerror(zip_get_error(m_handle->archive)));
    const auto method = static_cast<std::uint16_t>(st.comp_method);
    const bool ours =
        method == kMethodDeflate64 || method == kMethodLzma || method == kMethodZstd || method == kMethodXz;
    // With ZIP_FL_COMPRESSED libzip returns the stored bytes untouched for the decoders here; with
    // 0 it decompresses them and checks the CRC-32 itself when the entry is read to its end.
    ZipFile file(zip_fopen_index(m_handle->archive, index, ours ? ZIP_FL_COMPRESSED : 0));
    if (!file) return AppError::message(zip_error_strerror(zip_get_error(m_handle->archive)));

    std::uint64_t total = 0;
    if (!ours) {
        std::vector<char> buffer(kInflateChunk);
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0) return AppError::message(file_error(file.get()));
            if (n == 0) break;
            total += static_cast<std::uint64_t>(n);
            // The piece was already added to total, so the returned count includes the one on
            // which the sink stopped.
            if (!TRY(sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))))) break;
        }
        return total;
    }
    // Needed because libzip does not verify content for entries opened as raw data. The size and
    // CRC-32 it is given are those recorded in the archive.
    CheckedSink checked(sink, st.size, st.crc);
    // Counts the bytes on their way to the checks, so total is gathered the same way for the four
    // decoders, and the count inflate64 returns is not used.
    const DecodedSink counting = [&](std::string_view bytes) -> Result<bool> {
        total += bytes.size();
        return checked(bytes);
    };
    const CompressedSource source = raw_source(file.get());
    switch (method) {
    case kMethodDeflate64:
        TRY(inflate64(source, counting));
        break;
    case kMethodZstd:
        TRY_VOID(decode_zstd(source, counting));
        break;
    case kMethodXz:
        TRY_VOID(decode_xz(source, counting));
        break;
    default:
        TRY_VOID(decode_zip_lzma(source, counting));
        break;
    }
    // Must follow the decoder, as only then are all bytes counted. Since the sink has received
    // them by now, a caller that gets this error has to treat what it stored as invalid.
    TRY_VOID(checked.finish());
    return total;
}

} // namespace quvix::format::zip
