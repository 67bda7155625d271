// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// Setup shared by the fuzz targets.

#pragma once

#include <cstdlib>

#include <gio/gio.h>

#include "printed_section.h"
#include "reply_message.h"
#include "view_area_section.h"

// Writes a GLib message as GLib would and aborts on a critical or a
// warning: libFuzzer keeps the input of an abort, not that of the
// breakpoint trap GLib raises for a fatal message.
inline GLogWriterOutput fuzz_log_writer(GLogLevelFlags level, const GLogField *fields,
                                        gsize n_fields, gpointer user_data)
{
    g_log_writer_default(level, fields, n_fields, user_data);
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        abort();
    return G_LOG_WRITER_HANDLED;
}

// A GLib critical or warning is a finding: it ends the run.
inline void fuzz_set_logging()
{
    g_log_set_writer_func(fuzz_log_writer, nullptr, nullptr);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
}
