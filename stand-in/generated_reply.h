// SPDX-License-Identifier: MIT
// The stand-in's generated reply (--views N, --reply-size BYTES): N view
// areas numbered from 1, made from the numbers in generated_view_areas.h.

#pragma once

#include <gio/gio.h>

// Sets the body of message, a method return about to go out on
// connection, to n generated view areas; with size, pads the name of the
// last one so that the whole message, header included, as it goes onto the
// bus, is exactly size bytes long. False with error set when it cannot.
bool set_generated_body(GDBusMessage *message, GDBusConnection *connection, unsigned n,
                        gsize size, GError **error);
