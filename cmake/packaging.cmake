# What `cmake --install` puts where, and the packages CPack makes of it: a .deb on Linux (the
# program, the file-manager actions, the icon, the manual page and the docs), a .zip on Windows
# (control.exe and a short readme), and on Windows an installer too (cmake/msi.cmake); on Windows
# both carry the program as it ships, stripped and, with a certificate, signed (cmake/signing.cmake).
set(CONTROL_PACKAGE_NAME tarvik-control)
set(CONTROL_PACKAGE_VERSION ${PROJECT_VERSION})  # CONTROL_VERSION, CMakeLists.txt

set(CPACK_PACKAGE_NAME ${CONTROL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${CONTROL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarvik")
set(CPACK_PACKAGE_CONTACT "Tarvik Control Developers <control@tarvik.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show which running processes hold a file, and close them")
set(CPACK_STRIP_FILES ON)

if(CONTROL_PLATFORM STREQUAL "win32")
  include(${CMAKE_SOURCE_DIR}/cmake/msi.cmake)
  # The program as it ships, stripped and signed (msi.cmake), which strip must not touch again.
  install(PROGRAMS ${CONTROL_SHIPPED_PROGRAM} DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/windows/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CONTROL_PACKAGE_NAME}-${CONTROL_PACKAGE_VERSION}-windows-x64)
  include(CPack)
  return()
elseif(NOT CONTROL_PLATFORM STREQUAL "linux")
  message(FATAL_ERROR "cmake/packaging.cmake makes no package for ${CONTROL_PLATFORM} (only win32 and linux)")
endif()

# Linux: the .deb.
# The docs go under the package's name, where Debian's tools look for them.
set(CMAKE_INSTALL_DOCDIR "share/doc/${CONTROL_PACKAGE_NAME}" CACHE PATH "documentation (DOCDIR)")
include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(linux_resources ${CMAKE_SOURCE_DIR}/resources/linux)

install(TARGETS control RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# File-manager actions, each in the file manager's own format, where it reads them from the system
# (none is an application that an "Open With" could offer, or make the default of a file type):
# Dolphin's service menu, Thunar's "Send To" entry, and a Nautilus extension that python3-nautilus
# loads. The Nautilus script is for a user without python3-nautilus, to link into their scripts.
install(FILES ${linux_resources}/tarvik-control-dolphin.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus RENAME tarvik-control.desktop)
install(FILES ${linux_resources}/thunar-sendto.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/Thunar/sendto RENAME tarvik-control.desktop)
install(FILES ${linux_resources}/nautilus-extension.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/nautilus-python/extensions RENAME tarvik-control.py)
install(PROGRAMS ${linux_resources}/nautilus-script
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${CONTROL_PACKAGE_NAME}/nautilus
        RENAME "Who Is Locking This File")
# lintian cannot tell a fortified build with nothing left to check from an unfortified one.
install(FILES ${linux_resources}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${CONTROL_PACKAGE_NAME})
# Completion of the options and of --input's file name in bash.
install(FILES ${linux_resources}/control.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME control)

# The polkit action that pkexec takes for --admin: it names the program by its installed path,
# which is known only when installing (CPack installs under its own prefix), so it is written then.
install(CODE "
  set(CONTROL_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/control\")
  configure_file(\"${linux_resources}/org.tarvik.control.policy.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions/org.tarvik.control.policy\"
                 @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions/org.tarvik.control.policy\")
")

# The icon in the hicolor sizes, drawn by the same script that draws the Windows icon.
set(icon_outputs)
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${CONTROL_PACKAGE_NAME}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/resources/make_icon.py --png ${size} ${png}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/make_icon.py VERBATIM)
  list(APPEND icon_outputs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual page and the changelog compressed as Debian wants them: gzip -9, no name or time
# inside, so the same sources give the same bytes.
set(man_gz ${CMAKE_BINARY_DIR}/man/control.1.gz)
set(changelog_gz ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${man_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${linux_resources}/control.1 ${man_gz}
  DEPENDS ${linux_resources}/control.1 VERBATIM)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${linux_resources}/changelog ${changelog_gz}
  DEPENDS ${linux_resources}/changelog VERBATIM)
add_custom_target(linux_data_files ALL DEPENDS ${icon_outputs} ${man_gz} ${changelog_gz})
install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${linux_resources}/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links against, as dpkg-shlibdeps finds them; GTK is loaded at run
# time when a display is there, so it is only recommended, as is pkexec, which serves --admin.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgtk-3-0 (>= 3.22) | libgtk-3-0t64, pkexec")
# GNOME Files loads the extension only with python3-nautilus.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nautilus")
# CPack puts the summary first and indents these lines; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"The control answers one question for one file: which running processes
hold it. It looks through /proc for processes whose descriptors, memory
mappings or executable are the file, and shows their type, name, process
id, executable and start time in a report. Kill All Processes stops them
(SIGTERM, then SIGKILL) and sums up what was closed.

The report appears in a GTK window when a display and GTK 3 are there,
else on the terminal. It is in the file managers' context menus as
\"Who Is Locking This File\": Dolphin's, Thunar's (Send To) and, with
python3-nautilus, GNOME Files'. It never opens files of any type.")
include(CPack)
