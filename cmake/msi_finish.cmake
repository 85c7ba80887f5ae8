# What wixl leaves out of the installer, written into it with msitools' msibuild:
#   cmake -DMSIBUILD=msibuild -DMSI=<package> -DWXS=<its source> -DVERSION=x.y.z -P msi_finish.cmake
# - the version and language of control.exe in the File table (wixl does not read them from the
#   program's version resource), so that Windows Installer compares versions when it replaces it;
# - IncludeMaximum on the upgrade row that detects this version under another product code
#   (wixl drops that attribute; it is part of the row's key, so the row is made again).
foreach(name MSIBUILD MSI WXS VERSION)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "msi_finish.cmake needs -D${name}=...")
  endif()
endforeach()
file(STRINGS ${WXS} upgrade_line REGEX "UpgradeCode=\"[0-9A-Fa-f-]+\"" LIMIT_COUNT 1)
if(NOT upgrade_line MATCHES "UpgradeCode=\"([0-9A-Fa-f-]+)\"")
  message(FATAL_ERROR "no UpgradeCode in ${WXS}")
endif()
string(TOUPPER "{${CMAKE_MATCH_1}}" upgrade_code)
set(OnlyDetect 2)
set(IncludeMinimum 256)
set(IncludeMaximum 512)
math(EXPR same_version "${OnlyDetect} | ${IncludeMinimum} | ${IncludeMaximum}")
execute_process(
  COMMAND ${MSIBUILD} ${MSI}
    -q "UPDATE `File` SET `Version` = '${VERSION}.0', `Language` = '1033' WHERE `File` = 'control.exe'"
    -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'SAME_VERSION_FOUND'"
    -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('${upgrade_code}', '${VERSION}', '${VERSION}', ${same_version}, 'SAME_VERSION_FOUND')"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msibuild failed on ${MSI}: ${result}")
endif()
