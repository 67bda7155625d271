// The report end to end: the real binary, a private dbus-daemon configured
// like the system bus, and the stand-in service answering on it. Every
// process a case starts is stopped and reaped when the case ends, also when
// an assertion failed, and dies with the test when the test is killed by its
// own alarm.

#include <algorithm>
#include <csignal>
#include <optional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

namespace {

#define TITLE "\n----- View Area -----\n\n"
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

// How a process ended: with an exit status or killed by a signal, never both.
struct ending {
    bool signaled;
    int value;
    bool operator==(const ending &) const = default;
};

constexpr ending exits(int status)
{
    return {false, status};
}

constexpr ending killed_by(int signal)
{
    return {true, signal};
}

std::ostream &operator<<(std::ostream &os, const ending &e)
{
    if (e.signaled)
        return os << "killed by signal " << e.value << " (" << g_strsignal(e.value) << ")";
    return os << "exit status " << e.value;
}

ending ending_of(GSubprocess *process)
{
    if (g_subprocess_get_if_signaled(process))
        return killed_by(g_subprocess_get_term_sig(process));
    return exits(g_subprocess_get_exit_status(process));
}

enum class bus_setup { none, no_service, service };
// Where standard output goes, unless the row closes it: a pipe the test
// reads to the end, /dev/full, a pipe whose reader is gone before the report
// starts, or a pipe of which the test reads one byte and then closes
// (| head -c 1).
enum class output { pipe, dev_full, reader_gone, first_byte_only };
// What the test does while the stand-in holds the call.
enum class during_call { nothing, kill_bus };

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
    // The reply in the byte order opposite to the report's.
    bool foreign_byte_order = false;
    std::vector<const char *> report_args = {};
    output out_to = output::pipe;
    // Standard descriptors closed when the report starts. The stand-in holds
    // the call meanwhile, and the test checks that each of them is
    // /dev/null then, not the bus socket or any other descriptor of GLib.
    std::vector<int> closed = {};
    during_call event = during_call::nothing;
    // Expected stdout: these bytes, the contents of out_file, or (with
    // views) the section of the generated view areas.
    const char *out = "";
    const char *out_file = nullptr;
    const char *err = "";  // exactly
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
                        "com.norq.ViewArea1 was not provided by any .service files\n",
     .end = exits(1)},
    {.name = "service_error",
     .service_args = {"--error", "com.norq.ViewArea1.Error.NotReady", "--error-message",
                      "Not set up yet"},
     .err = CALL_FAILED "GDBus.Error:com.norq.ViewArea1.Error.NotReady: Not set up yet\n",
     .end = exits(1)},
    {.name = "reply_without_members", .reply = FIXTURE("no-members.gvariant")},
    {.name = "reply_without_objects", .reply = FIXTURE("no-objects.gvariant"), .out = TITLE},
    {.name = "reply_of_wrong_type",
     .reply = FIXTURE("wrong-type.gvariant"),
     .err = CALL_FAILED "Reply holds type 's', expected 'a{oa{sa{sv}}}'\n",
     .end = exits(1)},
    {.name = "reply_with_extra_members",
     .reply = FIXTURE("extra-members.gvariant"),
     .out = TITLE "Id=1\nConfigurable=false\n\n"},
    {.name = "sample_device", .reply = SAMPLE_DEVICE, .out_file = FIXTURE("sample-device.out")},
    {.name = "arguments_ignored",
     .reply = SAMPLE_DEVICE,
     .report_args = {"--help", "-x", "/com/norq/Other1", ""},
     .out_file = FIXTURE("sample-device.out")},

    // The bus passes the reply on in the byte order the service wrote it in
    // (bus_passes_reply_on_in_the_services_byte_order checks that).
    {.name = "sample_device_in_foreign_byte_order",
     .reply = SAMPLE_DEVICE,
     .foreign_byte_order = true,
     .out_file = FIXTURE("sample-device.out")},
    {.name = "reply_with_extra_members_in_foreign_byte_order",
     .reply = FIXTURE("extra-members.gvariant"),
     .foreign_byte_order = true,
     .out = TITLE "Id=1\nConfigurable=false\n\n"},
    {.name = "reply_of_wrong_type_in_foreign_byte_order",
     .reply = FIXTURE("wrong-type.gvariant"),
     .foreign_byte_order = true,
     .err = CALL_FAILED "Reply holds type 's', expected 'a{oa{sa{sv}}}'\n",
     .end = exits(1)},
    {.name = "reply_of_1000_view_areas_in_foreign_byte_order",
     .views = 1000,
     .foreign_byte_order = true},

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
     .service_args = {"--never-reply"},
     .event = during_call::kill_bus,
     .err = CALL_FAILED "The connection is closed\n",
     .end = exits(1),
     .call_to_end = {0, 10},
     .service_end = exits(1),
     .service_err = "Disconnected from the bus\n"},
    // Waits for GLib's default call time-out of 25 s, and no other.
    {.name = "slow_service_never_replies",
     .service_args = {"--never-reply"},
     .err = CALL_FAILED "Timeout was reached\n",
     .end = exits(1),
     .call_to_end = {24, 30}},

    {.name = "stdout_full",
     .reply = SAMPLE_DEVICE,
     .out_to = output::dev_full,
     .err = WRITE_FAILED "No space left on device\n",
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
     .err = WRITE_FAILED "Bad file descriptor\n",
     .end = exits(1)},
    {.name = "stdin_closed",
     .reply = SAMPLE_DEVICE,
     .closed = {STDIN_FILENO},
     .out_file = FIXTURE("sample-device.out")},
    {.name = "stdin_and_stdout_closed",
     .reply = SAMPLE_DEVICE,
     .closed = {STDIN_FILENO, STDOUT_FILENO},
     .err = WRITE_FAILED "Bad file descriptor\n",
     .end = exits(1)},
    // Nothing to see but the status, and the descriptors while the call is
    // held.
    {.name = "stderr_closed",
     .reply = SAMPLE_DEVICE,
     .closed = {STDERR_FILENO},
     .out_file = FIXTURE("sample-device.out")},
    {.name = "stderr_and_stdout_closed",
     .reply = SAMPLE_DEVICE,
     .closed = {STDERR_FILENO, STDOUT_FILENO},
     .end = exits(1)},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const report_case &c, std::ostream *os)
{
    *os << c.name;
}

