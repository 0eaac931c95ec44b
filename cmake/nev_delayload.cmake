# Windows DLLs that most of our programs call only now and then (the shell's
# folder and file functions, COM, the common dialogs, the input method) are
# linked through delay-load import libraries: each is loaded at the first call
# into it instead of at the program's start. Under Wine loading them costs
# every process start tens of milliseconds of CPU apiece (shell32 about 30,
# ole32 35, oleaut32 40, comdlg32 90), and a test run starts about nine
# hundred processes.
#
# nev_delay_imports(DLL...) sets nev_delay_<DLL> to a library made at
# configure time from the toolchain's import library: every function it
# imports, as dlltool's delay-load form.
function(nev_delay_imports)
  set(dir ${CMAKE_BINARY_DIR}/delayload)
  file(MAKE_DIRECTORY ${dir})
  foreach(dll ${ARGN})
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${dll}.a
                    OUTPUT_VARIABLE implib OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${implib}" OR NOT EXISTS "${implib}")
      message(FATAL_ERROR "no import library lib${dll}.a for the delay-loaded ${dll}.dll")
    endif()
    set(lib ${dir}/lib${dll}_delay.a)
    if(NOT EXISTS ${lib} OR ${implib} IS_NEWER_THAN ${lib} OR ${CMAKE_CURRENT_FUNCTION_LIST_FILE} IS_NEWER_THAN ${lib})
      execute_process(COMMAND ${CMAKE_NM} -g ${implib} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
      string(REGEX MATCHALL " I __imp_[A-Za-z0-9_]+" names "${symbols}")
      list(TRANSFORM names REPLACE " I __imp_" "")
      list(REMOVE_DUPLICATES names)
      if(rc OR NOT names)
        message(FATAL_ERROR "no functions read from ${implib}")
      endif()
      list(JOIN names "\n" exports)
      file(WRITE ${dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
      execute_process(COMMAND ${CMAKE_DLLTOOL} -d ${dir}/${dll}.def -y ${lib} -D ${dll}.dll RESULT_VARIABLE rc)
      if(rc)
        file(REMOVE ${lib})
        message(FATAL_ERROR "dlltool could not make the delay-load library of ${dll}.dll")
      endif()
    endif()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${implib})
    set(nev_delay_${dll} ${lib} PARENT_SCOPE)
  endforeach()
endfunction()

nev_delay_imports(shell32 ole32 oleaut32 shlwapi rpcrt4 comdlg32 imm32)
