// The report end to end: the real binary, a private dbus-daemon standing in
// for the system bus, and the stand-in service answering from a fixture.
// Every process a case starts dies with the test, also when the test is
// killed by its own alarm.

#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

namespace {

#define TITLE "\n----- View Area -----\n\n"
#define FIXTURE(name) SOURCE_DIR "/tests/fixtures/" name
#define SAMPLE_DEVICE SOURCE_DIR "/stand-in/sample-device.gvariant"
#define CALL_FAILED "Failed to get view area configuration: "

enum class bus_setup { none, no_service, service };
enum class output { pipe, dev_full, closed };

struct report_case {
    const char *name;
    bus_setup bus;
    std::vector<const char *> service_args;
    std::vector<const char *> report_args;
    output out;
    const char *expected_stdout;  // bytes, or with stdout_file the path that holds them
    bool stdout_file;
    const char *expected_stderr;  // one line; with stderr_prefix only its start
    bool stderr_prefix;
    int expected_status;
};

const report_case report_cases[] = {
    {"no_bus", bus_setup::none, {}, {}, output::pipe, "", false,
     "Failed to get dbus connection: ", true, 1},
    {"bus_without_service", bus_setup::no_service, {}, {}, output::pipe, "", false,
     CALL_FAILED "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: ", true, 1},
    {"service_error", bus_setup::service,
     {"--error", "com.norq.ViewArea1.Error.NotReady", "--error-message", "Not set up yet"}, {},
     output::pipe, "", false, CALL_FAILED "GDBus.Error:com.norq.ViewArea1.Error.NotReady: Not set up yet\n",
     false, 1},
    {"reply_without_members", bus_setup::service, {"--reply", FIXTURE("no-members.gvariant")}, {},
     output::pipe, "", false, "", false, 0},
    {"reply_without_objects", bus_setup::service, {"--reply", FIXTURE("no-objects.gvariant")}, {},
     output::pipe, TITLE, false, "", false, 0},
    {"reply_of_wrong_type", bus_setup::service, {"--reply", FIXTURE("wrong-type.gvariant")}, {},
     output::pipe, "", false, CALL_FAILED "Reply holds type 's', expected 'a{oa{sa{sv}}}'\n", false,
     1},
    {"reply_with_extra_members", bus_setup::service, {"--reply", FIXTURE("extra-members.gvariant")},
     {}, output::pipe, TITLE "Id=1\nConfigurable=false\n\n", false, "", false, 0},
    {"sample_device", bus_setup::service, {"--reply", SAMPLE_DEVICE}, {}, output::pipe,
     FIXTURE("sample-device.out"), true, "", false, 0},
    {"arguments_ignored", bus_setup::service, {"--reply", SAMPLE_DEVICE},
     {"--help", "-x", "/com/norq/Other1", ""}, output::pipe, FIXTURE("sample-device.out"), true, "",
     false, 0},
    {"stdout_full", bus_setup::service, {"--reply", SAMPLE_DEVICE}, {}, output::dev_full, "", false,
     "Failed to write view area configuration: No space left on device\n", false, 1},
    {"stdout_closed", bus_setup::service, {"--reply", SAMPLE_DEVICE}, {}, output::closed, "", false,
     "Failed to write view area configuration: Bad file descriptor\n", false, 1},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const report_case &c, std::ostream *os)
{
    *os << c.name;
}

// The command line that runs a program under test: through the emulator
// when the programs are built for another machine.
std::vector<const char *> command_line(const char *program)
{
    std::vector<const char *> argv{LAUNCHER};
    argv.push_back(program);
    return argv;
}

void die_with_test(gpointer)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void close_stdout(gpointer user_data)
{
    die_with_test(user_data);
    close(STDOUT_FILENO);
}

void stop_process(GSubprocess *process)
{
    g_subprocess_force_exit(process);
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
}

using process_ptr = std::unique_ptr<GSubprocess, decltype(&stop_process)>;

// Starts a helper process and waits for the first line it prints, which
// says that it is ready.
process_ptr start_helper(const std::vector<const char *> &argv, std::string *first_line)
{
    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_set_child_setup(launcher, die_with_test, nullptr, nullptr);
    std::vector<const char *> args(argv);
    args.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    process_ptr process(g_subprocess_launcher_spawnv(launcher, args.data(), &error), stop_process);
    EXPECT_EQ(error, nullptr) << error->message;
    if (!process)
        return process;
    g_autoptr(GDataInputStream) lines =
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(process.get()));
    g_autofree char *line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
    EXPECT_NE(line, nullptr) << argv[0] << " did not start";
    if (line)
        *first_line = line;
    return process;
}

