# Writes OUT, a linker dynamic list naming every dynamic symbol of MODULE, defined there or not.
# The program that loads the module exports those of them it defines, and no others: what the
# module calls, and the one copy of what both define (inline variables, type information) that
# the module must share with the program. Run as `cmake -DNM=... -DMODULE=... -DOUT=... -P`.
# With -DRUNTIME=archive:archive and -DEXTERN_OUT=file (a program that carries the C++ runtime
# for a module linked without one) it also writes EXTERN_OUT, a linker script that has the program
# take from those archives every symbol the module needs of them, also those it never calls itself.
execute_process(COMMAND ${NM} -D --format=posix ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "DynamicList: ${NM} could not read ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(text "{\n")
set(undefined "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ @]+" name "${line}")  # the name, less any version (memcpy@GLIBC_2.14)
  if(name)
    string(APPEND text "  \"${name}\";\n")
    if(line MATCHES "^[^ ]+ [Uw] ")
      list(APPEND undefined ${name})
    endif()
  endif()
endforeach()
string(APPEND text "};\n")
file(WRITE ${OUT} "${text}")

if(EXTERN_OUT)
  set(defined "")
  string(REPLACE ":" ";" archives "${RUNTIME}")
  foreach(archive IN LISTS archives)
    execute_process(COMMAND ${NM} -g --defined-only --format=posix ${archive} OUTPUT_VARIABLE part RESULT_VARIABLE rc
                    ERROR_QUIET)  # members without symbols are named on stderr
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "DynamicList: ${NM} could not read ${archive}")
    endif()
    string(APPEND defined "${part}")
  endforeach()
  set(script "")
  foreach(name IN LISTS undefined)
    string(FIND "${defined}" "\n${name} " at)
    if(NOT at EQUAL -1)
      string(APPEND script "EXTERN(${name})\n")
    endif()
  endforeach()
  file(WRITE ${EXTERN_OUT} "${script}")
endif()
