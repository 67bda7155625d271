// SPDX-License-Identifier: MIT
// The fixture of the end-to-end tests: a private dbus-daemon configured
// like the system bus, the stand-in service on it, the real report run
// against it, and the plumbing that starts those processes, waits until
// they are ready, and stops, reaps and checks them when a case ends, also
// when an assertion failed. Every process a case starts dies with the test
// when the test is killed.

#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "bus_connection.h"

// How a process ended: with an exit status or killed by a signal, never both.
struct ending {
    bool signaled;
    int value;
    bool operator==(const ending &) const = default;
};

inline constexpr ending exits(int status)
{
    return {false, status};
}

inline constexpr ending killed_by(int signal)
{
    return {true, signal};
}

inline std::ostream &operator<<(std::ostream &os, const ending &e)
{
    if (e.signaled)
        return os << "killed by signal " << e.value << " (" << g_strsignal(e.value) << ")";
    return os << "exit status " << e.value;
}

inline ending ending_of(GSubprocess *process)
{
    if (g_subprocess_get_if_signaled(process))
        return killed_by(g_subprocess_get_term_sig(process));
    return exits(g_subprocess_get_exit_status(process));
}

// What the test runs and reads is found at run time, so that an installed
// copy of the test can run against installed files; the defaults are the
// build tree and the source tree.
inline const char *from_environment(const char *name, const char *fallback)
{
    const char *value = g_getenv(name);
    return value && *value ? value : fallback;
}

inline const char *report_path()
{
    return from_environment("VIEW_AREA_REPORT", REPORT_PATH);
}

inline const char *stand_in_path()
{
    return from_environment("VIEW_AREA_STAND_IN", STAND_IN_PATH);
}

// A file of the test data directory, laid out like the source tree.
inline std::string test_data(const char *relative)
{
    return std::string(from_environment("VIEW_AREA_TEST_DATA", SOURCE_DIR)) + "/" + relative;
}

// The command line that runs a program under test: through the emulator
// when the programs are built for another machine.
inline std::vector<const char *> command_line(const char *program)
{
    std::vector<const char *> argv{LAUNCHER};
    argv.push_back(program);
    return argv;
}

inline bool under_valgrind()
{
    return g_strcmp0(g_getenv("REPORT_UNDER_VALGRIND"), "1") == 0;
}

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool built_with_sanitizers = true;
#elif defined(__has_feature)
inline constexpr bool built_with_sanitizers = __has_feature(address_sanitizer);
#else
inline constexpr bool built_with_sanitizers = false;
#endif

// Under valgrind, an emulator or the sanitizers the programs run many times
// slower.
inline bool slow_runner()
{
    return built_with_sanitizers || under_valgrind() || command_line(report_path()).size() > 1;
}

// How long the test waits for what should come soon: a helper's line, a
// process's end, a pipe that fills. It bounds a case that would otherwise
// hang and is never a behaviour, so it is generous: a wait ends as soon
// as what it waits for comes, however busy the machine.
inline int patience_s()
{
    return slow_runner() ? 240 : 60;
}

// Looks every millisecond until done() holds or timeout_s have passed;
// returns whether it holds.
template <typename Done>
bool wait_until(Done done, int timeout_s)
{
    const gint64 deadline = g_get_monotonic_time() + gint64{timeout_s} * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline)
            return done();
        g_usleep(1000);
    }
    return true;
}

inline void die_with_test(gpointer)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Closes the standard descriptors listed in user_data (ending with -1).
inline void close_streams(gpointer user_data)
{
    die_with_test(user_data);
    for (const int *fd = static_cast<const int *>(user_data); *fd >= 0; fd++)
        close(*fd);
}

inline void stop_process(GSubprocess *process)
{
    g_subprocess_force_exit(process);
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
}

using process_ptr = std::unique_ptr<GSubprocess, decltype(&stop_process)>;

