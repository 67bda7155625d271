// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The stand-in's command line: what it answers, and on which bus.

#pragma once

#include <gio/gio.h>

// What to answer, as the command line says; fixed once parsed.
struct stand_in_options {
    char *address; // the bus to serve on; nullptr for the system bus
    GVariant *reply; // the reply read from --reply FILE, or nullptr
    unsigned views;
    unsigned reply_size;
    char *error_name;
    char *error_message;
    unsigned hold_calls;
    gboolean exit_on_call;
    GDBusMessageByteOrder byte_order;
};

void clear_stand_in_options(stand_in_options *given);

G_DEFINE_AUTO_CLEANUP_CLEAR_FUNC(stand_in_options, clear_stand_in_options)

// Parses the command line into given, which starts zeroed, and reads the
// reply file it names; false, with the reason on standard error, when the
// command line is wrong. --help prints the options and exits (GOption).
bool parse_stand_in_options(int argc, char **argv, stand_in_options *given);
