// The gdk-pixbuf loader as a GTK program or libfm uses it: the pictures
// known by their signature, drawn as hinoki-png draws them, at the size
// asked; files the viewer refuses give an error, never a picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "converters/mag_encoder.h"
#include "tests/converters/convert_support.h"
#include "tools/test_picture.h"

#ifdef HINOKI_PIXBUF_LOADER
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef HINOKI_PIXBUF_LOADER

// gdk-pixbuf told of the built loader alone (its own PNG loader is built
// in), and the picture types known as the package's MIME file makes them
// known (gdk-pixbuf asks GIO what a file is), before their first use in
// this process.
void use_built_loader()
{
    // Both are static because the variables set below point into this folder for the rest of the
    // process. The initialiser of done runs once, on the first load, and later calls find
    // everything in place.
    static TempDir dir;
    static bool done = [] {
        Command query = run_command(HINOKI_PIXBUF_QUERY_LOADERS, {HINOKI_PIXBUF_LOADER});
        EXPECT_EQ(query.status, 0) << query.err;
        // The query program prints its module list on standard output. gdk-pixbuf reads such a
        // list from the file named by GDK_PIXBUF_MODULE_FILE, so the output is saved under a name
        // of our own.
        dir.write("loaders.cache", query.out);
        setenv("GDK_PIXBUF_MODULE_FILE", (dir.path / "loaders.cache").c_str(), 1);
        fs::create_directories(dir.path / "mime" / "packages");
        fs::copy_file(fs::path(HINOKI_SOURCE_DIR) / "converters" / "desktop" / "hinoki-mime.xml",
                      dir.path / "mime" / "packages" / "hinoki.xml");
        // The XML must be in mime/packages before this runs: update-mime-database compiles what it
        // finds there into the tables that GIO reads.
        Command update = run_command("update-mime-database", {(dir.path / "mime").string()});
        EXPECT_EQ(update.status, 0) << update.err;
        // Our folder comes first, and /usr/share stays behind it so that the system's own types
        // remain known. XDG_DATA_HOME names a folder that is not created here, which keeps the
        // user's own MIME types out of the result.
        setenv("XDG_DATA_DIRS", (dir.path.string() + ":/usr/share").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir.path / "no-home").c_str(), 1);
        return true;
    }();
    (void)done;
}

// On failure the size stays 0 x 0 and error holds the message. On success error is empty and rgb
// holds three bytes a pixel, rows packed without padding.
struct Loaded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::string format, error;
};

// Size 0 asks for the picture at its own size. Any other value is the side of a square box the
// picture is fitted into with its shape kept: 640 x 480 at 128 becomes 128 x 96.
Loaded load(const fs::path& file, int size = 0)
{
    use_built_loader();
    Loaded loaded;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = size ? gdk_pixbuf_new_from_file_at_size(file.c_str(), size, size, &error)
                             : gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (!pixbuf) {
        // The fallback text keeps error non-empty even if no GError came back, so a missing
        // picture cannot look like a success to the tests.
        loaded.error = error ? error->message : "no pixbuf and no error";
        g_clear_error(&error);
        return loaded;
    }
    loaded.width = gdk_pixbuf_get_width(pixbuf);
    loaded.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // A row may be padded beyond width * channels and a pixel may carry alpha, so each one is
    // found through stride and channels and only its first three bytes are kept. That makes rgb
    // directly comparable with the pixels of a PNG.
    for (int y = 0; y < loaded.height; ++y)
        for (int x = 0; x < loaded.width; ++x)
            for (int c = 0; c < 3; ++c)
                loaded.rgb.push_back(pixels[y * stride + x * channels + c]);
    g_object_unref(pixbuf);
    // The format belongs to gdk-pixbuf and is not freed here, while the name is a fresh copy that
    // must be.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), nullptr, nullptr);
    if (format) {
        gchar* name = gdk_pixbuf_format_get_name(format);
        loaded.format = name;
        g_free(name);
    }
    return loaded;
}

