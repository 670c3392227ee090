# Small helpers shared by every folder's CMakeLists.txt.

# Adds every direct subfolder of the current folder, in name order.  Each must have a
# CMakeLists.txt: a folder without one stops the configuration rather than being passed over.
function(tav_add_all_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child})
      continue()
    endif()
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${child} has no CMakeLists.txt")
    endif()
    add_subdirectory(${child})
  endforeach()
endfunction()

# tav_add_gtest(NAME SOURCES a.cpp ... LIBS x y ... [LABELS l ...] [TIMEOUT s])
# One test executable, registered with CTest as one test.
function(tav_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Every test sees tests/support and the platform's doubles (the instance helper runs on them).
  target_link_libraries(${name} PRIVATE ${T_LIBS} tuvo_testing tav_headers GTest::gtest GTest::gtest_main
    Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    TAV_TEST_ENGINE_BUNDLE="${TAV_ENGINE_BUNDLE_DIR}"
    TAV_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TAV_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    if("tsan" IN_LIST T_LABELS)
      set_property(GLOBAL APPEND PROPERTY TAV_TSAN_TESTS ${name})
    endif()
  endif()
  # Test code is built for quick compilation; the library under test keeps the build's own flags.
  target_compile_options(${name} PRIVATE -O1 -g1)
endfunction()

# tav_add_bench(NAME SOURCES a.cpp ... LIBS x y ...)
function(tav_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} tuvo_testing tav_headers benchmark::benchmark Threads::Threads
    ${CMAKE_DL_LIBS})
  # The benchmarks start their instances through the tests' instance helper.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    TAV_TEST_ENGINE_BUNDLE="${TAV_ENGINE_BUNDLE_DIR}"
    TAV_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY TAV_BENCHMARKS ${name})
endfunction()
