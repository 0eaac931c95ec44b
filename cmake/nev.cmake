# Helpers for the subsystem folders.
#
# nev_library(NAME DEPS...): the folder's sources (*.cpp, *.c, not tests/ or
#   bench/) become the static library nev_NAME; headers are included as
#   "NAME/header.h" from the project root.
#
# Tests: all tests/*.cpp of a folder are linked into one GoogleTest executable,
#   NAME_tests (its main: foundation/tests/testmain). Each file is still a test
#   of its own for CTest, named NAME_<file> (NAME_test_foo for tests/test_foo.cpp),
#   run in a process of its own as "NAME_tests --nev_file=test_foo": only the
#   tests defined in that file run, and only the global test environments that
#   file registers are set up. A custom target of the test's name builds the
#   executable, so scripts/check REGEX builds what the matching tests need.
#   New files are picked up by the glob; no CMake edit is needed.
#
#   Because the files of a folder share one executable, names at namespace
#   scope must not meet across them:
#   - put a file's helpers, fixtures and types in an anonymous namespace (or
#     make functions static): two files that both define a non-inline
#     `void fill(...)` fail to link, and two that both define, say,
#     `struct Fixture` with inline members would silently share one of them;
#   - TEST/TEST_F suite names must differ between the files of a folder (a
#     repeated TEST(Suite, Name) fails to link; a repeated suite name with
#     different fixtures fails at run time).
#   scripts/check and scripts/test link every folder's tests, so a clash
#   shows up at once.
#
# Benchmarks: every bench/*.cpp becomes its own Google Benchmark executable
#   build/bench/bench_NAME_<file>.exe (not a test). No test runs them, so the
#   default build leaves them out (each is a static link that every change to
#   a library it uses repeats); the target `benchmarks` builds them all,
#   bench_NAME_<file> one.
#
# A folder whose tests build on a lower folder's test support names it in
# NEV_TEST_SUPPORT_FROM before calling nev_library. Folder CMakeLists add
# libraries or definitions to their tests through the target NAME_tests.
#
# Debug information: line tables only (-g1), everywhere. A crash record
# (foundation/tests/crashrec) names functions and lines from them; nothing
# reads variables or types, and full debug information made the links of the
# static test executables the largest part of the build.

# No link time in the file: a relink that takes in no changed code gives the
# same bytes, so scripts/test knows the tests of that program need not run again.
# Sections start on page boundaries in the file too: Wine maps such a section
# straight from the file, where a section at a 512-byte offset is read into
# fresh memory at every start (the test programs' 20 MB of line tables among
# them): 0.12 of 0.5 CPU-s a start of a test program.
set(NEV_EXE_LINK_OPTIONS -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp
                         -Wl,--file-alignment=0x1000)
# Links run lld where it is installed (cmake/lld_link says how): a test
# program's link took 3.2 s with GNU ld and 0.25 s with lld, and a change
# to a low library relinks every program of both builds. NEV_LLD=OFF keeps
# GNU ld.
find_program(NEV_LLD_PROGRAM ld.lld)
option(NEV_LLD "Link with lld" ON)
# (The driver splits the wrapper's argument at commas: a path holding one
# keeps GNU ld.)
if(NEV_LLD AND NEV_LLD_PROGRAM AND "${PROJECT_SOURCE_DIR}${NEV_LLD_PROGRAM}" MATCHES ",")
  message(STATUS "Linking with GNU ld: the path of the checkout or of lld holds a comma")
elseif(NEV_LLD AND NEV_LLD_PROGRAM)
  list(APPEND NEV_EXE_LINK_OPTIONS "-wrapper" "${PROJECT_SOURCE_DIR}/cmake/lld_link,${NEV_LLD_PROGRAM}")
