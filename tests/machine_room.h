// SPDX-License-Identifier: MIT
// What the machine that runs the tests has room for: memory and tasks, as
// the kernel and the test's own cgroup (v2) give them. A camera may have
// 256 MB and systemd's default TasksMax; a case that needs more is skipped
// and says what it needs. The figures each case needs are stated here once.

#pragma once

#include <cstring>
#include <optional>
#include <string>

#include <glib.h>

// Memory a case needs for each generated view area in its reply, with room
// above the peaks of all at once on a reply of the bus's message limit:
// the stand-in while it builds and sends it, dbus-daemon while it passes
// it on and, when the report takes the reply apart, the report (GLib keeps
// the reply as a tree of values) and the test (the expected section and
// what it read). doc/device-guide.md gives the report's peak and what the
// cases ask of a device.
inline constexpr guint64 memory_per_view_area_sent = guint64{5} * 1024;
inline constexpr guint64 memory_per_view_area_read = guint64{10} * 1024;

// What one report takes while its call is held: three tasks (main, GLib's
// worker and GDBus's threads) and, with room above what it was seen to
// take, memory of its own and the kernel's share of its threads.
inline constexpr guint64 tasks_per_report = 3;
inline constexpr guint64 memory_per_report = guint64{1024} * 1024;

// A number in a file of /proc or /sys, "max" as none.
inline std::optional<guint64> number_in(const std::string &path, const char *key = nullptr)
{
    g_autofree char *text = nullptr;
    if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr))
        return std::nullopt;
    const char *value = text;
    if (key) {
        const char *line = strstr(text, key);
        if (!line)
            return std::nullopt;
        value = line + strlen(key);
    }
    while (g_ascii_isspace(*value))
        value++;
    if (!g_ascii_isdigit(*value))
        return std::nullopt;
    return g_ascii_strtoull(value, nullptr, 10);
}

// The smallest room (LIMIT - CURRENT, in the files named so) of the test's
// cgroup and those above it, on a unified (v2) hierarchy; none where no
// cgroup sets a limit.
inline std::optional<guint64> cgroup_room(const char *limit, const char *current)
{
    if (!g_file_test("/sys/fs/cgroup/cgroup.controllers", G_FILE_TEST_EXISTS))
        return std::nullopt;
    g_autofree char *text = nullptr;
    if (!g_file_get_contents("/proc/self/cgroup", &text, nullptr, nullptr))
        return std::nullopt;
    const char *line = strstr(text, "0::/");
    if (!line)
        return std::nullopt;
    std::string group(line + 3, strcspn(line + 3, "\n"));
    std::optional<guint64> room;
    for (;;) {
        const std::string dir = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
        const std::optional<guint64> max = number_in(dir + "/" + limit);
        const std::optional<guint64> used = number_in(dir + "/" + current);
        if (max) {
            const guint64 left = used && *used < *max ? *max - *used : 0;
            room = room ? MIN(*room, left) : left;
        }
        if (group == "/")
            return room;
        group.erase(group.rfind('/'));
        if (group.empty())
            group = "/";
    }
}

// The memory a case may still take: what the kernel counts as available,
// and no more than the cgroups leave.
inline guint64 memory_available()
{
    const guint64 kernel = number_in("/proc/meminfo", "MemAvailable:").value_or(0) * 1024;
    const std::optional<guint64> cgroup = cgroup_room("memory.max", "memory.current");
    return cgroup ? MIN(kernel, *cgroup) : kernel;
}

// The tasks a case may still start; none where no cgroup limits them.
inline std::optional<guint64> tasks_available()
{
    return cgroup_room("pids.max", "pids.current");
}

// Why a case whose reply holds n generated view areas cannot run here, or
// nothing when it can; read: the report takes the reply apart.
inline std::optional<std::string> too_little_memory_for(unsigned views, bool read)
{
    const guint64 needed =
        views * (memory_per_view_area_sent + (read ? memory_per_view_area_read : 0));
    const guint64 available = memory_available();
    if (available >= needed)
        return std::nullopt;
    return "needs " + std::to_string(needed >> 20) + " MiB of memory for a reply of " +
           std::to_string(views) + " view areas (" + (read ? "report, " : "") +
           "stand-in and bus together); " + std::to_string(available >> 20) +
           " MiB available here";
}
