# tarvo_headers(<target> <folder> [<name>]): makes the headers of one source
# folder visible as "<name>/<file>.h" to <target> and to every target that
# links it, and to no other. The include root is a folder in the build tree
# that holds a single link, <name>, to the source folder; so a target sees the
# headers of exactly the layers it links, and an include that goes up or
# across does not build. <name> defaults to the folder's path below src/.
function(tarvo_headers target folder)
  if(ARGC GREATER 2)
    set(name ${ARGV2})
  else()
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR}/src ${folder})
  endif()
  set(root ${CMAKE_BINARY_DIR}/headers/${name})
  get_filename_component(parent ${root}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
