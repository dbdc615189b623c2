#pragma once
// Windows bitmap codec.
#include "suite/io/codec.h"

void ReadBMP(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p);
void ReadBMPHeader(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p);
// Writes 1 bit (vx1g), 4 bits (vx8p with BitsPerSample 4 and at most 16 colours used), 8 bits
// (vx8p, vx8g; RLE8 when BMP_Compression is ioBMP_RLE), 24 bits, or 32 bits (vx32RGB, or an
// image with a transparent alpha plane). Other formats are written as 24 bits (the declaration
// in bmp_format.cpp).
void WriteBMP(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p);
