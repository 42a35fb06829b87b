// Decoding speed, side by side: our MAG and MKI viewers into the planes,
// the floor (copying the four planes' bytes), and libpng decoding the same
// picture stored as a 4-bit indexed PNG.
//   build/bench/bench_decode --benchmark_counters_tabular=true
//   bench/speed                   the table of medians and ratios
// With --write-pictures DIR N it writes N picture files (our encoders' MAG
// and MKI files of the pictures measured here) into DIR instead, for
// bench/peak-memory; with --once KIND it decodes one picture once, for
// instruction counts under callgrind. --portable (first) measures the
// portable forms of the batched plane stores even where AVX2 is there.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "mag/mag.h"
#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "tools/test_picture.h"

namespace {

std::string console_sink;

void fresh_machine()
{
    viewer_reset();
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

Bytes mag_file_of(int height)
{
    MagEncodeOptions options;
    options.double_lines = height == 200;
    return encode_mag(picture_of(height), options);
}

Bytes mki_file_of(int height, bool four_lines = false)
{
    MkiEncodeOptions options;
    options.four_lines = four_lines;
    return encode_mki(picture_of(height), options);
}

// Every picture fills the 4 x 32000 plane bytes of a screen.
void count_bytes(benchmark::State& state, size_t file_bytes)
{
    state.counters["file_bytes"] = double(file_bytes);
    state.counters["plane_bytes/s"] = benchmark::Counter(4 * 32000, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MagDecode(benchmark::State& state)
{
    Bytes file = mag_file_of(int(state.range(0)));
    fresh_machine();
    for (auto _ : state) {
        show_file(file);
        benchmark::DoNotOptimize(machine_planes);
    }
    count_bytes(state, file.size());
}

void BM_MkiDecode(benchmark::State& state)
{
    Bytes file = mki_file_of(int(state.range(0)));
    fresh_machine();
    for (auto _ : state) {
        show_file(file);
        benchmark::DoNotOptimize(machine_planes);
    }
    count_bytes(state, file.size());
}

uint8_t floor_source[4][32000], floor_target[4][32000];

void copy_planes()
{
    for (int k = 0; k < 4; ++k)
        std::memcpy(floor_target[k], floor_source[k], 32000);
    benchmark::DoNotOptimize(floor_target);
    benchmark::ClobberMemory();
}

void BM_PlaneCopyFloor(benchmark::State& state)
{
    std::memset(floor_source, 0x5A, sizeof floor_source);
    for (auto _ : state)
        copy_planes();
    count_bytes(state, 0);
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
    state.counters["plane_bytes/s"] =
        benchmark::Counter(4.0 * 80 * double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

double median_of(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The three decoders in turn in each iteration, so that a busy machine
// slows them alike: the medians of their times and the ratios to libpng.
// (The floor stays the plane copy alone: here the others would have pushed
// its bytes out of the cache.)
void BM_SideBySide(benchmark::State& state)
{
    int height = int(state.range(0));
    Bytes mag = mag_file_of(height), mki = mki_file_of(height), png = png_of(picture_of(height));
    std::vector<uint8_t> rows;
    fresh_machine();
    std::vector<double> seconds[3];
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        clock::time_point t0 = clock::now();
        show_file(mag);
        clock::time_point t1 = clock::now();
        show_file(mki);
        clock::time_point t2 = clock::now();
        decode_png(png, rows);
        clock::time_point t3 = clock::now();
        seconds[0].push_back(std::chrono::duration<double>(t1 - t0).count());
        seconds[1].push_back(std::chrono::duration<double>(t2 - t1).count());
        seconds[2].push_back(std::chrono::duration<double>(t3 - t2).count());
    }
    double mag_s = median_of(seconds[0]), mki_s = median_of(seconds[1]), png_s = median_of(seconds[2]);
    state.counters["mag_us"] = mag_s * 1e6;
    state.counters["mki_us"] = mki_s * 1e6;
    state.counters["png_us"] = png_s * 1e6;
    state.counters["mag/png"] = mag_s / png_s;
    state.counters["mki/png"] = mki_s / png_s;
}

// On a busy machine the fastest repetition is the one least disturbed.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// P001.MAG, P002.MKI, ...: the four kinds of file measured here in turn.
int write_pictures(const char* dir, int count)
{
    const Bytes kinds[4] = {mag_file_of(400), mki_file_of(400), mag_file_of(200), mki_file_of(200, true)};
    for (int i = 0; i < count; ++i) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s/P%03d.%s", dir, i + 1, i % 2 == 0 ? "MAG" : "MKI");
        const Bytes& file = kinds[i % 4];
        FILE* out = std::fopen(path, "wb");
        if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
            std::perror(path);
            return 1;
        }
    }
    return 0;
}

// One decode alone, for counting its instructions under callgrind, which
// bench/speed starts at show_opened_picture, decode_png or this function.
__attribute__((noinline)) void decode_once(Bytes& file, bool png)
{
    if (png) {
        std::vector<uint8_t> rows;
        decode_png(file, rows);
    } else if (file.empty()) {
        copy_planes();
    } else {
        show_file(file);
    }
}

// kind: mag400, mag200, mki400, mki200, png400, png200 or floor.
int once(const std::string& kind)
{
    const int height = kind.ends_with("200") ? 200 : 400;
    const bool png = kind.starts_with("png");
    Bytes file;
    if (kind.starts_with("mag"))
        file = mag_file_of(height);
    else if (kind.starts_with("mki"))
        file = mki_file_of(height);
    else if (png)
        file = png_of(picture_of(height));
    const bool lines_known = kind.size() == 6 && (kind.ends_with("400") || kind.ends_with("200"));
    if (kind != "floor" && (file.empty() || !lines_known)) {
        std::fprintf(stderr, "--once: mag400, mag200, mki400, mki200, png400, png200 or floor\n");
        return 1;
    }
    fresh_machine();
    decode_once(file, png);
    return 0;
}

} // namespace

BENCHMARK(BM_MagDecode)->Arg(400)->Arg(200)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_MkiDecode)->Arg(400)->Arg(200)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_LibpngDecode)->Arg(400)->Arg(200)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_PlaneCopyFloor)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SideBySide)->Arg(400)->Arg(200)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--portable") == 0) {
        planar_avx2 = false;
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    if (argc == 4 && std::strcmp(argv[1], "--write-pictures") == 0)
        return write_pictures(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0)
        return once(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
