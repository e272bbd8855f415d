# kestrix_library(<name> [DEPS <targets...>])
# One static library from every .cpp of the calling folder; headers are included as "<folder>/X.h".
function(kestrix_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${KESTRIX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# kestrix_test(<name> [THREADED] [DEPS <targets...>] [SOURCES <files...>])
# One GoogleTest binary from every .cpp of the calling folder (or SOURCES). THREADED tests are also
# run by the ThreadSanitizer build (ctest -L threaded).
function(kestrix_test name)
  cmake_parse_arguments(A "THREADED" "" "DEPS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Test files build without optimisation: at -O2 they took most of the build's time, and the
  # code they test keeps the build's own flags.
  target_compile_options(${name} PRIVATE ${KESTRIX_WARNINGS}
    $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # One label per binary: a list here would be split into separate property arguments.
  set(label unit)
  if(A_THREADED)
    set(label threaded)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()

# kestrix_require(<targets...>)
# Stops the configuration when a target the calling folder needs does not exist: a folder that
# quietly skipped itself would drop its tests from every run.
function(kestrix_require)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} needs the target ${target}")
    endif()
  endforeach()
endfunction()
