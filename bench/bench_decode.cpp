// Decoding speed, side by side: our MAG and MKI viewers into the planes,
// the floor (copying the four planes' bytes), and libpng decoding the same
// picture stored as a 4-bit indexed PNG.
//   build/bench/bench_decode --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "mag/mag.h"
#include "tools/encoders/mag_encoder.h"
#include "tools/encoders/mki_encoder.h"
#include "tools/encoders/picture.h"

namespace {

std::string console_sink;

void fresh_machine()
{
    machine_reset();
    display_reset();
    dos_memory_reset();
    mag_reset_history();
    option_flags = 0;
    line_delay_ms = picture_delay_ms = 0;
    machine_console_capture = &console_sink;
}

// One picture file through the run's own hand-over, from memory.
void show_file(Bytes& file)
{
    console_sink.clear();
    PictureStream = fmemopen(file.data(), file.size(), "rb");
    show_opened_picture();
    std::fclose(PictureStream);
    PictureStream = nullptr;
}

Picture picture_of(int height)
{
    Picture p = make_test_picture(640, height, 7);
    p.comment = "bench";
    return p;
}

void BM_MagDecode(benchmark::State& state)
{
    int height = int(state.range(0));
    MagEncodeOptions options;
    options.double_lines = height == 200;
    Bytes file = encode_mag(picture_of(height), options);
    fresh_machine();
    for (auto _ : state) {
        show_file(file);
        benchmark::DoNotOptimize(machine_planes);
    }
    state.counters["file_bytes"] = double(file.size());
}

void BM_MkiDecode(benchmark::State& state)
{
    int height = int(state.range(0));
    Bytes file = encode_mki(picture_of(height));
    fresh_machine();
    for (auto _ : state) {
        show_file(file);
        benchmark::DoNotOptimize(machine_planes);
    }
    state.counters["file_bytes"] = double(file.size());
}

void BM_PlaneCopyFloor(benchmark::State& state)
{
    static uint8_t source[4][32000], target[4][32000];
    std::memset(source, 0x5A, sizeof source);
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k)
            std::memcpy(target[k], source[k], 32000);
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
}

Bytes png_of(const Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    uint8_t colormap[48];
    for (int c = 0; c < 16; ++c) { // the file's green, red, blue as red, green, blue
        colormap[3 * c] = picture.palette[size_t(3 * c + 1)];
        colormap[3 * c + 1] = picture.palette[size_t(3 * c)];
        colormap[3 * c + 2] = picture.palette[size_t(3 * c + 2)];
    }
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, colormap);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, picture.pixels.data(), 0, colormap);
    out.resize(size);
    return out;
}

struct MemoryReader {
    const Bytes* data;
    size_t at;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t count)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->at + count > reader->data->size())
        png_error(png, "short");
    std::memcpy(out, reader->data->data() + reader->at, count);
    reader->at += count;
}

// libpng's least work: the packed 4-bit rows, no transformation.
bool decode_png(const Bytes& file, std::vector<uint8_t>& rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, read_from_memory);
    png_read_info(png, info);
    size_t stride = png_get_rowbytes(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    rows.resize(stride * height);
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, rows.data() + y * stride, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void BM_LibpngDecode(benchmark::State& state)
{
    Bytes file = png_of(picture_of(int(state.range(0))));
    std::vector<uint8_t> rows;
    if (!decode_png(file, rows) || rows.size() != size_t(state.range(0)) * 320) {
        state.SkipWithError("the PNG is not 4-bit indexed");
        return;
    }
    for (auto _ : state) {
        decode_png(file, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["file_bytes"] = double(file.size());
}

} // namespace

BENCHMARK(BM_MagDecode)->Arg(400)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MkiDecode)->Arg(400)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibpngDecode)->Arg(400)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaneCopyFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
