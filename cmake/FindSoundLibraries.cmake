# Finds what quen-encode reads sound files with: libsndfile and libsoxr,
# through pkg-config. Defines SoundLibraries_FOUND and the imported targets
# PkgConfig::sndfile and PkgConfig::soxr.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(sndfile QUIET IMPORTED_TARGET sndfile)
  pkg_check_modules(soxr QUIET IMPORTED_TARGET soxr)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(SoundLibraries REQUIRED_VARS sndfile_FOUND soxr_FOUND)
