################################################################################
#
# view-area-report
#
################################################################################

# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT

# The checkout that holds this tree, and the version its project() states.
VIEW_AREA_REPORT_SITE = $(BR2_EXTERNAL_VIEW_AREA_REPORT_PATH)/..
VIEW_AREA_REPORT_SITE_METHOD = local
VIEW_AREA_REPORT_VERSION := $(shell sed -n 's/^project.* VERSION \([0-9.]*\).*/\1/p' \
	$(VIEW_AREA_REPORT_SITE)/CMakeLists.txt)
# What the checkout's .gitignore names, the builds' products, is no part
# of the source: rsync reads it as its exclusions.
VIEW_AREA_REPORT_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude-from='$(VIEW_AREA_REPORT_SITE)/.gitignore'
VIEW_AREA_REPORT_LICENSE = MIT
VIEW_AREA_REPORT_LICENSE_FILES = LICENSE
VIEW_AREA_REPORT_DEPENDENCIES = host-pkgconf libglib2

# legal-info copies a local site leaving out the version-control
# directories alone: its archive leaves out the builds' products too.
view-area-report-legal-info: private RSYNC_VCS_EXCLUSIONS += $(VIEW_AREA_REPORT_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS)

# No tests: the cmake infrastructure passes -DBUILD_TESTING=OFF.
$(eval $(cmake-package))
