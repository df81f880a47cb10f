# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages, made by "cpack -G DEB" in a build folder: velmora-batch (the command-line
# tool and the camera raw helper, which link no Qt) and velmora (the window, which needs the
# helper and so depends on velmora-batch). Each package is one install component of the build;
# their dependencies are those dpkg-shlibdeps finds for the programs each installs, so they follow
# the libraries the build linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
# Placeholder until the project has a mailing address of its own.
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Folders as Debian wants them whatever the umask of the machine that builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL batch)
if(VELMORA_GUI)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(package_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_BATCH_PACKAGE_NAME velmora-batch)
set(CPACK_DEBIAN_BATCH_PACKAGE_SECTION graphics)
string(CONCAT CPACK_COMPONENT_BATCH_DESCRIPTION
       "resize pictures in batches from the command line\n"
    "velmora-batch resizes many pictures at once, in parallel, and writes them as\n"
    "JPEG, PNG, WebP, AVIF or JPEG XL files, for scripts, whole folders and\n"
    "clusters (file lists, JSON records, parts of one list for many machines).\n"
    "It reads BMP, XPM, PNG, PBM, PGM, PPM, ICO, ICNS, CUR, JPEG, HEIC, HEIF,\n"
    "AVIF, WebP, TIFF, GIF, JPEG XL and camera raw files; camera raw files are\n"
    "developed in a helper process of their own. It needs no graphical desktop.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION graphics)
# The window runs the camera raw helper that velmora-batch installs, and writes what the tool
# writes: the same version of both.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "velmora-batch (= ${package_version})")
string(CONCAT CPACK_COMPONENT_WINDOW_DESCRIPTION
    "resize pictures in batches, in a window\n"
    "Velmora resizes many pictures at once. Its window shows a folder tree, the\n"
    "pictures of the chosen folder and a preview of the selected picture at the\n"
    "size it will be written, and writes the files of a folder in one go. It\n"
    "reads the formats velmora-batch reads and writes the same files.")
include(CPack)
