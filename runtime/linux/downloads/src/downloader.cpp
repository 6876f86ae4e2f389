/*
 * Runs each download as a heap-allocated Job that WebKit's signals carry from start to end.
 * start() checks the address, copies the Downloader's settings into the Job and connects three
 * handlers: onDecideDestination reserves the file, onFailed records the reason and removes that
 * file, and onFinished reports the outcome. A refusal inside onDecideDestination takes the same
 * path, since it cancels the download and leaves the rest to onFailed and onFinished.
 */
#include <redar/downloads/downloader.hpp>

#include <redar/downloads/file_names.hpp>
#include <redar/runtime/web_address.hpp>

#include <system_error>
#include <utility>

namespace redar::downloads {
namespace {

// One download in flight; freed once WebKit has finished with it.
struct Job {
  std::string url;
  Notifier notifier;
  std::filesystem::path directory;
  FileActions actions;
  std::function<void(const Result&)> done;
  glib::ObjectPtr<WebKitDownload> download;
  std::string name;            // the file's name, for the notification
  std::filesystem::path file;  // the reserved destination
  std::string error;
  bool failed = false;
};

// Cancelling makes WebKit emit "failed" with its own cancellation error, so the reason is stored
// first and onFailed keeps it. A 404 is thus reported as "HTTP status 404".
void fail(Job* job, std::string why) {
  if (job->error.empty()) job->error = std::move(why);
  webkit_download_cancel(job->download.get());
}

gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* job = static_cast<Job*>(data);
  // An error page is not the file: a status of 400 or more ends the download.
  WebKitURIResponse* response = webkit_download_get_response(download);
  // Without a response the status counts as 0, which passes the check below.
  const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
  if (status >= 400) {
    // The suggested name has not been read yet, so the failure notification carries the name
    // start() took from the address.
    fail(job, "HTTP status " + std::to_string(status));
    return TRUE;
  }
  // WebKit suggests the Content-Disposition name, else the address's last path segment.
  if (suggested != nullptr && *suggested != '\0') job->name = safeFileName(suggested);
  std::filesystem::path dir = job->directory.empty() ? downloadDirectory() : job->directory;
  if (dir.empty()) {
    fail(job, "no download folder");
    return TRUE;
  }
  std::error_code error;
  job->file = uniqueDestination(dir, job->name, error);
  if (job->file.empty()) {
    fail(job, "cannot create " + (dir / job->name).string() + ": " + error.message());
    return TRUE;
  }
  // The destination is the empty file reserved just now; WebKit replaces it with the download.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, job->file.c_str());
  return TRUE;
}

void onFailed(WebKitDownload*, GError* error, gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->failed = true;
  if (job->error.empty()) job->error = error ? error->message : "download failed";
  // Empty when the download failed before a destination was reserved. Otherwise the reserved file
  // is removed, so a failure leaves no empty or partial file behind.
  if (!job->file.empty()) {
    std::error_code ignored;
    std::filesystem::remove(job->file, ignored);
    job->file.clear();
  }
}

gboolean freeJob(gpointer data) {
  auto* job = static_cast<Job*>(data);
  // The handlers hold the Job as a raw pointer, so they are disconnected before it is deleted.
  // Deleting it also releases its reference to the download.
  g_signal_handlers_disconnect_by_data(job->download.get(), job);
  delete job;
  return G_SOURCE_REMOVE;
}

// Emitted at the end of every download, after "failed" when it failed.
void onFinished(WebKitDownload*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  Result result;
  result.url = job->url;
  result.ok = !job->failed;
  if (result.ok) {
    result.file = job->file;
  } else {
    result.error = job->error;
  }
  if (job->notifier) {
    job->notifier(result.ok ? savedNotification(result.file, job->actions) : failedNotification(job->name));
  }
  if (job->done) job->done(result);
  // Freed later: WebKit is still inside its signal emission.
  g_idle_add(freeJob, job);
}

}  // namespace

Notification savedNotification(const std::filesystem::path& file, const FileActions& actions) {
  Notification notification{
      .summary = "Download completato",
      .body = file.filename().string() + " è stato salvato in " + file.parent_path().string(),
  };
  // Both actions must be set; with only one of them the notification offers none.
  if (actions.open && actions.showInFolder) {
    notification.actions = {{"default", "Apri"}, {"open", "Apri"}, {"show", "Mostra nella cartella"}};
    // Captures copies, because the user may click after the Job has been freed.
    notification.activated = [file, actions](const std::string& key) {
      if (key == "default" || key == "open") {
        actions.open(file);
      } else if (key == "show") {
        actions.showInFolder(file);
      }
    };
  }
  return notification;
}

Notification failedNotification(const std::string& name) {
  return {.summary = "Download non riuscito", .body = "Impossibile scaricare " + name, .failed = true};
}

Downloader::Downloader(WebKitWebContext* context, Notifier notifier, std::filesystem::path directory,
                       FileActions actions)
    : context_(glib::refObject(context)),
      notifier_(std::move(notifier)),
      directory_(std::move(directory)),
      actions_(std::move(actions)) {}

bool Downloader::start(const std::string& url, std::function<void(const Result&)> done) {
  if (!rt::isWebAddress(url)) {
    if (done) done(Result{false, url, {}, "only http and https addresses are downloaded"});
    return false;
  }
  // Nothing here keeps the Job: it lives until freeJob, which onFinished schedules.
  auto* job = new Job;
  job->url = url;
  // Copies, so the running download does not depend on the Downloader staying alive.
  job->notifier = notifier_;
  job->directory = directory_;
  job->actions = actions_;
  job->done = std::move(done);
  job->name = safeFileName(lastPathSegment(url));
  job->download.reset(webkit_web_context_download_uri(context_.get(), url.c_str()));
  // The handlers are connected before control returns to the main loop, so they are in place when
  // the signals arrive.
  g_signal_connect(job->download.get(), "decide-destination", G_CALLBACK(onDecideDestination), job);
  g_signal_connect(job->download.get(), "failed", G_CALLBACK(onFailed), job);
  g_signal_connect(job->download.get(), "finished", G_CALLBACK(onFinished), job);
  return true;
}

}  // namespace redar::downloads
