// The library's vector paths: SSE2, where the compiler targets it, unless
// the build asks for the scalar code alone (CMake's METERS_VECTOR=OFF
// defines METERS_SCALAR), so that the scalar paths, which other machines
// run, are built and tested here too. Both give the same bits.
#ifndef METERS_SIMD_H
#define METERS_SIMD_H

#if defined(__SSE2__) && !defined(METERS_SCALAR)
#define METERS_SSE2 1
#include <emmintrin.h>
#endif

#endif
