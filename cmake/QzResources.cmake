# Resource modules, compiled from .rc scripts by the host tool qzrc (resources/compiler).
#
# qz_add_resource_module(NAME target OUTPUT file.lrc SOURCE script.rc [INCLUDES dir...]
#                        [HEADER ids.h SCAN path...] [BESIDE exe-target] [DESTINATION dir]
#                        [DEPENDS file-or-target...])
#   Compiles the script into a resource container under the file name the program loads, with a
#   depfile so an edited script, header or picture rebuilds it. HEADER and SCAN add the id check: the
#   build fails when the code under the SCAN paths names an id of HEADER that the module lacks. BESIDE
#   writes the module into that executable's folder, where LoadLibrary looks first.
#   DEPENDS names what must be made before the script compiles (generated pictures and scripts).
#   The target's property QZ_RESOURCE_IDS names the id list the compiler wrote.

function(qz_add_resource_module)
  cmake_parse_arguments(R "" "NAME;OUTPUT;SOURCE;HEADER;BESIDE;DESTINATION" "INCLUDES;SCAN;DEPENDS" ${ARGN})
  if(NOT R_NAME OR NOT R_OUTPUT OR NOT R_SOURCE)
    message(FATAL_ERROR "qz_add_resource_module needs NAME, OUTPUT and SOURCE")
  endif()
  get_filename_component(source "${R_SOURCE}" ABSOLUTE)
  if(R_BESIDE)
    get_target_property(dir ${R_BESIDE} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${R_BESIDE} BINARY_DIR)
    endif()
  else()
    set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(out "${dir}/${R_OUTPUT}")
  set(ids "${CMAKE_CURRENT_BINARY_DIR}/${R_NAME}.ids")
  set(dep "${CMAKE_CURRENT_BINARY_DIR}/${R_NAME}.d")
  set(include_args)
  foreach(i IN LISTS R_INCLUDES)
    get_filename_component(abs "${i}" ABSOLUTE)
    list(APPEND include_args -I "${abs}")
  endforeach()
  # The depfile names the module, so it comes first: ninja reads a depfile against the first output.
  add_custom_command(OUTPUT "${out}" "${ids}"
    COMMAND qzrc compile ${include_args} --out "${out}" --ids "${ids}" --depfile "${dep}" "${source}"
    DEPENDS qzrc "${source}" ${R_DEPENDS}
    DEPFILE "${dep}"
    COMMENT "Compiling the resource module ${R_OUTPUT}"
    VERBATIM)
  add_custom_target(${R_NAME} ALL DEPENDS "${ids}")
  set_property(TARGET ${R_NAME} PROPERTY QZ_RESOURCE_IDS "${ids}")
  set_property(TARGET ${R_NAME} PROPERTY QZ_RESOURCE_FILE "${out}")
  if(R_BESIDE)
    add_dependencies(${R_BESIDE} ${R_NAME})
  endif()
  if(R_HEADER)
    get_filename_component(header "${R_HEADER}" ABSOLUTE)
    set(scan_args)
    set(scanned)
    foreach(s IN LISTS R_SCAN)
      get_filename_component(abs "${s}" ABSOLUTE)
      if(EXISTS "${abs}")
        list(APPEND scan_args --scan "${abs}")
        if(IS_DIRECTORY "${abs}")
          # A source file added under a scanned folder makes CMake look again.
          file(GLOB_RECURSE found CONFIGURE_DEPENDS "${abs}/*.cpp" "${abs}/*.cc" "${abs}/*.h" "${abs}/*.hpp")
          list(APPEND scanned ${found})
        else()
          list(APPEND scanned "${abs}")
        endif()
      endif()
    endforeach()
    # Again whenever the module or any scanned source changes, and only then.
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${R_NAME}.idcheck")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND qzrc check --ids "${ids}" --header "${header}" ${include_args} ${scan_args}
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      DEPENDS qzrc "${ids}" "${header}" ${scanned}
      COMMENT "Checking the resource ids the code uses against ${R_OUTPUT}"
      VERBATIM)
    add_custom_target(${R_NAME}_idcheck ALL DEPENDS "${stamp}")
    add_dependencies(${R_NAME}_idcheck ${R_NAME})
  endif()
  if(R_DESTINATION)
    install(FILES "${out}" DESTINATION "${R_DESTINATION}")
  endif()
endfunction()
