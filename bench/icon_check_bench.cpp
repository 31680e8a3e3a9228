// The custom-icon check runs on every provider save: the largest picture it accepts (256×256,
// the most pixel data) and the largest data URL (64 KiB, mostly an ancillary chunk) bound its cost.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sodium.h>
#include <spng.h>

#include "clients/shared/icon_check.h"

namespace {

std::string icon_bench_data_url(std::uint32_t side, bool noise) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = side;
    ihdr.height = side;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    std::vector<unsigned char> pixels(std::size_t{side} * side * 4);
    // Noise compresses badly (the file is as large as a photo-like icon gets); a gradient
    // compresses well, so the largest picture still fits the URL limit.
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        pixels[i] = noise ? static_cast<unsigned char>(x) : static_cast<unsigned char>(i / 4 % side);
    }
    spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t len = 0;
    int err = 0;
    auto* png = static_cast<unsigned char*>(spng_get_png_buffer(ctx, &len, &err));
    std::string b64(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), png, len, sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    std::free(png);
    spng_ctx_free(ctx);
    return "data:image/png;base64," + b64;
}

void BM_IconCheckPicture(benchmark::State& state) {
    const std::string url = icon_bench_data_url(static_cast<std::uint32_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(quvix::clients::shared::is_valid_png_data_url(url));
    state.SetLabel(std::to_string(url.size()) + " bytes" +
                   (quvix::clients::shared::is_valid_png_data_url(url) ? "" : " (refused)"));
}
BENCHMARK(BM_IconCheckPicture)->Args({16, 1})->Args({64, 1})->Args({128, 1})->Args({256, 0});

} // namespace
