# Install rules: the two programs, their manual pages, the completion of vantorix-cli and, with
# the dialog, its desktop entry, icons and AppStream metadata. `cmake --install BUILD --prefix P`
# lays them out under P as a Debian package does under /usr.
include(GNUInstallDirs)

set(VANTORIX_DATA_DIR ${CMAKE_BINARY_DIR}/data)
file(MAKE_DIRECTORY ${VANTORIX_DATA_DIR}/man ${VANTORIX_DATA_DIR}/icons)

# Manual pages are installed compressed, as Debian keeps them; -n keeps the bytes independent
# of the build time.
set(VANTORIX_MAN_PAGES vantorix-cli.1)
if(TARGET vantorix)
  list(APPEND VANTORIX_MAN_PAGES vantorix.1)
endif()
set(VANTORIX_MAN_OUTPUTS)
foreach(page ${VANTORIX_MAN_PAGES})
  add_custom_command(OUTPUT ${VANTORIX_DATA_DIR}/man/${page}.gz
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/data/man/${page} > ${VANTORIX_DATA_DIR}/man/${page}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/data/man/${page} VERBATIM)
  list(APPEND VANTORIX_MAN_OUTPUTS ${VANTORIX_DATA_DIR}/man/${page}.gz)
endforeach()
add_custom_target(vantorix_man_pages ALL DEPENDS ${VANTORIX_MAN_OUTPUTS})
install(FILES ${VANTORIX_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS vantorix-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/vantorix-cli.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantorix-cli)
add_custom_command(OUTPUT ${VANTORIX_DATA_DIR}/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/data/changelog > ${VANTORIX_DATA_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog VERBATIM)
add_custom_target(vantorix_changelog ALL DEPENDS ${VANTORIX_DATA_DIR}/changelog.gz)
install(FILES data/copyright ${VANTORIX_DATA_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET vantorix)
  install(TARGETS vantorix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES data/vantorix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/org.vantorix.Vantorix.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The desktop icons are drawn at build time from the dialog's own pixel icon.
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  add_executable(vantorix-render-icon tools/render_icon.cc)
  target_link_libraries(vantorix-render-icon PRIVATE Qt6::Gui)
  set(VANTORIX_ICONS
    ${VANTORIX_DATA_DIR}/icons/vantorix.svg
    ${VANTORIX_DATA_DIR}/icons/vantorix-48.png
    ${VANTORIX_DATA_DIR}/icons/vantorix-256.png)
  add_custom_command(OUTPUT ${VANTORIX_ICONS}
    COMMAND vantorix-render-icon ${CMAKE_SOURCE_DIR}/src/app/vantorix_icon.xpm
            ${VANTORIX_DATA_DIR}/icons
    DEPENDS vantorix-render-icon ${CMAKE_SOURCE_DIR}/src/app/vantorix_icon.xpm VERBATIM)
  add_custom_target(vantorix_icons ALL DEPENDS ${VANTORIX_ICONS})
  set(hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${VANTORIX_DATA_DIR}/icons/vantorix.svg DESTINATION ${hicolor}/scalable/apps)
  install(FILES ${VANTORIX_DATA_DIR}/icons/vantorix-48.png
    DESTINATION ${hicolor}/48x48/apps RENAME vantorix.png)
  install(FILES ${VANTORIX_DATA_DIR}/icons/vantorix-256.png
    DESTINATION ${hicolor}/256x256/apps RENAME vantorix.png)
endif()

if(VANTORIX_TESTS)
  if(TARGET vantorix)
    set(with_dialog 1)
  else()
    set(with_dialog 0)
  endif()
  add_test(NAME install
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR} ${with_dialog})
endif()
