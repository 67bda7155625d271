// SPDX-License-Identifier: MIT
// Setup shared by the fuzz targets.

#pragma once

#include <cstdio>
#include <cstdlib>

#include <gio/gio.h>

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

// A stream into memory, so that every byte the program would write is
// formatted; the text is freed with g_free (GLib allocates with malloc).
struct fuzz_output {
    FILE *stream;
    char *text;
    size_t size;
};

inline void fuzz_output_open(fuzz_output *out)
{
    out->text = nullptr;
    out->size = 0;
    out->stream = open_memstream(&out->text, &out->size);
    if (!out->stream)
        abort();
}

// Closes the stream; the text stays until fuzz_output_free.
inline void fuzz_output_close(fuzz_output *out)
{
    if (out->stream && fclose(out->stream) != 0)
        abort();
    out->stream = nullptr;
}

inline void fuzz_output_free(fuzz_output *out)
{
    fuzz_output_close(out);
    g_clear_pointer(&out->text, g_free);
}

G_DEFINE_AUTO_CLEANUP_CLEAR_FUNC(fuzz_output, fuzz_output_free)

// The section for an object dictionary, as the program prints it.
inline void fuzz_print_section(fuzz_output *out, GVariant *objects)
{
    fuzz_output_open(out);
    print_view_area_section(out->stream, objects);
    fuzz_output_close(out);
}
