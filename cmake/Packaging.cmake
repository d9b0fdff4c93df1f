# SPDX-License-Identifier: Apache-2.0
# Installation (GNUInstallDirs) and the Debian package built with CPack.
include(GNUInstallDirs)

# Man pages are installed compressed, as Debian keeps them; man reads them so.
function(vantrel_install_man_page page)
  set(plain ${CMAKE_BINARY_DIR}/man/${page}.1)
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/data/${page}.1 ${plain}
    COMMAND gzip -9nf ${plain}
    DEPENDS ${CMAKE_SOURCE_DIR}/data/${page}.1 VERBATIM)
  add_custom_target(man_${page} ALL DEPENDS ${plain}.gz)
  install(FILES ${plain}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

install(TARGETS vantrel-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Debian's policy: the licence of a package sits in /usr/share/doc/<package>/copyright.
install(FILES ${CMAKE_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel)
vantrel_install_man_page(vantrel-report)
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
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