// What the test runs and reads is found at run time, so that an installed
// copy of the test can run against installed files; the defaults are the
// build tree and the source tree.
const char *from_environment(const char *name, const char *fallback)
{
    const char *value = g_getenv(name);
    return value && *value ? value : fallback;
}

const char *report_path()
{
    return from_environment("VIEW_AREA_REPORT", REPORT_PATH);
}

const char *stand_in_path()
{
    return from_environment("VIEW_AREA_STAND_IN", STAND_IN_PATH);
}

// A file of the test data directory, laid out like the source tree.
std::string test_data(const char *relative)
{
    return std::string(from_environment("VIEW_AREA_TEST_DATA", SOURCE_DIR)) + "/" + relative;
}

// The command line that runs a program under test: through the emulator
// when the programs are built for another machine.
std::vector<const char *> command_line(const char *program)
{
    std::vector<const char *> argv{LAUNCHER};
    argv.push_back(program);
    return argv;
}

bool under_valgrind()
{
    return g_strcmp0(g_getenv("REPORT_UNDER_VALGRIND"), "1") == 0;
}

// Under valgrind or an emulator the programs run many times slower.
bool slow_runner()
{
    return under_valgrind() || command_line(report_path()).size() > 1;
}

const char *foreign_byte_order()
{
    return G_BYTE_ORDER == G_LITTLE_ENDIAN ? "big" : "little";
}

void die_with_test(gpointer)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Closes the standard descriptors listed in user_data (ending with -1).
void close_streams(gpointer user_data)
{
    die_with_test(user_data);
    for (const int *fd = static_cast<const int *>(user_data); *fd >= 0; fd++)
        close(*fd);
}

void stop_process(GSubprocess *process)
{
    g_subprocess_force_exit(process);
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
}

using process_ptr = std::unique_ptr<GSubprocess, decltype(&stop_process)>;

