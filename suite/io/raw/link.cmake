pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
target_link_libraries(vx_io PRIVATE PkgConfig::LIBRAW)
