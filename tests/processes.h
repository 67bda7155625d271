// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The process plumbing of the end-to-end tests: how a process ended,
// waiting for what comes soon, children that die with the test, the pipes
// to them, and what /proc shows of a running process.

#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>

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
// after the connection's last reference has gone. Looks for timeout_s at most.
inline std::vector<std::string> sockets_left(GSubprocess *process, int timeout_s)
{
    std::vector<std::string> sockets;
    wait_until([&] { return (sockets = sockets_of(process)).empty(); }, timeout_s);
    return sockets;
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

// Waits until fd has something to read, or is at its end; the time then.
inline gint64 time_when_readable(int fd, int timeout_s)
{
    struct pollfd readable = {fd, POLLIN, 0};
    const int ready = poll(&readable, 1, timeout_s * 1000);
    EXPECT_EQ(ready, 1) << "nothing to read within " << timeout_s << " s";
    return g_get_monotonic_time();
}

