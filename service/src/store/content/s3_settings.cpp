#include "store/content/s3_settings.hpp"

#include <cstdlib>
#include <stdexcept>

namespace redar::content {

S3Settings s3_settings_from_environment() {
  // An empty variable counts as unset. The error names the variable but not its value, which may
  // be a secret.
  auto need = [](const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) throw std::runtime_error(std::string("S3 settings: ") + name + " is not set");
    return std::string(value);
  };
  S3Settings settings;
  settings.endpoint = need("AWS_ENDPOINT_URL");
  settings.access_key_id = need("AWS_ACCESS_KEY_ID");
  settings.secret_access_key = need("AWS_SECRET_ACCESS_KEY");
  settings.region = need("AWS_REGION");
  while (!settings.endpoint.empty() && settings.endpoint.back() == '/') settings.endpoint.pop_back();
  if (settings.endpoint.rfind("http://", 0) != 0 && settings.endpoint.rfind("https://", 0) != 0)
    throw std::runtime_error("S3 settings: AWS_ENDPOINT_URL must start with http:// or https://");
  return settings;
}

namespace {

bool lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The length is checked first, so front() and back() are never called on an empty name; bad()
// throws, so later checks can rely on earlier ones.
void check_bucket(const std::string& bucket) {
  auto bad = [&](const char* why) { throw std::invalid_argument("S3 location: bucket '" + bucket + "' " + why); };
  if (bucket.size() < 3 || bucket.size() > 63) bad("must have 3 to 63 characters");
  if (!lower_or_digit(bucket.front()) || !lower_or_digit(bucket.back()))
    bad("must start and end with a lower-case letter or digit");
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    char c = bucket[i];
    if (!lower_or_digit(c) && c != '.' && c != '-') bad("may hold only a-z, 0-9, '.' and '-'");
    if (c == '.' && i + 1 < bucket.size() && bucket[i + 1] == '.') bad("must not hold '..'");
  }
}

// Walks the segments between slashes. In "a//b" the second segment starts and ends at index 2, is
// empty and is refused.
void check_prefix(const std::string& prefix) {
  std::size_t start = 0;
  while (start < prefix.size()) {
    auto end = prefix.find('/', start);
    if (end == std::string::npos) end = prefix.size();
    auto segment = prefix.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..")
      throw std::invalid_argument("S3 location: key prefix '" + prefix + "' has an empty, '.' or '..' segment");
    for (char c : segment)
      if (!lower_or_digit(c) && !(c >= 'A' && c <= 'Z') && c != '-' && c != '_' && c != '.')
        throw std::invalid_argument("S3 location: key prefix '" + prefix +
                                    "' may hold only letters, digits, '-', '_', '.' and '/'");
    start = end + 1;
  }
}

}  // namespace

S3Location parse_s3_location(std::string_view text) {
  constexpr std::string_view kScheme = "s3://";
  if (text.substr(0, kScheme.size()) != kScheme)
    throw std::invalid_argument("S3 location: must have the form s3://BUCKET[/PREFIX]");
  text.remove_prefix(kScheme.size());
  S3Location location;
  auto slash = text.find('/');
  // Without a slash the position is npos, and substr() takes all the remaining text as the bucket.
  location.bucket = std::string(text.substr(0, slash));
  check_bucket(location.bucket);
  if (slash != std::string_view::npos) {
    std::string prefix(text.substr(slash + 1));
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (!prefix.empty()) {
      check_prefix(prefix);
      location.prefix = prefix + "/";
    }
  }
  return location;
}

}  // namespace redar::content
