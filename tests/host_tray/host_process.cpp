/*
 * Starts a child process with its home and XDG folders redirected to a temporary tree, and
 * collects its standard output without blocking. One read is pending at a time: its callback
 * stores the line and asks for the next, until the end of the output sets a flag. The callbacks
 * run only while the main context is iterated, so the waiting methods spin it and look at the
 * stored lines and the flag. Destruction cancels the pending read before it ends the child.
 */
#include "host_process.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bus_helpers.hpp"

namespace redar::testing {
namespace {

void onLine(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
  // Tested before `data` is touched: the destructor cancels the read, but this callback is
  // delivered later, when the pointer no longer leads to a live object.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);  // the HostProcess is gone
    return;
  }
  auto* host = static_cast<HostProcess*>(data);
  g_clear_error(&error);
  // Null without an error is the end of the stream; any other read error is handled the same way,
  // and no further read is started.
  if (line == nullptr) {
    host->endOfOutput();
    return;
  }
  host->appendLine(std::string(line, length));
  g_free(line);
  host->readNextLine();
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

const std::string& privateHome() {
  // Built on the first call and shared by every child this test process starts.
  static const std::string home = [] {
    gchar* made = g_dir_make_tmp("redar-host-tray-XXXXXX", nullptr);
    std::string path = made != nullptr ? made : "";
    g_free(made);
    // The page's link opener hands an https address to the system's handler: here one that
    // opens nothing.
    write(path + "/data/applications/ignore-url.desktop",
          "[Desktop Entry]\nType=Application\nName=Ignore URL\nExec=true %u\n"
          "MimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
    // Found through XDG_CONFIG_HOME, it maps both schemes to the desktop entry above, which is
    // found through XDG_DATA_HOME and runs `true`.
    write(path + "/config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=ignore-url.desktop\n"
          "x-scheme-handler/http=ignore-url.desktop\n");
    std::filesystem::create_directories(path + "/cache");
    std::atexit([] { std::filesystem::remove_all(privateHome()); });
    return path;
  }();
  return home;
}

HostProcess::HostProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  const std::string& home = privateHome();
  // Only standard output is piped; what the child writes to standard error goes where the test's
  // own does.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home + "/data").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (home + "/config").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (home + "/cache").c_str(), TRUE);
  // No accessibility bus: nothing here reads it, and starting one on the private bus only adds noise.
  g_subprocess_launcher_setenv(launcher, "NO_AT_BRIDGE", "1", TRUE);
  // Set last and with overwriting on, so a caller can replace a value given above as well as one
  // inherited from the test, such as the session bus address.
  for (const auto& [name, value] : environment)
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  // Holds borrowed pointers into `executable` and `arguments`, which outlive the spawn call; the
  // closing null marks the end of the list.
  std::vector<const char*> argv{executable.c_str()};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  // A failed start does not throw: `process_` stays null, which started() reports, the reason is
  // kept for describe(), and no read begins.
  if (process_ == nullptr) {
    startError_ = error != nullptr ? error->message : "cannot start";
    g_clear_error(&error);
    return;
  }
  output_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  readNextLine();
}

HostProcess::~HostProcess() {
  // Must come first: it makes the pending read finish as cancelled, the one case in which onLine
  // leaves this object alone.
  g_cancellable_cancel(cancellable_);
  if (process_ != nullptr) {
    g_subprocess_send_signal(process_, SIGTERM);  // a no-op once it has ended
    // Waits for the child to be gone, so a test that follows does not meet it still running.
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  g_clear_object(&output_);
  g_object_unref(cancellable_);
}

// A stream allows one pending operation at a time, so call this only at the start or after the
// previous read has finished.
void HostProcess::readNextLine() {
  g_data_input_stream_read_line_async(output_, G_PRIORITY_DEFAULT, cancellable_, onLine, this);
}

bool HostProcess::printed(const std::string& line) const {
  for (const auto& printedLine : lines_) {
    if (printedLine == line) return true;
  }
  return false;
}

// The end of the output also stops the wait, so a child that quits early does not cost the full 30
// seconds. The second printed() tells the two outcomes apart; a line collected before the call
// counts too.
bool HostProcess::waitForLine(const std::string& line) {
  return spinUntil([&] { return printed(line) || outputEnded_; }, std::chrono::seconds(30)) && printed(line);
}

std::optional<int> HostProcess::waitForExit() {
  if (process_ == nullptr) return std::nullopt;
  bool ended = false;
  g_subprocess_wait_async(
      process_, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        *static_cast<bool*>(data) = true;
      },
      &ended);
  if (!spinUntil([&] { return ended; }, std::chrono::seconds(30))) {
    // Not ended in time: end it here, so that the callback above has run before `ended` goes.
    g_subprocess_force_exit(process_);
    spinUntil([&] { return ended; });
    return std::nullopt;
  }
  // The exit and the end of the pipe are reported separately, so lines may still be on their way.
  // The result is ignored: a process that inherited the pipe could hold it open.
  spinUntil([&] { return outputEnded_; }, std::chrono::seconds(5));  // the last lines
  // The exit status is defined only for a normal exit, so death by a signal has to be sorted out
  // first.
  if (!g_subprocess_get_if_exited(process_)) return std::nullopt;
  return g_subprocess_get_exit_status(process_);
}

void HostProcess::sendSignal(int signal) {
  if (process_ != nullptr) g_subprocess_send_signal(process_, signal);
}

std::string HostProcess::describe() const {
  std::string text = startError_.empty() ? "" : "start failed: " + startError_ + "\n";
  for (const auto& line : lines_) text += line + "\n";
  return text;
}

}  // namespace redar::testing