// Reads the next line that a helper prints on its stdout pipe, byte by byte
// so that nothing after it is consumed; "" at the end of the pipe or when
// no line comes within timeout_s.
std::string read_line(GSubprocess *process, int timeout_s)
{
    const int fd = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(process)));
    const gint64 deadline = g_get_monotonic_time() + gint64{timeout_s} * G_USEC_PER_SEC;
    std::string line;
    for (;;) {
        const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
        struct pollfd readable = {fd, POLLIN, 0};
        if (left_ms <= 0 || poll(&readable, 1, static_cast<int>(left_ms)) <= 0)
            return {};
        char byte = 0;
        if (read(fd, &byte, 1) != 1)
            return {};
        if (byte == '\n')
            return line;
        line += byte;
    }
}

std::string read_file(const std::string &path)
{
    g_autofree char *text = nullptr;
    gsize length = 0;
    g_autoptr(GError) error = nullptr;
    EXPECT_TRUE(g_file_get_contents(path.c_str(), &text, &length, &error)) << error->message;
    return text ? std::string(text, length) : std::string();
}

std::string bytes_text(GBytes *bytes)
{
    if (!bytes)
        return {};
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    return std::string(data, size);
}

// The section that the report prints for the stand-in's n generated view
// areas (see generated_view_area in the stand-in).
std::string generated_section(unsigned n)
{
    g_autoptr(GString) section = g_string_new(TITLE);
    for (unsigned i = 1; i <= n; i++)
        g_string_append_printf(section,
                               "Id=%u\nSource=%u\nCamera=%u\nConfigurable=true\n"
                               "CanvasSize: HSize=3840 VSize=2160\n"
                               "ViewAreaGeometry: HOffset=%u HSize=1920 VOffset=%u VSize=1080\n"
                               "MinSize: HSize=160 VSize=90\nMaxSize: HSize=3840 VSize=2160\n"
                               "Grid: HOffset=0 HSize=8 VOffset=0 VSize=8\n\n",
                               i, i % 4, i % 16, i % 1920, i % 1080);
    return std::string(section->str, section->len);
}

// What a descriptor of a running process refers to ("/dev/null",
// "socket:[1234]", ...).
std::string descriptor_target(GSubprocess *process, int fd)
{
    g_autofree char *link = g_strdup_printf("/proc/%s/fd/%d", g_subprocess_get_identifier(process), fd);
    g_autofree char *target = g_file_read_link(link, nullptr);
    return target ? target : "(none)";
}

// A case's private bus, stand-in and reports, in a directory of their own.
// Helpers (dbus-daemon, the stand-in) are ready once they print their first
// line; when the case ends, they are stopped, reaped and checked: one that
// had ended before, without the case waiting for it, fails the case with
// its status and what it wrote to stderr. Reports are killed and reaped.
class end_to_end : public testing::Test {
protected:
    void SetUp() override
    {
        alarm(slow_runner() ? 900 : 120);
        dir_ = g_dir_make_tmp("view-area-report-XXXXXX", nullptr);
        ASSERT_NE(dir_, nullptr);
        address_ = "unix:path=" + path("bus");
        config_ = test_data("stand-in/system-bus.conf");
        // The shipped policy lets only root own the service's name; a
        // developer who is not root runs the stand-in as themselves, and an
        // extra policy lets that user own it on this bus too.
        if (getuid() != 0) {
            g_autofree char *own = g_strdup_printf(
                "<busconfig>\n  <include>%s</include>\n"
                "  <policy user=\"%u\"><allow own=\"com.norq.ViewArea1\"/></policy>\n"
                "</busconfig>\n",
                config_.c_str(), getuid());
            config_ = path("bus.conf");
            ASSERT_TRUE(g_file_set_contents(config_.c_str(), own, -1, nullptr));
        }
    }

    void TearDown() override
    {
        runs_.clear();
        for (auto helper = helpers_.rbegin(); helper != helpers_.rend(); ++helper)
            stop_helper(*helper);
        helpers_.clear();
        if (dir_) {
            g_autoptr(GDir) dir = g_dir_open(dir_, 0, nullptr);
            while (const char *name = dir ? g_dir_read_name(dir) : nullptr)
                g_unlink(path(name).c_str());
            g_rmdir(dir_);
            g_free(dir_);
        }
        alarm(0);
    }

