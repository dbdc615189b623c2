pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
target_link_libraries(vx_io PRIVATE PkgConfig::HEIF)
