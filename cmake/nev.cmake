# Helpers for the subsystem folders.
#
# nev_library(NAME DEPS...): the folder's sources (*.cpp, *.c, not tests/ or
#   bench/) become the static library nev_NAME; headers are included as
#   "NAME/header.h" from the project root.
# Every tests/*.cpp becomes its own GoogleTest executable run through Wine by
# CTest; every bench/*.cpp its own Google Benchmark executable (not a test).
# A folder whose tests build on a lower folder's test support names it in
# NEV_TEST_SUPPORT_FROM before calling nev_library.

set(NEV_EXE_LINK_OPTIONS -static -static-libgcc -static-libstdc++)
# Test and benchmark code keeps line tables only (enough for backtraces): full
# debug information of the GoogleTest macros costs a quarter of their compile time.
set(NEV_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)

function(nev_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(nev_${name} STATIC ${srcs})
    target_include_directories(nev_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(nev_${name} PUBLIC ${ARGN})
    # printf-family calls follow the Microsoft C library (%s wide in wide formats, %I64d).
    target_compile_definitions(nev_${name} PUBLIC __USE_MINGW_ANSI_STDIO=0)
  else()
    add_library(nev_${name} INTERFACE)
    target_include_directories(nev_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(nev_${name} INTERFACE ${ARGN})
    target_compile_definitions(nev_${name} INTERFACE __USE_MINGW_ANSI_STDIO=0)
  endif()

  if(NEV_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    file(GLOB test_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
    # The folder's test support is compiled once and linked into each of its tests.
    if(test_support)
      add_library(nev_${name}_testsupport OBJECT ${test_support})
      target_link_libraries(nev_${name}_testsupport PUBLIC nev_${name} GTest::gtest GTest::gmock)
      target_compile_options(nev_${name}_testsupport PRIVATE ${NEV_TEST_COMPILE_OPTIONS})
    endif()
    foreach(t ${tests})
      get_filename_component(tn ${t} NAME_WE)
      set(exe ${name}_${tn})
      add_executable(${exe} ${t} $<TARGET_OBJECTS:nev_crash_record>)
      target_link_libraries(${exe} PRIVATE nev_${name} GTest::gtest_main GTest::gmock)
      if(test_support)
        target_link_libraries(${exe} PRIVATE nev_${name}_testsupport)
      endif()
      foreach(from ${NEV_TEST_SUPPORT_FROM})
        target_link_libraries(${exe} PRIVATE nev_${from}_testsupport)
      endforeach()
      target_compile_options(${exe} PRIVATE ${NEV_TEST_COMPILE_OPTIONS})
      target_link_options(${exe} PRIVATE ${NEV_EXE_LINK_OPTIONS})
      add_test(NAME ${exe} COMMAND ${exe} --gtest_brief=1)
      set(labels ${name})
      if(tn MATCHES "${NEV_CHECKED_TEST_PATTERN}" OR name IN_LIST NEV_CHECKED_FOLDERS OR exe IN_LIST NEV_CHECKED_TESTS)
        list(APPEND labels checked)
        # Guard pages only where the memory manager's own figures are not under test.
        if(NEV_CHECKED)
          set_tests_properties(${exe} PROPERTIES ENVIRONMENT NEV_MEM_GUARD=1)
        endif()
      endif()
      set_tests_properties(${exe} PROPERTIES TIMEOUT 600 LABELS "${labels}")
    endforeach()
  endif()

  if(NEV_BUILD_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
    foreach(b ${benches})
      get_filename_component(bn ${b} NAME_WE)
      set(exe bench_${name}_${bn})
      add_executable(${exe} ${b})
      target_compile_options(${exe} PRIVATE ${NEV_TEST_COMPILE_OPTIONS})
      target_link_libraries(${exe} PRIVATE nev_${name} benchmark::benchmark)
      target_link_options(${exe} PRIVATE ${NEV_EXE_LINK_OPTIONS})
      set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    endforeach()
  endif()
endfunction()
