#include "redar/runtime/url_rule.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace redar::rt {

struct UrlRule::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Result<UrlRule> UrlRule::compile(std::string_view pattern) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // UTF: the subject is UTF-8; UCP: \w and friends use Unicode properties, as the rule is written.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                   &errorCode, &errorOffset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorCode, message, sizeof message);
    return fail("invalid address rule at offset " + std::to_string(errorOffset) + ": " +
                reinterpret_cast<const char*>(message));
  }
  auto holder = std::make_shared<Code>();
  holder->code = code;
  return UrlRule(std::move(holder));
}

bool UrlRule::matches(std::string_view url) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (data == nullptr) return false;
  // Invalid UTF-8 in the subject makes pcre2_match fail with an error: refused.
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(url.data()), url.size(), 0, 0, data, nullptr);
  pcre2_match_data_free(data);
  return rc >= 0;
}

}  // namespace redar::rt
