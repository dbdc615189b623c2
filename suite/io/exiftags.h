#pragma once
// The entries of an EXIF block's first directory and its EXIF directory, read with every
// offset checked, for writers that store EXIF fields as tags of their own (TIFF).
#include <cstdint>
#include <string>
#include <vector>

struct TExifEntry {
  bool exifIFD = false;         // in the EXIF directory (else in the first one)
  std::uint16_t tag = 0;
  std::uint16_t type = 0;       // TIFF field type
  std::string text;             // ASCII values, without the terminating zero
  std::vector<double> numbers;  // BYTE, SHORT, LONG, RATIONAL, SRATIONAL, SSHORT, SLONG values
};

// The entries of exif ("Exif\0\0" and a TIFF structure, as TIOParams::EXIF_Data holds it);
// none when the block is not one. At most 1024 values an entry are read.
std::vector<TExifEntry> ReadExifEntries(const std::vector<std::uint8_t>& exif);
