// SPDX-License-Identifier: MIT
// The report end to end: the real binary against the stand-in service on a
// private bus configured like the system bus (the fixture, end_to_end.h).
// Three tables, each by what its rows vary, over one run of the report:
// a reply in, and standard output, standard error and status out; where
// standard output goes; a call that the stand-in holds while the test acts
// (closed descriptors, the bus killed, the time-out). Then the manual
// page's exit statuses, and the cases that run the report more than once.

#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtest/gtest.h>

#include "cases.h"
#include "end_to_end.h"
#include "generated_reply.h"
#include "generated_section.h"
#include "machine_room.h"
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

// A reply that the stand-in serves: a fixture, or generated view areas
// (views, or as many as fit into a message of views_in bytes), padded to
// reply_size bytes if that is given.
struct served_reply {
    const char *file = nullptr;
    unsigned views = 0;
    unsigned views_in = 0;
    unsigned reply_size = 0;
};

// The generated view areas of a reply. Under valgrind, an emulator or the
// sanitizers the programs take a large reply apart too slowly for the
// call's time-out of 25 s on a busy machine; 1000 view areas still run
// every path, and still fill a pipe many times over.
unsigned views_of(const served_reply &reply)
{
    unsigned views = reply.views;
    g_autoptr(GError) error = nullptr;
    if (reply.views_in && !most_view_areas_in(reply.views_in, G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING,
                                              &views, &error))
        ADD_FAILURE() << error->message;
    return slow_runner() ? MIN(views, 1000u) : views;
}

std::vector<std::string> stand_in_args(const served_reply &reply)
{
    std::vector<std::string> args;
    if (reply.file)
        args.insert(args.end(), {"--reply", test_data(reply.file)});
    if (reply.views || reply.views_in)
        args.insert(args.end(), {"--views", std::to_string(views_of(reply))});
    if (reply.reply_size)
        args.insert(args.end(), {"--reply-size", std::to_string(reply.reply_size)});
    return args;
}


// Where the report's standard output goes. The test's end of a pipe is
// fresh for each run (stdout_end).
enum class stdout_to {
    pipe, // that the test reads to its end
    dev_full, // where every write fails
    pipe_without_reader, // whose reader is gone before the report starts
    first_byte_reader, // that the test reads one byte of and closes, as `| head -c 1`
    waiting_reader, // that the test reads only once it is full: the report waits in a write
    lagging_reader, // that the report may not wait on, and the test empties late
};

// The write calls a running process has made, and the bytes they wrote
// (/proc/PID/io): a call that fails counts, and writes nothing. Nothing
// once the process has ended.
struct write_count {
    guint64 calls = 0;
    guint64 bytes = 0;
};

std::optional<write_count> writes_of(GSubprocess *process)
{
    const char *pid = g_subprocess_get_identifier(process);
    g_autofree char *path = g_strdup_printf("/proc/%s/io", pid ? pid : "");
    g_autofree char *text = nullptr;
    if (!pid || !g_file_get_contents(path, &text, nullptr, nullptr))
        return std::nullopt;
    write_count count;
    g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
    for (char **line = lines; *line; line++) {
        if (g_str_has_prefix(*line, "syscw: "))
            count.calls = g_ascii_strtoull(*line + 7, nullptr, 10);
        else if (g_str_has_prefix(*line, "wchar: "))
            count.bytes = g_ascii_strtoull(*line + 7, nullptr, 10);
    }
    return count;
}

// The report's standard output of one run, and what the test reads of it
// (nothing for the kinds whose output varies or cannot be read).
class stdout_end {
public:
    explicit stdout_end(stdout_to to) : to_(to) {}
    stdout_end(const stdout_end &) = delete;
    stdout_end &operator=(const stdout_end &) = delete;
    ~stdout_end()
    {
        close_reader();
    }

