/*
 * Exercises the check on custom provider icons with real PNG pictures that are built, padded and
 * damaged in memory. The helpers encode a picture with spng, insert an extra chunk to reach an
 * exact size or Base64 padding, and wrap the result in a data URL. Most broken cases start from a
 * picture that would pass and change one property, so a refusal points to that property. The last
 * test covers the outer provider check, which decides whether an icon text is decoded at all.
 */
#include "clients/shared/icon_check.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spng.h>
#include <zlib.h>

namespace quvix::clients::shared {
namespace {

using IconBytes = std::vector<unsigned char>;

// An 8-bit RGBA picture of the given size, encoded by spng.
IconBytes icon_test_png(std::uint32_t width, std::uint32_t height) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Without this option spng has no internal buffer to write to, and spng_get_png_buffer below
    // could not return the picture.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    // Four bytes per pixel, one for each RGBA channel at 8 bits; a 2×2 picture needs 16.
    std::vector<unsigned char> pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    std::size_t len = 0;
    int err = 0;
    auto* buf = static_cast<unsigned char*>(spng_get_png_buffer(ctx, &len, &err));
    IconBytes out(buf, buf + len);
    // The buffer returned by spng_get_png_buffer belongs to the caller and is not released with
    // the context, so it is copied and freed here.
    std::free(buf);
    spng_ctx_free(ctx);
    return out;
}

std::string icon_test_base64(const IconBytes& bytes) {
    // The encoded length from sodium includes the terminating NUL, which the resize below drops
    // again so that it does not end up inside the URL.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string icon_test_url(const IconBytes& png) { return "data:image/png;base64," + icon_test_base64(png); }

std::uint32_t icon_test_be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Offset just past the first chunk of `type` (after its CRC).
std::size_t icon_test_end_of_chunk(const IconBytes& png, std::string_view type) {
    // Chunks start after the 8-byte PNG signature. Each adds 12 bytes to its payload: length, type
    // and CRC of 4 bytes each. IHDR has 13 payload bytes, so its end is 8 + 12 + 13 = 33. If the
    // type is not found, the file's size is returned.
    std::size_t pos = 8;
    while (pos + 8 <= png.size()) {
        std::uint32_t len = icon_test_be32(&png[pos]);
        std::string_view t(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        pos += 12 + len;
        if (t == type) return pos;
    }
    return png.size();
}

// The PNG with a private ancillary chunk of `payload` bytes inserted after IHDR: the same
// picture, a larger file.
IconBytes icon_test_padded(IconBytes png, std::size_t payload) {
    IconBytes chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<unsigned char>(payload >> shift));
    // The letter case carries meaning in PNG: the lower-case first letter marks the chunk as
    // ancillary, so a decoder that does not know it may skip it. An unknown critical chunk would
    // make the picture unreadable.
    for (char c : std::string_view("quVx")) chunk.push_back(static_cast<unsigned char>(c));
    chunk.insert(chunk.end(), payload, 'a');
    // The CRC covers type and payload but not the length field, hence the offset of 4.
    uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<unsigned char>(crc >> shift));
    std::size_t at = icon_test_end_of_chunk(png, "IHDR");
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
    return png;
}

// A padded 1×1 picture whose data URL is `url_len` bytes long (a multiple of 4 plus 22).
std::string icon_test_url_of_length(std::size_t url_len) {
    IconBytes base = icon_test_png(1, 1);
    // The prefix takes 22 characters and every 4 Base64 digits hold 3 bytes. For 65534 this gives
    // 65512 / 4 * 3 = 49134 bytes, a multiple of 3, so no padding appears. The extra chunk must
    // fill what the base picture and its own 12 bytes leave.
    std::size_t target_bytes = (url_len - 22) / 4 * 3;
    std::size_t payload = target_bytes - base.size() - 12;
    std::string url = icon_test_url(icon_test_padded(base, payload));
    EXPECT_EQ(url.size(), url_len);
    return url;
}

TEST(IconDataUrl, PicturesWithinTheLimitsPass) {
    for (auto [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {256, 256}, {256, 1}, {1, 256}}) {
        SCOPED_TRACE(fmt::format("{}x{}", w, h));
        EXPECT_TRUE(is_valid_png_data_url(icon_test_url(icon_test_png(w, h))));
    }
    // The largest length canonical Base64 can reach under the limit.
    EXPECT_TRUE(is_valid_png_data_url(icon_test_url_of_length(65534)));
}

// A valid picture whose Base64 ends in `pad` '=' characters.
std::string icon_test_url_with_padding(std::size_t pad) {
    IconBytes base = icon_test_png(2, 2);
    // One '=' needs a total size with remainder 2 modulo 3, two need remainder 1 and none needs 0.
    // Growing the payload a byte at a time reaches the wanted remainder within three tries.
    std::size_t payload = 1;
    while ((base.size() + 12 + payload) % 3 != (3 - pad) % 3) ++payload;
    std::string url = icon_test_url(icon_test_padded(base, payload));
    EXPECT_EQ(url.size() - url.find_last_not_of('=') - 1, pad);
    EXPECT_TRUE(is_valid_png_data_url(url));
    return url;
}

// The same bytes with a set bit in the unused tail of the last Base64 digit.
std::string icon_test_with_stray_bit(std::string url) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t last = url.find_last_not_of('=');
    // With one '=', the last digit has two unused low bits, which the encoder leaves at zero.
    // Flipping the lowest one keeps the decoded bytes the same, so only a strict check of the
    // Base64 form can refuse the URL.
    url[last] = alphabet[alphabet.find(url[last]) ^ 1];
    return url;
}

