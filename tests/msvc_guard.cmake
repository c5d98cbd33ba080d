# Preprocesses a file that includes the generated <chunkmodel/export.hpp>, which every header of
# the model that needs C++20 includes, as MSVC would: with clang-cl, MSVC's compatible driver,
# which defines _MSVC_LANG from /std: as MSVC does, and with __cplusplus at 199711L, where MSVC
# keeps it unless /Zc:__cplusplus is given (clang-cl itself would follow the standard). Below
# C++20 the guard must stop at its #error, which names C++20; from C++20 on it must pass.
#   cmake -DCLANG_CL=<clang-cl> -DINCLUDE=<directory holding chunkmodel/export.hpp>
#         -DSTD=<c++17|c++20|c++latest> -DWORK=<directory> -P msvc_guard.cmake
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${WORK})
set(source ${WORK}/${STD}.cpp)
# The last line shows what the guard saw. The source goes after /Tp: clang-cl reads a path that
# starts with "/" as an option where one matches (/work/... is /w).
file(WRITE ${source} "#include <chunkmodel/export.hpp>\nguard_saw __cplusplus _MSVC_LANG\n")
execute_process(
  COMMAND ${CLANG_CL} /nologo /E /std:${STD} /U__cplusplus /D__cplusplus=199711L
          /I${INCLUDE} /Tp${source}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

if(STD STREQUAL "c++17")
  if(status EQUAL 0 OR NOT err MATCHES "error: \"chunkmodel needs C\\+\\+20 or later")
    message(FATAL_ERROR "/std:${STD}: status ${status}, expected the #error naming C++20\n"
      "${err}")
  endif()
else()
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "/std:${STD}: status ${status}, expected a pass\n${err}")
  endif()
endif()
# As MSVC without /Zc:__cplusplus, or this shows nothing of it.
if(NOT out MATCHES "guard_saw 199711L 20[0-9][0-9][0-9][0-9]L")
  message(FATAL_ERROR "/std:${STD}: not the macros of MSVC:\n${out}")
endif()
string(REGEX MATCH "guard_saw [^\n]*" saw "${out}")
message(STATUS "/std:${STD}: status ${status}, ${saw}")
