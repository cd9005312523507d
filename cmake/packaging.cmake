# The packages that CPack makes of what cmake/install.cmake installs:
#   native tree: a .deb of the Linux plug-in and tools, its dependencies found by
#                dpkg-shlibdeps from the libraries that the programs actually link;
#   cross tree:  a .zip of the flat Windows folder (QVInt.x32, qvhost.exe when built,
#                README.txt, examples/).
# scripts/package builds both; the packages land in packages/ of each build tree.
set(CPACK_PACKAGE_NAME qvint)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QVInt")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Quorvane CMI interface plug-in for the Korimbo host, with a host emulator and a local CMI")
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
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QVInt developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "libqvint.so, the plug-in through which lessons talk to a Quorvane CMI system\n"
         "in the forms of the AICC CMI guidelines 2.0 (AICC files and AICC HACP);\n"
         "qvhost, a host emulator that runs lesson scripts through it; qvcmi, a small\n"
         "local HACP server with an SQLite store and results pages; example lessons.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libqvdesktop.so comes with the package itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src/platform/posix/desktop)
endif()

include(CPack)
