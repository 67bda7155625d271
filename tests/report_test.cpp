// SPDX-License-Identifier: MIT
// The report end to end, one table of cases: the real binary against the
// stand-in service on a private bus configured like the system bus, and
// what each case must show on standard output and standard error, its exit
// status and, where a time-out is the behaviour, its time. Then the few
// cases that need more than one run of the report. The bus, the stand-in
// and the process plumbing are the fixture's (end_to_end.h).

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtest/gtest.h>

#include "cases.h"
#include "end_to_end.h"
#include "generated_view_areas.h"
#include "view_area_service.h"

namespace {

// Paths in the table are relative to the test data directory.
#define FIXTURE(name) "tests/fixtures/" name
#define SAMPLE_DEVICE "stand-in/sample-device.gvariant"
#define CONNECT_FAILED "Failed to get dbus connection: "
#define CALL_FAILED "Failed to get view area configuration: "
#define WRITE_FAILED "Failed to write view area configuration: "

// dbus-daemon's built-in max_message_size, which the stock system bus keeps:
// the largest message, header and body, that the bus takes from a peer.
constexpr unsigned bus_message_limit = 32 * 1024 * 1024;
// The most generated view areas whose reply fits into that limit. The
// stand-in measures the reply message it is about to send, header included
// (g_dbus_message_to_blob), pads the name of the last view area to the size
// a case asks for, and checks the padded size the same way: 85601 view
// areas take 33554075 bytes unpadded, 85602 would take 33554467.
constexpr unsigned most_view_areas_in_a_message = 85601;

enum class bus_setup { none, no_service, service };
// Where standard output goes, unless the row closes it: a pipe the test
// reads to the end; /dev/full; a pipe whose reader is gone before the
// report starts; a pipe of which the test reads one byte and then closes
// (| head -c 1); a pipe that the test reads only once it is full (the
// report waits in a write); a pipe that the report may not wait on
// (O_NONBLOCK), which the test empties only now and then, so that writes
// fail in the middle of the section and later ones succeed.
enum class output { pipe, dev_full, reader_gone, first_byte_only, reader_waits, reader_lags };
// The stand-in holds the call until the test has done this: checked the
// closed descriptors and let the call go on, killed the bus, or nothing
// at all (the call is never answered).
enum class during_call { not_held, release, kill_bus, never_release };

// A range of seconds; an empty one checks nothing.
struct seconds {
    double from = 0, to = 0;
};

struct report_case {
    const char *name;
    bus_setup bus = bus_setup::service;
    // The stand-in's options, and its reply: a fixture, or a number of
    // generated view areas, padded to reply_size bytes if that is given.
    std::vector<const char *> service_args = {};
    const char *reply = nullptr;
    unsigned views = 0;
    unsigned reply_size = 0;
    // Also run the row with the reply in the byte order opposite to the
    // report's, as the case NAME_in_foreign_byte_order.
    bool both_byte_orders = false;
    std::vector<const char *> report_args = {};
    output out_to = output::pipe;
    // Standard descriptors closed when the report starts; with a held call
    // the test checks that each of them is /dev/null then, not the bus
    // socket or any other descriptor of GLib.
    std::vector<int> closed = {};
    during_call call = during_call::not_held;
    // Expected stdout: these bytes, the contents of out_file, or (with
    // views) the section of the generated view areas; with reader_lags,
    // not checked.
    const char *out = "";
    const char *out_file = nullptr;
    const char *err = ""; // exactly, or only its start with err_is_prefix
    bool err_is_prefix = false;
    ending end = exits(0);
    // Time from the call's arrival at the stand-in (with kill_bus: from the
    // bus's death) to the report's end.
    seconds call_to_end = {};
    // How the stand-in ends, if it ends during the case, and what it says.
    std::optional<ending> service_end = {};
    const char *service_err = "";
};

const report_case report_cases[] = {
    {.name = "no_bus",
     .bus = bus_setup::none,
     .err = CONNECT_FAILED "Could not connect: No such file or directory\n",
     .end = exits(1)},
    {.name = "bus_without_service",
     .bus = bus_setup::no_service,
     .err = CALL_FAILED "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
                        VIEW_AREA_SERVICE_NAME " was not provided by any .service files\n",
     .end = exits(1)},
    {.name = "service_error",
     .service_args = {"--error", "com.norq.ViewArea1.Error.NotReady", "--error-message",
                      "Not set up yet"},
     .err = CALL_FAILED "GDBus.Error:com.norq.ViewArea1.Error.NotReady: Not set up yet\n",
     .end = exits(1)},
    {.name = "reply_without_members", .reply = FIXTURE("no-members.gvariant")},
    {.name = "reply_without_objects", .reply = FIXTURE("no-objects.gvariant"), .out = TITLE},
    // The bus passes a reply on in the byte order the service wrote it in
    // (the test bus's own checks show it), so rows run in both.
    {.name = "reply_of_wrong_type",
     .reply = FIXTURE("wrong-type.gvariant"),
     .both_byte_orders = true,
     .err = CALL_FAILED "Reply holds type 's', expected 'a{oa{sa{sv}}}'\n",
     .end = exits(1)},
    {.name = "reply_with_extra_members",
     .reply = FIXTURE("extra-members.gvariant"),
     .both_byte_orders = true,
     .out = TITLE "Id=1\nConfigurable=false\n\n"},
    {.name = "sample_device",
     .reply = SAMPLE_DEVICE,
     .both_byte_orders = true,
     .out_file = FIXTURE("sample-device.out")},
    {.name = "arguments_ignored",
     .reply = SAMPLE_DEVICE,
     .report_args = {"--help", "-x", "/com/norq/Other1", ""},
     .out_file = FIXTURE("sample-device.out")},
    {.name = "reply_of_1000_view_areas", .views = 1000, .both_byte_orders = true},

    // The largest reply the bus passes on: exactly its message limit.
    {.name = "reply_of_the_bus_message_limit",
     .views = most_view_areas_in_a_message,
     .reply_size = bus_message_limit},
    // One byte more: dbus-daemon takes a message over its limit for a
    // broken peer and disconnects the service that sent it; the call then
    // ends with the bus's NoReply error.
    {.name = "reply_over_the_bus_message_limit",
     .views = most_view_areas_in_a_message,
     .reply_size = bus_message_limit + 1,
     .err = CALL_FAILED "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient "
                        "disconnected from message bus without replying\n",
     .end = exits(1),
     .service_end = exits(1),
     .service_err = "Disconnected from the bus\n"},

    {.name = "service_exits_before_reply",
     .service_args = {"--exit-on-call"},
     .err = CALL_FAILED "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient "
                        "disconnected from message bus without replying\n",
     .end = exits(1),
     .service_end = exits(0)},
    // GLib's default call time-out is 25 s: a report that ends within a few
    // seconds of the bus's death learnt of it from the closed connection,
    // not from the time-out.
    {.name = "bus_killed_during_call",
     .reply = SAMPLE_DEVICE,
     .call = during_call::kill_bus,
     .err = CALL_FAILED "The connection is closed\n",
     .end = exits(1),
     .call_to_end = {0, 10},
     .service_end = exits(1),
     .service_err = "Disconnected from the bus\n"},
    // Waits for GLib's default call time-out of 25 s, and no other.
    {.name = "slow_service_never_replies",
     .reply = SAMPLE_DEVICE,
     .call = during_call::never_release,
     .err = CALL_FAILED "Timeout was reached\n",
     .end = exits(1),
     .call_to_end = {24, 30}},

    // The connection and the reply are gone before the section is written:
    // while the report waits to write the rest of a section larger than the
    // pipe, it holds no socket (the test checks).
    {.name = "connection_released_before_the_section",
     .views = 1000,
     .out_to = output::reader_waits},
    {.name = "stdout_full",
     .reply = SAMPLE_DEVICE,
     .out_to = output::dev_full,
     .err = WRITE_FAILED "No space left on device\n",
     .end = exits(1)},
    // Writes fail in the middle of the section, and the last one succeeds:
    // the output is incomplete, and the status says so. The reason is
    // whichever error the stream last saw.
    {.name = "stdout_write_fails_in_the_middle",
     .views = most_view_areas_in_a_message,
     .out_to = output::reader_lags,
     .err = WRITE_FAILED,
     .err_is_prefix = true,
     .end = exits(1)},
    {.name = "stdout_reader_gone",
     .reply = SAMPLE_DEVICE,
     .out_to = output::reader_gone,
     .end = killed_by(SIGPIPE)},
    // Far more output than a pipe holds, so the report is still writing when
    // the reader goes.
    {.name = "stdout_reader_stops_after_one_byte",
     .views = 1000,
     .out_to = output::first_byte_only,
     .end = killed_by(SIGPIPE)},
    {.name = "stdout_closed",
     .reply = SAMPLE_DEVICE,
     .closed = {STDOUT_FILENO},
     .call = during_call::release,
     .err = WRITE_FAILED "Bad file descriptor\n",
     .end = exits(1)},
    {.name = "stdin_closed",
     .reply = SAMPLE_DEVICE,
     .closed = {STDIN_FILENO},
     .call = during_call::release,
     .out_file = FIXTURE("sample-device.out")},
    {.name = "stdin_and_stdout_closed",
     .reply = SAMPLE_DEVICE,
     .closed = {STDIN_FILENO, STDOUT_FILENO},
     .call = during_call::release,
     .err = WRITE_FAILED "Bad file descriptor\n",
     .end = exits(1)},
    // Nothing to see but the status, and the descriptors while the call is
    // held.
    {.name = "stderr_closed",
     .reply = SAMPLE_DEVICE,
     .closed = {STDERR_FILENO},
     .call = during_call::release,
     .out_file = FIXTURE("sample-device.out")},
    {.name = "stderr_and_stdout_closed",
     .reply = SAMPLE_DEVICE,
     .closed = {STDERR_FILENO, STDOUT_FILENO},
     .call = during_call::release,
     .end = exits(1)},
};

// One run of a row: in the report's own byte order, or in the other one.
struct report_run {
    std::string name;
    const report_case *row;
    bool foreign_byte_order;
};

std::vector<report_run> report_runs()
{
    std::vector<report_run> runs;
    for (const report_case &row : report_cases) {
        runs.push_back({row.name, &row, false});
        if (row.both_byte_orders)
            runs.push_back({std::string(row.name) + "_in_foreign_byte_order", &row, true});
    }
    return runs;
}

const char *foreign_byte_order()
{
    return G_BYTE_ORDER == G_LITTLE_ENDIAN ? "big" : "little";
}

// The section that the report prints for the stand-in's n generated view
// areas.
std::string generated_section(unsigned n)
{
    g_autoptr(GString) section = g_string_new(TITLE);
    for (unsigned i = 1; i <= n; i++) {
        const generated_view_area area = generated_view_area_number(i);
        g_string_append_printf(
            section,
            "Id=%u\nSource=%u\nCamera=%u\nConfigurable=true\nCanvasSize: HSize=%u VSize=%u\n"
            "ViewAreaGeometry: HOffset=%u HSize=%u VOffset=%u VSize=%u\n"
            "MinSize: HSize=%u VSize=%u\nMaxSize: HSize=%u VSize=%u\n"
            "Grid: HOffset=%u HSize=%u VOffset=%u VSize=%u\n\n",
            area.id, area.source, area.camera, generated_canvas_size[0], generated_canvas_size[1],
            area.geometry[0], area.geometry[1], area.geometry[2], area.geometry[3],
            generated_min_size[0], generated_min_size[1], generated_max_size[0],
            generated_max_size[1], generated_grid[0], generated_grid[1], generated_grid[2],
            generated_grid[3]);
    }
    return std::string(section->str, section->len);
}

// Reads fd to its end.
std::string read_to_end(int fd)
{
    std::string text;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Waits until the pipe whose read end is fd is full; false after a while.
bool wait_until_full(int fd, int timeout_s)
{
    const int capacity = fcntl(fd, F_GETPIPE_SZ);
    const gint64 deadline = g_get_monotonic_time() + gint64{timeout_s} * G_USEC_PER_SEC;
    int queued = 0;
    while (ioctl(fd, FIONREAD, &queued) == 0 && queued < capacity) {
        if (g_get_monotonic_time() > deadline)
            return false;
        g_usleep(1000);
    }
    return queued >= capacity;
}

// The sockets of a running process, once it has closed them or after a
// while: GDBus closes a connection's socket on its worker thread, soon
// after the connection's last reference has gone.
std::vector<std::string> sockets_left(GSubprocess *process, int timeout_s)
{
    const gint64 deadline = g_get_monotonic_time() + gint64{timeout_s} * G_USEC_PER_SEC;
    std::vector<std::string> sockets;
    while (!(sockets = sockets_of(process)).empty() && g_get_monotonic_time() < deadline)
        g_usleep(10000);
    return sockets;
}

// Empties the pipe whose (non-blocking) read end is fd, then waits for a
// while, until the writer has closed it. The report fills a pipe many times
// over in the pause, so some of its writes fail; it then takes far longer
// than the pause to free the reply, so that its last flush finds the pipe
// empty and succeeds.
void read_now_and_then(int fd, gulong pause_ms)
{
    for (;;) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        }
        if (n == 0)
            return;
        g_usleep(pause_ms * 1000);
    }
}

