# Install layout (cmake --install build --prefix /usr, or the Debian package):
#
#   lib/kelvora/kelvora          the program, in a folder of its own: the
#   lib/kelvora/RizorurUVE.dat   catalogue file lives beside the program file,
#                                installed with its defaults so that the program
#                                never has to write into a folder owned by root
#   lib/kelvora/kelvora-live.so  the live stream player, loaded from beside the
#                                program once its window is up
#   bin/kelvora                  link to ../lib/kelvora/kelvora
#   share/applications/<id>.desktop, share/metainfo/<id>.metainfo.xml,
#   share/icons/hicolor/{16x16,32x32,48x48,scalable}/apps/<id>.{png,svg}

install(TARGETS kelvora RUNTIME DESTINATION lib/kelvora)
install(TARGETS kelvora-live LIBRARY DESTINATION lib/kelvora)
install(FILES ${KELVORA_DEFAULT_CATALOGUE} DESTINATION lib/kelvora
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(link_dir ${CMAKE_BINARY_DIR}/install-link)
file(MAKE_DIRECTORY ${link_dir})
file(CREATE_LINK ../lib/kelvora/kelvora ${link_dir}/kelvora SYMBOLIC)
install(FILES ${link_dir}/kelvora DESTINATION bin)

set(images ${PROJECT_SOURCE_DIR}/resources/images)
foreach(size 16 32 48)
  install(FILES ${images}/kelvora${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${KELVORA_APP_ID}.png)
endforeach()
install(FILES ${images}/kelvora.svg DESTINATION share/icons/hicolor/scalable/apps RENAME ${KELVORA_APP_ID}.svg)

set(desktop ${PROJECT_SOURCE_DIR}/resources/desktop)
configure_file(${desktop}/kelvora.desktop.in ${CMAKE_BINARY_DIR}/desktop/${KELVORA_APP_ID}.desktop @ONLY)
configure_file(${desktop}/kelvora.metainfo.xml.in ${CMAKE_BINARY_DIR}/desktop/${KELVORA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${KELVORA_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${KELVORA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