    // Sets up the report's launcher before it starts.
    void prepare(GSubprocessLauncher *launcher)
    {
        switch (to_) {
        case stdout_to::pipe:
            g_subprocess_launcher_set_flags(launcher, static_cast<GSubprocessFlags>(
                                                          G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                          G_SUBPROCESS_FLAGS_STDERR_PIPE));
            break;
        case stdout_to::dev_full:
            g_subprocess_launcher_take_stdout_fd(launcher, open("/dev/full", O_WRONLY | O_CLOEXEC));
            break;
        case stdout_to::pipe_without_reader:
            ASSERT_NO_FATAL_FAILURE(open_pipe(launcher, false));
            close_reader();
            break;
        case stdout_to::first_byte_reader:
        case stdout_to::waiting_reader:
            ASSERT_NO_FATAL_FAILURE(open_pipe(launcher, false));
            break;
        case stdout_to::lagging_reader:
            ASSERT_NO_FATAL_FAILURE(open_pipe(launcher, true));
            break;
        }
    }

    // What the test does on its end while the report runs.
    void while_running(GSubprocess *run)
    {
        switch (to_) {
        case stdout_to::first_byte_reader: {
            char byte = 0;
            if (read(reader_, &byte, 1) == 1)
                read_.assign(1, byte);
            close_reader();
            break;
        }
        case stdout_to::waiting_reader:
            // While the report waits to write the rest, it holds no socket.
            EXPECT_TRUE(wait_until([this] { return pipe_full(reader_); }, patience_s()))
                << "the report did not fill its pipe";
            EXPECT_EQ(sockets_left(run, patience_s()), std::vector<std::string>{})
                << "while the report writes the section";
            read_ = read_to_end(reader_);
            close_reader();
            break;
        case stdout_to::lagging_reader:
            // Nothing is read until the pipe is full and a write of the
            // report has failed, then all, so that writes succeed again: a
            // write fails in the middle of the section, and the report's
            // last flush, long after it (the report frees its reply first),
            // finds room.
            EXPECT_TRUE(wait_until([this] { return pipe_full(reader_); }, patience_s()))
                << "the report did not fill its pipe";
            EXPECT_TRUE(wait_for_a_failed_write(run)) << "no write of the report failed";
            read_to_end(reader_);
            close_reader();
            break;
        default:
            break;
        }
    }

    // What the test read, once the report has ended (out: what
    // g_subprocess_communicate read from a pipe of the launcher's own), and
    // how much of the section that should be: all, its first byte, or
    // nothing checked.
    std::optional<std::string> read_bytes(GBytes *out) const
    {
        switch (to_) {
        case stdout_to::pipe:
            return bytes_text(out);
        case stdout_to::first_byte_reader:
        case stdout_to::waiting_reader:
            return read_;
        default:
            return std::nullopt;
        }
    }

    std::string expected_part(const std::string &section) const
    {
        return to_ == stdout_to::first_byte_reader ? section.substr(0, 1) : section;
    }

private:
    // A pipe whose write end goes to the report as its stdout; with
    // nonblocking_writer, the report's writes never wait (the flag belongs
    // to each end's open file: the test's end still does).
    void open_pipe(GSubprocessLauncher *launcher, bool nonblocking_writer)
    {
        int fds[2];
        ASSERT_TRUE(g_unix_open_pipe(fds, FD_CLOEXEC, nullptr));
        reader_ = fds[0];
        if (nonblocking_writer && !g_unix_set_fd_nonblocking(fds[1], TRUE, nullptr)) {
            close(fds[1]);
            FAIL() << "cannot make the pipe non-blocking";
        }
        g_subprocess_launcher_take_stdout_fd(launcher, fds[1]);
    }

    void close_reader()
    {
        if (reader_ >= 0)
            close(g_steal_fd(&reader_));
    }

    // Waits until a write of the report to the pipe that the test keeps full
    // has failed: between two looks it made more write calls than it wrote
    // bytes, so one of them wrote nothing. A report that ends before the
    // test sees one has failed too: it cannot have put more than the pipe
    // holds.
    static bool wait_for_a_failed_write(GSubprocess *run)
    {
        std::optional<write_count> last = writes_of(run);
        return wait_until(
            [&] {
                const std::optional<write_count> now = writes_of(run);
                const bool failed = !last || !now || now->calls - last->calls > now->bytes - last->bytes;
                last = now;
                return failed;
            },
            patience_s());
    }

    stdout_to to_;
    int reader_ = -1;
    std::string read_;
};

// Compares what a report wrote to its stdout with what it should have; a
// long output is not dumped.
void expect_output(const std::string &written, const std::string &expected)
{
    if (written.size() > 4096 || expected.size() > 4096)
        EXPECT_TRUE(written == expected) << "stdout differs: " << written.size() << " bytes, "
                                         << expected.size() << " expected";
    else
        EXPECT_EQ(written, expected);
}

