# The fuzz targets: name -> format code given to the decoder (0: the content probe). A name
# with a fuzz_<name>.cpp of its own uses that file; the others share fuzz_decoder.cpp.
# Read by fuzz/CMakeLists.txt (libFuzzer builds) and tests/fuzz (corpus replay in every build).
set(VX_FUZZ_TARGETS
  jpeg:3 png:8 tiff:1 gif:2 jp2:13 webp:34 heif:33 raw:20 bmp:5 pnm:12 tga:11 pcx:4 detect:0 rtf:0 icc:0)
# Libraries a target needs besides vx_io.
set(VX_FUZZ_LIBS_rtf vx_gui)
