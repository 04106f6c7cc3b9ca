# Where the programs and the documents are installed, and the release packages that CPack makes of
# them: on Windows a ZIP archive with everything at its top, the programs beside the README; on
# Linux a Debian package. The version is the project's, as in the Windows version resource.
if(WIN32)
  set(LANTRA_INSTALL_BINDIR .)
  set(LANTRA_INSTALL_DOCDIR .)
else()
  include(GNUInstallDirs)
  set(LANTRA_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  # Named after the package, not the project: /usr/share/doc/lantra.
  set(LANTRA_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lantra)
endif()

install(FILES README.md DESTINATION ${LANTRA_INSTALL_DOCDIR})
install(DIRECTORY examples DESTINATION ${LANTRA_INSTALL_DOCDIR})

if(WIN32)
  # The Windows programs are linked statically: they hold MinGW-w64's C runtime and threads
  # (winpthreads) and GCC's runtime libraries, and lantra-cli.exe holds CLI11. Their notices go
  # with them, in the words of the packages that the build takes them from.
  set(notices ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
  file(WRITE ${notices}
    "Lantra.exe and lantra-cli.exe are linked statically with the runtime libraries of the\n"
    "MinGW-w64 cross compiler, and lantra-cli.exe holds CLI11, its argument parser. Below are\n"
    "the copyright and licence notices of the Debian packages that they come from.\n")
  foreach(package mingw-w64-x86-64-dev gcc-mingw-w64-base libcli11-dev)
    set(source /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${source} is missing: the archive cannot ship the notices it must")
    endif()
    file(READ ${source} text)
    file(APPEND ${notices} "\n==== ${package} ====\n\n${text}")
  endforeach()
  install(FILES ${notices} DESTINATION .)
endif()

if(NOT WIN32)
  # The manual pages and the changelog are installed compressed, as Debian keeps them: gzip at
  # its best, without the file's name and time, so that the same sources give the same bytes.
  find_program(LANTRA_GZIP gzip REQUIRED)
  set(documents man/lantra-cli.1 packaging/changelog)
  if(LANTRA_BUILD_DIALOG)
    list(APPEND documents man/lantra.1)
  endif()
  set(compressed)
  foreach(document IN LISTS documents)
    get_filename_component(name ${document} NAME)
    set(copy ${PROJECT_BINARY_DIR}/documents/${name})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${document} ${copy}
      COMMAND ${LANTRA_GZIP} -9nf ${copy}
      DEPENDS ${PROJECT_SOURCE_DIR}/${document}
      VERBATIM)
    list(APPEND compressed ${copy}.gz)
  endforeach()
  add_custom_target(lantra_documents ALL DEPENDS ${compressed})

  install(FILES ${PROJECT_BINARY_DIR}/documents/lantra-cli.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(LANTRA_BUILD_DIALOG)
    install(FILES ${PROJECT_BINARY_DIR}/documents/lantra.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/documents/changelog.gz
          DESTINATION ${LANTRA_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME Lantra)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hint table writer for the kesu input method")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  # lantra_<version>_<architecture>.deb
  set(CPACK_DEBIAN_PACKAGE_NAME lantra)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGE_CONTACT "The Lantra developers <lantra@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Lantra builds the hint table of a table-driven Chinese input method, kesu.
It joins a content table (word TAB hint) with a code table (word TAB code)
on the word and writes one command entry for every code table line whose
word has a hint, with the code framed by a prefix and a suffix. The tables
may be UTF-8, UTF-16 or GBK; the result is a UTF-16LE file.

The package holds the dialog, lantra, with a Chinese user interface, and
lantra-cli, the same join for scripts and batch use.]=])
  # The libraries come from the programs themselves, through dpkg-shlibdeps. Qt loads its
  # platform plugin at run time, where dpkg-shlibdeps cannot see it, and the dialog starts without
  # one on no desktop.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
  # Qt's own translations give the file dialog and the message boxes' buttons the locale's
  # language; xdg-open opens the result; the labels are Chinese and need a font that has them.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "qt6-translations-l10n, xdg-utils, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_STRIP_FILES ON)
  # The folders' modes as Debian wants them, whatever the umask of the build.
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
include(CPack)
