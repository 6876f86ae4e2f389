#pragma once
// The public pages of share links: small HTML documents of the service's own, in Italian, readable
// without script, under a content security policy of their own (no script, no frames, forms only to
// this origin, the one stylesheet admitted by its hash).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace redar::shares {

struct PageEntry {
  std::string name;
  bool is_folder = false;
  std::int64_t size = 0;
  std::string href;  // the folder's page, or the file's download
};

struct PageCrumb {
  std::string name;
  std::string href;  // empty for the folder shown
};

std::string file_page(std::string_view name, std::int64_t size, std::string_view download_href);
std::string folder_page(const std::vector<PageCrumb>& crumbs, const std::vector<PageEntry>& entries);
// The form that asks for the link's password; `problem` (if not empty) is said above it.
std::string password_page(std::string_view action, std::string_view problem);
// One page for every link that opens nothing: it says nothing of why.
const std::string& not_found_page();

// "1,5 MB": a size as an Italian reader writes it.
std::string size_text(std::int64_t bytes);
// Text for HTML content and attribute values.
std::string escaped(std::string_view text);

// Answers with `html` under the pages' headers (policy, nosniff, no referrer, not cached).
void send_page(http::Response& res, int status, std::string html);
// The headers every answer under /s/ carries, downloads included.
void set_page_headers(http::Response& res);

}  // namespace redar::shares
