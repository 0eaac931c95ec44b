/* The system's JPEG library timed on the decode benchmark's file, natively,
 * for jpegdec_side_by_side.sh. Each round decodes the file from memory into
 * one 32-bit BGRX picture buffer (integer transform, the library's default
 * upsampling), from header to the last row, and prints the median and the
 * fastest round in milliseconds.
 *
 * usage: jpegdec_peer FILE [ROUNDS] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <jpeglib.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int cmp_double(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    int rounds = argc > 2 ? atoi(argv[2]) : 15;
    if (rounds < 1) rounds = 1;
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* data = malloc(size);
    if (!data || fread(data, 1, size, f) != (size_t)size) return 1;
    fclose(f);

    unsigned char* picture = NULL;
    JSAMPROW* rows = NULL;
    double* times = malloc(sizeof(double) * rounds);
    unsigned width = 0, height = 0;
    /* Round -1 warms up and makes the picture buffer; it is not timed. */
    for (int r = -1; r < rounds; r++) {
        double t0 = now_ms();
        struct jpeg_decompress_struct d;
        struct jpeg_error_mgr err;
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, data, (unsigned long)size);
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_BGRX;
        d.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&d);
        if (!picture) {
            width = d.output_width;
            height = d.output_height;
            picture = malloc((size_t)width * height * 4);
            rows = malloc(sizeof(JSAMPROW) * height);
            memset(picture, 0, (size_t)width * height * 4);
            for (unsigned y = 0; y < height; y++) rows[y] = picture + (size_t)y * width * 4;
        }
        while (d.output_scanline < d.output_height)
            jpeg_read_scanlines(&d, rows + d.output_scanline, d.output_height - d.output_scanline);
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        if (r >= 0) times[r] = now_ms() - t0;
    }
    qsort(times, rounds, sizeof(double), cmp_double);
    printf("peer %ux%u rounds=%d median_ms=%.2f min_ms=%.2f\n", width, height, rounds, times[rounds / 2], times[0]);
    return 0;
}
