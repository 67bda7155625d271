// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The stand-in's generated reply (--views N, --reply-size BYTES): N view
// areas numbered from 1, made from the numbers in generated_view_areas.h.
// It is made, and its padding checked, before the stand-in owns its name,
// so that the call's time-out covers little more than sending it.

#pragma once

#include <gio/gio.h>

struct generated_reply {
    GPtrArray *view_areas; // their entries, in order
    GVariant *body; // the reply's body: all of them, unpadded
    GVariant *empty_body; // one of the same type without view areas
    gsize body_growth; // what body adds to a message over empty_body
    GDBusCapabilityFlags capabilities; // of the connection it goes out on
};

void clear_generated_reply(generated_reply *reply);

G_DEFINE_AUTO_CLEANUP_CLEAR_FUNC(generated_reply, clear_generated_reply)

// Makes reply, which starts zeroed, of n view areas, for messages of the
// given size (none: 0). False with error set when no message of n view
// areas can have that size.
bool make_generated_reply(generated_reply *reply, unsigned n, gsize size,
                          GDBusCapabilityFlags capabilities, GError **error);

// The most generated view areas whose reply, header included, fits into a
// message of size bytes, whoever the caller is.
bool most_view_areas_in(gsize size, GDBusCapabilityFlags capabilities, unsigned *most,
                        GError **error);

// Sets the body of message, a method return about to go out, to the view
// areas of reply; with size, the name of the last one padded so that the
// whole message, header included, as it goes onto the bus, is exactly size
// bytes long. False with error set when it cannot.
bool set_generated_body(GDBusMessage *message, const generated_reply *reply, gsize size,
                        GError **error);
