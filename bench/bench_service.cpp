// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// A fast synthetic view-area service for the benchmark.
//
// It owns the view-area service's name (view_area_service.h) on the bus at
// --address and answers GetManagedObjects with --objects N view areas, the
// stand-in's generated ones (generated_view_areas.h: every second one
// configurable, and a string Name that the report skips). The reply body is
// built and put into wire format once at start-up; a call then
// costs one small header and one write of the prepared bytes, so that the
// time measured is the client's and the bus's, not the service's. To write
// prepared bytes it speaks the bus protocol on a socket of its own, using
// GDBusMessage only to build and parse messages. It prints "ready" once it
// owns the name, and exits when the bus closes the connection.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <gio/gio.h>

#include "generated_reply.h"
#include "view_area_service.h"

namespace {

// Prepares the whole object reply before it connects, then serves the bus from one blocking loop.
// main connects, authenticates, sends Hello and RequestName, and from then on collects bytes, cuts
// them into whole messages and hands each to handle_message, which chooses the answer. What goes
// out passes through write_all. The serial counter lives in main and is lent to handle_message by
// pointer, so replies go on counting where the two opening calls stopped. A false from a helper
// travels back up to main, which ends the process with a failure.
constexpr char introspection_xml[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n"
    "  <interface name=\"" VIEW_AREA_SERVICE_INTERFACE "\">\n"
    "    <method name=\"" VIEW_AREA_SERVICE_METHOD "\">\n"
    "      <arg type=\"a{oa{sa{sv}}}\" name=\"objects\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\">\n"
    "      <arg type=\"s\" name=\"xml_data\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "</node>\n";

// Reads the body length, which a D-Bus message keeps in bytes 4 to 7. GDBusMessage writes in the
// host's byte order unless told otherwise, so a plain memcpy gives the right number, and the blob
// needs no particular alignment.
guint32 body_size(const guchar *blob)
{
    guint32 size = 0;
    memcpy(&size, blob + 4, sizeof size);
    return size;
}

// The reply body in wire format, taken from a whole message made once.
GBytes *wire_body(GVariant *body, GError **error)
{
    g_autoptr(GDBusMessage) message = g_dbus_message_new();
    g_dbus_message_set_message_type(message, G_DBUS_MESSAGE_TYPE_METHOD_RETURN);
    // A method return is only valid with a reply serial. The numbers used here never reach the
    // bus, because just the body is kept.
    g_dbus_message_set_reply_serial(message, 1);
    g_dbus_message_set_serial(message, 1);
    g_dbus_message_set_body(message, body);
    gsize size = 0;
    g_autofree guchar *blob =
        g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, error);
    if (!blob)
        return nullptr;
    const guint32 n = body_size(blob);
    // The body is the tail of the message: with a size of 1000 and n of 920, it starts at offset
    // 80. g_bytes_new copies it, so it outlives the blob freed on return.
    return g_bytes_new(blob + size - n, n);
}

// Writes every byte of the entries or returns false. It advances the caller's iov array as it
// goes, so the array can't be used again afterwards, but the bytes it points to stay unchanged.
bool write_all(int fd, struct iovec *iov, int n_iov)
{
    while (n_iov > 0) {
        ssize_t written = writev(fd, iov, n_iov);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        auto left = static_cast<size_t>(written);
        // A stream socket may take only part of the data. With entries of 64 and 1000 bytes and
        // 100 written, the first entry is dropped, 36 is left over, and the second resumes 36
        // bytes in with 964 to go.
        while (n_iov > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            iov++;
            n_iov--;
        }
        if (n_iov > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

// MESSAGE with SERIAL, in wire format; null, saying why, when GDBus
// cannot put it so.
guchar *message_blob(GDBusMessage *message, guint32 serial, gsize *size)
{
    g_dbus_message_set_serial(message, serial);
    g_autoptr(GError) error = nullptr;
    guchar *blob = g_dbus_message_to_blob(message, size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
    if (!blob)
        g_printerr("Failed to build a message: %s\n", error->message);
    return blob;
}

bool send_message(int fd, GDBusMessage *message, guint32 serial)
{
    gsize size = 0;
    g_autofree guchar *blob = message_blob(message, serial, &size);
    if (!blob)
        return false;
    struct iovec iov = {blob, size};
    return write_all(fd, &iov, 1);
}

// The reply to GetManagedObjects: a header made for this call (serial,
// reply serial, destination) around the prepared body. The header comes
// from a message with an empty dictionary of the same type, its body
// length set to that of the prepared body.
bool send_objects(int fd, GDBusMessage *call, GBytes *body, guint32 serial)
{
    g_autoptr(GDBusMessage) reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, g_variant_new("(@a{oa{sa{sv}}})",
                                                 g_variant_new_array(G_VARIANT_TYPE("{oa{sa{sv}}}"),
                                                                     nullptr, 0)));
    gsize size = 0;
    g_autofree guchar *blob = message_blob(reply, serial, &size);
    if (!blob)
        return false;
    const gsize header_size = size - body_size(blob);
    const guint32 n = g_bytes_get_size(body);
    memcpy(blob + 4, &n, sizeof n);
    struct iovec iov[2] = {{blob, header_size},
                           {const_cast<void *>(g_bytes_get_data(body, nullptr)), n}};
    return write_all(fd, iov, 2);
}

// Answers one incoming message; false ends the service.
bool handle_message(int fd, GDBusMessage *message, GBytes *body, guint32 *serial)
{
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    // The answer to RequestName, the second message sent.
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        g_dbus_message_get_reply_serial(message) == 2) {
        guint32 result = 0;
        g_variant_get(g_dbus_message_get_body(message), "(u)", &result);
        // Only 1 means that this connection now owns the name. Since the request asks not to be
        // queued, a name held by someone else is a failure at once, not a wait.
        if (result != 1) {
            g_printerr("Failed to own %s\n", VIEW_AREA_SERVICE_NAME);
            return false;
        }
        printf("ready\n");
        // Output to a pipe is buffered, so without the flush a program waiting for this line would
        // not see it while the loop runs.
        fflush(stdout);
        return true;
    }
    if (type == G_DBUS_MESSAGE_TYPE_ERROR) {
        g_printerr("The bus refused a call: %s\n", g_dbus_message_get_error_name(message));
        return false;
    }
    // The answer to Hello and the bus's signals end here and are ignored, as is a call whose
    // sender wants no reply.
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED))
        return true;

    const char *interface = g_dbus_message_get_interface(message);
    const char *member = g_dbus_message_get_member(message);
    const bool ours = g_strcmp0(g_dbus_message_get_path(message), VIEW_AREA_SERVICE_PATH) == 0;
    // D-Bus lets a method call leave out its interface; the member name alone then decides.
    if (ours && g_strcmp0(member, VIEW_AREA_SERVICE_METHOD) == 0 &&
        (!interface || g_strcmp0(interface, VIEW_AREA_SERVICE_INTERFACE) == 0))
        return send_objects(fd, message, body, (*serial)++);
    if (ours && g_strcmp0(member, "Introspect") == 0 &&
        (!interface || g_strcmp0(interface, "org.freedesktop.DBus.Introspectable") == 0)) {
        g_autoptr(GDBusMessage) reply = g_dbus_message_new_method_reply(message);
        g_dbus_message_set_body(reply, g_variant_new("(s)", introspection_xml));
        return send_message(fd, reply, (*serial)++);
    }
    // Reached for another path, an unknown member or an interface that doesn't match. The caller
    // gets an error at once and need not wait for its timeout.
    g_autoptr(GDBusMessage) reply = g_dbus_message_new_method_error(
        message, "org.freedesktop.DBus.Error.UnknownMethod", "No such method '%s'", member);
    return send_message(fd, reply, (*serial)++);
}

int connect_socket(const char *address)
{
    constexpr char prefix[] = "unix:path=";
    if (!g_str_has_prefix(address, prefix)) {
        g_printerr("Only unix:path= addresses are supported, not '%s'\n", address);
        return -1;
    }
    struct sockaddr_un socket_address = {};
    socket_address.sun_family = AF_UNIX;
    const char *path = address + strlen(prefix);
    // The path must leave room for its nul, which is what keeps the strcpy below within sun_path.
    // A comma would start a further key of the address, such as a guid, and is refused rather than
    // taken as part of the path.
    if (strlen(path) >= sizeof socket_address.sun_path || strchr(path, ',')) {
        g_printerr("Unusable socket path '%s'\n", path);
        return -1;
    }
    strcpy(socket_address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&socket_address),
                          sizeof socket_address) < 0) {
        g_printerr("Failed to connect to %s: %s\n", path, g_strerror(errno));
        return -1;
    }
    return fd;
}

