# libtiff is opened on the first TIFF file (tiff_library.cpp), not linked: it brings five
# compression libraries, whose loading would slow the start of every process. The build uses
# its header only, and the loader asks for the SONAME of the library found here.
find_package(TIFF REQUIRED)
target_include_directories(vx_io PRIVATE ${TIFF_INCLUDE_DIRS})
target_link_libraries(vx_io PRIVATE ${CMAKE_DL_LIBS})
if(TIFF_LIBRARY_RELEASE)
  vx_soname(VX_LIBTIFF_SONAME "${TIFF_LIBRARY_RELEASE}" libtiff.so.6)
else()
  vx_soname(VX_LIBTIFF_SONAME "${TIFF_LIBRARY}" libtiff.so.6)
endif()
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/tiff_library.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             VX_LIBTIFF_SONAME="${VX_LIBTIFF_SONAME}")