// How the stand-in ends, if it ends during the case, and what it says.
struct stand_in_end {
    std::optional<ending> end;
    const char *err = "";
};

// A reply of more view areas than this takes the report seconds to take
// apart, within the call's time-out of 25 s; a slow CPU takes longer. Such
// a case first times the report over a reply of an eighth of its size and
// runs only when eight times that is at most 15 s: the cost grows a little
// faster than the reply (at 85601 view areas 1.3 times the estimate), and
// the rest of the time-out is for a busy machine.
constexpr unsigned large_reply_views = 10000;
constexpr unsigned probe_share = 8;
constexpr double most_estimated_seconds = 15;

// What one run of the report gives.
struct report_outcome {
    std::optional<std::string> out; // what the test read of its stdout, if it reads it
    std::string err;
    ending end;
    gint64 failure_time; // when its stderr became readable, after a held call
};

// The end-to-end fixture with one run of the report: each table's TEST_P
// starts the bus and the stand-in, runs the report once and checks what
// came out.
class report_run : public end_to_end {
protected:
    // Starts the bus, unless there is none, and the stand-in with args;
    // skips the case (the caller returns when IsSkipped()) when the machine
    // has too little memory or speed for a reply of views generated view
    // areas (read: that the report takes apart).
    void start(bool with_bus, std::optional<std::vector<std::string>> stand_in, unsigned views = 0,
               bool read = true)
    {
        if (const std::optional<std::string> why = too_little_memory_for(views, read))
            GTEST_SKIP() << *why;
        if (!with_bus)
            return;
        bus_ = start_bus();
        ASSERT_NE(bus_, nullptr);
        if (read && views > large_reply_views)
            if (const std::optional<std::string> why = too_slow_for(views))
                GTEST_SKIP() << *why;
        if (!stand_in)
            return;
        service_ = start_service(*stand_in);
        ASSERT_NE(service_, nullptr);
    }

    // Runs the report with the given arguments, its standard output to,
    // the standard descriptors closed; while_held (with a held call) is
    // what the test does once the report runs, before its stdout is read,
    // and then the time of its failure line is taken. The report is to end
    // with end (valgrind checks leaks only on an exit).
    report_outcome run(stdout_to to, ending end, const std::vector<const char *> &args = {},
                       const std::vector<int> &closed = {},
                       const std::function<void(GSubprocess *)> &while_held = {})
    {
        stdout_end out(to);
        g_autoptr(GSubprocessLauncher) launcher = report_launcher(G_SUBPROCESS_FLAGS_STDERR_PIPE);
        std::vector<int> closing(closed);
        closing.push_back(-1);
        if (!closed.empty())
            g_subprocess_launcher_set_child_setup(launcher, close_streams, closing.data(), nullptr);
        out.prepare(launcher);
        std::vector<const char *> argv = report_command(launcher, end);
        argv.insert(argv.end(), args.begin(), args.end());
        GSubprocess *run = spawn_report(launcher, argv);
        if (!run)
            return {std::nullopt, "", exits(-1), 0};
        // The report now holds the only write end of its pipe.
        g_subprocess_launcher_close(launcher);
        if (while_held)
            while_held(run);
        out.while_running(run);
        // The failure line's time, not the report's end: valgrind's leak
        // check after it takes long on a busy machine.
        const gint64 failure_time = while_held ? time_when_readable(stderr_fd(run), patience_s()) : 0;
        g_autoptr(GBytes) out_bytes = nullptr;
        g_autoptr(GBytes) err = nullptr;
        g_autoptr(GError) error = nullptr;
        EXPECT_TRUE(g_subprocess_communicate(run, nullptr, nullptr, &out_bytes, &err, &error))
            << error->message;
        expect_valgrind_clean();
        return {out.read_bytes(out_bytes), bytes_text(err), ending_of(run), failure_time};
    }

    void expect_stand_in_end(const stand_in_end &expected)
    {
        if (!expected.end)
            return;
        EXPECT_EQ(wait_for(service_), expected.end) << "how the stand-in ended";
        EXPECT_EQ(helper_log(service_), expected.err);
    }

