# The target `front_end` holds the built and packed ui/, as `embedded::front_end` in
# "embedded/front_end.h".

block()
  set(ui ${CMAKE_SOURCE_DIR}/ui)
  set(root ${CMAKE_CURRENT_BINARY_DIR})
  set(file front_end.table)
  set(id front_end)

  file(GLOB settings CONFIGURE_DEPENDS LIST_DIRECTORIES false ${ui}/*.html ${ui}/*.json ${ui}/*.js)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ui}/src/* ${ui}/public/*)
  list(FILTER sources EXCLUDE REGEX "\\.test\\.tsx?$")
  add_custom_command(
    OUTPUT ${root}/${file}
    COMMAND npm --prefix ${ui} run --silent build -- --outDir ${root}/dist --logLevel warn
    COMMAND node ${CMAKE_CURRENT_LIST_DIR}/pack-assets.mjs ${root}/dist ${root}/${file}
    DEPENDS ${settings} ${sources} ${CMAKE_CURRENT_LIST_DIR}/pack-assets.mjs
    COMMENT "Building the front end")

  configure_file(${CMAKE_CURRENT_LIST_DIR}/embedded.h.in ${root}/embedded/${id}.h @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/embedded.S.in ${root}/${id}.S @ONLY)
  set_source_files_properties(${root}/${id}.S PROPERTIES OBJECT_DEPENDS ${root}/${file})
  add_library(front_end STATIC ${root}/${id}.S)
  target_include_directories(front_end INTERFACE ${root})
endblock()
