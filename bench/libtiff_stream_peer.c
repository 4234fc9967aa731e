/* The peer a user would write in C with libtiff for gridmeter's measure:
 * read the image a scanline at a time into two row buffers, the current row
 * and the one above, and count the pixel sides as the rows arrive. Nothing
 * but two rows is ever held, so the pass costs no image-sized allocation.
 *
 * The sides are added in gridmeter's order, so that the sums round the same
 * way for any pixel size: each pixel's top side (Ux) and left side (Uy) in
 * row-major order, each row's right end, then the bottom of the last row.
 * The space outside the image has the class of a sample 0. The output line
 * is gridmeter's. Depths other than 8 and 16 bits are widened to 16.
 *
 *     libtiff_stream_peer TIFF [Ux Uy] threshold
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

static long lower = 0, upper = 65535;
static int border;
static double Ux = 1.0, Uy = 1.0, length = 0.0;
static unsigned long long count = 0;

#define IN(s) ((long)(s) >= lower && (long)(s) <= upper)

/* Samples of other depths, packed most significant bit first, widened to
 * 16 bits as a user would: bit by bit through a window. */
static void widen(const uint8_t *from, uint16_t *to, uint32_t width, int bits) {
  uint32_t window = 0;
  int have = 0;
  for (uint32_t j = 0; j < width; ++j) {
    while (have < bits) {
      window = window << 8 | *from++;
      have += 8;
    }
    have -= bits;
    to[j] = (uint16_t)(window >> have & ((1u << bits) - 1));
  }
}

/* One row against the row above (NULL for the first row). */
#define PASS(type)                                                        \
  static void pass_##type(const type *row, const type *above, uint32_t width) { \
    int left = border;                                                    \
    for (uint32_t j = 0; j < width; ++j) {                                \
      int m = IN(row[j]);                                                 \
      int up = above ? IN(above[j]) : border;                             \
      count += m;                                                         \
      if (m != up) length += Ux;                                          \
      if (m != left) length += Uy;                                        \
      left = m;                                                           \
    }                                                                     \
    if (left != border) length += Uy;                                     \
  }                                                                       \
  static void bottom_##type(const type *row, uint32_t width) {            \
    for (uint32_t j = 0; j < width; ++j)                                  \
      if (IN(row[j]) != border) length += Ux;                             \
  }
PASS(uint8_t)
PASS(uint16_t)

int main(int argc, char **argv) {
  if (argc != 3 && argc != 5) {
    fprintf(stderr, "usage : libtiff_stream_peer TIFF [Ux Uy] threshold\n");
    return 1;
  }
  TIFF *tif = TIFFOpen(argv[1], "r");
  if (!tif) return 1;
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (bits < 1 || bits > 16 || samples != 1 || width == 0 || height == 0) {
    fprintf(stderr, "%s: only single-channel images of 1 to 16 bits\n", argv[1]);
    return 1;
  }

  if (argc == 5) {
    Ux = atof(argv[2]);
    Uy = atof(argv[3]);
  }
  const char *word = argv[argc - 1];
  if (word[0] == '-') upper = atol(word + 1); else lower = atol(word);
  border = IN(0);

  /* Depths other than 8 and 16 are read into `packed`, then widened. */
  const int wide = bits != 8 && bits != 16;
  tmsize_t size = wide ? (tmsize_t)width * 2 : TIFFScanlineSize(tif);
  void *buffer[2] = {malloc(size), malloc(size)}, *packed = wide ? malloc(TIFFScanlineSize(tif)) : NULL;
  if (!buffer[0] || !buffer[1] || (wide && !packed)) return 1;
  void *row = buffer[0], *above = NULL;
  for (uint32_t i = 0; i < height; ++i) {
    if (TIFFReadScanline(tif, wide ? packed : row, i, 0) < 0) return 1;
    if (wide) widen(packed, row, width, bits);
    if (bits == 8) pass_uint8_t(row, above, width); else pass_uint16_t(row, above, width);
    /* The row just measured is the one above the next; the old one above
     * takes the next row. */
    void *next = above ? above : buffer[1];
    above = row;
    row = next;
  }
  if (bits == 8) bottom_uint8_t(above, width); else bottom_uint16_t(above, width);
  TIFFClose(tif);

  printf("%lf\t%lf\n", length, Ux * Uy * (double)count);
  return 0;
}
