/*
 * Sends the e-mail and password as one JSON POST and returns the session token from the answer.
 * curl hands the answer to take_body and take_header piece by piece, and both fill the one Answer
 * that sign_in then judges by its status. Each failure it detects leaves as a SignInError whose
 * text is ready to show to the user.
 */
#include "sign_in.hpp"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

namespace redar::sync::cli {

namespace {

struct Answer {
  long status = 0;
  std::string body;
  std::string retry_after;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* answer) {
  // Returning fewer bytes than were offered makes curl end the transfer with an error, which
  // sign_in turns into a SignInError.
  auto& body = static_cast<Answer*>(answer)->body;
  // A sign-in answer is small; a larger one is not the service's.
  if (body.size() + size * count > 64 * 1024) return 0;
  body.append(data, size * count);
  return size * count;
}

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* answer) {
  // curl passes one header line at a time, without a terminating zero, so the length has to come
  // from size * count.
  const std::string line(data, size * count);
  constexpr std::string_view kName = "retry-after:";
  if (line.size() > kName.size()) {
    // Header names are matched without regard to case. "Retry-After: 30\r\n" leaves "30" once
    // blanks and the line end are trimmed.
    std::string name = line.substr(0, kName.size());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == kName) {
      auto value = line.substr(kName.size());
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t\r\n") + 1);
      static_cast<Answer*>(answer)->retry_after = value;
    }
  }
  return size * count;
}

// The service's own sentence for a refusal, or the status.
std::string refusal(const Answer& answer) {
  // With exceptions turned off, a body that is not JSON gives a discarded value, which is not an
  // object, and the plain status is used.
  const auto json = nlohmann::json::parse(answer.body, nullptr, false);
  if (json.is_object() && json.contains("error") && json["error"].is_string())
    return json["error"].get<std::string>() + " (HTTP " + std::to_string(answer.status) + ")";
  return "HTTP " + std::to_string(answer.status);
}

}  // namespace

std::string sign_in(const std::string& origin, const std::string& email, const std::string& password) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw SignInError("cannot start an HTTP request");
  const std::string url = origin + "/api/auth/login";
  const std::string body = nlohmann::json{{"email", email}, {"password", password}}.dump();
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
  Answer answer;
  char error[CURL_ERROR_SIZE] = "";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // curl keeps the pointer and does not copy the text, so body must live until the transfer is
  // over.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // The buffer holds curl's detailed message if it wrote one; otherwise the general text for the
  // code is used.
  if (const CURLcode rc = curl_easy_perform(h); rc != CURLE_OK)
    throw SignInError("cannot reach " + origin + ": " + (*error ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);

  if (answer.status == 200) {
    const auto json = nlohmann::json::parse(answer.body, nullptr, false);
    // contains has to come first, because indexing a const object by a key it lacks is not
    // allowed.
    if (json.is_object() && json.contains("token") && json["token"].is_string() &&
        !json["token"].get<std::string>().empty())
      return json["token"].get<std::string>();
    throw SignInError(origin + " answered the sign-in without a session token");
  }
  if (answer.status == 401) throw SignInError("wrong e-mail or password");
  if (answer.status == 429)
    throw SignInError("too many failed sign-ins: try again in " +
                      (answer.retry_after.empty() ? std::string("a while") : answer.retry_after + " s"));
  throw SignInError("sign-in refused: " + refusal(answer));
}

}  // namespace redar::sync::cli
