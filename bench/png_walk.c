/* The peer of a headless hinoki walk: a plain libpng program that shows the
 * pictures of a folder as far as a headless viewer shows them. It reads the
 * folder once, takes the names ending in .png in byte order, prints one line
 * per file and decodes each picture's packed rows into one picture buffer.
 *   png_walk [FOLDER]     default: the current folder
 * Exit status 0, as hinoki's; a file that is no PNG gets its line and a note. */
#include <dirent.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int by_name(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static int ends_in_png(const char *name)
{
    size_t n = strlen(name);
    return n > 4 && strcmp(name + n - 4, ".png") == 0;
}

/* The packed rows of one file into *rows (grown as needed); 0 on success. */
static int decode(FILE *file, png_bytep *rows, size_t *capacity)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    if (!info) {
        png_destroy_read_struct(&png, NULL, NULL);
        return 1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, NULL);
        return 1;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    size_t stride = png_get_rowbytes(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    if (stride * height > *capacity) {
        png_bytep grown = realloc(*rows, stride * height);
        if (!grown)
            png_error(png, "no memory");
        *rows = grown;
        *capacity = stride * height;
    }
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, *rows + y * stride, NULL);
    png_read_end(png, NULL);
    png_destroy_read_struct(&png, &info, NULL);
    return 0;
}

int main(int argc, char **argv)
{
    const char *folder = argc > 1 ? argv[1] : ".";
    DIR *dir = opendir(folder);
    if (!dir)
        return 0;
    char **names = NULL;
    size_t count = 0, room = 0;
    for (struct dirent *entry; (entry = readdir(dir));) {
        if (!ends_in_png(entry->d_name))
            continue;
        if (count == room) {
            room = room ? 2 * room : 64;
            names = realloc(names, room * sizeof *names);
            if (!names)
                return 1;
        }
        names[count++] = strdup(entry->d_name);
    }
    closedir(dir);
    qsort(names, count, sizeof *names, by_name);

    png_bytep rows = NULL;
    size_t capacity = 0;
    char path[4096];
    for (size_t i = 0; i < count; ++i) {
        printf("%s\n", names[i]);
        snprintf(path, sizeof path, "%s/%s", folder, names[i]);
        FILE *file = fopen(path, "rb");
        if (!file || decode(file, &rows, &capacity) != 0)
            printf("(not shown)\n");
        if (file)
            fclose(file);
        free(names[i]);
    }
    free(names);
    free(rows);
    return 0;
}
