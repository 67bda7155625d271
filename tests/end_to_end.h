// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The fixture of the end-to-end tests: a private dbus-daemon configured
// like the system bus, the stand-in service on it, and the real report run
// against it; the helpers are stopped, reaped and checked when a case ends,
// also when an assertion failed, and every process a case starts dies with
// the test when the test is killed. Where the programs and the test data
// are, and how slow the machine runs them, are the fixture's too. The
// plumbing is in processes.h.

#pragma once

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "bus_connection.h"
#include "processes.h"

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

    // How long one report takes, start to end, over a stand-in started with
    // args on this case's bus, which runs; nothing when either fails.
    std::optional<double> seconds_of_one_report(const std::vector<std::string> &args)
    {
        GSubprocess *service = start_service(args);
        if (!service)
            return std::nullopt;
        g_autoptr(GSubprocessLauncher) launcher = report_launcher(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        const gint64 start = g_get_monotonic_time();
        GSubprocess *run = spawn_report(launcher, command_line(report_path()));
        g_autoptr(GBytes) out = nullptr;
        if (!run || !g_subprocess_communicate(run, nullptr, nullptr, &out, nullptr, nullptr) ||
            ending_of(run) != exits(0))
            return std::nullopt;
        const double seconds = double(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
        g_subprocess_send_signal(service, SIGTERM);
        EXPECT_EQ(wait_for(service), exits(0)) << "how the stand-in ended";
        return seconds;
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
