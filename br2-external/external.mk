# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
include $(sort $(wildcard $(BR2_EXTERNAL_VIEW_AREA_REPORT_PATH)/package/*/*.mk))