std::string read_file(const char *path)
{
    g_autofree char *text = nullptr;
    gsize length = 0;
    g_autoptr(GError) error = nullptr;
    EXPECT_TRUE(g_file_get_contents(path, &text, &length, &error)) << error->message;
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

class report : public testing::TestWithParam<report_case> {
protected:
    void SetUp() override
    {
        alarm(60);
        dir_ = g_dir_make_tmp("view-area-report-XXXXXX", nullptr);
        ASSERT_NE(dir_, nullptr);
    }
    void TearDown() override
    {
        alarm(0);
        g_autofree char *socket = g_build_filename(dir_, "bus", nullptr);
        g_unlink(socket);
        g_rmdir(dir_);
        g_free(dir_);
    }
    char *dir_ = nullptr;
};

TEST_P(report, writes_expected_output_and_status)
{
    const report_case &c = GetParam();
    g_autofree char *address = g_strdup_printf("unix:path=%s/bus", dir_);

    process_ptr bus(nullptr, stop_process);
    process_ptr service(nullptr, stop_process);
    if (c.bus != bus_setup::none) {
        g_autofree char *listen = g_strdup_printf("--address=%s", address);
        std::string bus_address;
        bus = start_helper({"dbus-daemon", "--config-file=" SOURCE_DIR "/stand-in/private-bus.conf",
                            listen, "--nofork", "--print-address=1"},
                           &bus_address);
        ASSERT_FALSE(bus_address.empty());
    }
    if (c.bus == bus_setup::service) {
        std::vector<const char *> argv = command_line(STAND_IN_PATH);
        argv.insert(argv.end(), {"--address", address});
        argv.insert(argv.end(), c.service_args.begin(), c.service_args.end());
        std::string ready;
        service = start_helper(argv, &ready);
        ASSERT_EQ(ready, "ready");
    }

    int flags = G_SUBPROCESS_FLAGS_STDERR_PIPE;
    if (c.out == output::pipe)
        flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
    g_autoptr(GSubprocessLauncher) launcher =
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(flags));
    g_subprocess_launcher_setenv(launcher, "DBUS_SYSTEM_BUS_ADDRESS", address, TRUE);
    g_subprocess_launcher_set_child_setup(
        launcher, c.out == output::closed ? close_stdout : die_with_test, nullptr, nullptr);
    if (c.out == output::dev_full)
        g_subprocess_launcher_take_stdout_fd(launcher, open("/dev/full", O_WRONLY | O_CLOEXEC));

    std::vector<const char *> argv = command_line(REPORT_PATH);
    argv.insert(argv.end(), c.report_args.begin(), c.report_args.end());
    argv.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    process_ptr run(g_subprocess_launcher_spawnv(launcher, argv.data(), &error), stop_process);
    ASSERT_NE(run, nullptr) << error->message;
    g_autoptr(GBytes) out = nullptr;
    g_autoptr(GBytes) err = nullptr;
    ASSERT_TRUE(g_subprocess_communicate(run.get(), nullptr, nullptr, &out, &err, &error))
        << error->message;

    const std::string expected_stdout =
        c.stdout_file ? read_file(c.expected_stdout) : std::string(c.expected_stdout);
    EXPECT_EQ(bytes_text(out), expected_stdout);

    const std::string stderr_text = bytes_text(err);
    if (c.stderr_prefix) {
        EXPECT_EQ(stderr_text.rfind(c.expected_stderr, 0), 0u) << stderr_text;
        EXPECT_EQ(stderr_text.find('\n'), stderr_text.size() - 1) << "not one line: " << stderr_text;
    } else {
        EXPECT_EQ(stderr_text, c.expected_stderr);
    }

    ASSERT_TRUE(g_subprocess_get_if_exited(run.get())) << "killed by a signal";
    EXPECT_EQ(g_subprocess_get_exit_status(run.get()), c.expected_status);
}

INSTANTIATE_TEST_SUITE_P(cases, report, testing::ValuesIn(report_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
