// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The report end to end: the real binary against the stand-in service on a
// private bus configured like the system bus (the fixture, end_to_end.h).
// Three tables, each by what its rows vary, over one run of the report
// (report_run.h), each row saying what the run must give:
// a reply in, and standard output, standard error and status out; where
// standard output goes; a call that the stand-in holds while the test acts
// (closed descriptors, the bus killed, the time-out). Then the manual
// page's exit statuses, and the cases that run the report more than once.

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
#include "machine_room.h"
#include "report_run.h"
#include "stdout_end.h"
#include "view_area_service.h"

namespace {

// Paths in the tables are relative to the test data directory.
#define FIXTURE(name) "tests/fixtures/" name
#define SAMPLE_DEVICE "stand-in/sample-device.gvariant"
#define CONNECT_FAILED "Failed to get dbus connection: "
#define CALL_FAILED "Failed to get view area configuration: "
#define WRITE_FAILED "Failed to write view area configuration: "

// dbus-daemon's built-in max_message_size, which the stock system bus keeps:
// the largest message, header and body, that the bus takes from a peer.
constexpr unsigned bus_message_limit = 32 * 1024 * 1024;

// A reply in; standard output, standard error and status out.
enum class bus_setup { none, no_service, service };

struct reply_case {
    const char *name;
    bus_setup bus = bus_setup::service;
    // The stand-in's options beside the reply's.
    std::vector<const char *> service_args = {};
    served_reply reply = {};
    // Whether the report takes the reply apart (not when the call fails),
    // which decides the memory and speed that the case needs.
    bool reply_taken_apart = true;
    // Also run the row with the reply in the byte order opposite to the
    // report's, as the case NAME_in_foreign_byte_order.
    bool both_byte_orders = false;
    std::vector<const char *> report_args = {};
    stdout_is out;
    stderr_is err;
    ending end = exits(0);
    stand_in_end stand_in = {};
    enum schedule schedule = schedule::normal;
};

const reply_case reply_cases[] = {
    {.name = "no_bus",
     .bus = bus_setup::none,
     .reply_taken_apart = false,
     .out = stdout_empty,
     .err = stderr_text(CONNECT_FAILED "Could not connect: No such file or directory\n"),
     .end = exits(1)},
    {.name = "bus_without_service",
     .bus = bus_setup::no_service,
     .reply_taken_apart = false,
     .out = stdout_empty,
     .err = stderr_text(CALL_FAILED "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
                        VIEW_AREA_SERVICE_NAME " was not provided by any .service files\n"),
     .end = exits(1)},
    {.name = "service_error",
     .service_args = {"--error", "com.norq.ViewArea1.Error.NotReady", "--error-message",
                      "Not set up yet"},
     .reply_taken_apart = false,
     .out = stdout_empty,
     .err = stderr_text(CALL_FAILED "GDBus.Error:com.norq.ViewArea1.Error.NotReady: Not set up yet\n"),
     .end = exits(1)},
    {.name = "reply_without_members",
     .reply = {.file = FIXTURE("no-members.gvariant")},
     .out = stdout_empty,
     .err = stderr_empty},
    {.name = "reply_without_objects",
     .reply = {.file = FIXTURE("no-objects.gvariant")},
     .out = stdout_bytes(TITLE),
     .err = stderr_empty},
    // The bus passes a reply on in the byte order the service wrote it in
    // (the test bus's own checks show it), so rows run in both.
    {.name = "reply_of_wrong_type",
     .reply = {.file = FIXTURE("wrong-type.gvariant")},
     .reply_taken_apart = false,
     .both_byte_orders = true,
     .out = stdout_empty,
     .err = stderr_text(CALL_FAILED "Reply holds type 's', expected 'a{oa{sa{sv}}}'\n"),
     .end = exits(1)},
    {.name = "reply_with_extra_members",
     .reply = {.file = FIXTURE("extra-members.gvariant")},
     .both_byte_orders = true,
     .out = stdout_bytes(TITLE "Id=1\nConfigurable=false\n\n"),
     .err = stderr_empty},
    {.name = "sample_device",
     .reply = {.file = SAMPLE_DEVICE},
     .both_byte_orders = true,
     .out = stdout_file(FIXTURE("sample-device.out")),
     .err = stderr_empty},
    {.name = "arguments_ignored",
     .reply = {.file = SAMPLE_DEVICE},
     .report_args = {"--help", "-x", "/com/norq/Other1", ""},
     .out = stdout_file(FIXTURE("sample-device.out")),
     .err = stderr_empty},
    {.name = "reply_of_1000_view_areas",
     .reply = {.views = 1000},
     .both_byte_orders = true,
     .out = stdout_generated_section,
     .err = stderr_empty},

    // The largest reply the bus passes on: exactly its message limit, with
    // as many view areas as fit.
    {.name = "reply_of_the_bus_message_limit",
     .reply = {.views_in = bus_message_limit, .reply_size = bus_message_limit},
     .out = stdout_generated_section,
     .err = stderr_empty,
     .schedule = schedule::alone},
    // One byte more: dbus-daemon takes a message over its limit for a
    // broken peer and disconnects the service that sent it; the call then
    // ends with the bus's NoReply error.
    {.name = "reply_over_the_bus_message_limit",
     .reply = {.views_in = bus_message_limit, .reply_size = bus_message_limit + 1},
     .reply_taken_apart = false,
     .out = stdout_empty,
     .err = stderr_text(CALL_FAILED "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient "
                        "disconnected from message bus without replying\n"),
     .end = exits(1),
     .stand_in = {exits(1), "Disconnected from the bus\n"},
     .schedule = schedule::alone},

    {.name = "service_exits_before_reply",
     .service_args = {"--exit-on-call"},
     .reply_taken_apart = false,
     .out = stdout_empty,
     .err = stderr_text(CALL_FAILED "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient "
                        "disconnected from message bus without replying\n"),
     .end = exits(1),
     .stand_in = {exits(0)}},
};

// One run of a row: in the report's own byte order, or in the other one.
struct reply_run {
    std::string name;
    const reply_case *row;
    bool foreign_byte_order;
};

std::vector<reply_run> reply_runs(schedule when)
{
    std::vector<reply_run> runs;
    for (const reply_case &row : reply_cases) {
        if (row.schedule != when)
            continue;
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

class report : public report_run, public testing::WithParamInterface<reply_run> {};

TEST_P(report, writes_expected_output_and_status)
{
    const reply_case &c = *GetParam().row;
    std::optional<std::vector<std::string>> stand_in;
    if (c.bus == bus_setup::service) {
        stand_in.emplace(c.service_args.begin(), c.service_args.end());
        for (const std::string &arg : stand_in_args(c.reply))
            stand_in->push_back(arg);
        if (GetParam().foreign_byte_order)
            stand_in->insert(stand_in->end(), {"--byte-order", foreign_byte_order()});
    }
    ASSERT_NO_FATAL_FAILURE(
        start(c.bus != bus_setup::none, stand_in, views_of(c.reply), c.reply_taken_apart));
    if (IsSkipped())
        return;

    const report_outcome outcome = run(stdout_to::pipe, c.end, c.report_args);
    expect_streams(outcome, c.out, c.err, views_of(c.reply));
    EXPECT_EQ(outcome.end, c.end);
    expect_stand_in_end(c.stand_in);
}

INSTANTIATE_SCHEDULED(report, reply_runs);

// Where standard output goes: what the report writes there, what it says
// and how it ends.
struct output_case {
    const char *name;
    served_reply reply;
    stdout_to to;
    stdout_is out;
    stderr_is err;
    ending end = exits(0);
    enum schedule schedule = schedule::normal;
};

const output_case output_cases[] = {
    // The connection and the reply are gone before the section is written:
    // while the report waits to write the rest of a section larger than the
    // pipe, it holds no socket (the test checks).
    {.name = "connection_released_before_the_section",
     .reply = {.views = 1000},
     .to = stdout_to::waiting_reader,
     .out = stdout_generated_section,
     .err = stderr_empty},
    {.name = "stdout_full",
     .reply = {.file = SAMPLE_DEVICE},
     .to = stdout_to::dev_full,
     .out = stdout_unread,
     .err = stderr_text(WRITE_FAILED "No space left on device\n"),
     .end = exits(1)},
    // Writes fail in the middle of the section, and the last one succeeds:
    // the output is incomplete, and the status says so. The reason is
    // whichever error the stream last saw.
    {.name = "stdout_write_fails_in_the_middle",
     .reply = {.views_in = bus_message_limit},
     .to = stdout_to::lagging_reader,
     .out = stdout_unread,
     .err = stderr_starting(WRITE_FAILED),
     .end = exits(1),
     .schedule = schedule::alone},
    {.name = "stdout_reader_gone",
     .reply = {.file = SAMPLE_DEVICE},
     .to = stdout_to::pipe_without_reader,
     .out = stdout_unread,
     .err = stderr_empty,
     .end = killed_by(SIGPIPE)},
    // Far more output than a pipe holds, so the report is still writing when
    // the reader goes; what it read is the title's first byte.
    {.name = "stdout_reader_stops_after_one_byte",
     .reply = {.views = 1000},
     .to = stdout_to::first_byte_reader,
     .out = stdout_bytes("\n"),
     .err = stderr_empty,
     .end = killed_by(SIGPIPE)},
};

class report_output : public report_run, public testing::WithParamInterface<output_case> {};

TEST_P(report_output, handles_where_stdout_goes)
{
    const output_case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(true, stand_in_args(c.reply), views_of(c.reply)));
    if (IsSkipped())
        return;

    const report_outcome outcome = run(c.to, c.end);
    expect_streams(outcome, c.out, c.err, views_of(c.reply));
    EXPECT_EQ(outcome.end, c.end);
}

INSTANTIATE_SCHEDULED(report_output, [](schedule when) { return rows_scheduled(output_cases, when); });

// A call that the stand-in holds until the test has done this: checked the
// closed descriptors and let the call go on, killed the bus, or nothing at
// all (the call is never answered, and the case waits for the call's
// time-out).
enum class during_call { release, kill_bus, never_release };

// A range of seconds; an empty one checks nothing.
struct seconds {
    double from = 0, to = 0;
};

struct held_call_case {
    const char *name;
    // Standard descriptors closed when the report starts: while the call is
    // held, the test checks that each of them is /dev/null, not the bus
    // socket or any other descriptor of GLib.
    std::vector<int> closed = {};
    during_call call = during_call::release;
    stdout_is out;
    stderr_is err;
    ending end = exits(0);
    // Time from the call's arrival at the stand-in (with kill_bus: from the
    // bus's death) to the report's failure line.
    seconds call_to_end = {};
    stand_in_end stand_in = {};
    enum schedule schedule = schedule::normal;
};

const held_call_case held_call_cases[] = {
    // GLib's default call time-out is 25 s: a report that ends within a few
    // seconds of the bus's death learnt of it from the closed connection,
    // not from the time-out.
    {.name = "bus_killed_during_call",
     .call = during_call::kill_bus,
     .out = stdout_empty,
     .err = stderr_text(CALL_FAILED "The connection is closed\n"),
     .end = exits(1),
     .call_to_end = {0, 10},
     .stand_in = {exits(1), "Disconnected from the bus\n"}},
    // Waits for GLib's default call time-out of 25 s, and no other: from the
    // call's arrival at the stand-in, that less the moment the call took to
    // get there, and up to a second more for a busy machine to let the
    // report write its line.
    {.name = "slow_service_never_replies",
     .call = during_call::never_release,
     .out = stdout_empty,
     .err = stderr_text(CALL_FAILED "Timeout was reached\n"),
     .end = exits(1),
     .call_to_end = {24.5, 26},
     .schedule = schedule::slow},
    {.name = "stdout_closed",
     .closed = {STDOUT_FILENO},
     .out = stdout_empty,
     .err = stderr_text(WRITE_FAILED "Bad file descriptor\n"),
     .end = exits(1)},
    {.name = "stdin_closed",
     .closed = {STDIN_FILENO},
     .out = stdout_file(FIXTURE("sample-device.out")),
     .err = stderr_empty},
    {.name = "stdin_and_stdout_closed",
     .closed = {STDIN_FILENO, STDOUT_FILENO},
     .out = stdout_empty,
     .err = stderr_text(WRITE_FAILED "Bad file descriptor\n"),
     .end = exits(1)},
    // Nothing to see but the status, and the descriptors while the call is
    // held.
    {.name = "stderr_closed",
     .closed = {STDERR_FILENO},
     .out = stdout_file(FIXTURE("sample-device.out")),
     .err = stderr_empty},
    {.name = "stderr_and_stdout_closed",
     .closed = {STDERR_FILENO, STDOUT_FILENO},
     .out = stdout_empty,
     .err = stderr_empty,
     .end = exits(1)},
};

class held_call : public report_run, public testing::WithParamInterface<held_call_case> {};

TEST_P(held_call, ends_as_the_call_does)
{
    const held_call_case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        start(true, std::vector<std::string>{"--reply", test_data(SAMPLE_DEVICE), "--hold-calls", "1"}));

    gint64 call_time = 0;
    const report_outcome outcome = run(stdout_to::pipe, c.end, {}, c.closed, [&](GSubprocess *run) {
        ASSERT_EQ(read_line(service_, patience_s()), "called");
        call_time = g_get_monotonic_time();
        for (const int fd : c.closed)
            EXPECT_EQ(descriptor_target(run, fd), "/dev/null") << "closed descriptor " << fd;
        if (c.call == during_call::release)
            g_subprocess_send_signal(service_, SIGUSR1);
        if (c.call == during_call::kill_bus) {
            g_subprocess_send_signal(bus_, SIGKILL);
            call_time = g_get_monotonic_time();
            EXPECT_EQ(wait_for(bus_), killed_by(SIGKILL)) << "how the bus ended";
        }
    });
    ASSERT_NE(call_time, 0) << "the call never reached the stand-in";

    expect_streams(outcome, c.out, c.err, 0);
    EXPECT_EQ(outcome.end, c.end);
    if (c.call_to_end.to > 0) {
        const double elapsed = double(outcome.failure_time - call_time) / G_USEC_PER_SEC;
        EXPECT_GE(elapsed, c.call_to_end.from) << "seconds from the call to the failure line";
        EXPECT_LE(elapsed, c.call_to_end.to) << "seconds from the call to the failure line";
    }
    expect_stand_in_end(c.stand_in);
}

INSTANTIATE_SCHEDULED(held_call, [](schedule when) { return rows_scheduled(held_call_cases, when); });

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
        std::optional<ending> row_end;
        for (const reply_case &c : reply_cases)
            if (g_str_equal(c.name, condition.row))
                row_end = c.end;
        for (const output_case &c : output_cases)
            if (g_str_equal(c.name, condition.row))
                row_end = c.end;
        ASSERT_TRUE(row_end) << "no row " << condition.row;
        size_t found = paragraphs.size();
        for (size_t i = 0; i < paragraphs.size(); i++)
            if (paragraphs[i].text.find(condition.says) != std::string::npos)
                found = i;
        ASSERT_LT(found, paragraphs.size()) << "the manual page does not say \"" << condition.says << "\"";
        matched[found] = true;
        EXPECT_EQ(paragraphs[found].end, row_end)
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
// emulator, or on a slow device, starting many reports can take longer
// than the first one's 25 s call time-out, and a report started beside
// many takes longer than one alone: the test starts no more reports than
// take most_estimated_seconds at start_share times one run timed alone,
// and skips, saying its estimate, when that is fewer than 16.
constexpr double start_share = 1.5;
TEST_F(end_to_end, concurrent_reports_print_identical_output)
{
    guint64 runs = slow_runner() ? 16 : 200;
    // As many as the machine has room and speed for, if that is fewer, and at least 16.
    constexpr guint64 fewest_runs = 16;
    constexpr guint64 spare_tasks = 8; // the test's own threads, the bus and the stand-in
    const std::optional<guint64> tasks = tasks_available();
    if (tasks)
        runs = MIN(runs, *tasks > spare_tasks ? (*tasks - spare_tasks) / tasks_per_report : 0);
    runs = MIN(runs, memory_available() / memory_per_report);
    if (runs < fewest_runs)
        SKIP_FOR_THIS_MACHINE() << "needs room for " << fewest_runs << " reports at once ("
                     << tasks_per_report << " tasks and " << (memory_per_report >> 20)
                     << " MiB each, and " << spare_tasks << " tasks more): "
                     << (tasks ? std::to_string(*tasks) : std::string("no limit of")) << " tasks and "
                     << (memory_available() >> 20) << " MiB available here";
    GSubprocess *bus = start_bus();
    ASSERT_NE(bus, nullptr);
    const std::string reply = test_data(SAMPLE_DEVICE);
    const std::optional<double> seconds = seconds_of_one_report({"--reply", reply});
    ASSERT_TRUE(seconds) << "the report failed over " << SAMPLE_DEVICE;
    runs = MIN(runs, static_cast<guint64>(most_estimated_seconds / (*seconds * start_share)));
    if (runs < fewest_runs) {
        g_autofree char *why = g_strdup_printf(
            "needs a CPU that starts %u reports well within GLib's 25 s call time-out: one took "
            "%.2f s alone here, so about %.0f s for %u (at most %.0f s)",
            static_cast<unsigned>(fewest_runs), *seconds, *seconds * start_share * fewest_runs,
            static_cast<unsigned>(fewest_runs), most_estimated_seconds);
        SKIP_FOR_THIS_MACHINE() << why;
    }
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
