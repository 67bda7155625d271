// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// What the machine that runs the tests has room for: memory and tasks, as
// the kernel and the test's own cgroup (v1 or v2) give them. A camera may have
// 256 MB and systemd's default TasksMax; a case that needs more is skipped
// and says what it needs. The figures each case needs are stated here once.
// So is the form of such a skip's reason, SKIP_FOR_THIS_MACHINE's.

#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

// Skips the case for what this machine lacks (its speed, its memory, its
// tasks): what follows says what it needs and what the machine has. The
// checks that demand the skips of a missing tool or fixture accept these
// beside them by the reason's first words; a skip for a missing tool or
// fixture says so in its own words. Only where GTEST_SKIP may be.
#define SKIP_FOR_THIS_MACHINE() GTEST_SKIP() << "for this machine: "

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

// Whether the comma-separated list has word.
inline bool listed_in(const char *list, const char *word)
{
    g_auto(GStrv) words = g_strsplit(list, ",", -1);
    return g_strv_contains(words, word);
}

// The directories of the test's cgroup and of those above it, as far up as
// they are mounted here: in controller's v1 hierarchy or, with no
// controller, the unified (v2) one; none where that is not mounted.
inline std::vector<std::string> cgroup_dirs(const char *controller)
{
    g_autofree char *groups = nullptr;
    g_autofree char *mounts = nullptr;
    if (!g_file_get_contents("/proc/self/cgroup", &groups, nullptr, nullptr) ||
        !g_file_get_contents("/proc/self/mountinfo", &mounts, nullptr, nullptr))
        return {};
    // "ID:CONTROLLERS:PATH"; v2's has ID 0 and no controllers.
    std::optional<std::string> group;
    g_auto(GStrv) group_lines = g_strsplit(groups, "\n", -1);
    for (char **line = group_lines; *line && !group; line++) {
        g_auto(GStrv) field = g_strsplit(*line, ":", 3);
        if (g_strv_length(field) == 3 &&
            (controller ? listed_in(field[1], controller) : g_str_equal(field[0], "0") && !*field[1]))
            group = field[2];
    }
    if (!group)
        return {};
    // "ID PARENT DEVICE ROOT MOUNT-POINT OPTIONS... - TYPE SOURCE SUPER-OPTIONS",
    // where ROOT is the cgroup mounted there, at or above the test's.
    g_auto(GStrv) mount_lines = g_strsplit(mounts, "\n", -1);
    for (char **line = mount_lines; *line; line++) {
        const char *end = strstr(*line, " - ");
        g_auto(GStrv) field = g_strsplit(*line, " ", 6);
        g_auto(GStrv) kind = g_strsplit(end ? end + 3 : "", " ", 3);
        if (g_strv_length(field) < 6 || g_strv_length(kind) < 3 ||
            (controller ? !g_str_equal(kind[0], "cgroup") || !listed_in(kind[2], controller)
                        : !g_str_equal(kind[0], "cgroup2")))
            continue;
        // The test's cgroup below ROOT: "" or "/A/B".
        const std::string root = g_str_equal(field[3], "/") ? "" : field[3];
        std::string below = *group == "/" ? "" : *group;
        if (below.compare(0, root.size(), root) ||
            (below.size() > root.size() && below[root.size()] != '/'))
            continue;
        below.erase(0, root.size());
        g_autofree char *mount_point = g_strcompress(field[4]);
        std::vector<std::string> dirs;
        for (; !below.empty(); below.erase(below.rfind('/')))
            dirs.push_back(mount_point + below);
        dirs.emplace_back(mount_point);
        return dirs;
    }
    return {};
}

// The smallest room (LIMIT - CURRENT, in the files named so) of the test's
// cgroup and those above it in controller's hierarchy (v1) or the unified
// one (v2); none where no cgroup sets a limit. No limit reads as "max" in
// v2 and as a number beyond any machine's memory in v1.
inline std::optional<guint64> cgroup_room(const char *controller, const char *limit,
                                          const char *current)
{
    std::optional<guint64> room;
    for (const std::string &dir : cgroup_dirs(controller)) {
        const std::optional<guint64> max = number_in(dir + "/" + limit);
        const std::optional<guint64> used = number_in(dir + "/" + current);
        if (max) {
            const guint64 left = used && *used < *max ? *max - *used : 0;
            room = room ? MIN(*room, left) : left;
        }
    }
    return room;
}

// The lesser of two rooms, where either may be none.
inline std::optional<guint64> least(std::optional<guint64> a, std::optional<guint64> b)
{
    return a && b ? MIN(*a, *b) : a ? a : b;
}

// The memory a case may still take: what the kernel counts as available,
// and no more than the cgroups leave.
inline guint64 memory_available()
{
    const guint64 kernel = number_in("/proc/meminfo", "MemAvailable:").value_or(0) * 1024;
    const std::optional<guint64> cgroup =
        least(cgroup_room("memory", "memory.limit_in_bytes", "memory.usage_in_bytes"),
              cgroup_room(nullptr, "memory.max", "memory.current"));
    return cgroup ? MIN(kernel, *cgroup) : kernel;
}

// The tasks a case may still start; none where no cgroup limits them.
inline std::optional<guint64> tasks_available()
{
    return least(cgroup_room("pids", "pids.max", "pids.current"),
                 cgroup_room(nullptr, "pids.max", "pids.current"));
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
