# The target `embedded` holds the prompts, tool definitions, scripts and Office parts of resources/.
# resources/prompts/step.txt is `embedded::prompts_step_txt` in "embedded/prompts/step.txt.h".

block()
  set(root ${CMAKE_SOURCE_DIR}/resources)
  set(out ${CMAKE_BINARY_DIR}/generated)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${root}
       ${root}/icons/32x32.png ${root}/migrations/*.sql
       ${root}/office/*.xml ${root}/pages/*.txt
       ${root}/prompts/*.txt ${root}/tools/*.json ${root}/scripts/*.py ${root}/scripts/*.js ${root}/scripts/*.sb
       ${root}/schemas/*.sql)

  add_library(embedded STATIC)
  target_include_directories(embedded INTERFACE ${out})
  foreach(file IN LISTS files)
    string(MAKE_C_IDENTIFIER ${file} id)
    set(stem ${out}/embedded/${file})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/embedded.h.in ${stem}.h @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/embedded.S.in ${stem}.S @ONLY)
    set_source_files_properties(${stem}.S PROPERTIES OBJECT_DEPENDS ${root}/${file})
    target_sources(embedded PRIVATE ${stem}.S)
  endforeach()
endblock()