    GSubprocess *bus_ = nullptr;
    GSubprocess *service_ = nullptr;

private:
    // Why this machine cannot take a reply of n view areas apart within the
    // call's time-out, or nothing when it can; a bus runs, with no stand-in.
    std::optional<std::string> too_slow_for(unsigned n)
    {
        const unsigned probe = n / probe_share;
        const std::optional<double> seconds = seconds_of_one_report({"--views", std::to_string(probe)});
        if (!seconds)
            return "the report failed over " + std::to_string(probe) + " view areas";
        const double estimate = *seconds * probe_share;
        if (estimate <= most_estimated_seconds)
            return std::nullopt;
        g_autofree char *why = g_strdup_printf(
            "needs a CPU that takes a reply of %u view areas apart well within GLib's 25 s call "
            "time-out: the report took %.1f s over %u here, so about %.0f s over %u (at most %.0f s)",
            n, *seconds, probe, estimate, n, most_estimated_seconds);
        return std::string(why);
    }
};

// A failure line given exactly, or only its start.
struct failure_line {
    const char *text = "";
    bool prefix = false;
};

void expect_stderr(const std::string &err, const failure_line &expected)
{
    if (expected.prefix)
        EXPECT_TRUE(g_str_has_prefix(err.c_str(), expected.text)) << err;
    else
        EXPECT_EQ(err, expected.text);
}

// A reply in; standard output, standard error and status out.
enum class bus_setup { none, no_service, service };

struct reply_case {
    const char *name;
    bus_setup bus = bus_setup::service;
    // The stand-in's options beside the reply's.
    std::vector<const char *> service_args = {};
    served_reply reply = {};
    // Also run the row with the reply in the byte order opposite to the
    // report's, as the case NAME_in_foreign_byte_order.
    bool both_byte_orders = false;
    std::vector<const char *> report_args = {};
    // Expected stdout: these bytes, the contents of out_file, or (without
    // err) the section of the generated view areas.
    const char *out = "";
    const char *out_file = nullptr;
    const char *err = "";
    ending end = exits(0);
    stand_in_end stand_in = {};
    // Runs alone (the suite "alone", ctest RUN_SERIAL): two replies of the
    // bus's message limit side by side on two busy cores can take longer
    // than the report's 25 s call time-out.
    bool alone = false;
};

const reply_case reply_cases[] = {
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
    {.name = "reply_without_members", .reply = {.file = FIXTURE("no-members.gvariant")}},
    {.name = "reply_without_objects", .reply = {.file = FIXTURE("no-objects.gvariant")}, .out = TITLE},
    // The bus passes a reply on in the byte order the service wrote it in
    // (the test bus's own checks show it), so rows run in both.
    {.name = "reply_of_wrong_type",
     .reply = {.file = FIXTURE("wrong-type.gvariant")},
     .both_byte_orders = true,
     .err = CALL_FAILED "Reply holds type 's', expected 'a{oa{sa{sv}}}'\n",
     .end = exits(1)},
    {.name = "reply_with_extra_members",
     .reply = {.file = FIXTURE("extra-members.gvariant")},
     .both_byte_orders = true,
     .out = TITLE "Id=1\nConfigurable=false\n\n"},
    {.name = "sample_device",
     .reply = {.file = SAMPLE_DEVICE},
     .both_byte_orders = true,
     .out_file = FIXTURE("sample-device.out")},
    {.name = "arguments_ignored",
     .reply = {.file = SAMPLE_DEVICE},
     .report_args = {"--help", "-x", "/com/norq/Other1", ""},
     .out_file = FIXTURE("sample-device.out")},
    {.name = "reply_of_1000_view_areas", .reply = {.views = 1000}, .both_byte_orders = true},

    // The largest reply the bus passes on: exactly its message limit, with
    // as many view areas as fit.
    {.name = "reply_of_the_bus_message_limit",
     .reply = {.views_in = bus_message_limit, .reply_size = bus_message_limit},
     .alone = true},
    // One byte more: dbus-daemon takes a message over its limit for a
    // broken peer and disconnects the service that sent it; the call then
    // ends with the bus's NoReply error.
    {.name = "reply_over_the_bus_message_limit",
     .reply = {.views_in = bus_message_limit, .reply_size = bus_message_limit + 1},
     .err = CALL_FAILED "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient "
                        "disconnected from message bus without replying\n",
     .end = exits(1),
     .stand_in = {exits(1), "Disconnected from the bus\n"},
     .alone = true},

    {.name = "service_exits_before_reply",
     .service_args = {"--exit-on-call"},
     .err = CALL_FAILED "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient "
                        "disconnected from message bus without replying\n",
     .end = exits(1),
     .stand_in = {exits(0)}},
};

