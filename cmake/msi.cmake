# The Windows installer, `cmake --build build/windows --target msi`: wixl (Debian's wixl) packs
# resources/windows/control.wxs with the program as it ships and the icon, staged in a folder
# of their own, where the package's source file looks for them; msi_finish.cmake (msibuild, of
# Debian's msitools) then adds what wixl leaves out, and the package is signed last, when a
# certificate is given (cmake/signing.cmake).
find_program(CONTROL_WIXL wixl)
find_program(CONTROL_MSIBUILD msibuild)
set(CONTROL_MSI_STAGE ${CMAKE_BINARY_DIR}/msi)
set(CONTROL_MSI ${CMAKE_BINARY_DIR}/${CONTROL_PACKAGE_NAME}-${CONTROL_PACKAGE_VERSION}-windows-x64.msi)
set(control_wxs ${CMAKE_SOURCE_DIR}/resources/windows/control.wxs)
file(MAKE_DIRECTORY ${CONTROL_MSI_STAGE})

# The program as the installer and the .zip carry it: stripped, then signed. Made by every build.
set(CONTROL_SHIPPED_PROGRAM ${CONTROL_MSI_STAGE}/control.exe)
control_sign_command(ship_control ${CONTROL_SHIPPED_PROGRAM} SOURCE $<TARGET_FILE:control>)
add_custom_command(OUTPUT ${CONTROL_SHIPPED_PROGRAM}
  COMMAND ${ship_control}
  DEPENDS control ${control_sign_inputs} ${CMAKE_SOURCE_DIR}/cmake/signing.cmake
  COMMENT "Stripping the program that ships" VERBATIM)
add_custom_target(shipped_program ALL DEPENDS ${CONTROL_SHIPPED_PROGRAM})
control_sign_command(sign_msi ${CONTROL_MSI})

if(CONTROL_WIXL AND CONTROL_MSIBUILD)
  add_custom_command(OUTPUT ${CONTROL_MSI}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/control.ico ${CONTROL_MSI_STAGE}/control.ico
    COMMAND ${CONTROL_WIXL} -a x64 -D Version=${CONTROL_PACKAGE_VERSION} -o ${CONTROL_MSI} ${control_wxs}
    COMMAND ${CMAKE_COMMAND} -DMSIBUILD=${CONTROL_MSIBUILD} -DMSI=${CONTROL_MSI}
            -DWXS=${control_wxs} -DVERSION=${CONTROL_PACKAGE_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/msi_finish.cmake
    COMMAND ${sign_msi}
    WORKING_DIRECTORY ${CONTROL_MSI_STAGE}
    DEPENDS ${CONTROL_SHIPPED_PROGRAM} ${control_wxs} ${CMAKE_SOURCE_DIR}/resources/control.ico
            ${CMAKE_SOURCE_DIR}/cmake/msi_finish.cmake ${CMAKE_SOURCE_DIR}/cmake/signing.cmake ${control_sign_inputs}
    COMMENT "Packing ${CONTROL_MSI}" VERBATIM)
  add_custom_target(msi DEPENDS ${CONTROL_MSI})
else()
  add_custom_target(msi
    COMMAND ${CMAKE_COMMAND} -E echo "wixl or msibuild not found: install Debian's wixl and msitools packages"
    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
