// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// Where the report's standard output goes in an end-to-end case, and the
// test's end of it: a pipe read to its end, /dev/full, a pipe without a
// reader, and readers that read one byte, wait until the pipe is full or
// lag behind the report's writes.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtest/gtest.h>

#include "end_to_end.h"
#include "processes.h"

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
    // g_subprocess_communicate read from a pipe of the launcher's own):
    // all of it, its first byte, or nothing for the kinds whose output
    // varies or cannot be read.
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