TEST(PixbufLoader, DrawsEachKindAsHinokiPngDoesAtTheSizeAsked)
{
    TempDir dir;
    const struct {
        const char* sample;
        const char* stored_as; // no extension: known by the signature alone
        int size;
        int width, height;
    } cases[] = {
        {"1SUNSET.MAG", "sunset.mag", 0, 640, 480},   {"2MOUNTN.MAG", "mountain", 0, 640, 480},
        {"3FIREWK.MAG", "fireworks.MAG", 128, 128, 96}, {"4MOON.MKI", "moon.mki", 0, 640, 480},
        {"5AURORA.MKI", "aurora", 256, 256, 192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        const fs::path file = dir.write(c.stored_as, read_file(fs::path(HINOKI_SOURCE_DIR) / "samples" / c.sample));
        const fs::path expected = dir.path / (std::string(c.stored_as) + ".expected.png");
        // The 4:3 look of the 640 x 400 screen is 640 x 480, so a thumbnail of size 640 is the
        // unscaled picture and stands in for size 0, which --thumbnail does not take.
        Command png = run_png({"--thumbnail", std::to_string(c.size ? c.size : 640), file.string(), expected.string()});
        ASSERT_EQ(png.status, 0) << png.err;
        RgbPng want = read_rgb_png(expected);

        Loaded got = load(file, c.size);
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.format, "hinoki");
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(want.width, c.width);
        EXPECT_TRUE(got.rgb == want.rgb) << "the pixels of hinoki-png --thumbnail";
    }
}

TEST(PixbufLoader, FilesTheViewerRefusesGiveTheReasonNotAPicture)
{
    TempDir dir;
    Bytes good = encode_mag(make_test_picture(64, 32, 2));
    // Twenty bytes keep the whole signature, so the file is still recognised and handed to the
    // loader; the refusal then has to come from reading the header.
    Bytes cut(good.begin(), good.begin() + 20);
    const struct {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"a MAG cut inside its header", cut, ": the viewer refuses it: the file ends inside its comment or header"},
        {"a MAG signature and nothing else", Bytes{'M', 'A', 'K', 'I', '0', '2', ' ', ' '},
         ": the viewer refuses it: the file ends inside its comment or header"},
        {"an MKI signature before text", [] {
             // The signature is genuine and only what follows is wrong, so recognising the type
             // succeeds and the viewer has to say no. The expected reason is just the common
             // beginning, because it is searched for as a part of the message.
             std::string text = "MAKI01A just a note";
             return Bytes(text.begin(), text.end());
         }(), ": the viewer refuses it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name has no extension, so the signature alone leads these files to the loader. Each
        // case writes over the file of the one before.
        const fs::path file = dir.write("refused", c.bytes);
        Loaded got = load(file);
        EXPECT_EQ(got.width, 0);
        EXPECT_NE(got.error.find(c.reason), std::string::npos) << got.error;
        EXPECT_EQ(got.error.find("hinoki-pixbuf-"), std::string::npos) << "no temporary name: " << got.error;
    }
    // Text named as a picture reaches the loader, which says what it is;
    // text named as nothing is no picture at all.
    Loaded named = load(dir.write("note.mag", std::string("just a note\n")));
    EXPECT_EQ(named.width, 0);
    EXPECT_NE(named.error.find("not a MAG or MKI picture"), std::string::npos) << named.error;
    const fs::path text = dir.write("note", std::string("just a note\n"));
    EXPECT_NE(load(text).error, "");
    // Without the .mag extension and without a signature no format claims the file, so the error
    // just above comes before any loader is picked.
    EXPECT_EQ(gdk_pixbuf_get_file_info(text.c_str(), nullptr, nullptr), nullptr);
}

#else

TEST(PixbufLoader, BuiltWithoutGdkPixbuf)
{
    GTEST_SKIP() << "this build has no gdk-pixbuf loader (libgdk-pixbuf-2.0-dev: scripts/install-deps installs it)";
}

#endif

} // namespace
