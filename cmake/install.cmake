# What `cmake --install` puts where, and the packages that CPack makes of it.
#
# Linux, under the GNU install directories:
#   bin/           qvhost, qvcmi
#   lib/           libqvint.so (the plug-in), libqvdesktop.so (the desktop layer that
#                  the plug-in and qvhost share)
#   share/man/man1 qvhost.1, qvcmi.1
#   share/qvint/examples/  the example lessons
# Windows (the cross build), one flat folder to copy into the host's folder:
#   QVInt.x32, qvhost.exe (when it is built), README.txt, examples/
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS qvint RUNTIME DESTINATION .)
  if(TARGET qvhost)
    install(TARGETS qvhost RUNTIME DESTINATION .)
  endif()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt DESTINATION . RENAME README.txt)
else()
  # The installed programs find their libraries beside them, wherever the tree is
  # unpacked: the plug-in and qvhost load the one libqvdesktop.so.
  file(RELATIVE_PATH qv_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  if(qv_bin_to_lib STREQUAL "")
    set(qv_bin_to_lib .)
  endif()
  set_target_properties(qvint qvdesktop PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS qvint qvdesktop LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(TARGET qvhost)
    set_target_properties(qvhost PROPERTIES INSTALL_RPATH "$ORIGIN/${qv_bin_to_lib}")
    # Where qvhost looks for the plug-in when none sits beside it.
    target_compile_definitions(qvhost_lib PRIVATE QVHOST_INSTALLED_PLUGIN_DIR="${qv_bin_to_lib}")
    install(TARGETS qvhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/man/qvhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  if(TARGET qvcmi)
    install(TARGETS qvcmi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/man/qvcmi.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/qvint/examples)
endif()
