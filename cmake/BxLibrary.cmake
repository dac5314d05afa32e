# bx_library(NAME SOURCES... [DEPENDS libraries...])
# One static library per folder of common/ and server/. Its include
# directory shows its own folder alone (under the folder's path from the top,
# "server/http/..."); the folders below it come with the libraries it
# depends on. An include of a folder it does not depend on, one above it,
# does not compile, and neither does a unit test that reaches past its
# folder's library.
function(bx_library name)
  cmake_parse_arguments(L "" "" "DEPENDS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(${name} STATIC ${L_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${L_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY BX_FOLDER_LIBRARIES ${name})
endfunction()
