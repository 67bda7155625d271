# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
SUMMARY = "Prints a camera's view-area configuration as a section of a plain-text report"
DESCRIPTION = "view-area-report asks the view-area service on the system D-Bus bus \
for every object it manages and prints the view-area configuration as one titled \
section of a plain-text report."
SECTION = "console/utils"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=c21aacab49ad7e9b22f32fc3bfba615d"

# The checkout that holds this layer is the source: a clone added with
# bitbake-layers add-layer builds itself, edits included. A .bbappend that
# sets EXTERNALSRC = "" and SRC_URI builds a fetched revision instead.
VIEW_AREA_REPORT_CHECKOUT := "${@os.path.abspath('${THISDIR}/../../..')}"
inherit externalsrc
EXTERNALSRC = "${VIEW_AREA_REPORT_CHECKOUT}"

# The version is the one project() in CMakeLists.txt states; the recipe is
# parsed again whenever that file changes.
def view_area_report_version(d):
    import re
    path = os.path.join(d.getVar('VIEW_AREA_REPORT_CHECKOUT'), 'CMakeLists.txt')
    bb.parse.mark_dependency(d, path)
    with open(path) as f:
        found = re.search(r'^project\([^)]*\bVERSION\s+([0-9][0-9.]*)', f.read(), re.MULTILINE)
    if not found:
        bb.fatal('%s: no VERSION in project()' % path)
    return found.group(1)

PV := "${@view_area_report_version(d)}"

inherit cmake pkgconfig ptest

DEPENDS = "glib-2.0"
DEPENDS += "${@bb.utils.contains('PTEST_ENABLED', '1', 'googletest', '', d)}"

# Release, for which the class's toolchain file adds only -DNDEBUG to the
# distribution's flags: the project's own default, RelWithDebInfo, would
# add -O2 -g after them. Without ptest the project builds the program
# alone, by its own default.
EXTRA_OECMAKE = "-DCMAKE_BUILD_TYPE=Release"
EXTRA_OECMAKE += "${@bb.utils.contains('PTEST_ENABLED', '1', '-DBUILD_TESTING=ON -DVIEW_AREA_PTEST_DIR=${PTEST_PATH}', '', d)}"

do_install_ptest() {
    DESTDIR='${D}' cmake --install '${B}' --component ptest
}

# Every end-to-end case starts a dbus-daemon of its own; gdbus is needed
# by one case only, which is skipped without it.
RDEPENDS:${PN}-ptest += "dbus"
RRECOMMENDS:${PN}-ptest += "glib-2.0-utils"
