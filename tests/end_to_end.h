// SPDX-License-Identifier: MIT
// The fixture of the end-to-end tests: a private dbus-daemon configured
// like the system bus, the stand-in service on it, the real report run
// against it, and the plumbing that starts those processes, waits until
// they are ready, and stops, reaps and checks them when a case ends, also
// when an assertion failed. Every process a case starts dies with the test
// when the test is killed.

#pragma once

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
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

// Under valgrind or an emulator the programs run many times slower.
inline bool slow_runner()
{
    return under_valgrind() || command_line(report_path()).size() > 1;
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

// Reads the next line that a helper prints on its stdout pipe, byte by byte
// so that nothing after it is consumed; "" at the end of the pipe or when
// no line comes within timeout_s.
inline std::string read_line(GSubprocess *process, int timeout_s)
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
        dir_ = g_dir_make_tmp("view-area-report-XXXXXX", nullptr);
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

    // With REPORT_UNDER_VALGRIND=1 the report runs under valgrind, which
    // logs to valgrind.log through descriptor 3 (a log file that valgrind
    // opened itself would take the place of a closed stdout); the case then
    // checks the log with valgrind_clean. Returns the report's command line.
    std::vector<const char *> report_command(GSubprocessLauncher *launcher) const
    {
        if (!under_valgrind())
            return command_line(report_path());
        g_subprocess_launcher_take_fd(
            launcher, open(path("valgrind.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 3);
        // An exit status of its own, apart from the report's 1.
        static const char error_status[] = "--error-exitcode=" G_STRINGIFY(VALGRIND_ERROR_STATUS);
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
