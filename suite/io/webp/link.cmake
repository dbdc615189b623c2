pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
target_link_libraries(vx_io PRIVATE PkgConfig::WEBP)
