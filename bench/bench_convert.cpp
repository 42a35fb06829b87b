// hinoki-png's work per picture, split in two: the viewer decoding the
// file on the emulated machine (view_picture, the file already in memory)
// and writing the PNG of the screen it left (libpng, zlib level 6, into
// memory). Over every file of a folder, three times; the fastest round.
//   bench_convert FOLDER
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "converters/converters.h"

namespace {

// Returns empty Bytes when the file cannot be opened, so the caller cannot tell that from a file
// of length zero.
Bytes read_all(const std::string& path)
{
    Bytes bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    unsigned char buffer[65536];
    // fread gives 0 at the end and on a read error alike; after an error the bytes read so far are
    // kept.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_convert FOLDER\n");
        return 2;
    }
    std::vector<Bytes> files;
    // A folder that cannot be opened leaves files empty and ends in the same message as an empty
    // one.
    if (DIR* dir = opendir(argv[1])) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                files.push_back(read_all(std::string(argv[1]) + "/" + entry->d_name));
        closedir(dir);
    }
    if (files.empty()) {
        std::fprintf(stderr, "bench_convert: no files in %s\n", argv[1]);
        return 1;
    }
    static ViewedPicture viewed;
    using Clock = std::chrono::steady_clock;
    double best_decode = 1e300, best_png = 1e300;
    size_t png_bytes = 0;
    for (int round = 0; round < 3; ++round) {
        Clock::duration decode{}, png{};
        // Reset each round, so that the average printed at the end covers one pass over the files
        // and not three.
        png_bytes = 0;
        for (const Bytes& file : files) {
            auto start = Clock::now();
            view_picture_bytes(file, viewed);
            auto decoded = Clock::now();
            char* buffer = nullptr;
            size_t size = 0;
            FILE* out = open_memstream(&buffer, &size);
            write_png_picture(out, {640, 400, &viewed.screen[0][0], viewed.palette}, 6);
            // Closing the stream completes buffer and size, so size is added up only after this;
            // the buffer is then ours to free.
            std::fclose(out);
            std::free(buffer);
            png += Clock::now() - decoded;
            decode += decoded - start;
            png_bytes += size;
        }
        // The two minima are taken separately and may come from different rounds: decoding in 30,
        // 20 and 25 ms and writing in 50, 60 and 40 ms gives 20 and 40, a decoding share of 33.3%.
        best_decode = std::min(best_decode, std::chrono::duration<double>(decode).count());
        best_png = std::min(best_png, std::chrono::duration<double>(png).count());
    }
    double n = double(files.size());
    std::printf("%zu pictures: decoding %.0f us, PNG writing %.0f us a picture; decoding is %.1f%% of the "
                "conversion (%.2f of it); %.0f bytes of PNG a picture\n",
                files.size(), 1e6 * best_decode / n, 1e6 * best_png / n,
                100 * best_decode / (best_decode + best_png), best_decode / (best_decode + best_png),
                double(png_bytes) / n);
    return 0;
}
