# SPDX-License-Identifier: Apache-2.0
# Installation (GNUInstallDirs) and the Debian package built with CPack.
include(GNUInstallDirs)

# data/NAME compressed into the build folder as FOLDER/NAME.gz, with gzip -9n (no name or time
# stamp inside, so the same bytes every build), as Debian installs man pages and changelogs.
function(vantrel_gzip name folder)
  set(plain ${CMAKE_BINARY_DIR}/${folder}/${name})
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/data/${name} ${plain}
    COMMAND gzip -9nf ${plain}
    DEPENDS ${CMAKE_SOURCE_DIR}/data/${name} VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(gzip_${target} ALL DEPENDS ${plain}.gz)
endfunction()

function(vantrel_install_man_page page)
  vantrel_gzip(${page}.1 man)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# The package's version is the project's with a Debian revision: the changelog of a package with
# one is changelog.Debian.gz (Debian's policy, 12.7). Its first entry must name this version.
set(VANTREL_DEBIAN_REVISION 1)
set(VANTREL_DEBIAN_VERSION ${PROJECT_VERSION}-${VANTREL_DEBIAN_REVISION})
file(STRINGS ${CMAKE_SOURCE_DIR}/data/changelog.Debian changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern ${VANTREL_DEBIAN_VERSION})
if(NOT changelog_head MATCHES "^vantrel \\(${version_pattern}\\) ")
  message(FATAL_ERROR "data/changelog.Debian must begin with an entry for vantrel (${VANTREL_DEBIAN_VERSION}), "
                      "not: ${changelog_head}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog.Debian)

install(TARGETS vantrel-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The JSON Schemas of vantrel-report --json and --compare --json, for those who validate the lines.
install(FILES ${CMAKE_SOURCE_DIR}/data/vantrel-report.schema.json ${CMAKE_SOURCE_DIR}/data/vantrel-compare.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrel)
# Debian's policy: the licence of a package sits in /usr/share/doc/<package>/copyright.
install(FILES ${CMAKE_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel)
# And its changelog, data/changelog.Debian compressed.
vantrel_gzip(changelog.Debian doc)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel)
# The lintian overrides go into the package alone (component debian, left out of cmake --install).
install(FILES ${CMAKE_SOURCE_DIR}/data/vantrel.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME vantrel COMPONENT debian EXCLUDE_FROM_ALL)
vantrel_install_man_page(vantrel-report)
if(VANTREL_PYTHON)
  vantrel_install_man_page(vantrel-scan)
endif()
# The desktop entry and the icon only with the viewer they start.
if(TARGET vantrel)
  install(TARGETS vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  vantrel_install_man_page(vantrel)
  install(FILES ${CMAKE_SOURCE_DIR}/data/vantrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/data/vantrel.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VANTREL_DEBIAN_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fast, trustworthy viewer for Windows PE files")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantrel shows a coloured report of a Windows Portable Executable file\n\
(.exe, .dll, .efi, ...): the COFF header with its time stamp decoded, the\n\
optional header, the data directories, the section table, the imports with\n\
their IAT values and the exports with their forwarders. Files are opened by\n\
drag and drop, Open With, Ctrl+O or the command line. vantrel-report prints\n\
the same report in a terminal.")
set(CPACK_PACKAGE_CONTACT "Vantrel developers <developers@vantrel.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# dpkg-shlibdeps turns the libraries the binaries link (Qt 6 among them) into Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries opened at their first use (dlopen), which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcapstone4")
# The Python module is built for one version of Debian's python3.
if(VANTREL_PYTHON)
  math(EXPR python_next_minor "${Python3_VERSION_MINOR} + 1")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
         ", python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${python_next_minor})")
  # vantrel-scan and vantrel.dask run on Dask; the rest of the module needs none of it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-dask, python3-distributed, python3-pandas")
endif()
# Libraries loaded at their first use (report/core/shared_library.h): libyara (--yara), libfuzzy,
# libtlsh and libpng (the hashes), which dpkg-shlibdeps cannot see.
set(vantrel_loaded_libraries "libyara9, libfuzzy2, libtlsh0, libpng16-16")
if(CPACK_DEBIAN_PACKAGE_DEPENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${vantrel_loaded_libraries}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${vantrel_loaded_libraries}")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Everything cmake --install installs, and the debian component.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
