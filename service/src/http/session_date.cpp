#include "http/session_date.hpp"

#include <time.h>

#include <chrono>
#include <string>

#include "text/time_text.hpp"

namespace redar::http {

std::string_view http_date_now() {
  thread_local std::time_t second = -1;
  thread_local std::string text;
  // The coarse clock is read from memory the kernel maps in, without a system call.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec != second) {
    text = text::http_date(std::chrono::system_clock::from_time_t(now.tv_sec));
    second = now.tv_sec;
  }
  return text;
}

}  // namespace redar::http
