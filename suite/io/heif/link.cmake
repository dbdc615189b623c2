# libheif is opened on the first HEIF file (heif_library.cpp), not linked: it brings the HEVC
# and AV1 codecs, whose loading would slow the start of every process. The build uses its
# header only, and the loader asks for the SONAME of the library found here.
pkg_check_modules(HEIF REQUIRED libheif)
target_include_directories(vx_io PRIVATE ${HEIF_INCLUDE_DIRS})
target_compile_options(vx_io PRIVATE ${HEIF_CFLAGS_OTHER})
target_link_libraries(vx_io PRIVATE ${CMAKE_DL_LIBS})
find_library(VX_LIBHEIF_FILE NAMES heif HINTS ${HEIF_LIBRARY_DIRS} REQUIRED)
vx_soname(VX_LIBHEIF_SONAME ${VX_LIBHEIF_FILE} libheif.so.1)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/heif_library.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             VX_LIBHEIF_SONAME="${VX_LIBHEIF_SONAME}")
