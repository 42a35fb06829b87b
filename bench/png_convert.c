/* The peer of hinoki-png: a plain libpng program that converts a folder of
 * PNG files to PNG files, reading each as stored (its packed rows, no
 * transformation) and writing it again with the same header and palette
 * at libpng's defaults.
 *   png_convert IN_FOLDER OUT_FOLDER
 * Exit status 1 when a file could not be converted. */
#include <dirent.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Converts one picture at a time: main opens an input and an output of the same name, read_picture
   decodes the input into a struct Picture, and write_picture encodes it again from there. The same
   struct serves the whole run, so its row buffer grows to the largest picture met and is freed
   once at the end. A file that fails is reported and the loop goes on to the next. */
static int ends_in_png(const char *name)
{
    size_t n = strlen(name);
    return n > 4 && strcmp(name + n - 4, ".png") == 0;
}

struct Picture {
    png_uint_32 width, height;
    int depth, colour_type, colours;
    png_color palette[256];
    /* Owned by main's single Picture. The buffer holds capacity bytes, which may be more than the
       current picture's stride * height. */
    png_bytep rows;
    size_t stride, capacity;
};

/* Returns 0 on success, 1 on failure; either way p->rows stays valid for the next file. */
static int read_picture(FILE *file, struct Picture *p)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    if (!info) {
        png_destroy_read_struct(&png, NULL, NULL);
        return 1;
    }
    /* libpng reports an error by jumping back here, so the calls below need no checks of their
       own. */
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, NULL);
        return 1;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    p->width = png_get_image_width(png, info);
    p->height = png_get_image_height(png, info);
    p->depth = png_get_bit_depth(png, info);
    p->colour_type = png_get_color_type(png, info);
    png_colorp colours = NULL;
    /* Reset for each file, or a picture without a palette would inherit the previous one's count. */
    p->colours = 0;
    /* The palette is copied because libpng's own goes away with info at the end. */
    if (png_get_PLTE(png, info, &colours, &p->colours))
        memcpy(p->palette, colours, (size_t)p->colours * sizeof *colours);
    p->stride = png_get_rowbytes(png, info);
    /* A 640 x 400 picture of 4 bits a pixel needs 320 * 400 = 128,000 bytes; a 200-line one after
       it fits in the same buffer. */
    if (p->stride * p->height > p->capacity) {
        png_bytep grown = realloc(p->rows, p->stride * p->height);
        if (!grown)
            png_error(png, "no memory");
        p->rows = grown;
        p->capacity = p->stride * p->height;
    }
    for (png_uint_32 y = 0; y < p->height; ++y)
        png_read_row(png, p->rows + y * p->stride, NULL);
    png_read_end(png, NULL);
    png_destroy_read_struct(&png, &info, NULL);
    return 0;
}

static int write_picture(FILE *file, const struct Picture *p)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    if (!info) {
        png_destroy_write_struct(&png, NULL);
        return 1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, p->width, p->height, p->depth, p->colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (p->colours)
        png_set_PLTE(png, info, p->palette, p->colours);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < p->height; ++y)
        png_write_row(png, p->rows + y * p->stride);
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: png_convert IN_FOLDER OUT_FOLDER\n");
        return 2;
    }
    DIR *dir = opendir(argv[1]);
    if (!dir) {
        perror(argv[1]);
        return 1;
    }
    struct Picture picture = {0};
    int failed = 0;
    char in_path[4096], out_path[4096];
    for (struct dirent *entry; (entry = readdir(dir));) {
        if (!ends_in_png(entry->d_name))
            continue;
        snprintf(in_path, sizeof in_path, "%s/%s", argv[1], entry->d_name);
        snprintf(out_path, sizeof out_path, "%s/%s", argv[2], entry->d_name);
        FILE *in = fopen(in_path, "rb");
        FILE *out = in ? fopen(out_path, "wb") : NULL;
        /* The order matters: writing starts only after a successful read, so stale rows of an
           earlier file are not written. */
        int bad = !out || read_picture(in, &picture) || write_picture(out, &picture);
        if (in)
            fclose(in);
        /* Buffered bytes may reach the disk only at fclose, so its failure counts too. */
        if (out && fclose(out) != 0)
            bad = 1;
        if (bad) {
            fprintf(stderr, "png_convert: %s: not converted\n", entry->d_name);
            failed = 1;
        }
    }
    closedir(dir);
    free(picture.rows);
    return failed;
}