// One run of a row: in the report's own byte order, or in the other one.
struct reply_run {
    std::string name;
    const reply_case *row;
    bool foreign_byte_order;
};

std::vector<reply_run> reply_runs(bool alone)
{
    std::vector<reply_run> runs;
    for (const reply_case &row : reply_cases) {
        if (row.alone != alone)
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
    // A row whose call fails never has the report take its reply apart.
    const bool read = !g_str_has_prefix(c.err, CALL_FAILED);
    ASSERT_NO_FATAL_FAILURE(start(c.bus != bus_setup::none, stand_in, views_of(c.reply), read));
    if (IsSkipped())
        return;

    const report_outcome outcome = run(stdout_to::pipe, c.end, c.report_args);
    const bool generated = c.reply.views || c.reply.views_in;
    expect_output(outcome.out.value_or(""), c.out_file              ? read_file(test_data(c.out_file))
                                            : generated && !*c.err ? generated_section(views_of(c.reply))
                                                                   : std::string(c.out));
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.end, c.end);
    expect_stand_in_end(c.stand_in);
}

INSTANTIATE_TEST_SUITE_P(cases, report, testing::ValuesIn(reply_runs(false)), row_name());
INSTANTIATE_TEST_SUITE_P(alone, report, testing::ValuesIn(reply_runs(true)), row_name());

// Where standard output goes: what the report writes there, what it says
// and how it ends.
struct output_case {
    const char *name;
    served_reply reply;
    stdout_to to;
    // What the test reads of stdout is the start of this (the generated
    // section without it).
    const char *out_file = nullptr;
    failure_line err = {};
    ending end = exits(0);
    bool alone = false; // as in the replies' table
};

const output_case output_cases[] = {
    // The connection and the reply are gone before the section is written:
    // while the report waits to write the rest of a section larger than the
    // pipe, it holds no socket (the test checks).
    {.name = "connection_released_before_the_section",
     .reply = {.views = 1000},
     .to = stdout_to::waiting_reader},
    {.name = "stdout_full",
     .reply = {.file = SAMPLE_DEVICE},
     .to = stdout_to::dev_full,
     .err = {WRITE_FAILED "No space left on device\n"},
     .end = exits(1)},
    // Writes fail in the middle of the section, and the last one succeeds:
    // the output is incomplete, and the status says so. The reason is
    // whichever error the stream last saw.
    {.name = "stdout_write_fails_in_the_middle",
     .reply = {.views_in = bus_message_limit},
     .to = stdout_to::lagging_reader,
     .err = {WRITE_FAILED, true},
     .end = exits(1),
     .alone = true},
    {.name = "stdout_reader_gone",
     .reply = {.file = SAMPLE_DEVICE},
     .to = stdout_to::pipe_without_reader,
     .end = killed_by(SIGPIPE)},
    // Far more output than a pipe holds, so the report is still writing when
    // the reader goes.
    {.name = "stdout_reader_stops_after_one_byte",
     .reply = {.views = 1000},
     .to = stdout_to::first_byte_reader,
     .end = killed_by(SIGPIPE)},
};

std::vector<output_case> output_rows(bool alone)
{
    std::vector<output_case> rows;
    for (const output_case &row : output_cases)
        if (row.alone == alone)
            rows.push_back(row);
    return rows;
}

class report_output : public report_run, public testing::WithParamInterface<output_case> {};

TEST_P(report_output, handles_where_stdout_goes)
{
    const output_case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(true, stand_in_args(c.reply), views_of(c.reply)));
    if (IsSkipped())
        return;

    const report_outcome outcome = run(c.to, c.end);
    if (outcome.out) {
        const std::string section = c.out_file ? read_file(test_data(c.out_file))
                                               : generated_section(views_of(c.reply));
        expect_output(*outcome.out, stdout_end(c.to).expected_part(section));
    }
    expect_stderr(outcome.err, c.err);
    EXPECT_EQ(outcome.end, c.end);
}

