pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
target_link_libraries(vx_io PRIVATE PkgConfig::OPENJP2)
