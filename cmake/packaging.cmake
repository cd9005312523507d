# The packages that CPack makes of what cmake/install.cmake installs:
#   native tree: a .deb of the Linux plug-in and tools, its dependencies found by
#                dpkg-shlibdeps from the libraries that the programs actually link;
#                lintian-clean when the tree is configured with the prefix /usr and
#                Debian's build flags, as scripts/package does (the package preset);
#   cross tree:  a .zip of the flat Windows folder (QVInt.x32, qvhost.exe when built,
#                README.txt, LICENSE.txt, examples/), with QVInt.x32.debug beside it.
# scripts/package builds both; the packages land in packages/ of each build tree.
set(CPACK_PACKAGE_NAME qvint)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QVInt")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CMI plug-in for Korimbo lessons, with host emulator and CMI")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QVInt developers <qvint@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The extended description; CPack puts the summary before it as the synopsis.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "libqvint.so, the plug-in through which lessons in the Korimbo host talk to a\n"
         "Quorvane CMI system in the forms of the AICC CMI guidelines 2.0 (AICC files\n"
         "and AICC HACP); qvhost, a host emulator that runs lesson scripts through it;\n"
         "qvcmi, a small local HACP server with an SQLite store and results pages;\n"
         "example lessons.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libqvdesktop.so comes with the package itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src/platform/posix/desktop)
endif()

include(CPack)