INSTANTIATE_TEST_SUITE_P(cases, report_output, testing::ValuesIn(output_rows(false)), row_name());
INSTANTIATE_TEST_SUITE_P(alone, report_output, testing::ValuesIn(output_rows(true)), row_name());

// A call that the stand-in holds until the test has done this: checked the
// closed descriptors and let the call go on, killed the bus, or nothing at
// all (the call is never answered: the suite "slow", which waits for the
// call's time-out).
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
    const char *out_file = nullptr; // expected stdout; none without it
    const char *err = "";
    ending end = exits(0);
    // Time from the call's arrival at the stand-in (with kill_bus: from the
    // bus's death) to the report's failure line.
    seconds call_to_end = {};
    stand_in_end stand_in = {};
};

const held_call_case held_call_cases[] = {
    // GLib's default call time-out is 25 s: a report that ends within a few
    // seconds of the bus's death learnt of it from the closed connection,
    // not from the time-out.
    {.name = "bus_killed_during_call",
     .call = during_call::kill_bus,
     .err = CALL_FAILED "The connection is closed\n",
     .end = exits(1),
     .call_to_end = {0, 10},
     .stand_in = {exits(1), "Disconnected from the bus\n"}},
    // Waits for GLib's default call time-out of 25 s, and no other: from the
    // call's arrival at the stand-in, that less the moment the call took to
    // get there, and up to a second more for a busy machine to let the
    // report write its line.
    {.name = "slow_service_never_replies",
     .call = during_call::never_release,
     .err = CALL_FAILED "Timeout was reached\n",
     .end = exits(1),
     .call_to_end = {24.5, 26}},
    {.name = "stdout_closed",
     .closed = {STDOUT_FILENO},
     .err = WRITE_FAILED "Bad file descriptor\n",
     .end = exits(1)},
    {.name = "stdin_closed", .closed = {STDIN_FILENO}, .out_file = FIXTURE("sample-device.out")},
    {.name = "stdin_and_stdout_closed",
     .closed = {STDIN_FILENO, STDOUT_FILENO},
     .err = WRITE_FAILED "Bad file descriptor\n",
     .end = exits(1)},
    // Nothing to see but the status, and the descriptors while the call is
    // held.
    {.name = "stderr_closed", .closed = {STDERR_FILENO}, .out_file = FIXTURE("sample-device.out")},
    {.name = "stderr_and_stdout_closed", .closed = {STDERR_FILENO, STDOUT_FILENO}, .end = exits(1)},
};

std::vector<held_call_case> held_call_rows(bool slow)
{
    std::vector<held_call_case> rows;
    for (const held_call_case &row : held_call_cases)
        if ((row.call == during_call::never_release) == slow)
            rows.push_back(row);
    return rows;
}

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

    expect_output(outcome.out.value_or(""), c.out_file ? read_file(test_data(c.out_file)) : "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.end, c.end);
    if (c.call_to_end.to > 0) {
        const double elapsed = double(outcome.failure_time - call_time) / G_USEC_PER_SEC;
        EXPECT_GE(elapsed, c.call_to_end.from) << "seconds from the call to the failure line";
        EXPECT_LE(elapsed, c.call_to_end.to) << "seconds from the call to the failure line";
    }
    expect_stand_in_end(c.stand_in);
}

INSTANTIATE_TEST_SUITE_P(cases, held_call, testing::ValuesIn(held_call_rows(false)), row_name());
INSTANTIATE_TEST_SUITE_P(slow, held_call, testing::ValuesIn(held_call_rows(true)), row_name());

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
// emulator, on two busy cores, 200 reports take longer to start than the
// first one's 25 s call time-out; 16 still hold their calls open together.
// So do more than 50 on an emulated device (over 25 s for 56, 0.45 s
// each), where one alone takes as long as under an emulator (0.3-0.4 s;
// natively 20-35 ms) or longer: a report started beside many takes longer
// than one alone. The test starts no more reports than take
// most_estimated_seconds at start_share times one run timed alone.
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
        GTEST_SKIP() << "needs room for " << fewest_runs << " reports at once ("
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
        GTEST_SKIP() << why;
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
