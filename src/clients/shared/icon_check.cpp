#include "clients/shared/icon_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spng.h>

#include "core/text/base64.h"

namespace quvix::clients::shared {

namespace {

constexpr std::string_view kIconPngPrefix = "data:image/png;base64,";

// spng's allocator hooks carry no user pointer, so the budget of the decode running on this
// thread lives in a thread-local. Every block is prefixed with its size so frees and
// reallocations give back exactly what they took.
struct IconDecodeBudget {
    std::size_t used = 0;
    std::size_t limit = 0;
};
thread_local IconDecodeBudget g_icon_budget;

constexpr std::size_t kIconAllocHeader = alignof(std::max_align_t);

void* icon_alloc_raw(std::size_t size, bool zeroed) {
    if (size > g_icon_budget.limit - g_icon_budget.used) return nullptr;
    void* block = zeroed ? std::calloc(1, size + kIconAllocHeader) : std::malloc(size + kIconAllocHeader);
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    g_icon_budget.used += size;
    return static_cast<char*>(block) + kIconAllocHeader;
}

std::size_t icon_block_size(void* ptr) {
    std::size_t size = 0;
    std::memcpy(&size, static_cast<char*>(ptr) - kIconAllocHeader, sizeof size);
    return size;
}

void* icon_malloc(std::size_t size) { return icon_alloc_raw(size, false); }

void* icon_calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return icon_alloc_raw(count * size, true);
}

void icon_free(void* ptr) {
    if (!ptr) return;
    g_icon_budget.used -= icon_block_size(ptr);
    std::free(static_cast<char*>(ptr) - kIconAllocHeader);
}

void* icon_realloc(void* ptr, std::size_t size) {
    if (!ptr) return icon_malloc(size);
    std::size_t old_size = icon_block_size(ptr);
    if (size > old_size && size - old_size > g_icon_budget.limit - g_icon_budget.used) return nullptr;
    void* block = std::realloc(static_cast<char*>(ptr) - kIconAllocHeader, size + kIconAllocHeader);
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    g_icon_budget.used = g_icon_budget.used - old_size + size;
    return static_cast<char*>(block) + kIconAllocHeader;
}

// Strict standard Base64: the RFC 4648 alphabet, canonical padding, nothing ignored, no
// stray bits after the last byte.
std::optional<std::vector<unsigned char>> icon_base64_decode(std::string_view text) {
    auto bytes = core::text::decode_canonical_base64(text);
    if (!bytes) return std::nullopt;
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

struct IconSpngCtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

bool icon_png_decodes(const std::vector<unsigned char>& png) {
    g_icon_budget = IconDecodeBudget{0, kIconDecoderMemoryBytes};
    spng_alloc alloc{icon_malloc, icon_realloc, icon_calloc, icon_free};
    std::unique_ptr<spng_ctx, IconSpngCtxFree> ctx(spng_ctx_new2(&alloc, 0));
    if (!ctx) return false;
    if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return false;
    // Ancillary chunks are bounded by the decoder's memory budget too.
    spng_set_chunk_limits(ctx.get(), kIconDataUrlMaxBytes, kIconDecoderMemoryBytes);

    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
    if (ihdr.width < 1 || ihdr.width > kIconMaxSidePixels || ihdr.height < 1 || ihdr.height > kIconMaxSidePixels)
        return false;

    // The pixels in the file's own format (no transformations), one row at a time, so the
    // output never needs more than a row.
    std::size_t image_size = 0;
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &image_size) != 0) return false;
    if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE) != 0) return false;
    std::vector<unsigned char> row(image_size / ihdr.height);
    int rc = 0;
    do {
        rc = spng_decode_row(ctx.get(), row.data(), row.size());
    } while (rc == 0);
    if (rc != SPNG_EOI) return false;
    // The chunks after the image data, through IEND.
    return spng_decode_chunks(ctx.get()) == 0;
}

} // namespace

bool is_valid_png_data_url(std::string_view text) {
    if (text.size() < kIconDataUrlMinBytes || text.size() > kIconDataUrlMaxBytes) return false;
    if (!text.starts_with(kIconPngPrefix)) return false;
    auto png = icon_base64_decode(text.substr(kIconPngPrefix.size()));
    if (!png) return false;
    bool valid = icon_png_decodes(*png);
    g_icon_budget = IconDecodeBudget{};
    return valid;
}

Result<void> validate_provider_icon(std::string_view icon) {
    if (icon.size() < 5 || !icon.starts_with("data:")) return ok();
    if (is_valid_png_data_url(icon)) return ok();
    return AppError::localized("provider.icon.invalid", "自定义图标无效，请重新上传",
                               "The custom icon is invalid, please upload it again");
}

Result<void> validate_provider_icon(const std::optional<std::string>& icon) {
    if (!icon) return ok();
    return validate_provider_icon(std::string_view(*icon));
}

} // namespace quvix::clients::shared
