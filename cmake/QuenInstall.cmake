# Install rules: the programs, their data, man pages and desktop files, and
# the libraries with their headers, CMake package and pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUEN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quen)
set(QUEN_DATA_DIR ${CMAKE_INSTALL_DATADIR}/quen-player)

# Installed programs find shared libraries of ours beside them, wherever the
# install is moved, unless those live in a folder the system searches anyway.
if(BUILD_SHARED_LIBS)
  if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    file(RELATIVE_PATH lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set(quen_install_rpath "$ORIGIN/${lib_from_bin}")
    # A program's search path does not reach the libraries it loads: each
    # layer finds the one below it beside itself.
    set_target_properties(quen_render quen_files PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endif()

set(programs quen2wav quen-player quen-encode)
if(QUEN_BUILD_TOOLS)  # tools/ is also built for the player's icon
  list(APPEND programs quen-compose)
endif()
foreach(program IN LISTS programs)
  if(TARGET ${program})
    if(DEFINED quen_install_rpath)
      set_target_properties(${program} PROPERTIES INSTALL_RPATH ${quen_install_rpath})
    endif()
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET quen-player)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/corsa.bmp ${PROJECT_SOURCE_DIR}/assets/lecteur.bmp
                ${PROJECT_SOURCE_DIR}/assets/lorvane.quen
          DESTINATION ${QUEN_DATA_DIR})
endif()

install(TARGETS quen_decoder quen_render quen_files quen_encoder EXPORT quenTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The public headers and the export macros, included as <quen/NAME>.
install(FILES ${QUEN_PUBLIC_HEADERS}
              ${quen_generated_include}/quen/decoder_export.h
              ${quen_generated_include}/quen/render_export.h
              ${quen_generated_include}/quen/files_export.h
              ${quen_generated_include}/quen/encoder_export.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quen)

install(EXPORT quenTargets NAMESPACE quen:: DESTINATION ${QUEN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quenConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quenConfig.cmake INSTALL_DESTINATION ${QUEN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quenConfigVersion.cmake
  COMPATIBILITY ${QUEN_VERSION_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/quenConfig.cmake ${PROJECT_BINARY_DIR}/quenConfigVersion.cmake
        DESTINATION ${QUEN_CMAKE_DIR})

# The prefix is found from the file's own place, so that an install moved
# elsewhere (or made with cmake --install --prefix) stays usable.
set(QUEN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QUEN_PC_TO_PREFIX
     ${CMAKE_INSTALL_PREFIX}/${QUEN_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QUEN_PC_TO_PREFIX "${QUEN_PC_TO_PREFIX}")
if(BUILD_SHARED_LIBS)
  set(QUEN_PC_THREADS_PRIVATE "-pthread")
  set(QUEN_PC_THREADS "")
else()
  set(QUEN_PC_THREADS_PRIVATE "")
  set(QUEN_PC_THREADS " -pthread")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/quen.pc.in ${PROJECT_BINARY_DIR}/quen.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quen.pc DESTINATION ${QUEN_PKGCONFIG_DIR})

# What every copy of the programs carries: licence terms and history.
find_program(QUEN_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND ${QUEN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(quen_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/lorvane.notes DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
