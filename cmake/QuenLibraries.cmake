# What makes the two libraries usable by other projects: the C++ standard
# their headers need, position-independent code, versioned shared objects,
# and include folders that work from the build tree and once installed.

include(GNUInstallDirs)

# The headers a user of the libraries includes.
set(QUEN_PUBLIC_HEADERS decoder.h status.h version.h wave_file.h)
list(TRANSFORM QUEN_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/decoder/)

# quen_included_headers(OUT HEADER...): the headers that HEADER... include
# with quotes, directly or in turn, beside them. They are installed with the
# public ones, so that those compile; rereading them on change keeps the list
# right while the headers move.
function(quen_included_headers out)
  set(pending ${ARGN})
  set(seen ${ARGN})
  set(found)
  while(pending)
    list(POP_FRONT pending header)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    get_filename_component(dir ${header} DIRECTORY)
    file(STRINGS ${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" name "${line}")
      get_filename_component(included ${dir}/${name} ABSOLUTE)
      if(NOT included IN_LIST seen)
        if(NOT EXISTS ${included})
          message(FATAL_ERROR "${header} includes ${name}, which is not beside it")
        endif()
        list(APPEND seen ${included})
        list(APPEND pending ${included})
        list(APPEND found ${included})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
quen_included_headers(QUEN_PUBLIC_HEADER_DEPENDENCIES ${QUEN_PUBLIC_HEADERS})

# While the major version is 0 every minor release may change the ABI.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(QUEN_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(QUEN_VERSION_COMPATIBILITY SameMinorVersion)
else()
  set(QUEN_SOVERSION ${PROJECT_VERSION_MAJOR})
  set(QUEN_VERSION_COMPATIBILITY SameMajorVersion)
endif()

# The public headers use inline variables and constexpr lambdas.
target_compile_features(quen_decoder PUBLIC cxx_std_17)

# Until every public declaration carries its export macro, a shared build
# keeps default visibility so that the programs still link. Setting this to
# ON (once the macros are in place) hides everything else.
set(QUEN_EXPORTS_MARKED OFF)

include(GenerateExportHeader)
set(quen_generated_include ${PROJECT_BINARY_DIR}/include)
foreach(library decoder files)
  set(target quen_${library})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME quen-${library}
    EXPORT_NAME ${library}
    POSITION_INDEPENDENT_CODE ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${QUEN_SOVERSION})
  if(QUEN_EXPORTS_MARKED)
    set_target_properties(${target} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endif()
  # QUEN_DECODER_EXPORT and QUEN_FILES_EXPORT, in <quen/decoder_export.h>
  # and <quen/files_export.h>.
  generate_export_header(${target}
    BASE_NAME quen_${library}
    EXPORT_FILE_NAME ${quen_generated_include}/quen/${library}_export.h)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${quen_generated_include}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # Under add_subdirectory a library is built only when the parent links it.
  if(NOT PROJECT_IS_TOP_LEVEL AND NOT QUEN_INSTALL)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endforeach()

# The public headers, as <quen/NAME> in the build tree too: forwarding
# headers that include the real ones, so that a file never appears twice.
foreach(header IN LISTS QUEN_PUBLIC_HEADERS)
  get_filename_component(name ${header} NAME)
  file(CONFIGURE OUTPUT ${quen_generated_include}/quen/${name}
       CONTENT "// Forwards to the header in the source tree.\n#include \"${header}\"\n")
endforeach()

# quen_use_warnings(DIR): links quen_warnings into every target that DIR and
# its subfolders define, so that no folder has to remember it.
function(quen_use_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:quen_warnings>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    quen_use_warnings(${subdir})
  endforeach()
endfunction()
