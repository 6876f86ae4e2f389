/*
 * Runs a task on a new thread with a chosen stack size and blocks the caller until the task has
 * ended.
 */
#include <pthread.h>

#include <cstring>
#include <memory>

#include "redar/runtime/app.hpp"

namespace redar::rt {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> task;
};

void* threadMain(void* argument) {
  // The new thread owns the start data from here and frees it when the task returns.
  const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  // Thread names are limited to 15 bytes on Linux.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->task();
  return nullptr;
}

}  // namespace

Result<void> runOnThreadWithStack(const std::string& name, std::size_t stackBytes, std::function<void()> task) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_t thread{};
  auto* start = new ThreadStart{name, std::move(task)};
  if (rc == 0) rc = pthread_create(&thread, &attributes, threadMain, start);
  pthread_attr_destroy(&attributes);
  // Without a thread nobody else frees start. The pthread calls return their error code instead of
  // setting errno, hence strerror(rc).
  if (rc != 0) {
    delete start;
    return fail(std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace redar::rt
