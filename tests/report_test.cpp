// SPDX-License-Identifier: MIT
// The report end to end, one table of cases: the real binary against the
// stand-in service on a private bus configured like the system bus, and
// what each case must show on standard output and standard error, its exit
// status and, where a time-out is the behaviour, its time. Then the few
// cases that need more than one run of the report. The bus, the stand-in
// and the process plumbing are the fixture's (end_to_end.h).

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "cases.h"
#include "end_to_end.h"
#include "generated_reply.h"
#include "generated_view_areas.h"
#include "machine_room.h"
#include "view_area_keys.h"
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

enum class bus_setup { none, no_service, service };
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
    // generated view areas (views, or as many as fit into a message of
    // views_in bytes), padded to reply_size bytes if that is given.
    std::vector<const char *> service_args = {};
    const char *reply = nullptr;
    unsigned views = 0;
    unsigned views_in = 0;
    unsigned reply_size = 0;
    // Also run the row with the reply in the byte order opposite to the
    // report's, as the case NAME_in_foreign_byte_order.
    bool both_byte_orders = false;
    std::vector<const char *> report_args = {};
    // Where standard output goes (end_to_end.h), unless the row closes it.
    report_stdout out_to = to_pipe{};
    // Standard descriptors closed when the report starts; with a held call
    // the test checks that each of them is /dev/null then, not the bus
    // socket or any other descriptor of GLib.
    std::vector<int> closed = {};
    during_call call = during_call::not_held;
    // Expected stdout: these bytes, the contents of out_file, or (with
    // views) the section of the generated view areas, as far as out_to
    // reads it.
    const char *out = "";
    const char *out_file = nullptr;
    const char *err = ""; // exactly, or only its start with err_is_prefix
    bool err_is_prefix = false;
    ending end = exits(0);
    // Time from the call's arrival at the stand-in (with kill_bus: from the
    // bus's death) to the report's failure line.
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
     .views_in = bus_message_limit,
     .reply_size = bus_message_limit},
    // One byte more: dbus-daemon takes a message over its limit for a
    // broken peer and disconnects the service that sent it; the call then
    // ends with the bus's NoReply error.
    {.name = "reply_over_the_bus_message_limit",
     .views_in = bus_message_limit,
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
    // Waits for GLib's default call time-out of 25 s, and no other: from the
    // call's arrival at the stand-in, that less the moment the call took to
    // get there, and up to a second more for a busy machine to let the
    // report write its line.
    {.name = "slow_service_never_replies",
     .reply = SAMPLE_DEVICE,
     .call = during_call::never_release,
     .err = CALL_FAILED "Timeout was reached\n",
     .end = exits(1),
     .call_to_end = {24.5, 26}},

    // The connection and the reply are gone before the section is written:
    // while the report waits to write the rest of a section larger than the
    // pipe, it holds no socket (the test checks).
    {.name = "connection_released_before_the_section",
     .views = 1000,
     .out_to = to_waiting_reader{}},
    {.name = "stdout_full",
     .reply = SAMPLE_DEVICE,
     .out_to = to_dev_full{},
     .err = WRITE_FAILED "No space left on device\n",
     .end = exits(1)},
    // Writes fail in the middle of the section, and the last one succeeds:
    // the output is incomplete, and the status says so. The reason is
    // whichever error the stream last saw.
    {.name = "stdout_write_fails_in_the_middle",
     .views_in = bus_message_limit,
     .out_to = to_lagging_reader{},
     .err = WRITE_FAILED,
     .err_is_prefix = true,
     .end = exits(1)},
    {.name = "stdout_reader_gone",
     .reply = SAMPLE_DEVICE,
     .out_to = to_pipe_without_reader{},
     .end = killed_by(SIGPIPE)},
    // Far more output than a pipe holds, so the report is still writing when
    // the reader goes.
    {.name = "stdout_reader_stops_after_one_byte",
     .views = 1000,
     .out_to = to_first_byte_reader{},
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
        if (!area.configurable) {
            g_string_append_printf(section,
                                   VIEW_AREA_KEY_ID "=%u\n" VIEW_AREA_KEY_SOURCE "=%u\n" VIEW_AREA_KEY_CAMERA
                                   "=%u\n" VIEW_AREA_KEY_CONFIGURABLE "=false\n\n",
                                   area.id, area.source, area.camera);
            continue;
        }
        g_string_append_printf(
            section,
            VIEW_AREA_KEY_ID "=%u\n" VIEW_AREA_KEY_SOURCE "=%u\n" VIEW_AREA_KEY_CAMERA "=%u\n"
            VIEW_AREA_KEY_CONFIGURABLE "=true\n" VIEW_AREA_KEY_CANVAS_SIZE ": HSize=%u VSize=%u\n"
            VIEW_AREA_KEY_GEOMETRY ": HOffset=%u HSize=%u VOffset=%u VSize=%u\n"
            VIEW_AREA_KEY_MIN_SIZE ": HSize=%u VSize=%u\n" VIEW_AREA_KEY_MAX_SIZE ": HSize=%u VSize=%u\n"
            VIEW_AREA_KEY_GRID ": HOffset=%u HSize=%u VOffset=%u VSize=%u\n\n",
            area.id, area.source, area.camera, generated_canvas_size[0], generated_canvas_size[1],
            area.geometry[0], area.geometry[1], area.geometry[2], area.geometry[3],
            generated_min_size[0], generated_min_size[1], generated_max_size[0],
            generated_max_size[1], generated_grid[0], generated_grid[1], generated_grid[2],
            generated_grid[3]);
    }
    return std::string(section->str, section->len);
}

