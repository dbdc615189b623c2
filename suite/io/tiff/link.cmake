# libtiff is opened on the first TIFF file (tiff_library.cpp), not linked: it brings five
# compression libraries, whose loading would slow the start of every process. The build uses
# its header only, and the loader asks for the SONAME of the library found here.
find_package(TIFF REQUIRED)
target_include_directories(vx_io PRIVATE ${TIFF_INCLUDE_DIRS})
target_link_libraries(vx_io PRIVATE ${CMAKE_DL_LIBS})
get_filename_component(VX_LIBTIFF_FILE "${TIFF_LIBRARY_RELEASE}" REALPATH)
if(NOT VX_LIBTIFF_FILE)
  get_filename_component(VX_LIBTIFF_FILE "${TIFF_LIBRARY}" REALPATH)
endif()
execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${VX_LIBTIFF_FILE} OUTPUT_VARIABLE VX_LIBTIFF_DUMP ERROR_QUIET)
if(VX_LIBTIFF_DUMP MATCHES "SONAME +([^ \n]+)")
  set(VX_LIBTIFF_SONAME ${CMAKE_MATCH_1})
else()
  set(VX_LIBTIFF_SONAME libtiff.so.6)
endif()
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/tiff_library.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             VX_LIBTIFF_SONAME="${VX_LIBTIFF_SONAME}")