endif()
# Test code compiled once for both configurations. The test files, the test
# support and the tests' main compile with the checked configuration's checks
# (NEV_CHECK_OPTIONS and NEV_CHECK_DEFINITIONS, CMakeLists.txt) in every build,
# and a checked build given NEV_TEST_OBJECTS_FROM (scripts/lib.sh names build/
# there) links that normal build's test objects with its own checked
# libraries instead of compiling the test files a second time: none of the
# checks changes the ABI. The normal build lists its test objects in
# test_objects/<target>.txt; the checked build reads the lists when it
# configures (after bringing the normal folder's configuration up to date),
# and before its links asks the normal folder to build those objects (target
# nev_test_objects_from), so a checked build never links stale test code.
# Without NEV_TEST_OBJECTS_FROM a checked build compiles its tests itself.
#
# The normal build's libraries keep their flags (-O2, no checks). An inline
# function (a header's, or a template's such as std::vector's members) that
# both a test object and a library object emit out of line is one COMDAT
# symbol, and the linker keeps the first copy it meets: the test objects
# come first on the link line, so library code calling such a function out
# of line may run the test objects' copy, compiled at -Og with the checks.
# That copy computes the same results (the same floating-point flags) and
# traps only on undefined behaviour or a failed library assertion; it may be
# slower. Functions the libraries inline, and all their own code, keep the
# libraries' flags. In the checked build both copies carry the checks.
set(NEV_TESTS_SHARED OFF)
if(NEV_BUILD_TESTS AND NOT NEV_CHECKED)
  # The test objects of a target, listed for a checked build
  # (test_objects/<name>.txt; name is the target the checked build makes of
  # them). An executable's list holds the objects of its test files only
  # (those under unity/ and tests/), not of sources a folder adds.
  function(nev_test_objects_export target name)
    get_target_property(type ${target} TYPE)
    set(objs "$<TARGET_OBJECTS:${target}>")
    if(NOT type STREQUAL "OBJECT_LIBRARY")
      set(objs "$<FILTER:${objs},INCLUDE,\\.dir/(\\./)?(unity|tests)/>")
    endif()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test_objects/${name}.txt CONTENT "$<JOIN:${objs},\n>\n")
    set_property(GLOBAL APPEND PROPERTY NEV_TEST_OBJECT_LISTS ${name}.txt)
  endfunction()
  nev_test_objects_export(nev_test_main nev_test_main)
