# LibRaw runs only in vistrel-raw, a helper program of its own (raw_protocol.h says why); the
# codec in vx_io starts it and finds it beside an installed program, else in this build.
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
include(GNUInstallDirs)
add_executable(vistrel-raw ${CMAKE_CURRENT_LIST_DIR}/helper/raw_helper.cpp ${CMAKE_CURRENT_LIST_DIR}/raw_protocol.cpp)
target_link_libraries(vistrel-raw PRIVATE PkgConfig::LIBRAW)
set_target_properties(vistrel-raw PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/libexec/vistrel)
install(TARGETS vistrel-raw RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vistrel)
add_dependencies(vx_io vistrel-raw)
target_compile_definitions(vx_io PRIVATE VX_RAW_HELPER_BUILD="$<TARGET_FILE:vistrel-raw>"
  VX_RAW_HELPER_INSTALLED="../${CMAKE_INSTALL_LIBEXECDIR}/vistrel/vistrel-raw")
