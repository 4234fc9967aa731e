// volumemeter's messages about the stacks it refuses, which meters.volume
// (python/volume.cpp) raises in the same words: after "PATH : ", as the
// reader's own. Pages are counted from 0, as the slices' z.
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

}  // namespace volume_message

#endif