    std::string path(const char *name) const
    {
        return std::string(dir_) + "/" + name;
    }

    GSubprocess *start_bus()
    {
        const std::string config = "--config-file=" + config_;
        const std::string listen = "--address=" + address_;
        return start_helper("dbus-daemon", {"dbus-daemon", config.c_str(), listen.c_str(), "--nofork",
                                            "--print-address=1"});
    }

    GSubprocess *start_service(const std::vector<const char *> &args)
    {
        std::vector<const char *> argv = command_line(stand_in_path());
        argv.insert(argv.end(), {"--address", address_.c_str()});
        argv.insert(argv.end(), args.begin(), args.end());
        return start_helper("view-area-stand-in", argv);
    }

    // Waits for a helper that the case expects to end and returns how it
    // ended; it is then not checked again when the case ends. Nothing if it
    // still runs after a while (it is stopped when the case ends).
    std::optional<ending> wait_for(GSubprocess *process)
    {
        // GSubprocess reaps its children on GLib's worker thread.
        const gint64 deadline = g_get_monotonic_time() + gint64{line_timeout()} * G_USEC_PER_SEC;
        while (g_subprocess_get_identifier(process) && g_get_monotonic_time() < deadline)
            g_usleep(10000);
        if (g_subprocess_get_identifier(process))
            return std::nullopt;
        for (helper &h : helpers_)
            if (h.process.get() == process)
                h.waited = true;
        g_subprocess_wait(process, nullptr, nullptr);
        return ending_of(process);
    }

    std::string helper_log(GSubprocess *process) const
    {
        for (const helper &h : helpers_)
            if (h.process.get() == process)
                return read_file(h.log);
        return {};
    }

