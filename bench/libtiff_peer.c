/* The peer a user would write with libtiff: read the image into rows of
 * 16-bit samples, then count pixel sides in one straightforward pass, in the
 * same order and with the same output as gridmeter.
 *
 *     libtiff_peer TIFF threshold
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage : libtiff_peer TIFF threshold\n");
    return 1;
  }
  TIFF *tif = TIFFOpen(argv[1], "r");
  if (!tif) return 1;
  uint32_t width, height;
  uint16_t bits = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  if (bits != 8 && bits != 16) return 1;

  uint16_t **rows = malloc(height * sizeof *rows);
  unsigned char *line = malloc(TIFFScanlineSize(tif));
  for (uint32_t j = 0; j < height; ++j) {
    if (TIFFReadScanline(tif, line, j, 0) < 0) return 1;
    rows[j] = malloc(width * sizeof **rows);
    for (uint32_t i = 0; i < width; ++i) rows[j][i] = bits == 8 ? line[i] : ((uint16_t *)line)[i];
  }
  TIFFClose(tif);

  const char *word = argv[2];
  long lower = 0, upper = 65535;
  if (word[0] == '-') upper = atol(word + 1); else lower = atol(word);
  int border = lower <= 0 && upper >= 0;
  double Ux = 1.0, Uy = 1.0, length = 0.0;
  unsigned long long count = 0;
  for (uint32_t i = 0; i < height; ++i) {
    int left = border;
    for (uint32_t j = 0; j < width; ++j) {
      int m = rows[i][j] >= lower && rows[i][j] <= upper;
      int up = i > 0 ? rows[i - 1][j] >= lower && rows[i - 1][j] <= upper : border;
      count += m;
      if (m != up) length += Ux;
      if (m != left) length += Uy;
      left = m;
    }
    if (left != border) length += Uy;
  }
  for (uint32_t j = 0; j < width; ++j) {
    int m = rows[height - 1][j] >= lower && rows[height - 1][j] <= upper;
    if (m != border) length += Ux;
  }
  printf("%lf\t%lf\n", length, Ux * Uy * (double)count);
  return 0;
}
