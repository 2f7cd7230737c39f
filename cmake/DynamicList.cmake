# Writes OUT, a linker dynamic list naming every dynamic symbol of MODULE, defined there or not.
# The program that loads the module exports those of them it defines, and no others: what the
# module calls, and the one copy of what both define (inline variables, type information) that
# the module must share with the program. Run as `cmake -DNM=... -DMODULE=... -DOUT=... -P`.
execute_process(COMMAND ${NM} -D --format=posix ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "DynamicList: ${NM} could not read ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(text "{\n")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ @]+" name "${line}")  # the name, less any version (memcpy@GLIBC_2.14)
  if(name)
    string(APPEND text "  \"${name}\";\n")
  endif()
endforeach()
string(APPEND text "};\n")
file(WRITE ${OUT} "${text}")
