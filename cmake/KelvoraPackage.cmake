# The Debian package: (cd build && cpack -G DEB) makes kelvora_<version>_amd64.deb,
# installed with: sudo apt-get install ./kelvora_<version>_amd64.deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvora)
set(CPACK_PACKAGE_VENDOR Kelvora)
set(CPACK_PACKAGE_CONTACT "Kelvora developers <developers@kelvora.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Watch television channels streamed over the internet")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "One window: ten demo channels and a tree of channel categories on the left,
the picture on the right. Plain Home, pressed anywhere on the desktop, hides
the window and mutes the sound; pressing it again brings both back.")
# The libraries the program links come from dpkg-shlibdeps; these are loaded
# at run time: Qt's X11 platform plugin, VLC's demuxers and decoders, and the
# fonts that stand in for Tahoma and Arial.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, vlc-plugin-base, fonts-liberation, fonts-dejavu-core, fonts-wine")

include(CPack)
