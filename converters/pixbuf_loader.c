// A gdk-pixbuf loader for MAG and MKI pictures: GTK programs, and libfm's
// thumbnails (pcmanfm), which take every image/* type through gdk-pixbuf
// alone and never run a thumbnailer for one, get the picture as the viewer
// shows it in the monitor's 4:3 look (640 x 480), or at the size they ask.
// hinoki-png draws it in a process of its own, so a hostile file is never
// decoded inside the program that asked, and the viewer's global state
// never meets that program's threads.
#define _GNU_SOURCE // dladdr
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <dlfcn.h>
#include <glib/gstdio.h>
#include <string.h>

enum { SCREEN_WIDTH = 640, SCREEN_HEIGHT = 480 }; // the 4:3 look

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    GByteArray* bytes;
} Load;

// hinoki-png beside this loader (a build), or from the loaders' folder up
// to the prefix and into its programs (an install wherever it went), else
// where the install was meant to put it.
static const char here = 0;
static gchar* hinoki_png_path(void)
{
    Dl_info info;
    if (dladdr(&here, &info) && info.dli_fname) {
        gchar* folder = g_path_get_dirname(info.dli_fname);
        const char* const tries[] = {"hinoki-png", HINOKI_PNG_FROM_LOADER};
        for (size_t i = 0; i < G_N_ELEMENTS(tries); ++i) {
            gchar* path = g_build_filename(folder, tries[i], NULL);
            if (g_file_test(path, G_FILE_TEST_IS_EXECUTABLE)) {
                g_free(folder);
                return path;
            }
            g_free(path);
        }
        g_free(folder);
    }
    return g_strdup(HINOKI_PNG_PROGRAM);
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error)
{
    (void)error;
    Load* load = g_new0(Load, 1);
    load->size_func = size_func;
    load->prepared_func = prepared_func;
    load->updated_func = updated_func;
    load->user_data = user_data;
    load->bytes = g_byte_array_new();
    return load;
}

static gboolean load_increment(gpointer data, const guchar* buffer, guint size, GError** error)
{
    (void)error;
    Load* load = data;
    g_byte_array_append(load->bytes, buffer, size);
    return TRUE;
}

// The picture drawn by hinoki-png at SIZE (fitting SIZE x SIZE), or NULL
// with the reason in *error.
static GdkPixbuf* draw(const GByteArray* bytes, int size, GError** error)
{
    gchar* folder = g_dir_make_tmp("hinoki-pixbuf-XXXXXX", error);
    if (!folder)
        return NULL;
    gchar* in = g_build_filename(folder, "picture", NULL);
    gchar* out = g_build_filename(folder, "picture.png", NULL);
    GdkPixbuf* pixbuf = NULL;
    if (g_file_set_contents(in, (const gchar*)bytes->data, (gssize)bytes->len, error)) {
        gchar* program = hinoki_png_path();
        gchar* size_text = g_strdup_printf("%d", size);
        gchar* argv[] = {program, "--thumbnail", size_text, in, out, NULL};
        gchar* said = NULL;
        gint status = 0;
        if (g_spawn_sync(NULL, argv, NULL, G_SPAWN_STDOUT_TO_DEV_NULL, NULL, NULL, NULL, &said, &status, error)) {
            if (g_spawn_check_wait_status(status, NULL))
                pixbuf = gdk_pixbuf_new_from_file(out, error);
            else {
                // Its line names the file by our temporary name: the reason alone.
                gchar* prefix = g_strconcat("hinoki-png: ", in, ": ", NULL);
                const gchar* reason = said && *said ? g_strchomp(said) : "hinoki-png failed";
                if (g_str_has_prefix(reason, prefix))
                    reason += strlen(prefix);
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "%s", reason);
                g_free(prefix);
            }
        }
        g_free(said);
        g_free(size_text);
        g_free(program);
    }
    g_unlink(out);
    g_unlink(in);
    g_rmdir(folder);
    g_free(out);
    g_free(in);
    g_free(folder);
    return pixbuf;
}

static gboolean stop_load(gpointer data, GError** error)
{
    Load* load = data;
    gboolean ok = TRUE;
    int width = SCREEN_WIDTH, height = SCREEN_HEIGHT;
    if (load->size_func)
        load->size_func(&width, &height, load->user_data);
    // A size of 0 asks for the size only (gdk_pixbuf_get_file_info).
    if (width > 0 && height > 0) {
        int size = width == SCREEN_WIDTH && height == SCREEN_HEIGHT ? SCREEN_WIDTH : MAX(width, height);
        GdkPixbuf* pixbuf = draw(load->bytes, CLAMP(size, 1, 4 * SCREEN_WIDTH), error);
        if (pixbuf) {
            if (load->prepared_func)
                load->prepared_func(pixbuf, NULL, load->user_data);
            if (load->updated_func)
                load->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                                   load->user_data);
            g_object_unref(pixbuf);
        } else
            ok = FALSE;
    }
    g_byte_array_unref(load->bytes);
    g_free(load);
    return ok;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module)
{
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

void fill_info(GdkPixbufFormat* info)
{
    static GdkPixbufModulePattern signatures[] = {
        {"MAKI02  ", NULL, 100},
        {"MAKI01A ", NULL, 100},
        {"MAKI01B ", NULL, 100},
        {NULL, NULL, 0},
    };
    static gchar* mime_types[] = {"image/x-mag", "image/x-mki", NULL};
    static gchar* extensions[] = {"mag", "mki", NULL};
    info->name = "hinoki";
    info->signature = signatures;
    info->description = "MAG and MKI pictures of the PC-98, as hinoki shows them";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "MIT";
}
