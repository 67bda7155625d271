// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// One run of the report in an end-to-end case, and what a row of the
// tables says of it: the reply the stand-in serves, what standard output
// and standard error must be, how the stand-in ends, and how the case is
// scheduled. The fixture (report_run) starts the bus and the stand-in,
// runs the report once and checks what came out against the row.

#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "end_to_end.h"
#include "generated_reply.h"
#include "generated_section.h"
#include "machine_room.h"
#include "processes.h"
#include "stdout_end.h"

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
inline unsigned views_of(const served_reply &reply)
{
    unsigned views = reply.views;
    g_autoptr(GError) error = nullptr;
    if (reply.views_in && !most_view_areas_in(reply.views_in, G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING,
                                              &views, &error))
        ADD_FAILURE() << error->message;
    return slow_runner() ? MIN(views, 1000u) : views;
}

inline std::vector<std::string> stand_in_args(const served_reply &reply)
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

// How the stand-in ends, if it ends during the case, and what it says.
struct stand_in_end {
    std::optional<ending> end;
    const char *err = "";
};

// A reply of more view areas than this takes the report seconds to take
// apart, within the call's time-out of 25 s; a slow CPU takes longer. Such
// a case first times the report over a reply of an eighth of its size and
// runs only when eight times that is at most 15 s: the cost grows a little
// faster than the reply, and the rest of the time-out is for a busy
// machine.
inline constexpr unsigned large_reply_views = 10000;
inline constexpr unsigned probe_share = 8;
inline constexpr double most_estimated_seconds = 15;

// What a row says the report's standard output must be, as one value:
// these bytes, the contents of a file of the test data directory, the
// section of the generated view areas that the stand-in serves, or
// nothing that the test can read (where output goes, stdout_to, decides
// what it reads: a row that says otherwise fails).
struct stdout_is {
    enum class kind { bytes, file, generated_section, unread };
    kind what;
    const char *text; // the bytes, or the file
};

inline constexpr stdout_is stdout_bytes(const char *bytes)
{
    return {stdout_is::kind::bytes, bytes};
}
inline constexpr stdout_is stdout_file(const char *file)
{
    return {stdout_is::kind::file, file};
}
inline constexpr stdout_is stdout_empty = stdout_bytes("");
inline constexpr stdout_is stdout_generated_section = {stdout_is::kind::generated_section, ""};
inline constexpr stdout_is stdout_unread = {stdout_is::kind::unread, ""};

// What a row says the report's standard error must be: exactly this text,
// or a text that starts so (a reason that varies from run to run).
struct stderr_is {
    const char *text;
    bool whole;
};

inline constexpr stderr_is stderr_text(const char *text)
{
    return {text, true};
}
inline constexpr stderr_is stderr_starting(const char *start)
{
    return {start, false};
}
inline constexpr stderr_is stderr_empty = stderr_text("");

// How a row's case is scheduled: its suite, which tests/CMakeLists.txt
// names and on which it filters. Normal, beside the others; alone, by
// itself (ctest RUN_SERIAL): replies at the bus's message limit side by
// side on two busy cores can take longer than the report's 25 s call
// time-out; slow, which waits for the call's time-out, left out of a quick
// run.
enum class schedule { normal, alone, slow };

// The rows of a table that are scheduled so.
template <typename Row, std::size_t n>
std::vector<Row> rows_scheduled(const Row (&table)[n], schedule when)
{
    std::vector<Row> rows;
    for (const Row &row : table)
        if (row.schedule == when)
            rows.push_back(row);
    return rows;
}

// A table's suites, one for each schedule: rows(when) gives the rows
// scheduled so. (The suites' names come from the build, through one more
// macro, so that they are expanded before GoogleTest's macro pastes them.)
#define REPORT_RUN_INSTANTIATE(suite, ...) INSTANTIATE_TEST_SUITE_P(suite, __VA_ARGS__)
#define INSTANTIATE_SCHEDULED(fixture, rows)                                                     \
    REPORT_RUN_INSTANTIATE(SUITE_NORMAL, fixture, testing::ValuesIn(rows(schedule::normal)),     \
                           row_name());                                                          \
    REPORT_RUN_INSTANTIATE(SUITE_ALONE, fixture, testing::ValuesIn(rows(schedule::alone)), row_name()); \
    REPORT_RUN_INSTANTIATE(SUITE_SLOW, fixture, testing::ValuesIn(rows(schedule::slow)), row_name())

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
            SKIP_FOR_THIS_MACHINE() << *why;
        if (!with_bus)
            return;
        bus_ = start_bus();
        ASSERT_NE(bus_, nullptr);
        if (read && views > large_reply_views)
            if (const std::optional<std::string> why = too_slow_for(views))
                SKIP_FOR_THIS_MACHINE() << *why;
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

    // Checks what the report wrote to its standard output and standard
    // error against what the row says; views: the generated view areas
    // that the stand-in serves.
    static void expect_streams(const report_outcome &outcome, const stdout_is &out, const stderr_is &err,
                               unsigned views)
    {
        if (out.what == stdout_is::kind::unread) {
            EXPECT_FALSE(outcome.out) << "the row says stdout is not read, and the test read it";
        } else if (!outcome.out) {
            ADD_FAILURE() << "the row says what stdout must be, and the test cannot read it";
        } else {
            expect_output(*outcome.out, out.what == stdout_is::kind::file ? read_file(test_data(out.text))
                                        : out.what == stdout_is::kind::generated_section
                                            ? generated_section(views)
                                            : std::string(out.text));
        }
        if (err.whole)
            EXPECT_EQ(outcome.err, err.text);
        else
            EXPECT_TRUE(g_str_has_prefix(outcome.err.c_str(), err.text)) << outcome.err;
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
