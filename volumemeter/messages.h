// volumemeter's messages about the stacks it refuses or takes no size from,
// which meters.volume (python/volume.cpp) raises in the same words: after
// "PATH : ", as the reader's own. Pages are counted from 0, as the slices' z.
#ifndef METERS_VOLUMEMETER_MESSAGES_H
#define METERS_VOLUMEMETER_MESSAGES_H

namespace volume_message {

// The page, the kind of its samples ("signed", "floating-point", "unsigned")
// and their bits.
constexpr const char *kNotUnsigned16 =
    "page %u holds %s samples of %d bits; volumemeter takes unsigned samples of at most 16 bits.";
// The page's width, height and bits, then the first page's.
constexpr const char *kPageDiffers = "page %u is %u x %u of %d bits, page 0 %u x %u of %d bits: the pages of a "
                                     "volume must all be one size and depth.";
// --pixel-size file (spacing="file") on a file that records no size along
// its rows and columns, or those but no distance between its pages.
constexpr const char *kNoVoxelSize =
    "no pixel size recorded (OME-XML, ImageJ's description or a resolution other than 72 dpi): give Ux Uy Uz.";
constexpr const char *kNoSliceSpacing =
    "no distance between pages recorded (OME-XML's PhysicalSizeZ or ImageJ's spacing=): give Ux Uy Uz.";

}  // namespace volume_message

#endif
