# Tests that need the X pointer, the keyboard, the activation or the screen
# to themselves (real xdotool input, SetCursorPos, screen read-back). Two of
# them on one display move each other's pointer, and any other test's window
# that comes up under the pointer or takes the activation eats the input.
#
# The scripts (scripts/lib.sh, nev_displays_start) give such tests private
# displays: one Xvfb, one Wine prefix and one wineserver each (Wine keeps one
# display per prefix), listed in a CTest resource file whose path they
# export as NEV_DISPLAY_RESOURCES and pass to ctest (--resource-spec-file). Each
# of these tests then asks for one "display" and runs beside the others;
# wine-exec maps the allocated id to its DISPLAY and WINEPREFIX.
#
# Without that file (a plain ctest in a build folder) CTest would ignore the
# resource groups and run them side by side on the one display: there they
# keep RUN_SERIAL. The choice is made when ctest reads its test files (a
# script included into them), so one build folder serves both ways.
#
# On a private display and prefix the locks that stand for one display or
# one prefix are not needed against the tests on the main one: the clipboard
# (one per display), the program's single-instance mutex (app_instance: one
# per prefix and server) and the tablet's hidden window (found by class on one
# desktop). Other locks stay. The program tests on private displays were
# once kept taking turns after two of them stopped at once right after
# reading their settings; since each test program has a temporary folder of
# its own, five runs of every program test at once on two cores passed, and
# the turns had made the app tests' part of a run 171 s instead of 60-71 s.
set(NEV_DISPLAY_LOCAL_LOCKS clipboard tablet_window app_instance)

# nev_display_tests(TEST...): call after the tests' own RESOURCE_LOCK is set.
# The tests also get the label "display" (scripts/check counts them to start
# no more displays than it can use). The run's choice is written into the
# test file of the last folder (cmake/displays, added at the end of the top
# CMakeLists.txt): ctest reads the folders in
# order, and a test's properties can only be changed once it was added.
function(nev_display_tests)
  foreach(t ${ARGN})
    set_property(TEST ${t} PROPERTY RUN_SERIAL TRUE)
    set_property(TEST ${t} APPEND PROPERTY LABELS display)
    get_test_property(${t} RESOURCE_LOCK locks)
    if(NOT locks)
      set(locks "")
    endif()
    # The locks are dropped here, not by the run's choice (ctest only adds
    # locks): alone they lock nothing either.
    list(REMOVE_ITEM locks ${NEV_DISPLAY_LOCAL_LOCKS})
    set_property(TEST ${t} PROPERTY RESOURCE_LOCK ${locks})
    set_property(GLOBAL APPEND_STRING PROPERTY NEV_DISPLAY_TEST_LINES
                 "  set_tests_properties(${t} PROPERTIES RUN_SERIAL FALSE RESOURCE_GROUPS display:1)\n")
  endforeach()
endfunction()
