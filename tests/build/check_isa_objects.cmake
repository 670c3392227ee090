# Fails when an object compiled for AVX2 defines code with external linkage outside the AVX2
# namespaces: such code is either an entry point of the wrong name or a shared inline function
# compiled for AVX2, which the linker may keep for the baseline callers too (see
# src/tav-converter/tav-transform-comp/tav_isa.h).
#   cmake -DNM=<nm> -DOBJECTS=<object;...> -P check_isa_objects.cmake
set(checked 0)
set(bad "")
foreach(obj ${OBJECTS})
  if(NOT obj MATCHES "_avx2[^/]*\\.o$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} -C --defined-only ${obj} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${obj}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line ${lines})
    # T: global code, W: weak code, i: indirect function.
    if(line MATCHES "^[0-9a-f]* [TWi] (.*)$")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "::avx2::|::isa_avx2::")
        string(APPEND bad "\n  ${obj}: ${name}")
      endif()
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no AVX2 object among the library's objects")
endif()
if(bad)
  message(FATAL_ERROR "code compiled for AVX2 that other files may link:${bad}")
endif()
message(STATUS "${checked} AVX2 objects define code only in their own namespaces")
