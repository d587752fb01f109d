# The Debian package, made by CPack from the install rules (scripts/make-deb.sh):
# everything the install holds, with dependencies computed by dpkg-shlibdeps.
set(QUEN_DEB_MAINTAINER "Quen developers <quen@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# The package's changelog must describe this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^quen \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog has no entry for version ${PROJECT_VERSION} at its top")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quen)
set(CPACK_PACKAGE_VENDOR "Quen developers")
set(CPACK_PACKAGE_CONTACT ${QUEN_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The player hands wave files to the desktop's own player through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter, player and decoder library for Quen audio files")
# CPack indents the lines and marks the empty one as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Quen files are chains of four-byte segment records: a target level and a
number of samples over which the sound glides to it. This package holds
quen2wav, which converts them into 16-bit mono wave files that are the same
byte for byte on every machine, quen-player, a small desktop player,
quen-compose, which writes Quen files from note lists, and quen-encode, which
turns sound files of any common format into Quen files.

It also holds the streaming decoder as a C++ library, with its headers, a
CMake package (quen::decoder, quen::render, quen::files) and a pkg-config file (quen).")
# The install rules of a component of their own (the GStreamer plugin) go
# into packages of their own.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};quen;Unspecified;/")
include(CPack)
