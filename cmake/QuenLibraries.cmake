# What makes the four libraries usable by other projects: the C++ standard
# their headers need, position-independent code, versioned shared objects,
# and include folders that work from the build tree and once installed.

include(GNUInstallDirs)

# The headers a user of the libraries includes, as <quen/NAME>. They
# include one another and the generated export headers only.
set(QUEN_PUBLIC_HEADERS decode_to_wave.h decoder.h encoder.h file_source.h reader.h sample_sink.h
  status.h version.h wave_file.h)
list(TRANSFORM QUEN_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/include/quen/)

# While the major version is 0 every minor release may change the ABI.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(QUEN_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(QUEN_VERSION_COMPATIBILITY SameMinorVersion)
else()
  set(QUEN_SOVERSION ${PROJECT_VERSION_MAJOR})
  set(QUEN_VERSION_COMPATIBILITY SameMajorVersion)
endif()


# Every public declaration carries its export macro, so a shared build
# hides everything else.
set(QUEN_EXPORTS_MARKED ON)

include(GenerateExportHeader)
set(quen_generated_include ${PROJECT_BINARY_DIR}/include)
foreach(library decoder render files encoder)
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
  # QUEN_DECODER_EXPORT, QUEN_RENDER_EXPORT, QUEN_FILES_EXPORT and
  # QUEN_ENCODER_EXPORT, in <quen/LIBRARY_export.h>.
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

# The static copies that our own programs, tests and tools link for the
# internals (see files/CMakeLists.txt): built like the libraries, only when linked.
foreach(library decoder render files)
  set(target quen_${library}_internal)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      EXCLUDE_FROM_ALL ON)
    target_include_directories(${target} PUBLIC ${quen_generated_include})
  endif()
endforeach()

# The public headers use inline variables and constexpr lambdas.
foreach(target quen_decoder quen_decoder_internal)
  if(TARGET ${target})
    target_compile_features(${target} PUBLIC cxx_std_17)
  endif()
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

# quen_link_static_cxx_runtime(DIR): links libstdc++ and libgcc statically
# into every program that DIR and its subfolders define, except the fuzz
# targets, which need their sanitizers' runtime.
function(quen_link_static_cxx_runtime dir)
  if(dir STREQUAL "${PROJECT_SOURCE_DIR}/fuzz")
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    quen_link_static_cxx_runtime(${subdir})
  endforeach()
endfunction()
