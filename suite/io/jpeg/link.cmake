find_package(JPEG REQUIRED)
target_link_libraries(vx_io PRIVATE JPEG::JPEG)