class report : public end_to_end, public testing::WithParamInterface<report_run> {};

TEST_P(report, writes_expected_output_and_status)
{
    const report_case &c = *GetParam().row;

    std::vector<std::string> service_args(c.service_args.begin(), c.service_args.end());
    std::string expected_stdout = c.out_file ? read_file(test_data(c.out_file)) : c.out;
    if (c.reply)
        service_args.insert(service_args.end(), {"--reply", test_data(c.reply)});
    if (c.views) {
        // Under valgrind or an emulator the programs take a large reply
        // apart too slowly for the call's time-out of 25 s; 5000 view areas
        // still run every path (and still fill the pipe).
        const unsigned views = slow_runner() ? MIN(c.views, 5000u) : c.views;
        service_args.insert(service_args.end(), {"--views", std::to_string(views)});
        if (c.reply_size)
            service_args.insert(service_args.end(), {"--reply-size", std::to_string(c.reply_size)});
        if (!*c.err)
            expected_stdout = generated_section(views);
    }
    if (GetParam().foreign_byte_order)
        service_args.insert(service_args.end(), {"--byte-order", foreign_byte_order()});
    if (c.call != during_call::not_held)
        service_args.insert(service_args.end(), {"--hold-calls", "1"});
    if (c.out_to == output::first_byte_only)
        expected_stdout.resize(1);

    GSubprocess *bus = nullptr;
    GSubprocess *service = nullptr;
    if (c.bus != bus_setup::none) {
        bus = start_bus();
        ASSERT_NE(bus, nullptr);
    }
    if (c.bus == bus_setup::service) {
        std::vector<const char *> args;
        args.reserve(service_args.size());
        for (const std::string &arg : service_args)
            args.push_back(arg.c_str());
        service = start_service(args);
        ASSERT_NE(service, nullptr);
    }

    const bool stdout_closed = std::find(c.closed.begin(), c.closed.end(), STDOUT_FILENO) != c.closed.end();
    int flags = G_SUBPROCESS_FLAGS_STDERR_PIPE;
    if (c.out_to == output::pipe && !stdout_closed)
        flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
    g_autoptr(GSubprocessLauncher) launcher = report_launcher(static_cast<GSubprocessFlags>(flags));
    std::vector<int> closed(c.closed);
    closed.push_back(-1);
    if (!c.closed.empty())
        g_subprocess_launcher_set_child_setup(launcher, close_streams, closed.data(), nullptr);
    if (c.out_to == output::dev_full)
        g_subprocess_launcher_take_stdout_fd(launcher, open("/dev/full", O_WRONLY | O_CLOEXEC));
    int reader = -1;
    if (c.out_to != output::pipe && c.out_to != output::dev_full) {
        int fds[2];
        ASSERT_TRUE(g_unix_open_pipe(fds, FD_CLOEXEC, nullptr));
        if (c.out_to == output::reader_lags) {
            // The flag belongs to each end's open file: the report's end
            // does not wait, the test's end neither.
            ASSERT_TRUE(g_unix_set_fd_nonblocking(fds[0], TRUE, nullptr));
            ASSERT_TRUE(g_unix_set_fd_nonblocking(fds[1], TRUE, nullptr));
        }
        g_subprocess_launcher_take_stdout_fd(launcher, fds[1]);
        reader = fds[0];
        if (c.out_to == output::reader_gone)
            close(g_steal_fd(&reader));
    }

    std::vector<const char *> argv = report_command(launcher);
    argv.insert(argv.end(), c.report_args.begin(), c.report_args.end());
    GSubprocess *run = spawn_report(launcher, argv);
    ASSERT_NE(run, nullptr);
    // The report now holds the only write end of its pipe.
    g_subprocess_launcher_close(launcher);

    std::string piped;
    if (c.out_to == output::first_byte_only) {
        char byte = 0;
        if (read(reader, &byte, 1) == 1)
            piped.assign(1, byte);
        close(g_steal_fd(&reader));
    }
    gint64 call_time = 0;
    if (c.call != during_call::not_held) {
        ASSERT_EQ(read_line(service, line_timeout()), "called");
        call_time = g_get_monotonic_time();
    }
    for (const int fd : c.closed)
        EXPECT_EQ(descriptor_target(run, fd), "/dev/null") << "closed descriptor " << fd;
    if (c.call == during_call::release)
        g_subprocess_send_signal(service, SIGUSR1);
    if (c.call == during_call::kill_bus) {
        g_subprocess_send_signal(bus, SIGKILL);
        call_time = g_get_monotonic_time();
        EXPECT_EQ(wait_for(bus), killed_by(SIGKILL)) << "how the bus ended";
    }
    if (c.out_to == output::reader_waits) {
        EXPECT_TRUE(wait_until_full(reader, line_timeout())) << "the report did not fill its pipe";
        EXPECT_EQ(sockets_left(run, slow_runner() ? 30 : 5), std::vector<std::string>{})
            << "while the report writes the section";
        piped = read_to_end(reader);
        close(g_steal_fd(&reader));
    }
    if (c.out_to == output::reader_lags) {
        read_now_and_then(reader, slow_runner() ? 500 : 20);
        close(g_steal_fd(&reader));
    }

    g_autoptr(GBytes) out = nullptr;
    g_autoptr(GBytes) err = nullptr;
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_subprocess_communicate(run, nullptr, nullptr, &out, &err, &error)) << error->message;
    const double elapsed = double(g_get_monotonic_time() - call_time) / G_USEC_PER_SEC;

    const std::string stdout_text = out ? bytes_text(out) : piped;
    if (c.out_to == output::reader_lags) {
        // Only part of the section got through; which part varies.
    } else if (stdout_text.size() > 4096 || expected_stdout.size() > 4096) {
        EXPECT_TRUE(stdout_text == expected_stdout)
            << "stdout differs: " << stdout_text.size() << " bytes, " << expected_stdout.size()
            << " expected";
    } else {
        EXPECT_EQ(stdout_text, expected_stdout);
    }
    if (c.err_is_prefix)
        EXPECT_TRUE(g_str_has_prefix(bytes_text(err).c_str(), c.err)) << bytes_text(err);
    else
        EXPECT_EQ(bytes_text(err), c.err);
    EXPECT_EQ(ending_of(run), c.end);
    if (c.call_to_end.to > 0) {
        EXPECT_GE(elapsed, c.call_to_end.from) << "seconds from the call to the report's end";
        EXPECT_LE(elapsed, c.call_to_end.to) << "seconds from the call to the report's end";
    }
    if (c.service_end) {
        EXPECT_EQ(wait_for(service), c.service_end) << "how the stand-in ended";
        EXPECT_EQ(helper_log(service), c.service_err);
    }
    expect_valgrind_clean();
}

