# Finds GStreamer's development files through pkg-config and defines
# GStreamer::GStreamer (the core and the base classes) and, when their
# development files are there, GStreamer::Check (the unit-test library) and
# GStreamer::App (appsrc and appsink).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(GStreamer QUIET IMPORTED_TARGET gstreamer-1.0 gstreamer-base-1.0)
  pkg_check_modules(GStreamerCheck QUIET IMPORTED_TARGET gstreamer-check-1.0 gstreamer-app-1.0)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(GStreamer
  REQUIRED_VARS GStreamer_LINK_LIBRARIES
  VERSION_VAR GStreamer_VERSION)
if(GStreamer_FOUND AND NOT TARGET GStreamer::GStreamer)
  add_library(GStreamer::GStreamer ALIAS PkgConfig::GStreamer)
endif()
if(GStreamerCheck_FOUND AND NOT TARGET GStreamer::Check)
  add_library(GStreamer::Check ALIAS PkgConfig::GStreamerCheck)
endif()