    // A launcher for a report run against this case's bus; its processes go
    // to runs_.
    GSubprocessLauncher *report_launcher(GSubprocessFlags flags) const
    {
        GSubprocessLauncher *launcher = g_subprocess_launcher_new(flags);
        g_subprocess_launcher_setenv(launcher, "DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
        g_subprocess_launcher_set_child_setup(launcher, die_with_test, nullptr, nullptr);
        return launcher;
    }

    GSubprocess *spawn_report(GSubprocessLauncher *launcher, std::vector<const char *> argv)
    {
        argv.push_back(nullptr);
        g_autoptr(GError) error = nullptr;
        GSubprocess *run = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        EXPECT_NE(run, nullptr) << error->message;
        if (run)
            runs_.emplace_back(run, stop_process);
        return run;
    }

    int line_timeout() const
    {
        return slow_runner() ? 120 : 20;
    }

    char *dir_ = nullptr;
    std::string address_;
    std::string config_;

private:
    struct helper {
        std::string name;
        process_ptr process;
        std::string log;
        bool waited = false;
    };

    GSubprocess *start_helper(const char *name, const std::vector<const char *> &argv)
    {
        const std::string log = path((std::string(name) + ".log").c_str());
        g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        g_subprocess_launcher_set_stderr_file_path(launcher, log.c_str());
        g_subprocess_launcher_set_child_setup(launcher, die_with_test, nullptr, nullptr);
        std::vector<const char *> args(argv);
        args.push_back(nullptr);
        g_autoptr(GError) error = nullptr;
        GSubprocess *process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
        EXPECT_NE(process, nullptr) << error->message;
        if (!process)
            return nullptr;
        helpers_.push_back({name, process_ptr(process, stop_process), log});
        if (read_line(process, line_timeout()).empty()) {
            helper &h = helpers_.back();
            h.waited = true;
            g_subprocess_force_exit(process);
            g_subprocess_wait(process, nullptr, nullptr);
            ADD_FAILURE() << name << " did not start (" << ending_of(process) << "); stderr:\n"
                          << read_file(h.log);
            return nullptr;
        }
        return process;
    }

    void stop_helper(helper &h)
    {
        if (h.waited)
            return;
        GSubprocess *process = h.process.get();
        const bool running = g_subprocess_get_identifier(process) != nullptr;
        g_subprocess_send_signal(process, SIGTERM);
        g_subprocess_wait(process, nullptr, nullptr);
        const ending end = ending_of(process);
        if (!running || !(end == exits(0) || end == killed_by(SIGTERM)))
            ADD_FAILURE() << h.name << " ended before the case did, with " << end << "; stderr:\n"
                          << read_file(h.log);
    }

    std::vector<helper> helpers_;
    std::vector<process_ptr> runs_;
};

// With REPORT_UNDER_VALGRIND=1 the report runs under valgrind, which logs to
// log_path through descriptor 3 (a log file that valgrind opened itself
// would take the place of a closed stdout); the test then checks the log.
// Returns the report's command line.
std::vector<const char *> report_command(GSubprocessLauncher *launcher, const std::string &log_path)
{
    if (!under_valgrind())
        return command_line(report_path());
    g_subprocess_launcher_take_fd(
        launcher, open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 3);
    // An exit status of its own, apart from the report's 1.
    static const char error_status[] = "--error-exitcode=" G_STRINGIFY(VALGRIND_ERROR_STATUS);
    return {"valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
            error_status, "--log-fd=3", report_path()};
}

class report : public end_to_end, public testing::WithParamInterface<report_case> {};

TEST_P(report, writes_expected_output_and_status)
{
    const report_case &c = GetParam();

    std::vector<std::string> service_args;
    for (const char *arg : c.service_args)
        service_args.emplace_back(arg);
    std::string expected_stdout = c.out_file ? read_file(test_data(c.out_file)) : c.out;
    if (c.reply)
        service_args.insert(service_args.end(), {"--reply", test_data(c.reply)});
    if (c.views) {
        // Under valgrind or an emulator the programs take a large reply
        // apart too slowly for the call's time-out of 25 s; 5000 view areas
        // still run every path (and, with 1000, still fill the pipe).
        const unsigned views = slow_runner() ? MIN(c.views, 5000u) : c.views;
        service_args.insert(service_args.end(), {"--views", std::to_string(views)});
        if (c.reply_size)
            service_args.insert(service_args.end(), {"--reply-size", std::to_string(c.reply_size)});
        if (!*c.err)
            expected_stdout = generated_section(views);
    }
    if (c.foreign_byte_order)
        service_args.insert(service_args.end(), {"--byte-order", foreign_byte_order()});
    const bool hold = !c.closed.empty();
    if (hold)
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
    if (c.out_to == output::reader_gone || c.out_to == output::first_byte_only) {
        int fds[2];
        ASSERT_TRUE(g_unix_open_pipe(fds, FD_CLOEXEC, nullptr));
        g_subprocess_launcher_take_stdout_fd(launcher, fds[1]);
        reader = fds[0];
        if (c.out_to == output::reader_gone)
            close(g_steal_fd(&reader));
    }

    std::vector<const char *> argv = report_command(launcher, path("valgrind.log"));
    argv.insert(argv.end(), c.report_args.begin(), c.report_args.end());
    GSubprocess *run = spawn_report(launcher, argv);
    ASSERT_NE(run, nullptr);

    std::string first_byte;
    if (c.out_to == output::first_byte_only) {
        char byte = 0;
        if (read(reader, &byte, 1) == 1)
            first_byte.assign(1, byte);
        close(g_steal_fd(&reader));
    }
    gint64 call_time = 0;
    const bool never_reply = std::any_of(c.service_args.begin(), c.service_args.end(),
                                         [](const char *arg) { return g_str_equal(arg, "--never-reply"); });
    if (never_reply || hold) {
        ASSERT_EQ(read_line(service, line_timeout()), "called");
        call_time = g_get_monotonic_time();
    }
    for (const int fd : c.closed)
        EXPECT_EQ(descriptor_target(run, fd), "/dev/null") << "closed descriptor " << fd;
    if (hold)
        g_subprocess_send_signal(service, SIGUSR1);
    if (c.event == during_call::kill_bus) {
        g_subprocess_send_signal(bus, SIGKILL);
        call_time = g_get_monotonic_time();
        EXPECT_EQ(wait_for(bus), killed_by(SIGKILL)) << "how the bus ended";
    }

    g_autoptr(GBytes) out = nullptr;
    g_autoptr(GBytes) err = nullptr;
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_subprocess_communicate(run, nullptr, nullptr, &out, &err, &error)) << error->message;
    const double elapsed = double(g_get_monotonic_time() - call_time) / G_USEC_PER_SEC;

