find_package(TIFF REQUIRED)
target_link_libraries(vx_io PRIVATE TIFF::TIFF)
