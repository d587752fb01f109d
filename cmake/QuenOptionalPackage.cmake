# quen_optional_package(OPTION PACKAGE WHAT HINT): decides a part that needs a
# package. OPTION AUTO builds WHAT when PACKAGE is found and otherwise skips it
# with one configure message; ON insists (configuring fails without PACKAGE);
# OFF skips it silently. Leaves OPTION as ON or OFF for the rest of the build.
macro(quen_optional_package option package what hint)
  if("${${option}}" STREQUAL "AUTO")
    find_package(${package} QUIET)
    if(${package}_FOUND)
      set(${option} ON)
    else()
      message(STATUS "Skipping ${what}: ${hint} not found (-D${option}=ON insists)")
      set(${option} OFF)
    endif()
  elseif(${option})
    find_package(${package} REQUIRED)
  endif()
endmacro()
