# SPDX-License-Identifier: MIT
# cmake --install: the bundled host, its libraries, the modules with their help
# files, and a package config for find_package(sunvale). Every run path is relative
# to the file that holds it ($ORIGIN), so the install works from wherever it is
# moved to, and none names the build folder; the modules have none.
include(CMakePackageConfigHelpers)

if(NOT WIN32 AND NOT APPLE)
  set_target_properties(sunvale-host PROPERTIES INSTALL_RPATH "$ORIGIN/${SUNVALE_BIN_TO_LIB}")
  set_target_properties(mex PROPERTIES INSTALL_RPATH "$ORIGIN")
  # The modules carry no run path, built or installed: a host has its libmx and
  # libmex loaded before it loads a module (the bundled host too, host/), and the
  # release ships the modules as built, where a run path would name the build
  # folder (and its padding, an empty entry, the current folder).
  set_target_properties(${SUNVALE_MODULES} PROPERTIES SKIP_BUILD_RPATH ON)
endif()

# Windows finds DLLs beside the program that loads them: libmx and libmex go to bin.
install(TARGETS mx mex
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS sunvale-host EXPORT sunvaleTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${SUNVALE_MODULES} EXPORT sunvaleTargets
  LIBRARY DESTINATION ${SUNVALE_INSTALL_MODULEDIR}
  RUNTIME DESTINATION ${SUNVALE_INSTALL_MODULEDIR})
if(SUNVALE_RUNTIME_DLLS)
  list(TRANSFORM SUNVALE_RUNTIME_DLLS PREPEND ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/
       OUTPUT_VARIABLE dlls)
  install(FILES ${dlls} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
set(SUNVALE_MODULE_FILES "")
foreach(m IN LISTS SUNVALE_MODULES)
  install(FILES ${PROJECT_SOURCE_DIR}/octave/package/inst/${m}.m
          DESTINATION ${SUNVALE_INSTALL_MODULEDIR})
  list(APPEND SUNVALE_MODULE_FILES ${m}${SUNVALE_MODULE_SUFFIX})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(SUNVALE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/sunvale)
install(EXPORT sunvaleTargets NAMESPACE sunvale:: DESTINATION ${SUNVALE_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/sunvaleConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sunvaleConfig.cmake
  INSTALL_DESTINATION ${SUNVALE_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_BINDIR SUNVALE_INSTALL_MODULEDIR)
# The modules are plain C interfaces, of any compiler: only the version matters.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sunvaleConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/sunvaleConfig.cmake
              ${PROJECT_BINARY_DIR}/sunvaleConfigVersion.cmake
        DESTINATION ${SUNVALE_INSTALL_CMAKEDIR})
