#pragma once
// Turning a bitmap from a stored orientation to the upright one, as the EXIF / TIFF
// orientation values 1..8 name them (the row and column that the first stored pixel is at).
class TVXBitmap;

// Turns bmp (and its alpha plane) upright: 2 mirror, 3 half turn, 4 flip, 5 transpose,
// 6 quarter turn clockwise, 7 transverse, 8 quarter turn anticlockwise; 1 and values outside
// 1..8 change nothing. Pixel formats below 8 bits become 24-bit colour first. The colour
// profile, palette and parameters stay.
void OrientBitmap(TVXBitmap& bmp, int orientation);
