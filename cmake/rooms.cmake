# Rooms: each library exports the headers of its own folders only, under
# their path below src/ ("exam/exam_session.h"). The build keeps, per
# library, a tree of links to those headers and gives it as the library's
# public include folder: a target sees a room's headers only when it links
# that room's library, so including a header of a room the library does not
# depend on (a room above it) fails to compile. Headers added later are
# picked up when the build runs.
function(zorv_room target)
  set(tree ${PROJECT_BINARY_DIR}/rooms/${target})
  file(REMOVE_RECURSE ${tree})
  foreach(folder IN LISTS ARGN)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.h ${PROJECT_SOURCE_DIR}/src/${folder}/*.inc)
    file(MAKE_DIRECTORY ${tree}/${folder})
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${tree}/${folder}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${tree})
  else()
    target_include_directories(${target} PUBLIC ${tree})
  endif()
endfunction()