// The generated view areas a row asks for. Under valgrind, an emulator or
// the sanitizers the programs take a large reply apart too slowly for the
// call's time-out of 25 s on a busy machine; 1000 view areas still run
// every path, and still fill a pipe many times over.
unsigned views_of(const report_case &c)
{
    unsigned views = c.views;
    g_autoptr(GError) error = nullptr;
    if (c.views_in && !most_view_areas_in(c.views_in, G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING,
                                          &views, &error))
        ADD_FAILURE() << error->message;
    return slow_runner() ? MIN(views, 1000u) : views;
}

std::vector<std::string> service_args(const report_case &c, bool foreign)
{
    std::vector<std::string> args(c.service_args.begin(), c.service_args.end());
    if (c.reply)
        args.insert(args.end(), {"--reply", test_data(c.reply)});
    if (c.views || c.views_in)
        args.insert(args.end(), {"--views", std::to_string(views_of(c))});
    if (c.reply_size)
        args.insert(args.end(), {"--reply-size", std::to_string(c.reply_size)});
    if (foreign)
        args.insert(args.end(), {"--byte-order", foreign_byte_order()});
    if (c.call != during_call::not_held)
        args.insert(args.end(), {"--hold-calls", "1"});
    return args;
}

std::string expected_stdout(const report_case &c)
{
    if (c.out_file)
        return read_file(test_data(c.out_file));
    if ((c.views || c.views_in) && !*c.err)
        return generated_section(views_of(c));
    return c.out;
}

// A reply of more view areas than this takes the report seconds to take
// apart, within the call's time-out of 25 s; a slow CPU takes longer. Such
// a case first times the report over a reply of an eighth of its size and
// runs only when eight times that is at most 15 s: the cost grows a little
// faster than the reply (at 85601 view areas 1.3 times the estimate), and
// the rest of the time-out is for a busy machine.
constexpr unsigned large_reply_views = 10000;
constexpr unsigned probe_share = 8;
constexpr double most_estimated_seconds = 15;