INSTANTIATE_TEST_SUITE_P(cases, report, testing::ValuesIn(report_runs()), row_name());

// A reply captured with GLib's gdbus tool, as from a real device, is in
// the text format the stand-in reads: replayed, it gives the same report.
TEST_F(end_to_end, reply_captured_with_gdbus_replays_the_same_report)
{
    g_autofree char *gdbus = g_find_program_in_path("gdbus");
    if (!gdbus)
        GTEST_SKIP() << "no gdbus here (Debian: libglib2.0-bin)";
    GSubprocess *bus = start_bus();
    ASSERT_NE(bus, nullptr);
    g_autoptr(GSubprocessLauncher) launcher = report_launcher(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    // Runs argv against the bus and returns its stdout; stderr must stay empty.
    auto output_of = [&](const std::vector<const char *> &argv) {
        GSubprocess *run = spawn_report(launcher, argv);
        g_autoptr(GBytes) out = nullptr;
        g_autoptr(GBytes) err = nullptr;
        g_autoptr(GError) error = nullptr;
        EXPECT_TRUE(run && g_subprocess_communicate(run, nullptr, nullptr, &out, &err, &error));
        EXPECT_EQ(bytes_text(err), "") << argv.back();
        EXPECT_EQ(run ? ending_of(run) : exits(-1), exits(0)) << argv.back();
        return bytes_text(out);
    };

    const std::string original = test_data(SAMPLE_DEVICE);
    GSubprocess *service = start_service({"--reply", original.c_str()});
    ASSERT_NE(service, nullptr);
    const std::string report = output_of(command_line(report_path()));
    const char *method = VIEW_AREA_SERVICE_INTERFACE "." VIEW_AREA_SERVICE_METHOD;
    const std::string capture =
        output_of({gdbus, "call", "--system", "--dest", VIEW_AREA_SERVICE_NAME, "--object-path",
                   VIEW_AREA_SERVICE_PATH, "--method", method});
    g_subprocess_send_signal(service, SIGTERM);
    EXPECT_EQ(wait_for(service), exits(0)) << "how the stand-in ended";

    const std::string capture_path = path("capture.gvariant");
    ASSERT_TRUE(g_file_set_contents(capture_path.c_str(), capture.data(), capture.size(), nullptr));
    ASSERT_NE(start_service({"--reply", capture_path.c_str()}), nullptr);
    EXPECT_EQ(output_of(command_line(report_path())), report);
    EXPECT_EQ(report, read_file(test_data(FIXTURE("sample-device.out"))));
}

// Many reports at once against one service: the stand-in holds every call
// until all of them wait, so that each report has its connection and its
// call open on the bus at the same time; then each gets the whole answer.
// The stock bus serves 200 at once: it takes at most 256 connections of one
// user (max_connections_per_user), the stand-in's own among them.
TEST_F(end_to_end, concurrent_reports_print_identical_output)
{
    constexpr int runs = 200;
    GSubprocess *bus = start_bus();
    ASSERT_NE(bus, nullptr);
    const std::string reply = test_data(SAMPLE_DEVICE);
    const std::string hold = std::to_string(runs);
    GSubprocess *service = start_service({"--reply", reply.c_str(), "--hold-calls", hold.c_str()});
    ASSERT_NE(service, nullptr);

    g_autoptr(GSubprocessLauncher) launcher = report_launcher(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    std::vector<GSubprocess *> reports;
    for (int i = 0; i < runs; i++) {
        reports.push_back(spawn_report(launcher, command_line(report_path())));
        ASSERT_NE(reports.back(), nullptr);
    }
    ASSERT_EQ(read_line(service, slow_runner() ? 600 : 60), "called")
        << "the stand-in did not get all " << runs << " calls";
    g_subprocess_send_signal(service, SIGUSR1);

    const std::string expected = read_file(test_data(FIXTURE("sample-device.out")));
    int passed = 0;
    for (int i = 0; i < runs; i++) {
        g_autoptr(GBytes) out = nullptr;
        g_autoptr(GBytes) err = nullptr;
        g_autoptr(GError) error = nullptr;
        ASSERT_TRUE(g_subprocess_communicate(reports[i], nullptr, nullptr, &out, &err, &error))
            << error->message;
        const bool ok = ending_of(reports[i]) == exits(0) && bytes_text(out) == expected &&
                        bytes_text(err).empty();
        EXPECT_TRUE(ok) << "run " << i << ": " << ending_of(reports[i]) << ", " << bytes_text(err);
        passed += ok;
    }
    EXPECT_EQ(passed, runs);
}

} // namespace