// EXTERNAL authentication as the current user.
bool authenticate(int fd)
{
    g_autofree char *uid = g_strdup_printf("%u", static_cast<unsigned>(getuid()));
    GString *request = g_string_new(nullptr);
    // The protocol starts with a nul byte, so the length is given explicitly: 1 for the nul and 14
    // for the text. A plain string append would stop at the nul and add nothing.
    g_string_append_len(request, "\0AUTH EXTERNAL ", 15);
    // The identity is the decimal uid with each digit's character in hex: uid 1000 is sent as
    // 31303030.
    for (const char *c = uid; *c; c++)
        g_string_append_printf(request, "%02x", static_cast<unsigned char>(*c));
    g_string_append(request, "\r\n");
    struct iovec iov = {request->str, request->len};
    const bool sent = write_all(fd, &iov, 1);
    g_string_free(request, TRUE);
    if (!sent)
        return false;

    char line[512] = {};
    size_t length = 0;
    // Reads one byte at a time so as to stop exactly at the line's end. A line that fills the
    // buffer without ending is a failure.
    while (length < 2 || memcmp(line + length - 2, "\r\n", 2) != 0) {
        if (length == sizeof line)
            return false;
        const ssize_t got = read(fd, line + length, 1);
        if (got <= 0)
            return false;
        length += got;
    }
    if (length < 3 || memcmp(line, "OK ", 3) != 0) {
        g_printerr("The bus refused authentication: %.*s\n", static_cast<int>(length), line);
        return false;
    }
    // After this line the socket carries binary messages only, and the bus sends no answer to it.
    // The size leaves out the array's nul, which would otherwise be taken as the first byte of a
    // message.
    char begin[] = "BEGIN\r\n";
    struct iovec begin_iov = {begin, sizeof begin - 1};
    return write_all(fd, &begin_iov, 1);
}

} // namespace

