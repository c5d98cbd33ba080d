# The API reference: HTML from the public headers, by Doxygen, as the target "docs" (not part of
# "all"). Every public class, function, constant, type alias and macro must carry a comment: an
# undocumented one, or a comment that Doxygen cannot read, fails the build. The detail
# namespaces are internals and stay out.
set(DOXYGEN_PROJECT_NAME chunkmodel)
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_PROJECT_BRIEF "The chunk model of a voxel world: blocks, chunks and the world")
set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/api)
# The headers as a user's include root holds them: the written ones and the generated ones
# together in one chunkmodel/ folder, copied there for the reference.
set(docs_include ${PROJECT_BINARY_DIR}/api-include)
set(DOXYGEN_STRIP_FROM_PATH ${docs_include} ${PROJECT_SOURCE_DIR}/doc)
set(DOXYGEN_STRIP_FROM_INC_PATH ${docs_include})
set(DOXYGEN_FULL_PATH_NAMES YES)
set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
set(DOXYGEN_EXTRACT_ALL NO)
set(DOXYGEN_EXTRACT_PRIVATE NO)
set(DOXYGEN_EXCLUDE_SYMBOLS "*::detail" "*::detail::*")
set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
set(DOXYGEN_WARN_IF_DOC_ERROR YES)
set(DOXYGEN_WARN_IF_INCOMPLETE_DOC YES)
set(DOXYGEN_WARN_NO_PARAMDOC NO)
set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
set(DOXYGEN_QUIET YES)
# The headers as a static build's users see them: the export marks expand to nothing, so that
# Doxygen sees plain declarations.
set(DOXYGEN_ENABLE_PREPROCESSING YES)
set(DOXYGEN_MACRO_EXPANSION YES)
set(DOXYGEN_EXPAND_ONLY_PREDEF YES)
set(DOXYGEN_SEARCH_INCLUDES YES)
set(DOXYGEN_INCLUDE_PATH ${docs_include})
set(DOXYGEN_PREDEFINED CHUNKMODEL_STATIC_DEFINE)
set(DOXYGEN_EXPAND_AS_DEFINED CHUNKMODEL_EXPORT)
set(DOXYGEN_GENERATE_HTML YES)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_GENERATE_TREEVIEW YES)

# The front page (doc/reference.dox) shows the quick example and what it prints.
set(DOXYGEN_EXAMPLE_PATH ${PROJECT_SOURCE_DIR}/examples)

# The headers of the reference: all but the inline internals in detail/, which are copied too,
# for the preprocessor, but are not shown.
get_target_property(chunkmodel_headers chunkmodel HEADER_SET)
set(docs_copies "")
set(docs_headers "")
get_target_property(chunkmodel_header_dirs chunkmodel HEADER_DIRS)
foreach(header IN LISTS chunkmodel_headers)
  # Its path below the include root that holds it, such as detail/thread_cells.hpp.
  foreach(dir IN LISTS chunkmodel_header_dirs)
    cmake_path(IS_PREFIX dir ${header} NORMALIZE in_dir)
    if(in_dir)
      cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${dir}/chunkmodel OUTPUT_VARIABLE name)
    endif()
  endforeach()
  add_custom_command(OUTPUT ${docs_include}/chunkmodel/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${header} ${docs_include}/chunkmodel/${name}
    DEPENDS ${header} VERBATIM)
  list(APPEND docs_copies ${docs_include}/chunkmodel/${name})
  if(NOT name MATCHES "^detail/")
    list(APPEND docs_headers ${docs_include}/chunkmodel/${name})
  endif()
endforeach()
list(FILTER chunkmodel_headers EXCLUDE REGEX "/chunkmodel/detail/")
add_custom_target(docs-headers DEPENDS ${docs_copies})
doxygen_add_docs(docs ${docs_headers} ${PROJECT_SOURCE_DIR}/doc/reference.dox
  COMMENT "The API reference in ${DOXYGEN_OUTPUT_DIRECTORY}/html")
add_dependencies(docs docs-headers)

# A fault planted in a copy of the headers fails the reference (tests/docs_planted.cmake holds
# the faults).
if(CHUNK_TEST_DOCS)
  foreach(fault undocumented-function undocumented-alias undocumented-constant broken-comment
      undocumented-detail)
    add_test(NAME docs.planted.${fault}
      COMMAND ${CMAKE_COMMAND} -DDOXYGEN=$<TARGET_FILE:Doxygen::doxygen>
              -DDOXYFILE=${CMAKE_CURRENT_BINARY_DIR}/Doxyfile.docs
              "-DHEADERS=${chunkmodel_headers}" -DFAULT=${fault}
              -DWORK=${CMAKE_CURRENT_BINARY_DIR}/docs-planted/${fault}
              -P ${PROJECT_SOURCE_DIR}/tests/docs_planted.cmake)
    set_tests_properties(docs.planted.${fault} PROPERTIES LABELS docs)
    # The same check on headers that already fail the reference: it must fail there, before it
    # plants anything, or a pass of the planted run would say nothing of the fault.
    add_test(NAME docs.planted.${fault}.on-failing-headers
      COMMAND ${CMAKE_COMMAND} "-DEXPECT=the headers as they are: status"
              -P ${PROJECT_SOURCE_DIR}/tests/must_fail.cmake --
              ${CMAKE_COMMAND} -DDOXYGEN=$<TARGET_FILE:Doxygen::doxygen>
              -DDOXYFILE=${CMAKE_CURRENT_BINARY_DIR}/Doxyfile.docs
              "-DHEADERS=${chunkmodel_headers};${PROJECT_SOURCE_DIR}/tests/docs_warning.hpp"
              -DFAULT=${fault}
              -DWORK=${CMAKE_CURRENT_BINARY_DIR}/docs-planted/${fault}.on-failing-headers
              -P ${PROJECT_SOURCE_DIR}/tests/docs_planted.cmake)
    set_tests_properties(docs.planted.${fault}.on-failing-headers PROPERTIES LABELS docs)
  endforeach()
  # The pages the reference opens with (tests/docs_pages.cmake says what each must show).
  foreach(check front-page namespaces files)
    add_test(NAME docs.pages.${check}
      COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DHTML=${DOXYGEN_OUTPUT_DIRECTORY}/html
              "-DHEADERS=${chunkmodel_headers}" -DSOURCE=${PROJECT_SOURCE_DIR}
              -P ${PROJECT_SOURCE_DIR}/tests/docs_pages.cmake)
    set_tests_properties(docs.pages.${check} PROPERTIES LABELS docs)
    # The same check on a copy of the pages with a fault planted (tests/docs_pages_planted.cmake
    # holds the faults): it must fail.
    add_test(NAME docs.pages.${check}.planted
      COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DHTML=${DOXYGEN_OUTPUT_DIRECTORY}/html
              "-DHEADERS=${chunkmodel_headers}" -DSOURCE=${PROJECT_SOURCE_DIR}
              -DWORK=${CMAKE_CURRENT_BINARY_DIR}/docs-pages-planted/${check}
              -P ${PROJECT_SOURCE_DIR}/tests/docs_pages_planted.cmake)
    set_tests_properties(docs.pages.${check}.planted PROPERTIES LABELS docs)
  endforeach()
endif()
