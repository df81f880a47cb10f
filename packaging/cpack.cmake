# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, made by "cpack -G DEB" in a build folder. Its dependencies are those
# dpkg-shlibdeps finds for the installed programs, so they follow the libraries the build linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
# Placeholder until the project has a mailing address of its own.
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "resize pictures in batches")
# One paragraph, its lines kept short as Debian's control files want them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Velmora resizes many pictures at once and writes them as JPEG files. Its\n"
       "window shows a folder tree, the pictures of the chosen folder and a preview\n"
       "of the selected picture at the size it will be written; velmora-batch does\n"
       "the same from the command line, for scripts and whole folders. It reads BMP,\n"
       "XPM, PNG, PBM, PGM, PPM, ICO, ICNS, CUR and JPEG files, and also HEIC, HEIF,\n"
       "AVIF, WebP, TIFF, GIF, JPEG XL and camera raw files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The test tools and benchmarks are not installed; everything installed goes into one package.
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)
