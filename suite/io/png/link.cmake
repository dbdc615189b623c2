find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(vx_io PRIVATE PNG::PNG ZLIB::ZLIB)