int main(int argc, char **argv)
{
    g_autofree char *address = nullptr;
    gint n_objects = 4;
    const GOptionEntry entries[] = {
        {"address", 'a', 0, G_OPTION_ARG_STRING, &address, "Bus to serve on", "ADDRESS"},
        {"objects", 'n', 0, G_OPTION_ARG_INT, &n_objects, "Number of view areas (default 4)", "N"},
        {},
    };
    g_autoptr(GOptionContext) context = g_option_context_new("- synthetic view-area service");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        g_printerr("%s\n", error->message);
        return EXIT_FAILURE;
    }
    // The negative check has to precede the cast to unsigned below, which would turn -1 into a
    // huge count.
    if (!address || n_objects < 0) {
        g_printerr("Give --address ADDRESS and --objects N >= 0\n");
        return EXIT_FAILURE;
    }

    g_autoptr(GBytes) body = nullptr;
    {
        g_auto(generated_reply) generated = {};
        if (make_generated_reply(&generated, static_cast<unsigned>(n_objects), 0,
                                 G_DBUS_CAPABILITY_FLAGS_NONE, &error))
            body = wire_body(generated.body, &error);
    }
    if (!body) {
        g_printerr("Failed to build the reply: %s\n", error->message);
        return EXIT_FAILURE;
    }

    const int fd = connect_socket(address);
    if (fd < 0 || !authenticate(fd))
        return EXIT_FAILURE;

    // Serial 0 is not valid in D-Bus. Hello must be the first message on a connection and takes 1;
    // RequestName takes 2, the number handle_message looks for, so a message sent between them
    // would break that match.
    guint32 serial = 1;
    g_autoptr(GDBusMessage) hello = g_dbus_message_new_method_call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
    g_autoptr(GDBusMessage) request = g_dbus_message_new_method_call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName");
    g_dbus_message_set_body(request,
                            g_variant_new("(su)", VIEW_AREA_SERVICE_NAME, 4u /* do not queue */));
    if (!send_message(fd, hello, serial++) || !send_message(fd, request, serial++))
        return EXIT_FAILURE;

    // Holds what has been read but not yet handled, as one read may end inside a message or bring
    // several.
    g_autoptr(GByteArray) input = g_byte_array_new();
    for (;;) {
        guchar chunk[65536];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return EXIT_SUCCESS;
        g_byte_array_append(input, chunk, got);
        // 16 bytes is the fixed part of a header, the least from which a message's full length can
        // be worked out.
        while (input->len >= 16) {
            const gssize needed = g_dbus_message_bytes_needed(input->data, input->len, &error);
            if (needed < 0) {
                g_printerr("Bad message from the bus: %s\n", error->message);
                return EXIT_FAILURE;
            }
            // If a message needs 200 bytes and 150 are here, they stay in the buffer and the next
            // read adds to them.
            if (input->len < static_cast<guint>(needed))
                break;
            g_autoptr(GDBusMessage) message = g_dbus_message_new_from_blob(
                input->data, needed, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
            if (!message) {
                g_printerr("Bad message from the bus: %s\n", error->message);
                return EXIT_FAILURE;
            }
            // Moves the next message to the front of the buffer, where the next pass expects it to
            // begin.
            g_byte_array_remove_range(input, 0, needed);
            if (!handle_message(fd, message, body, &serial))
                return EXIT_FAILURE;
        }
    }
}
