# The Debian package: `cpack -G DEB` in a build tree (scripts/package.sh) writes
# vantorix_<version>_<arch>.deb from the install rules. The libraries it needs are computed from
# the binaries by dpkg-shlibdeps; the CJK font and Qt's own translations are what the dialog's
# texts need beside them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorix)
set(CPACK_PACKAGE_VERSION ${VANTORIX_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantorix Project")
set(CPACK_PACKAGE_CONTACT "Vantorix Project <maintainers@users.noreply.c-seed-a46139aa.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack encrypted Huawei phone backups into plain files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Vantorix unpacks the encrypted backups that Huawei phones write to a
computer or to OTG storage, classic backups described by info.xml and
HarmonyOS NEXT backups described by .info.json, into plain files with
their recorded times. It never writes into the backup folder.
.
This package holds the dialog vantorix and the command line vantorix-cli.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