inline int pipe_fd(GInputStream *stream)
{
    return g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(stream));
}

inline int stderr_fd(GSubprocess *process)
{
    return pipe_fd(g_subprocess_get_stderr_pipe(process));
}

// Reads the next line that a helper prints on its stdout pipe, byte by byte
// so that nothing after it is consumed; "" at the end of the pipe or when
// no line comes within timeout_s.
inline std::string read_line(GSubprocess *process, int timeout_s)
{
    const int fd = pipe_fd(g_subprocess_get_stdout_pipe(process));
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

inline std::string read_file(const std::string &path)
{
    g_autofree char *text = nullptr;
    gsize length = 0;
    g_autoptr(GError) error = nullptr;
    EXPECT_TRUE(g_file_get_contents(path.c_str(), &text, &length, &error)) << error->message;
    return text ? std::string(text, length) : std::string();
}

inline std::string bytes_text(GBytes *bytes)
{
    if (!bytes)
        return {};
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    return std::string(data, size);
}

// What a descriptor of a running process refers to ("/dev/null",
// "socket:[1234]", ...).
inline std::string descriptor_target(GSubprocess *process, int fd)
{
    g_autofree char *link = g_strdup_printf("/proc/%s/fd/%d", g_subprocess_get_identifier(process), fd);
    g_autofree char *target = g_file_read_link(link, nullptr);
    return target ? target : "(none)";
}

// The descriptors of a running process that are sockets.
inline std::vector<std::string> sockets_of(GSubprocess *process)
{
    std::vector<std::string> sockets;
    g_autofree char *dir_path = g_strdup_printf("/proc/%s/fd", g_subprocess_get_identifier(process));
    g_autoptr(GDir) dir = g_dir_open(dir_path, 0, nullptr);
    while (const char *name = dir ? g_dir_read_name(dir) : nullptr) {
        const std::string target = descriptor_target(process, atoi(name));
        if (g_str_has_prefix(target.c_str(), "socket:"))
            sockets.push_back(std::string(name) + " -> " + target);
    }
    return sockets;
}

// The sockets of a running process, once it has closed them or after a
// while: GDBus closes a connection's socket on its worker thread, soon
// after the connection's last reference has gone.
inline std::vector<std::string> sockets_left(GSubprocess *process)
{
    std::vector<std::string> sockets;
    wait_until([&] { return (sockets = sockets_of(process)).empty(); }, patience_s());
    return sockets;
}

// Reads fd to its end.
inline std::string read_to_end(int fd)
{
    std::string text;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Whether the pipe whose read end is fd holds all it can.
inline bool pipe_full(int fd)
{
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 && queued >= fcntl(fd, F_GETPIPE_SZ);
}

// The write calls a running process has made, and the bytes they wrote
// (/proc/PID/io): a call that fails counts, and writes nothing. Nothing
// once the process has ended.
struct write_count {
    guint64 calls = 0;
    guint64 bytes = 0;
};

inline std::optional<write_count> writes_of(GSubprocess *process)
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

// Waits until a write of the process to a pipe that the test keeps full
// has failed: between two looks it made more write calls than it wrote
// bytes, so one of them wrote nothing. A process that ends before the test
// sees one has failed too: it cannot have put more than the pipe holds.
inline bool wait_for_a_failed_write(GSubprocess *process, int timeout_s)
{
    std::optional<write_count> last = writes_of(process);
    return wait_until(
        [&] {
            const std::optional<write_count> now = writes_of(process);
            const bool failed = !last || !now || now->calls - last->calls > now->bytes - last->bytes;
            last = now;
            return failed;
        },
        timeout_s);
}

// Waits until fd has something to read, or is at its end; the time then.
inline gint64 time_when_readable(int fd, int timeout_s)
{
    struct pollfd readable = {fd, POLLIN, 0};
    const int ready = poll(&readable, 1, timeout_s * 1000);
    EXPECT_EQ(ready, 1) << "nothing to read within " << timeout_s << " s";
    return g_get_monotonic_time();
}

// Compares what a report wrote to its stdout with what it should have; a
// long output is not dumped.
inline void expect_output(const std::string &written, const std::string &expected)
{
    if (written.size() > 4096 || expected.size() > 4096)
        EXPECT_TRUE(written == expected) << "stdout differs: " << written.size() << " bytes, "
                                         << expected.size() << " expected";
    else
        EXPECT_EQ(written, expected);
}

// The test's end of a pipe to a report's stdout, closed with the kind of
// output that holds it. Kinds are copied from their rows before they are
// prepared, when they hold none: a copy holds none either.
class pipe_end {
public:
    pipe_end() = default;
    pipe_end(const pipe_end &) {}
    pipe_end &operator=(const pipe_end &) = delete;
    ~pipe_end()
    {
        close_now();
    }

    // A pipe whose write end goes to the report as its stdout; with
    // nonblocking_writer, the report's writes never wait (the flag belongs
    // to each end's open file: the test's end still does).
    void open_for(GSubprocessLauncher *launcher, bool nonblocking_writer)
    {
        int fds[2];
        ASSERT_TRUE(g_unix_open_pipe(fds, FD_CLOEXEC, nullptr));
        fd_ = fds[0];
        if (nonblocking_writer && !g_unix_set_fd_nonblocking(fds[1], TRUE, nullptr)) {
            close(fds[1]);
            FAIL() << "cannot make the pipe non-blocking";
        }
        g_subprocess_launcher_take_stdout_fd(launcher, fds[1]);
    }

    int fd() const
    {
        return fd_;
    }

    void close_now()
    {
        if (fd_ >= 0)
            close(g_steal_fd(&fd_));
    }

private:
    int fd_ = -1;
};

// Where a report's standard output goes, and how the test takes it in: one
// type per kind, each in three steps. prepare sets up the report's launcher
// before it starts (its stderr is always a pipe); after_spawn is what the
// test does on its end while the report runs; collect checks what came out
// against the expected bytes, once the report has ended (out holds what
// g_subprocess_communicate read from a stdout pipe of the launcher's own).

// A pipe that the test reads to its end.
struct to_pipe {
    void prepare(GSubprocessLauncher *launcher)
    {
        g_subprocess_launcher_set_flags(launcher, static_cast<GSubprocessFlags>(
                                                      G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_PIPE));
    }
    void after_spawn(GSubprocess *) {}
    void collect(GBytes *out, const std::string &expected)
    {
        expect_output(bytes_text(out), expected);
    }
};

// /dev/full, where every write fails.
struct to_dev_full {
    void prepare(GSubprocessLauncher *launcher)
    {
        g_subprocess_launcher_take_stdout_fd(launcher, open("/dev/full", O_WRONLY | O_CLOEXEC));
    }
    void after_spawn(GSubprocess *) {}
    void collect(GBytes *, const std::string &) {}
};

// A pipe whose reader is gone before the report starts.
struct to_pipe_without_reader {
    pipe_end reader;
    void prepare(GSubprocessLauncher *launcher)
    {
        ASSERT_NO_FATAL_FAILURE(reader.open_for(launcher, false));
        reader.close_now();
    }
    void after_spawn(GSubprocess *) {}
    void collect(GBytes *, const std::string &) {}
};

// A pipe of which the test reads the first byte and then closes, as
// `| head -c 1` does.
struct to_first_byte_reader {
    pipe_end reader;
    std::string read_bytes;
    void prepare(GSubprocessLauncher *launcher)
    {
        ASSERT_NO_FATAL_FAILURE(reader.open_for(launcher, false));
    }
    void after_spawn(GSubprocess *)
    {
        char byte = 0;
        if (read(reader.fd(), &byte, 1) == 1)
            read_bytes.assign(1, byte);
        reader.close_now();
    }
    void collect(GBytes *, const std::string &expected)
    {
        EXPECT_EQ(read_bytes, expected.substr(0, 1));
    }
};

// A pipe that the test reads only once it is full, so that the report
// waits in a write; it must hold no socket then.
struct to_waiting_reader {
    pipe_end reader;
    std::string read_bytes;
    void prepare(GSubprocessLauncher *launcher)
    {
        ASSERT_NO_FATAL_FAILURE(reader.open_for(launcher, false));
    }
    void after_spawn(GSubprocess *run)
    {
        EXPECT_TRUE(wait_until([this] { return pipe_full(reader.fd()); }, patience_s()))
            << "the report did not fill its pipe";
        EXPECT_EQ(sockets_left(run), std::vector<std::string>{})
            << "while the report writes the section";
        read_bytes = read_to_end(reader.fd());
        reader.close_now();
    }
    void collect(GBytes *, const std::string &expected)
    {
        expect_output(read_bytes, expected);
    }
};

// A pipe that the report may not wait on (O_NONBLOCK). The test reads
// nothing until the pipe is full and a write of the report has failed,
// then reads to the end, so that writes succeed again: a write fails in
// the middle of the section, and the report's last flush, long after it
// (the report frees its reply first), finds room. What got through
// varies, and is not checked.
struct to_lagging_reader {
    pipe_end reader;
    void prepare(GSubprocessLauncher *launcher)
    {
        ASSERT_NO_FATAL_FAILURE(reader.open_for(launcher, true));
    }
    void after_spawn(GSubprocess *run)
    {
        EXPECT_TRUE(wait_until([this] { return pipe_full(reader.fd()); }, patience_s()))
            << "the report did not fill its pipe";
        EXPECT_TRUE(wait_for_a_failed_write(run, patience_s())) << "no write of the report failed";
        read_to_end(reader.fd());
        reader.close_now();
    }
    void collect(GBytes *, const std::string &) {}
};

using report_stdout = std::variant<to_pipe, to_dev_full, to_pipe_without_reader,
                                   to_first_byte_reader, to_waiting_reader, to_lagging_reader>;

inline void prepare(report_stdout &out, GSubprocessLauncher *launcher)
{
    std::visit([launcher](auto &kind) { kind.prepare(launcher); }, out);
}

inline void after_spawn(report_stdout &out, GSubprocess *run)
{
    std::visit([run](auto &kind) { kind.after_spawn(run); }, out);
}

inline void collect(report_stdout &out, GBytes *bytes, const std::string &expected)
{
    std::visit([&](auto &kind) { kind.collect(bytes, expected); }, out);
}

// Each case's files (the bus's socket, the helpers' logs) go to a directory
// of its own, named after the test's process. A case killed by its time-out
// cannot remove its directory: each case first removes those of test
// processes that have ended.
inline constexpr char case_dir_prefix[] = "view-area-report-test-";

inline void remove_case_dir(const char *dir_path)
{
    g_autoptr(GDir) dir = g_dir_open(dir_path, 0, nullptr);
    while (const char *name = dir ? g_dir_read_name(dir) : nullptr) {
        g_autofree char *file = g_build_filename(dir_path, name, nullptr);
        g_unlink(file);
    }
    g_rmdir(dir_path);
}

inline void remove_dirs_of_ended_tests()
{
    g_autoptr(GDir) tmp = g_dir_open(g_get_tmp_dir(), 0, nullptr);
    while (const char *name = tmp ? g_dir_read_name(tmp) : nullptr) {
        if (!g_str_has_prefix(name, case_dir_prefix))
            continue;
        char *end = nullptr;
        const guint64 pid = g_ascii_strtoull(name + sizeof case_dir_prefix - 1, &end, 10);
        if (pid == 0 || pid > G_MAXINT || *end != '-')
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            g_autofree char *dir = g_build_filename(g_get_tmp_dir(), name, nullptr);
            remove_case_dir(dir);
        }
    }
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
        // ctest ends a hung case sooner; this also holds for run-ptest and
        // runs by hand.
        alarm(slow_runner() ? 300 : 100);
        remove_dirs_of_ended_tests();
        g_autofree char *name = g_strdup_printf("%s%d-XXXXXX", case_dir_prefix, getpid());
        dir_ = g_dir_make_tmp(name, nullptr);
        ASSERT_NE(dir_, nullptr);
        address_ = "unix:path=" + path("bus");
        // The shipped policy lets only root own the service's name; a
        // developer who is not root runs the stand-in as themselves, on the
        // same bus with the name open to them.
        config_ = test_data(getuid() == 0 ? "stand-in/system-bus.conf" : "stand-in/developer-bus.conf");
    }

    void TearDown() override
    {
        runs_.clear();
        for (auto helper = helpers_.rbegin(); helper != helpers_.rend(); ++helper)
            stop_helper(*helper);
        helpers_.clear();
        if (dir_) {
            remove_case_dir(dir_);
            g_clear_pointer(&dir_, g_free);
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

    GSubprocess *start_service(const std::vector<std::string> &args)
    {
        std::vector<const char *> argv = command_line(stand_in_path());
        argv.insert(argv.end(), {"--address", address_.c_str()});
        for (const std::string &arg : args)
            argv.push_back(arg.c_str());
        return start_helper("view-area-stand-in", argv);
    }

    // Waits for a helper that the case expects to end and returns how it
    // ended; it is then not checked again when the case ends. Nothing if it
    // still runs after a while (it is stopped when the case ends).
    std::optional<ending> wait_for(GSubprocess *process)
    {
        // GSubprocess reaps its children on GLib's worker thread.
        if (!wait_until([process] { return !g_subprocess_get_identifier(process); }, patience_s()))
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

    // With REPORT_UNDER_VALGRIND=1 the report runs under valgrind, which
    // logs to valgrind.log through descriptor 3 (a log file that valgrind
    // opened itself would take the place of a closed stdout); the case then
    // checks the log with valgrind_clean. A report that is to end by a
    // signal (SIGPIPE) is checked for errors, not leaks: what GLib's worker
    // thread holds when the process is killed is freed, or not yet, by a
    // race (valgrind 3.27 counts some of it lost); a normal exit gets the
    // full leak check. Returns the report's command line.
    std::vector<const char *> report_command(GSubprocessLauncher *launcher, ending end) const
    {
        if (!under_valgrind())
            return command_line(report_path());
        g_subprocess_launcher_take_fd(
            launcher, open(path("valgrind.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 3);
        // An exit status of its own, apart from the report's 1.
        static const char error_status[] = "--error-exitcode=" G_STRINGIFY(VALGRIND_ERROR_STATUS);
        if (end.signaled)
            return {"valgrind", "--leak-check=no", error_status, "--log-fd=3", report_path()};
        return {"valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                error_status, "--log-fd=3", report_path()};
    }

    // No errors, no definitely or indirectly lost blocks (those count as
    // errors here) in the report's run under valgrind, if it ran so.
    void expect_valgrind_clean() const
    {
        if (!under_valgrind())
            return;
        const std::string log = read_file(path("valgrind.log"));
        EXPECT_NE(log.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << log;
    }

    // A connection of a peer of this case's bus, for checks of the bus itself.
    GDBusConnection *connect_peer(GError **error) const
    {
        return connect_to_bus_address(address_.c_str(), error);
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
        if (read_line(process, patience_s()).empty()) {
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
            ADD_FAILURE() << h.name << (running ? " stopped with " : " ended before the case did, with ")
                          << end << "; stderr:\n" << read_file(h.log);
    }

    std::vector<helper> helpers_;
    std::vector<process_ptr> runs_;
};