    const std::string stdout_text = c.out_to == output::first_byte_only ? first_byte : bytes_text(out);
    if (stdout_text.size() > 4096 || expected_stdout.size() > 4096)
        EXPECT_TRUE(stdout_text == expected_stdout)
            << "stdout differs: " << stdout_text.size() << " bytes, " << expected_stdout.size()
            << " expected";
    else
        EXPECT_EQ(stdout_text, expected_stdout);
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
    if (under_valgrind()) {
        // No errors, no definitely or indirectly lost blocks (those count as
        // errors here).
        const std::string log = read_file(path("valgrind.log"));
        EXPECT_NE(log.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, report, testing::ValuesIn(report_cases),
                         [](const auto &info) { return std::string(info.param.name); });

GDBusConnection *connect(const std::string &address, GError **error)
{
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

std::string remote_error(const GError *error)
{
    g_autofree char *name = error ? g_dbus_error_get_remote_error(error) : nullptr;
    return name ? name : "(none)";
}

// Like the system bus, the test bus allows only what a policy file lets
// through: no name but the service's may be owned, and no method called
// but the bus's own and the service's.
TEST_F(end_to_end, bus_denies_what_no_policy_allows)
{
    GSubprocess *bus = start_bus();
    ASSERT_NE(bus, nullptr);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) caller = connect(address_, &error);
    ASSERT_NE(caller, nullptr) << error->message;
    g_autoptr(GDBusConnection) callee = connect(address_, &error);
    ASSERT_NE(callee, nullptr) << error->message;

    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        caller, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "com.norq.Other1", 0), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(remote_error(error), "org.freedesktop.DBus.Error.AccessDenied");
    g_clear_error(&error);

    g_autoptr(GVariant) called = g_dbus_connection_call_sync(
        caller, g_dbus_connection_get_unique_name(callee), "/", "org.freedesktop.DBus.Peer", "Ping",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_EQ(called, nullptr);
    EXPECT_EQ(remote_error(error), "org.freedesktop.DBus.Error.AccessDenied");
}

// The rows in foreign byte order rest on this: dbus-daemon passes a reply
// on in the byte order the service wrote it in, so that a report gets it so.
TEST_F(end_to_end, bus_passes_reply_on_in_the_services_byte_order)
{
    GSubprocess *bus = start_bus();
    ASSERT_NE(bus, nullptr);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) connection = connect(address_, &error);
    ASSERT_NE(connection, nullptr) << error->message;
    const std::string reply = test_data(SAMPLE_DEVICE);
    for (const char *order : {"big", "little"}) {
        SCOPED_TRACE(order);
        GSubprocess *service = start_service({"--reply", reply.c_str(), "--byte-order", order});
        ASSERT_NE(service, nullptr);
        g_autoptr(GDBusMessage) call = g_dbus_message_new_method_call(
            "com.norq.ViewArea1", "/com/norq/ViewArea1", "org.freedesktop.DBus.ObjectManager",
            "GetManagedObjects");
        g_autoptr(GDBusMessage) answer = g_dbus_connection_send_message_with_reply_sync(
            connection, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr, &error);
        ASSERT_NE(answer, nullptr) << error->message;
        EXPECT_EQ(g_dbus_message_get_message_type(answer), G_DBUS_MESSAGE_TYPE_METHOD_RETURN);
        EXPECT_EQ(g_dbus_message_get_byte_order(answer), g_str_equal(order, "big")
                                                             ? G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN
                                                             : G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
        g_subprocess_send_signal(service, SIGTERM);
        EXPECT_EQ(wait_for(service), exits(0)) << "how the stand-in ended";
    }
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
