find_package(GIF REQUIRED)
target_link_libraries(vx_io PRIVATE GIF::GIF)
