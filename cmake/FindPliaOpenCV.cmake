# Debian splits OpenCV into per-module -dev packages that ship headers and libraries but no
# CMake package; this finds the three modules the platform layer uses.
find_path(PliaOpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
set(_plia_cv_libs)
foreach(mod core imgproc imgcodecs)
  find_library(PliaOpenCV_${mod}_LIBRARY opencv_${mod})
  list(APPEND _plia_cv_libs PliaOpenCV_${mod}_LIBRARY)
endforeach()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(PliaOpenCV REQUIRED_VARS PliaOpenCV_INCLUDE_DIR ${_plia_cv_libs})
if(PliaOpenCV_FOUND AND NOT TARGET Plia::OpenCV)
  add_library(Plia::OpenCV INTERFACE IMPORTED)
  target_include_directories(Plia::OpenCV SYSTEM INTERFACE ${PliaOpenCV_INCLUDE_DIR})
  target_link_libraries(Plia::OpenCV INTERFACE ${PliaOpenCV_imgcodecs_LIBRARY}
                        ${PliaOpenCV_imgproc_LIBRARY} ${PliaOpenCV_core_LIBRARY})
endif()