elseif(NEV_BUILD_TESTS AND NEV_TEST_OBJECTS_FROM)
  # The lists of the normal folder NEV_TEST_OBJECTS_FROM, as imported object
  # libraries of the targets' names.
  function(nev_test_objects_import)
    get_filename_component(from ${NEV_TEST_OBJECTS_FROM} ABSOLUTE)
    file(STRINGS ${from}/CMakeCache.txt from_cache REGEX "^(CMAKE_HOME_DIRECTORY|CMAKE_GENERATOR|NEV_CHECKED|NEV_BUILD_TESTS):")
    # Ninja: its objects are build targets of their own there.
    if(NOT "CMAKE_HOME_DIRECTORY:INTERNAL=${PROJECT_SOURCE_DIR}" IN_LIST from_cache
       OR NOT "CMAKE_GENERATOR:INTERNAL=Ninja" IN_LIST from_cache
       OR NOT "NEV_CHECKED:BOOL=OFF" IN_LIST from_cache OR NOT "NEV_BUILD_TESTS:BOOL=ON" IN_LIST from_cache)
      message(FATAL_ERROR "NEV_TEST_OBJECTS_FROM: ${from} is no normal build folder of ${PROJECT_SOURCE_DIR} with tests, made by Ninja")
    endif()
    # The normal folder's configuration first: its lists follow its test files.
    if(EXISTS ${from}/build.ninja)
      execute_process(COMMAND ${CMAKE_COMMAND} --build ${from} --target build.ninja
                      RESULT_VARIABLE rc OUTPUT_QUIET)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "NEV_TEST_OBJECTS_FROM: ${from} could not be configured")
      endif()
    endif()
    file(GLOB lists ${from}/test_objects/*.txt)
    if(NOT lists)
      message(FATAL_ERROR "NEV_TEST_OBJECTS_FROM: ${from} lists no test objects")
    endif()
    set(all_objs)
    foreach(list ${lists})
      get_filename_component(name ${list} NAME_WE)
      file(STRINGS ${list} listed)
      # Written as the normal build's link would name them ("dir/./unity"):
      # as the normal folder's build targets they are normalised.
      set(objs)
      foreach(o ${listed})
        cmake_path(NORMAL_PATH o)
        list(APPEND objs ${o})
      endforeach()
      add_library(${name} OBJECT IMPORTED GLOBAL)
      set_target_properties(${name} PROPERTIES IMPORTED_OBJECTS "${objs}")
      list(APPEND all_objs ${objs})
    endforeach()
    # What the objects need at link time, as their targets in the normal build.
    set_target_properties(nev_test_main PROPERTIES INTERFACE_LINK_LIBRARIES "GTest::gtest;GTest::gmock;advapi32")
    set(all_rel)
    foreach(o ${all_objs})
      file(RELATIVE_PATH rel ${from} ${o})
      list(APPEND all_rel ${rel})
    endforeach()
    # Always run; a no-op when the normal folder is up to date (scripts/test
    # builds it first). The objects are its by-products, so a link waits for
    # it and sees the objects it rebuilt.
    add_custom_target(nev_test_objects_from
                      COMMAND ${CMAKE_COMMAND} --build ${from} --target ${all_rel}
                      BYPRODUCTS ${all_objs}
                      COMMENT "Test objects of ${from}" VERBATIM)
    # A new or removed test file changes the lists; an edited one may change
    # the normal build's groups.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from}/CMakeCache.txt ${from}/test_objects ${lists})
  endfunction()
  nev_test_objects_import()
  set(NEV_TESTS_SHARED ON)
endif()

# The prelude is named through the include path (every test target has the
# project root on it), not by its absolute path: the precompiled header's
# generated include line, and with it the compile of every test object, then
# reads the same in every checkout, and the compiler cache
# (CCACHE_BASEDIR, CMakeLists.txt) shares the test objects between checkouts.
set(NEV_TEST_PRELUDE foundation/tests/testmain/test_prelude.h)

# Test compilation. GoogleTest's header is half the compile time of a test
# file, so the prelude (which includes it) is precompiled once, by the target
# nev_test_pch, and every test file of every folder reuses that one header
# (NEV_PCH=OFF includes the prelude as a plain header instead). The test
# files that reach <windows.h> (seven in ten) reuse instead the prelude
# precompiled with <windows.h> after it (target nev_test_pch_win): parsing
# <windows.h> was about a quarter of such a file's compile. The others keep
# the smaller header: some use names that <windows.h> defines as macros
# (near, far). A reused
# precompiled header must be made with the flags of its users: every test
# target gets its options from nev_test_compile only, and adds no
# definitions that the prelude's headers read. Under ccache, files that use
# it are cached only with sloppiness pch_defines,time_macros, which
# nev_pch_launcher sets, and the cache hashes a checksum of the header
# instead of its bytes (cmake/pch_sum.py).
# NEV_TEST_OPT_OPTIONS (CMakeLists.txt): the optimisation level of the test
# files, lower than the libraries'.
#
# The library files that reach <windows.h> through their includes (three in
# five) share a precompiled <windows.h> (target nev_lib_pch, made with the
# libraries' flags): parsing it was about two thirds of a small library
# file's compile time, and the machine code is the same. The others compile
# without it: loading the header costs more than their whole compile. The
# list comes from cmake/windows_reach.py at configure time; a file whose
# includes change between configures only compiles slower until the next.
# A file that picks its own Windows version (#define _WIN32_WINNT before
# <windows.h>) compiles without it.
option(NEV_PCH "Precompile the tests' prelude and GoogleTest's header, and the libraries' <windows.h>" ON)
# Test files compiled a few together (cmake/test_unity.py says which may
# share a compile): most of a test file's compile was the headers it shares
# with the other files of its folder and the set-up of a compile, paid once
# per group instead of once per file. Each file stays a CTest test of its
# own. NEV_TEST_UNITY_BATCH is the most files a group holds; a smaller group
# recompiles less after an edit of one test file.
option(NEV_TEST_UNITY "Compile a folder's test files a few together" ON)
# A checked build that compiles its own tests (no NEV_TEST_OBJECTS_FROM) makes
# groups of twice as many files: such a build is built cold far more often
# than edited test by test, and 16 took its groups' compile from
# 587 to 488 CPU-s (measured under different loads: scaled by the library
# objects built alongside, the saving is nearer 9% than 17%).
if(NEV_CHECKED)
  set(nev_batch 16)
else()
  set(nev_batch 8)
endif()
set(NEV_TEST_UNITY_BATCH ${nev_batch} CACHE STRING "The most test files compiled together")
function(nev_pch_launcher target)
  if(NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    return()
  endif()
  # The files that use a precompiled header: the cache hashes the header's
  # checksum (NAME.gch.sum, cmake/pch_sum.py writes it where the header is
  # made) instead of its bytes, which differ at every compile of it.
  set(ccache /usr/bin/env ${NEV_CCACHE_ENV} CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_PCH_EXTSUM=1 ccache)
  set(sum ${NEV_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/pch_sum.py ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  if(target MATCHES "^nev_(test_pch(_win)?|lib_pch)$")
    # The precompiled headers are always compiled, never taken from the
    # cache: with pch_defines the cache does not notice a change of a
    # #define that the precompiled files do not use themselves (its
    # preprocessed text drops it), and would give the header of another
    # checkout, or of an older build, beside a checksum of this one's. The
    # tests' hold the prelude's macros: with a stale prelude a group's
    # environments would carry the group's own name (test_main stops on
    # such a name). The libraries' one holds only <windows.h> today, 2 s of
    # one core. Three compiles a build. Their checksums are taken with every
    # #define in them.
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${sum} --)
  else()
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${ccache})
  endif()
endfunction()
if(NEV_PCH OR NEV_TEST_UNITY)
  # One scan of every library and test file of the project (the folders'
  # own globs pick the same files). The test groups keep the files that reach
  # <windows.h> apart from the others also without precompiled headers: some
  # of the others use names that <windows.h> defines as macros.
  file(GLOB nev_all_lib_srcs ${PROJECT_SOURCE_DIR}/*/*.cpp ${PROJECT_SOURCE_DIR}/*/*.c)
  file(GLOB nev_all_test_srcs ${PROJECT_SOURCE_DIR}/*/tests/*.cpp ${PROJECT_SOURCE_DIR}/*/tests/support/*.cpp)
  execute_process(COMMAND ${NEV_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/windows_reach.py ${PROJECT_SOURCE_DIR}
                          ${nev_all_lib_srcs} ${nev_all_test_srcs}
                  OUTPUT_VARIABLE NEV_WINDOWS_REACH RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake/windows_reach.py failed")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/windows_reach.txt "${NEV_WINDOWS_REACH}")
  string(REPLACE "\n" ";" NEV_WINDOWS_REACH "${NEV_WINDOWS_REACH}")
endif()
# The sources to compile for a folder's test files (in the variable named by
# out): groups of them made by cmake/test_unity.py, and the files that
# compile alone.
function(nev_test_unity name tests out)
  if(NOT NEV_TEST_UNITY)
    set(${out} ${tests} PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${NEV_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/test_unity.py
                          ${CMAKE_CURRENT_BINARY_DIR}/unity ${name}_tests ${NEV_TEST_UNITY_BATCH} ${PROJECT_SOURCE_DIR}
                          --win ${CMAKE_BINARY_DIR}/windows_reach.txt -- ${tests}
                  OUTPUT_VARIABLE srcs RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake/test_unity.py failed")
  endif()
  string(STRIP "${srcs}" srcs)
  string(REPLACE "\n" ";" srcs "${srcs}")
  # The groups follow what the files say (their macros, `using namespace`
  # lines, includes): an edit of a test file re-runs the grouping, which
  # rewrites only the groups whose text changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/test_unity.py
               ${PROJECT_SOURCE_DIR}/cmake/test_unity.txt ${PROJECT_SOURCE_DIR}/${NEV_TEST_PRELUDE} ${tests})
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
function(nev_lib_pch target srcs)
  target_precompile_headers(${target} REUSE_FROM nev_lib_pch)
  nev_pch_launcher(${target})
  foreach(f ${srcs})
    file(STRINGS ${f} own REGEX "^#define _WIN32_WINNT ")
    if(own OR NOT f IN_LIST NEV_WINDOWS_REACH)
      set_source_files_properties(${f} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
function(nev_test_compile target)
  target_compile_options(${target} PRIVATE ${NEV_WARNING_OPTIONS} ${NEV_TEST_OPT_OPTIONS})
  if(NOT NEV_CHECKED)
    # The checked build has them everywhere.
    target_compile_options(${target} PRIVATE ${NEV_CHECK_OPTIONS})
    target_compile_definitions(${target} PRIVATE ${NEV_CHECK_DEFINITIONS})
  endif()
  if(NEV_PCH)
    # GCC 12 loses the system-header mark of the standard headers' code when
    # it comes from a precompiled header, so its known false positives of
    # these three warnings inside inlined std::string and wmemcpy code
    # (silenced in system headers otherwise) reach 18 test files; all were in
    # the C++ library's and mingw's headers. Out-of-bounds accesses in tests
    # are caught at run time by the checked configuration instead.
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    if(target STREQUAL "nev_test_pch")
      target_precompile_headers(${target} PRIVATE \"${NEV_TEST_PRELUDE}\")
    elseif(target STREQUAL "nev_test_pch_win")
      target_precompile_headers(${target} PRIVATE \"${NEV_TEST_PRELUDE}\" <windows.h>)
    else()
      target_precompile_headers(${target} REUSE_FROM nev_test_pch)
      # The test files that reach <windows.h> take the prelude precompiled
      # together with it instead (made by nev_test_pch_win in the same way).
      # A target reuses only one precompiled header, so these files skip the
      # target's and include the other one themselves (from where CMake
      # makes a target's precompiled header).
      get_target_property(srcs ${target} SOURCES)
      set(pch_win ${CMAKE_BINARY_DIR}/CMakeFiles/nev_test_pch_win.dir/cmake_pch.hxx)
      foreach(f ${srcs})
        if(f IN_LIST NEV_WINDOWS_REACH)
          file(STRINGS ${f} own REGEX "^#define _WIN32_WINNT ")
          if(NOT own)
            set_source_files_properties(${f} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                        COMPILE_OPTIONS "-Winvalid-pch;-include;${pch_win}"
                                        OBJECT_DEPENDS ${pch_win}.gch)
          endif()
        endif()
      endforeach()
      add_dependencies(${target} nev_test_pch_win)
    endif()
    nev_pch_launcher(${target})
  else()
    target_compile_options(${target} PRIVATE -include ${NEV_TEST_PRELUDE})
  endif()
endfunction()
if(NEV_BUILD_TESTS AND NOT NEV_TESTS_SHARED)
  set(pchs nev_test_pch)
  if(NEV_PCH)
    list(APPEND pchs nev_test_pch_win)
  endif()
  foreach(pch ${pchs})
    add_library(${pch} OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    target_include_directories(${pch} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${pch} PRIVATE __USE_MINGW_ANSI_STDIO=0)
    target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock)
    nev_test_compile(${pch})
  endforeach()
endif()
if(NEV_PCH)
  add_library(nev_lib_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/lib_pch.cpp)
  target_include_directories(nev_lib_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(nev_lib_pch PRIVATE __USE_MINGW_ANSI_STDIO=0)
  target_compile_options(nev_lib_pch PRIVATE ${NEV_WARNING_OPTIONS})
  target_precompile_headers(nev_lib_pch PRIVATE <windows.h>)
  nev_pch_launcher(nev_lib_pch)
endif()

# A folder's test executable takes the tests' main, the folder's library, its
# own test support and that of the folders it names (NEV_TEST_SUPPORT_FROM).
function(nev_test_link exe name test_support)
  target_link_libraries(${exe} PRIVATE nev_test_main nev_${name} GTest::gtest GTest::gmock)
  if(test_support)
    target_link_libraries(${exe} PRIVATE nev_${name}_testsupport)
  endif()
  foreach(from ${NEV_TEST_SUPPORT_FROM})
    target_link_libraries(${exe} PRIVATE nev_${from}_testsupport)
  endforeach()
endfunction()

function(nev_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(nev_${name} STATIC ${srcs})
    target_include_directories(nev_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(nev_${name} PUBLIC ${ARGN})
    # printf-family calls follow the Microsoft C library (%s wide in wide formats, %I64d).
    target_compile_definitions(nev_${name} PUBLIC __USE_MINGW_ANSI_STDIO=0)
    target_compile_options(nev_${name} PRIVATE ${NEV_WARNING_OPTIONS})
    if(NEV_PCH)
      nev_lib_pch(nev_${name} "${srcs}")
    endif()
  else()
    add_library(nev_${name} INTERFACE)
    target_include_directories(nev_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(nev_${name} INTERFACE ${ARGN})
    target_compile_definitions(nev_${name} INTERFACE __USE_MINGW_ANSI_STDIO=0)
  endif()

  if(NEV_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    file(GLOB test_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
    # The folder's test support is compiled once and linked into its tests
    # and into the tests of the folders that name it.
    if(test_support AND NEV_TESTS_SHARED)
      if(NOT TARGET nev_${name}_testsupport)
        message(FATAL_ERROR "${NEV_TEST_OBJECTS_FROM} lists no objects of nev_${name}_testsupport")
      endif()
      set_target_properties(nev_${name}_testsupport PROPERTIES
                            INTERFACE_LINK_LIBRARIES "nev_${name};GTest::gtest;GTest::gmock")
    elseif(test_support)
      add_library(nev_${name}_testsupport OBJECT ${test_support})
      target_link_libraries(nev_${name}_testsupport PUBLIC nev_${name} GTest::gtest GTest::gmock)
      nev_test_compile(nev_${name}_testsupport)
      if(COMMAND nev_test_objects_export)
        nev_test_objects_export(nev_${name}_testsupport nev_${name}_testsupport)
      endif()
    endif()
    if(tests AND NEV_TESTS_SHARED)
      set(exe ${name}_tests)
      if(NOT TARGET ${exe}_objects)
        message(FATAL_ERROR "${NEV_TEST_OBJECTS_FROM} lists no objects of ${exe}")
      endif()
      add_executable(${exe} $<TARGET_OBJECTS:${exe}_objects>)
      add_dependencies(${exe} nev_test_objects_from)
      nev_test_link(${exe} ${name} "${test_support}")
      target_link_options(${exe} PRIVATE ${NEV_EXE_LINK_OPTIONS})
      # The normal build's groups follow the test files (nev_test_unity): an
      # edited file re-configures this build first, which brings the normal
      # folder's configuration and lists up to date before anything links.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tests})
    elseif(tests)
      set(exe ${name}_tests)
      nev_test_unity(${name} "${tests}" test_srcs)
      # The groups of files that reach <windows.h> take its precompiled
      # header as those files do (nev_test_compile).
      foreach(src ${test_srcs})
        if(src MATCHES "/unity/${name}_tests_win_[0-9]+\\.cpp$")
          list(APPEND NEV_WINDOWS_REACH ${src})
        endif()
      endforeach()
      add_executable(${exe} ${test_srcs})
      nev_test_link(${exe} ${name} "${test_support}")
      nev_test_compile(${exe})
      # In a group a test file is an included file, and GCC then takes a test
      # class derived from the file's own fixture (in its anonymous namespace)
      # for a type of a header shared between compiles; compiled alone the
      # same file is the main file and draws no such warning.
      foreach(src ${test_srcs})
        if(src MATCHES "/unity/${name}_tests_[a-z]+_[0-9]+\\.cpp$")
          set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -Wno-subobject-linkage)
        endif()
      endforeach()
      target_link_options(${exe} PRIVATE ${NEV_EXE_LINK_OPTIONS})
      if(COMMAND nev_test_objects_export)
        nev_test_objects_export(${exe} ${exe}_objects)
      endif()
    endif()
    foreach(t ${tests})
      get_filename_component(tn ${t} NAME_WE)
      set(test ${name}_${tn})
      add_test(NAME ${test} COMMAND ${exe} --nev_file=${tn} --gtest_brief=1)
      add_custom_target(${test})
      add_dependencies(${test} ${exe})
      set(labels ${name})
      # The tests find their fixture and exchange folders from these roots
      # (foundation/tests/test_dirs.h): as compile definitions they made the
      # compile commands differ between checkouts, which kept the compiler
      # cache from sharing the test objects.
      set(env NEV_SOURCE_ROOT=${PROJECT_SOURCE_DIR} NEV_BUILD_ROOT=${CMAKE_BINARY_DIR})
      if(tn MATCHES "${NEV_CHECKED_TEST_PATTERN}" OR name IN_LIST NEV_CHECKED_FOLDERS OR test IN_LIST NEV_CHECKED_TESTS)
        list(APPEND labels checked)
        # Guard pages only where the memory manager's own figures are not under test.
        if(NEV_CHECKED)
          list(APPEND env NEV_MEM_GUARD=1)
        endif()
      endif()
      set_tests_properties(${test} PROPERTIES TIMEOUT 600 LABELS "${labels}" ENVIRONMENT "${env}")
    endforeach()
  endif()

  if(NEV_BUILD_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
    foreach(b ${benches})
      get_filename_component(bn ${b} NAME_WE)
      set(exe bench_${name}_${bn})
      add_executable(${exe} EXCLUDE_FROM_ALL ${b})
      add_dependencies(benchmarks ${exe})
      target_compile_options(${exe} PRIVATE ${NEV_WARNING_OPTIONS})
      target_link_libraries(${exe} PRIVATE nev_${name} benchmark::benchmark)
      target_link_options(${exe} PRIVATE ${NEV_EXE_LINK_OPTIONS})
      set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    endforeach()
  endif()
endfunction()