TEST(IconDataUrl, EveryBrokenFormFails) {
    std::string good = icon_test_url(icon_test_png(4, 4));
    std::string payload = good.substr(22);
    IconBytes png = icon_test_png(16, 16);
    // The cut falls on a chunk boundary, so the chunks that remain are whole but the closing IEND
    // is gone.
    IconBytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(icon_test_end_of_chunk(png, "IDAT")));
    IconBytes bad_crc = png;
    // The offset is just past the chunk, so the byte before it is the last one of the CRC; the
    // image data itself stays intact.
    bad_crc[icon_test_end_of_chunk(png, "IDAT") - 1] ^= 0xff;

    struct Case {
        const char* what;
        std::string url;
    };
    // The overlong URL holds a valid picture, so its length alone must refuse it; 65538 is the
    // next length after 65534 that unpadded Base64 can give. The short one stops at 21 characters,
    // before the comma. The line break at 40 lies inside the Base64, past the 22-character prefix.
    std::vector<Case> cases = {
        {"too long, before decoding", icon_test_url_of_length(65538)},
        {"too short", "data:image/png;base64"},
        {"upper-case media type", "data:image/PNG;base64," + payload},
        {"jpeg media type", "data:image/jpeg;base64," + payload},
        {"line break in the Base64", good.substr(0, 40) + "\n" + good.substr(40)},
        {"padding missing", icon_test_url_with_padding(2).substr(0, icon_test_url_with_padding(2).size() - 2)},
        {"padding doubled", icon_test_url_with_padding(1) + "="},
        {"url-safe alphabet", "data:image/png;base64," + std::string(payload).replace(0, 1, "-")},
        {"non-zero trailing bits", icon_test_with_stray_bit(icon_test_url_with_padding(1))},
        {"not a PNG", "data:image/png;base64," + icon_test_base64(IconBytes(64, 'x'))},
        {"257 wide", icon_test_url(icon_test_png(257, 1))},
        {"257 high", icon_test_url(icon_test_png(1, 257))},
        {"truncated after its first image data chunk", icon_test_url(truncated)},
        {"image data chunk with a broken checksum", icon_test_url(bad_crc)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(is_valid_png_data_url(c.url));
    }
}

TEST(ProviderIconCheck, OnlyLowerCaseDataIconsAreDecoded) {
    std::string png = icon_test_url(icon_test_png(8, 8));
    struct Case {
        std::optional<std::string> icon;
        bool passes;
    };
    // The exact prefix "data:" selects an icon for decoding. Names, web addresses, "data" without
    // the colon and upper-case "DATA:" pass unread, whatever follows. Once the prefix matches,
    // anything but a valid PNG fails, including an SVG and Base64 that decodes to just three
    // bytes.
    std::vector<Case> cases = {
        {std::nullopt, true},
        {"openai", true},
        {"data", true},
        {"DATA:image/png;base64,xxxx", true},
        {"https://example.com/icon.png", true},
        {png, true},
        {"data:", false},
        {"data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=", false},
        {"data:image/png;base64,AAAA", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon.value_or("<none>"));
        auto result = validate_provider_icon(c.icon);
        EXPECT_EQ(result.has_value(), c.passes);
        if (!result) {
            EXPECT_EQ(result.error().key(), "provider.icon.invalid");
            EXPECT_EQ(result.error().display(),
                      "自定义图标无效，请重新上传 (The custom icon is invalid, please upload it again)");
        }
    }
}

} // namespace
} // namespace quvix::clients::shared
