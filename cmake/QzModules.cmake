# Loadable modules and version records.
#
# qz_add_module(NAME target OUTPUT_NAME "sample.dll" SOURCES ... [LIBS ...] [BESIDE exe-target]
#               [DESTINATION dir] [DESCRIPTION text] [VERSION a.b.c.d])
#   An ELF shared object under the exact file name the program loads. It is compiled with hidden
#   visibility, so only what carries QZ_EXPORT (modules/export.h) is visible to GetProcAddress, and
#   without GNU-unique symbols, which would pin it in memory after the last FreeLibrary. It links
#   libqzplatform.so, so it shares the host's handle table. BESIDE builds it into the folder of that
#   executable (where LoadLibrary's program-folder search finds it) and makes the executable depend on
#   it; DESTINATION installs it. Every module carries a version record (DESCRIPTION, default its name;
#   VERSION, default the product's, for a stand-in that must report another program's version).
#
# qz_stamp_version(target FILE_TYPE app|dll [DESCRIPTION text] [ORIGINAL_NAME name])
#   Embeds the version record, with QZ_PRODUCT_VERSION as file and product version, as a resource
#   container in the binary's ".qzrsrc" section, where GetFileVersionInfo reads it.

set(QZ_COMPANY_NAME "Velor")
set(QZ_PRODUCT_NAME "Ombrel")

function(qz_stamp_version target)
  cmake_parse_arguments(V "" "FILE_TYPE;DESCRIPTION;ORIGINAL_NAME;VERSION" "" ${ARGN})
  if(NOT V_VERSION)
    set(V_VERSION "${QZ_PRODUCT_VERSION}")
  endif()
  if(NOT V_FILE_TYPE MATCHES "^(app|dll)$")
    message(FATAL_ERROR "qz_stamp_version(${target}): FILE_TYPE is app or dll")
  endif()
  if(NOT V_DESCRIPTION)
    set(V_DESCRIPTION "${target}")
  endif()
  if(NOT V_ORIGINAL_NAME)
    set(V_ORIGINAL_NAME "${target}")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_record.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND qzrespack version
      --file-version ${V_VERSION} --product-version ${V_VERSION} --file-type ${V_FILE_TYPE}
      --string "CompanyName=${QZ_COMPANY_NAME}"
      --string "FileDescription=${V_DESCRIPTION}"
      --string "FileVersion=${V_VERSION}"
      --string "InternalName=${target}"
      --string "OriginalFilename=${V_ORIGINAL_NAME}"
      --string "ProductName=${QZ_PRODUCT_NAME}"
      --string "ProductVersion=${V_VERSION}"
      --out-source "${out}"
    DEPENDS qzrespack
    COMMENT "Stamping the version record of ${target}"
    VERBATIM)
  # The target may live in another directory than this call (qzplatform does), and a custom command's
  # rule only reaches targets of its own directory: a small custom target carries it across.
  add_custom_target(${target}_version_record DEPENDS "${out}")
  add_dependencies(${target} ${target}_version_record)
  set_source_files_properties("${out}" TARGET_DIRECTORY ${target} PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE "${out}")
endfunction()

function(qz_add_module)
  cmake_parse_arguments(M "" "NAME;OUTPUT_NAME;BESIDE;DESTINATION;DESCRIPTION;VERSION" "SOURCES;LIBS" ${ARGN})
  if(NOT M_NAME OR NOT M_OUTPUT_NAME)
    message(FATAL_ERROR "qz_add_module needs NAME and OUTPUT_NAME")
  endif()
  add_library(${M_NAME} MODULE ${M_SOURCES})
  set_target_properties(${M_NAME} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME "${M_OUTPUT_NAME}"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${M_NAME} PRIVATE -fno-gnu-unique)
  endif()
  if(NOT QZ_SANITIZE AND NOT QZ_FUZZ AND NOT QZ_TSAN)
    # An unresolved symbol fails the link, not the LoadLibrary (the sanitizer runtimes come from the host).
    target_link_options(${M_NAME} PRIVATE -Wl,-z,defs)
  endif()
  target_link_libraries(${M_NAME} PRIVATE qzplatform ${M_LIBS})
  qz_target_defaults(${M_NAME})
  if(NOT M_DESCRIPTION)
    set(M_DESCRIPTION "${M_OUTPUT_NAME}")
  endif()
  qz_stamp_version(${M_NAME} FILE_TYPE dll DESCRIPTION "${M_DESCRIPTION}" ORIGINAL_NAME "${M_OUTPUT_NAME}"
    VERSION "${M_VERSION}")
  if(M_BESIDE)
    set_target_properties(${M_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:${M_BESIDE}>")
    add_dependencies(${M_BESIDE} ${M_NAME})
  endif()
  if(M_DESTINATION)
    install(TARGETS ${M_NAME} LIBRARY DESTINATION "${M_DESTINATION}")
  endif()
endfunction()
