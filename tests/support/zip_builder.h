/*
 * Collects entries in memory and lays them out in write(): each local header with its data, then
 * the central directory, then the end records. The helpers work out sizes and checksums and pass
 * them to raw(), which checks nothing, so a test can declare values that do not match the data.
 * Entries keep the order of the calls, and the adding methods return the builder for chaining.
 * Writing does not change the builder, so it can be extended and written again.
 */
#pragma once
// Writes ZIP archives byte by byte for tests, so that an archive can hold what no archiver
// would write: names with `..`, a root or a drive, link entries, any compression method
// with data compressed by the test itself, tens of thousands of entries.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace quvix::test {

class ZipBuilder {
  public:
    // `data` is stored as given; `size` and `crc` describe the decoded content.
    ZipBuilder& raw(std::string name, std::uint16_t method, std::string data, std::uint64_t size, std::uint32_t crc,
                    std::uint32_t unix_mode = 0100644) {
        m_entries.push_back({std::move(name), method, std::move(data), size, crc, unix_mode});
        return *this;
    }
    ZipBuilder& file(std::string name, std::string_view content) {
        return raw(std::move(name), 0, std::string(content), content.size(), crc_of(content));
    }
    ZipBuilder& deflated(std::string name, std::string_view content) {
        // Size and checksum come from the content before compression; write() takes the compressed
        // size from the stored data.
        return raw(std::move(name), 8, deflate_raw(content), content.size(), crc_of(content));
    }
    // No slash is added, so a caller who wants the usual folder form passes a name such as
    // "docs/".
    ZipBuilder& dir(std::string name) { return raw(std::move(name), 0, {}, 0, 0, 040755); }
    ZipBuilder& symlink(std::string name, std::string_view target) {
        // A link entry keeps its target as its content; the type bits in 0120777 are what make it
        // a link.
        return raw(std::move(name), 0, std::string(target), target.size(), crc_of(target), 0120777);
    }
    std::size_t size() const { return m_entries.size(); }
    // The archive's comment, after the end record.
    ZipBuilder& comment(std::string text) {
        m_comment = std::move(text);
        return *this;
    }
    // End records in the ZIP64 form: the classic one says its fields overflowed.
    ZipBuilder& zip64_end() {
        m_zip64 = true;
        return *this;
    }

    void write(const std::filesystem::path& path) const {
        std::string out;
        std::string central;
        for (const Entry& e : m_entries) {
            // Taken before the header is added, since the central directory must point at its
            // first byte. After a first entry with a 5-byte name and 10 bytes of data, the second
            // starts at 30 + 5 + 10 = 45.
            const auto offset = static_cast<std::uint32_t>(out.size());
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, 0x0800); // names are UTF-8
            put16(out, e.method);
            put16(out, 0);
            // The DOS date for 1 January 1980 (year 0, month 1, day 1). With the time fixed at 0
            // as well, the output does not depend on the clock.
            put16(out, 0x21);
            put32(out, e.crc);
            // The compressed size is measured, while the next field is the size the caller
            // declared, cut to 32 bits.
            put32(out, static_cast<std::uint32_t>(e.data.size()));
            put32(out, static_cast<std::uint32_t>(e.size));
            put16(out, static_cast<std::uint16_t>(e.name.size()));
            put16(out, 0);
            out += e.name;
            out += e.data;

            // Repeats the values of the local header, so a change to one must be made in the other
            // for both to describe the same entry.
            put32(central, 0x02014b50);
            put16(central, (3 << 8) | 20); // made on Unix: the mode sits in the high half
            put16(central, 20);
            put16(central, 0x0800);
            put16(central, e.method);
            put16(central, 0);
            put16(central, 0x21);
            put32(central, e.crc);
            put32(central, static_cast<std::uint32_t>(e.data.size()));
            put32(central, static_cast<std::uint32_t>(e.size));
            put16(central, static_cast<std::uint16_t>(e.name.size()));
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            // For the default mode 0100644, which is 0x81A4, this writes 0x81A40000.
            put32(central, e.unix_mode << 16);
            put32(central, offset);
            central += e.name;
        }
        const auto central_offset = static_cast<std::uint32_t>(out.size());
        out += central;
        if (m_zip64) {
            const auto record = static_cast<std::uint32_t>(out.size());
            put32(out, 0x06064b50);
            // Counts the bytes of this record after the size field itself: 2 + 2 + 4 + 4 and four
            // 8-byte fields make 44.
            put64(out, 44);
            put16(out, (3 << 8) | 45);
            put16(out, 45);
            put32(out, 0);
            put32(out, 0);
            put64(out, m_entries.size());
            put64(out, m_entries.size());
            put64(out, central.size());
            put64(out, central_offset);
            // The locator sits right before the classic end record, so a reader that starts from
            // the end finds it and follows it to the ZIP64 record.
            put32(out, 0x07064b50);
            put32(out, 0);
            put64(out, record);
            put32(out, 1);
        }
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        // Without zip64_end() only the low 16 bits of the count are kept: 70,000 entries would be
        // written as 4,464. Tests with more than 65,535 entries need the ZIP64 form.
        put16(out, m_zip64 ? 0xFFFF : static_cast<std::uint16_t>(m_entries.size()));
        put16(out, m_zip64 ? 0xFFFF : static_cast<std::uint16_t>(m_entries.size()));
        put32(out, m_zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(central.size()));
        put32(out, m_zip64 ? 0xFFFFFFFFu : central_offset);
        put16(out, static_cast<std::uint16_t>(m_comment.size()));
        out += m_comment;
        std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    }

    static std::uint32_t crc_of(std::string_view data) {
        // The inner call gives zlib's starting value. Empty content yields 0, which matches the
        // checksum dir() passes.
        return static_cast<std::uint32_t>(
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    }
    // Raw deflate (no zlib header), as ZIP stores it.
    static std::string deflate_raw(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
        z_stream z{};
        // Negative window bits make zlib leave out its header and trailer.
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case, so one deflate call with Z_FINISH can complete; the string is
        // cut to the real length afterwards.
        std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

  private:
    // raw() fills this by position, so the order of the fields matters.
    struct Entry {
        std::string name;
        std::uint16_t method;
        std::string data;
        std::uint64_t size;
        std::uint32_t crc;
        std::uint32_t unix_mode;
    };
    // Low byte first on any host, and bits above 16 are dropped. Through put32, 0x04034b50 comes
    // out as 50 4b 03 04.
    static void put16(std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    }
    static void put32(std::string& s, std::uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    }
    static void put64(std::string& s, std::uint64_t v) {
        put32(s, static_cast<std::uint32_t>(v));
        put32(s, static_cast<std::uint32_t>(v >> 32));
    }
    std::vector<Entry> m_entries;
    std::string m_comment;
    bool m_zip64 = false;
};

} // namespace quvix::test
