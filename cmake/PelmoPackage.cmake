# The Debian package (CPack's DEB generator), built by scripts/package.sh: the programs, the
# EXIF module, the menu entry and icons, AppStream data, manual pages, completion, and the
# package's own copyright and changelog. Its dependencies come from dpkg-shlibdeps, with what no
# library link shows: a Japanese font, and Qt's Japanese texts for a desktop set to English.

# The dates of the changelog and the copyright are SOURCE_DATE_EPOCH's where it is set.
string(TIMESTAMP PELMO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP PELMO_COPYRIGHT_YEAR "%Y" UTC)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/pelmo)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/copyright
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -f -k ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "${PELMO_MAINTAINER_NAME} <${PELMO_MAINTAINER_EMAIL}>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # pelmo_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PELMO_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-ipafont-gothic, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rename a chosen set of files with a prefix and numbers")
# Below the synopsis, in English and Japanese; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Pelmo renames a chosen set of files in one folder in one go: photos from a
camera card, drawing files. Every chosen file gets a prefix, a three-digit
number and its own extension (img000.jpg, img001.jpg, ...), in the order set
by hand or in the order the photos were taken. It never overwrites a file,
never deletes one whose renamed copy was not made, and every run can be taken
back. The window's labels are Japanese; pelmo-batch does the same from a shell.

フォルダ内の選んだファイル（カメラのカードの写真、描いた絵のファイルなど）を、
追加文字列、3 桁の連番と元の拡張子からなる名前に一度に変更します。番号の順は
手で並べた順、または撮影日時の順です。ファイルを上書きすることはなく、名前の
変更は元に戻せます。")
include(CPack)
