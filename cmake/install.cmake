# What `cmake --install` puts where, and the packages that CPack makes of it.
#
# Linux, under the GNU install directories:
#   bin/                       qvhost, qvcmi
#   lib/<triplet>/qvint/       libqvint.so (the plug-in) and libqvdesktop.so (the desktop
#                              layer that the plug-in and qvhost share): private
#                              libraries, found through the RUNPATH ($ORIGIN-relative)
#                              and by qvhost when no plug-in lies beside it
#   share/man/man1/            qvhost.1.gz, qvcmi.1.gz
#   share/man/man7/            qvint-functions.7.gz
#   share/doc/qvint/           README.md (packaging/README-installed.md), copyright,
#                              changelog.gz, examples/
# (lib/<triplet> is GNUInstallDirs' library directory: lib/x86_64-linux-gnu with the
# prefix /usr on Debian, lib elsewhere.)
# Windows (the cross build), one flat folder to copy into the host's folder:
#   QVInt.x32 (without its debug sections, which go into QVInt.x32.debug in the
#   packages/ folder of the tree), qvhost.exe (when it is built), README.txt,
#   LICENSE.txt, examples/ and check/PARAM.CMI (the readme's LAN check), with CR LF
#   line ends.
include(GNUInstallDirs)

set(qv_examples ${PROJECT_SOURCE_DIR}/examples)

if(WIN32)
  install(TARGETS qvint RUNTIME DESTINATION .)
  # The DLL users get carries no debug sections; a debugger finds them through its
  # debug link in QVInt.x32.debug, kept beside the package.
  set(qv_debug_file ${PROJECT_BINARY_DIR}/packages/QVInt.x32.debug)
  install(CODE "
    set(dll \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/QVInt.x32\")
    file(MAKE_DIRECTORY \"${PROJECT_BINARY_DIR}/packages\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${dll}\" \"${qv_debug_file}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug
                            \"--add-gnu-debuglink=${qv_debug_file}\" \"\${dll}\"
                    COMMAND_ERROR_IS_FATAL ANY)")
  if(TARGET qvhost)
    install(TARGETS qvhost RUNTIME DESTINATION .)
  endif()
  # The examples and the readme as Windows editors expect them: every line ends in
  # CR LF. The copies are made again when a source changes.
  function(qv_crlf_copy source destination)
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${destination} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  endfunction()
  file(GLOB_RECURSE qv_example_files RELATIVE ${qv_examples} ${qv_examples}/*)
  foreach(example ${qv_example_files})
    qv_crlf_copy(${qv_examples}/${example} ${PROJECT_BINARY_DIR}/examples-crlf/${example})
  endforeach()
  # The readme carries the package's version.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
                 ${PROJECT_BINARY_DIR}/README-windows.txt @ONLY)
  qv_crlf_copy(${PROJECT_BINARY_DIR}/README-windows.txt ${PROJECT_BINARY_DIR}/README.txt)
  qv_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)
  # The readme's LAN check: the LAN example's PARAM.CMI with its output and interactions
  # files in C:\QVIntCheck, so that the check leaves nothing in the Windows directory.
  file(READ ${qv_examples}/lan/PARAM.CMI qv_check_param)
  foreach(file_key Output_file:RESULT.INI Interactions_File:ITEMS.CSV)
    string(REPLACE ":" "=" entry ${file_key})
    string(REPLACE ":" "=C:\\QVIntCheck\\" moved ${file_key})
    string(FIND "${qv_check_param}" "${entry}\n" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "examples/lan/PARAM.CMI has no line ${entry}")
    endif()
    string(REPLACE "${entry}\n" "${moved}\n" qv_check_param "${qv_check_param}")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/check-PARAM.CMI "${qv_check_param}")
  qv_crlf_copy(${PROJECT_BINARY_DIR}/check-PARAM.CMI ${PROJECT_BINARY_DIR}/check-crlf/PARAM.CMI)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/check-crlf/ DESTINATION check)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/examples-crlf/ DESTINATION examples)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  set(qv_private_libdir ${CMAKE_INSTALL_LIBDIR}/qvint)
  set(qv_docdir ${CMAKE_INSTALL_DATADIR}/doc/qvint)
  # The installed programs find their libraries through $ORIGIN, wherever the tree is
  # unpacked: the plug-in and qvhost load the one libqvdesktop.so.
  file(RELATIVE_PATH qv_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${qv_private_libdir})
  set_target_properties(qvint qvdesktop PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS qvint qvdesktop LIBRARY DESTINATION ${qv_private_libdir})

  # Man pages and the changelog are installed compressed, without a time stamp.
  set(qv_gzipped)
  function(qv_gzip source output)
    add_custom_command(OUTPUT ${output} COMMAND gzip -9nc ${source} > ${output}
                       DEPENDS ${source} VERBATIM)
    set(qv_gzipped ${qv_gzipped} ${output} PARENT_SCOPE)
  endfunction()
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(QV_MULTIARCH ${CMAKE_LIBRARY_ARCHITECTURE})
  else()
    set(QV_MULTIARCH "<triplet>")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
  qv_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)

  if(TARGET qvhost)
    # The dynamic linker learns a program's own $ORIGIN from /proc/self/exe, so where
    # /proc is not mounted (a chroot) it skips that entry and takes the private
    # directory under the install prefix. A library's $ORIGIN comes from the path it
    # was loaded from and needs no /proc: the plug-in finds libqvdesktop.so beside it.
    # (qvcmi links no private library and has no RUNPATH.)
    set_target_properties(qvhost PROPERTIES INSTALL_RPATH
                          "$ORIGIN/${qv_bin_to_lib};${CMAKE_INSTALL_PREFIX}/${qv_private_libdir}")
    # Where qvhost looks for the plug-in when none sits beside it.
    target_compile_definitions(qvhost_lib PRIVATE QVHOST_INSTALLED_PLUGIN_DIR="${qv_bin_to_lib}")
    install(TARGETS qvhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    qv_gzip(${PROJECT_SOURCE_DIR}/man/qvhost.1 ${PROJECT_BINARY_DIR}/man/qvhost.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/qvhost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # The reference of the script functions that `qvhost help` shows.
    qv_gzip(${PROJECT_SOURCE_DIR}/man/qvint-functions.7 ${PROJECT_BINARY_DIR}/man/qvint-functions.7.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/qvint-functions.7.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
  endif()
  if(TARGET qvcmi)
    install(TARGETS qvcmi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    qv_gzip(${PROJECT_SOURCE_DIR}/man/qvcmi.1 ${PROJECT_BINARY_DIR}/man/qvcmi.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/qvcmi.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
  add_custom_target(qv_compressed_docs ALL DEPENDS ${qv_gzipped})

  # The guide written for the installed files; the checkout's README.md is about the
  # checkout.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-installed.md DESTINATION ${qv_docdir}
          RENAME README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${qv_docdir})
  install(DIRECTORY ${qv_examples}/ DESTINATION ${qv_docdir}/examples)

  # A stripped install (CPack's, for the .deb) also drops the compiler's .comment
  # notes, as Debian's own packages do.
  set(qv_elf_files ${CMAKE_INSTALL_BINDIR}/qvhost ${CMAKE_INSTALL_BINDIR}/qvcmi
                   ${qv_private_libdir}/libqvint.so ${qv_private_libdir}/libqvdesktop.so)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(file ${qv_elf_files})
        set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
        if(EXISTS \"\${path}\")
          execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${path}\"
                          COMMAND_ERROR_IS_FATAL ANY)
        endif()
      endforeach()
    endif()")
endif()