class report : public end_to_end, public testing::WithParamInterface<report_run> {
protected:
    // Why this machine cannot take a reply of n view areas apart within the
    // call's time-out, or nothing when it can; a bus runs, with no stand-in.
    std::optional<std::string> too_slow_for(unsigned n)
    {
        const unsigned probe = n / probe_share;
        GSubprocess *service = start_service({"--views", std::to_string(probe)});
        if (!service)
            return "the stand-in did not start";
        g_autoptr(GSubprocessLauncher) launcher = report_launcher(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        const gint64 start = g_get_monotonic_time();
        GSubprocess *run = spawn_report(launcher, command_line(report_path()));
        g_autoptr(GBytes) out = nullptr;
        if (!run || !g_subprocess_communicate(run, nullptr, nullptr, &out, nullptr, nullptr) ||
            ending_of(run) != exits(0))
            return "the report failed over " + std::to_string(probe) + " view areas";
        const double seconds = double(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
        g_subprocess_send_signal(service, SIGTERM);
        EXPECT_EQ(wait_for(service), exits(0)) << "how the stand-in ended";
        const double estimate = seconds * probe_share;
        if (estimate <= most_estimated_seconds)
            return std::nullopt;
        g_autofree char *why = g_strdup_printf(
            "needs a CPU that takes a reply of %u view areas apart well within GLib's 25 s call "
            "time-out: the report took %.1f s over %u here, so about %.0f s over %u (at most %.0f s)",
            n, seconds, probe, estimate, n, most_estimated_seconds);
        return std::string(why);
    }
};

TEST_P(report, writes_expected_output_and_status)
{
    const report_case &c = *GetParam().row;
    // A row whose call fails never has the report take its reply apart.
    const bool read = !g_str_has_prefix(c.err, CALL_FAILED);
    if (const std::optional<std::string> why = too_little_memory_for(views_of(c), read))
        GTEST_SKIP() << *why;
    const std::string expected = expected_stdout(c);

    GSubprocess *bus = nullptr;
    GSubprocess *service = nullptr;
    if (c.bus != bus_setup::none) {
        bus = start_bus();
        ASSERT_NE(bus, nullptr);
    }
    if (read && views_of(c) > large_reply_views)
        if (const std::optional<std::string> why = too_slow_for(views_of(c)))
            GTEST_SKIP() << *why;
    if (c.bus == bus_setup::service) {
        service = start_service(service_args(c, GetParam().foreign_byte_order));
        ASSERT_NE(service, nullptr);
    }

    report_stdout out = c.out_to;
    g_autoptr(GSubprocessLauncher) launcher = report_launcher(G_SUBPROCESS_FLAGS_STDERR_PIPE);
    std::vector<int> closed(c.closed);
    closed.push_back(-1);
    if (!c.closed.empty())
        g_subprocess_launcher_set_child_setup(launcher, close_streams, closed.data(), nullptr);
    ASSERT_NO_FATAL_FAILURE(prepare(out, launcher));
    std::vector<const char *> argv = report_command(launcher, c.end);
    argv.insert(argv.end(), c.report_args.begin(), c.report_args.end());
    GSubprocess *run = spawn_report(launcher, argv);
    ASSERT_NE(run, nullptr);
    // The report now holds the only write end of its pipe.
    g_subprocess_launcher_close(launcher);

    gint64 call_time = 0;
    if (c.call != during_call::not_held) {
        ASSERT_EQ(read_line(service, patience_s()), "called");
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
    ASSERT_NO_FATAL_FAILURE(after_spawn(out, run));
    // The failure line's time, not the report's end: valgrind's leak check
    // after it takes long on a busy machine.
    gint64 failure_time = 0;
    if (c.call_to_end.to > 0)
        failure_time = time_when_readable(stderr_fd(run), patience_s());

    g_autoptr(GBytes) out_bytes = nullptr;
    g_autoptr(GBytes) err = nullptr;
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_subprocess_communicate(run, nullptr, nullptr, &out_bytes, &err, &error))
        << error->message;

    collect(out, out_bytes, expected);
    if (c.err_is_prefix)
        EXPECT_TRUE(g_str_has_prefix(bytes_text(err).c_str(), c.err)) << bytes_text(err);
    else
        EXPECT_EQ(bytes_text(err), c.err);
    EXPECT_EQ(ending_of(run), c.end);
    if (c.call_to_end.to > 0) {
        const double elapsed = double(failure_time - call_time) / G_USEC_PER_SEC;
        EXPECT_GE(elapsed, c.call_to_end.from) << "seconds from the call to the failure line";
        EXPECT_LE(elapsed, c.call_to_end.to) << "seconds from the call to the failure line";
    }
    if (c.service_end) {
        EXPECT_EQ(wait_for(service), c.service_end) << "how the stand-in ended";
        EXPECT_EQ(helper_log(service), c.service_err);
    }
    expect_valgrind_clean();
}

INSTANTIATE_TEST_SUITE_P(cases, report, testing::ValuesIn(report_runs()), row_name());

// The manual page's EXIT STATUS, paragraph by paragraph: what each says and
// the ending it gives, a status (".B 1") or a signal that it names.
struct status_paragraph {
    std::string text;
    std::optional<ending> end;
};

std::vector<status_paragraph> manual_exit_statuses()
{
    const std::string page = read_file(test_data("man/view-area-report.1"));
    const size_t start = page.find("\n.SH EXIT STATUS\n");
    if (start == std::string::npos)
        return {};
    const size_t stop = page.find("\n.SH ", start + 1);
    g_auto(GStrv) lines = g_strsplit(page.substr(start, stop - start).c_str(), "\n", -1);
    std::vector<status_paragraph> paragraphs;
    for (char **line = lines + 2; *line; line++) {
        if (g_str_equal(*line, ".TP") || g_str_equal(*line, ".PP")) {
            paragraphs.push_back({});
            continue;
        }
        if (paragraphs.empty())
            continue;
        status_paragraph &p = paragraphs.back();
        // A status is the bold number that heads a tagged paragraph.
        if (g_str_has_prefix(*line, ".B ") && !p.end && p.text.empty() && g_ascii_isdigit((*line)[3])) {
            p.end = exits(atoi(*line + 3));
            continue;
        }
        // Text, or the words of a font macro (".BR SIGPIPE ,").
        const char *words = g_str_has_prefix(*line, ".B") ? strchr(*line, ' ') : *line;
        g_autofree char *text = g_strstrip(g_strdup(words ? words : ""));
        p.text += std::string(p.text.empty() ? "" : " ") + text;
        if (!p.end && p.text.find("SIGPIPE") != std::string::npos)
            p.end = killed_by(SIGPIPE);
    }
    return paragraphs;
}

// Each ending that the manual page gives is the one that the rows of the
// table assert for the real program: a row named for each condition that
// the page lists. Every paragraph is matched by one row at least.
TEST(manual_page, exit_statuses_are_the_programs)
{
    const struct {
        const char *says;
        const char *row;
    } conditions[] = {
        {"The section was written", "sample_device"},
        {"the reply had no members", "reply_without_members"},
        {"The system bus could not be reached", "no_bus"},
        {"the call failed", "service_error"},
        {"the reply did not hold a dictionary of objects", "reply_of_wrong_type"},
        {"standard output could not be written", "stdout_full"},
        {"the reader of standard output goes away early", "stdout_reader_gone"},
    };
    const std::vector<status_paragraph> paragraphs = manual_exit_statuses();
    ASSERT_FALSE(paragraphs.empty()) << "no EXIT STATUS in the manual page";
    std::vector<bool> matched(paragraphs.size());
    for (const auto &condition : conditions) {
        const report_case *row = nullptr;
        for (const report_case &c : report_cases)
            if (g_str_equal(c.name, condition.row))
                row = &c;
        ASSERT_NE(row, nullptr) << condition.row;
        size_t found = paragraphs.size();
        for (size_t i = 0; i < paragraphs.size(); i++)
            if (paragraphs[i].text.find(condition.says) != std::string::npos)
                found = i;
        ASSERT_LT(found, paragraphs.size()) << "the manual page does not say \"" << condition.says << "\"";
        matched[found] = true;
        EXPECT_EQ(paragraphs[found].end, std::optional<ending>(row->end))
            << "\"" << condition.says << "\": " << condition.row;
    }
    for (size_t i = 0; i < paragraphs.size(); i++)
        EXPECT_TRUE(matched[i]) << "no row for: " << paragraphs[i].text;
}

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
    GSubprocess *service = start_service({"--reply", original});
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
    ASSERT_NE(start_service({"--reply", capture_path}), nullptr);
    EXPECT_EQ(output_of(command_line(report_path())), report);
    EXPECT_EQ(report, read_file(test_data(FIXTURE("sample-device.out"))));
}

// Many reports at once against one service: the stand-in holds every call
// until all of them wait, so that each report has its connection and its
// call open on the bus at the same time; then each gets the whole answer.
// The stock bus serves 200 at once: it takes at most 256 connections of one
// user (max_connections_per_user), the stand-in's own among them. Under an
// emulator, on two busy cores, 200 reports take longer to start than the
// first one's 25 s call time-out; 16 still hold their calls open together.
TEST_F(end_to_end, concurrent_reports_print_identical_output)
{
    guint64 runs = slow_runner() ? 16 : 200;
    // As many as the machine has room for, if that is fewer, and at least 16.
    constexpr guint64 fewest_runs = 16;
    constexpr guint64 spare_tasks = 8; // the test's own threads, the bus and the stand-in
    const std::optional<guint64> tasks = tasks_available();
    if (tasks)
        runs = MIN(runs, *tasks > spare_tasks ? (*tasks - spare_tasks) / tasks_per_report : 0);
    runs = MIN(runs, memory_available() / memory_per_report);
    if (runs < fewest_runs)
        GTEST_SKIP() << "needs room for " << fewest_runs << " reports at once ("
                     << tasks_per_report << " tasks and " << (memory_per_report >> 20)
                     << " MiB each, and " << spare_tasks << " tasks more): "
                     << (tasks ? std::to_string(*tasks) : std::string("no limit of")) << " tasks and "
                     << (memory_available() >> 20) << " MiB available here";
    GSubprocess *bus = start_bus();
    ASSERT_NE(bus, nullptr);
    const std::string reply = test_data(SAMPLE_DEVICE);
    GSubprocess *service = start_service({"--reply", reply, "--hold-calls", std::to_string(runs)});
    ASSERT_NE(service, nullptr);

    g_autoptr(GSubprocessLauncher) launcher = report_launcher(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    std::vector<GSubprocess *> reports;
    for (guint64 i = 0; i < runs; i++) {
        reports.push_back(spawn_report(launcher, command_line(report_path())));
        ASSERT_NE(reports.back(), nullptr);
    }
    ASSERT_EQ(read_line(service, slow_runner() ? 600 : 60), "called")
        << "the stand-in did not get all " << runs << " calls";
    g_subprocess_send_signal(service, SIGUSR1);

    const std::string expected = read_file(test_data(FIXTURE("sample-device.out")));
    guint64 passed = 0;
    for (guint64 i = 0; i < runs; i++) {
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
