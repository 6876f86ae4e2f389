/*
 * Builds the Italian HTML pages for shared files, folders and password links as strings, and fills
 * a response with them and their headers. Each page function assembles a body, passing names,
 * links and messages through escaped(), and gives it to document(), which adds the head and the
 * inline stylesheet. The policy header carries a hash of that same stylesheet, so markup and
 * headers have to change together. The policy and the not-found page are built on first use and
 * then shared by all requests.
 */
#include "shares/share_page.hpp"

#include <sodium.h>

#include <cstdio>

namespace redar::shares {

namespace {

// The pages' one stylesheet, admitted by the policy through its hash.
constexpr std::string_view kStyle =
    "body{font-family:system-ui,sans-serif;margin:0;color:#1a1a1a;background:#fff;line-height:1.5}"
    "main{max-width:48rem;margin:2rem auto;padding:0 1rem}"
    "h1{font-size:1.5rem;word-break:break-word}"
    "a{color:#0b57d0}"
    "a:focus,button:focus,input:focus{outline:3px solid #0b57d0;outline-offset:2px}"
    ".button,button{display:inline-block;background:#0b57d0;color:#fff;border:0;border-radius:4px;"
    "padding:.5rem 1rem;font-size:1rem;text-decoration:none;cursor:pointer}"
    "ul{list-style:none;padding:0}"
    "ul li{display:flex;gap:1rem;align-items:center;padding:.5rem 0;border-bottom:1px solid #d0d0d0}"
    "ul .name{flex:1;word-break:break-word}"
    ".crumbs{display:flex;flex-wrap:wrap;gap:.5rem;list-style:none;padding:0;margin:0}"
    ".crumbs li+li:before{content:\"/\";color:#4a4a4a;margin-right:.5rem}"
    ".size{color:#4a4a4a}"
    ".vh{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}"
    "label{display:block;margin-bottom:.25rem}"
    "input{font-size:1rem;padding:.4rem;border:1px solid #6b6b6b;border-radius:4px;margin-bottom:1rem}"
    ".problem{color:#a50e0e;font-weight:bold}";

// The hash covers exactly the bytes of kStyle, so document() must put those bytes and nothing else
// inside the style element: one extra newline there and browsers would drop the styles. What the
// policy does not name falls to default-src 'none'; form-action, frame-ancestors and base-uri have
// no such fallback and are spelled out.
std::string policy() {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(kStyle.data()), kStyle.size());
  // 32 bytes become 44 characters, padding included; the macro also counts the terminating zero,
  // which lets b64 be appended as a C string.
  char b64[sodium_base64_ENCODED_LEN(sizeof hash, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
  return std::string("default-src 'none'; style-src 'sha256-") + b64 +
         "'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
}

// Takes the title raw and escapes it here, but inserts the body as it stands: callers must have
// escaped every outside text in it.
std::string document(std::string_view title, const std::string& body) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"it\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"robots\" content=\"noindex\"><title>";
  out += escaped(title);
  out += " – Nuvora Redar</title><style>";
  out += kStyle;
  out += "</style></head><body><main>";
  out += body;
  out += "</main></body></html>\n";
  return out;
}

}  // namespace

// Works in one pass, so the ampersand of an entity just written is not escaped again. Give it raw
// text only, since text already escaped would be escaped twice. Bytes of multi-byte UTF-8
// characters match no case and pass unchanged.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Divides by 1024 until the value fits the unit: 1536 gives 1.5 and "1,5 KB". The loop stops at
// the last unit, so 2^50 bytes read "1024,0 TB" and the index stays inside kUnits.
std::string size_text(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " byte";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string out = text;
  // The decimal mark comes from the C locale; if that already writes a comma, no dot is found and
  // the text stands.
  if (auto dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  return out + " " + kUnits[unit];
}

std::string file_page(std::string_view name, std::int64_t size, std::string_view download_href) {
  std::string body = "<h1>";
  body += escaped(name);
  body += "</h1><p>File condiviso con te · <span class=\"size\">";
  body += size_text(size);
  body += "</span></p><p><a class=\"button\" href=\"";
  body += escaped(download_href);
  // The visually hidden name tells a screen reader which file this link downloads.
  body += "\" download>Scarica<span class=\"vh\"> ";
  body += escaped(name);
  body += "</span></a></p>";
  return document(name, body);
}

std::string folder_page(const std::vector<PageCrumb>& crumbs, const std::vector<PageEntry>& entries) {
  // Crumbs run from the outermost folder to the one shown, so the last gives the title. The view
  // points into `crumbs`, which outlives its use here.
  const std::string_view title = crumbs.empty() ? std::string_view("Cartella") : crumbs.back().name;
  std::string body;
  // A single crumb is the shown folder itself, already named by the heading, so a trail appears
  // from two on.
  if (crumbs.size() > 1) {
    body += "<nav aria-label=\"Percorso\"><ol class=\"crumbs\">";
    for (const auto& crumb : crumbs) {
      body += "<li>";
      if (crumb.href.empty()) {
        body += "<span aria-current=\"page\">" + escaped(crumb.name) + "</span>";
      } else {
        body += "<a href=\"" + escaped(crumb.href) + "\">" + escaped(crumb.name) + "</a>";
      }
      body += "</li>";
    }
    body += "</ol></nav>";
  }
  body += "<h1>" + escaped(title) + "</h1><p>Cartella condivisa con te</p>";
  if (entries.empty()) {
    body += "<p>La cartella è vuota.</p>";
    return document(title, body);
  }
  body += "<ul aria-label=\"Contenuto della cartella\">";
  for (const auto& entry : entries) {
    body += "<li>";
    // A folder's name is the link to its page and its size is not used; a file's name is plain
    // text beside a separate download link.
    if (entry.is_folder) {
      body += "<span class=\"name\"><a href=\"" + escaped(entry.href) + "\">" + escaped(entry.name) +
              "</a></span><span class=\"size\">cartella</span>";
    } else {
      body += "<span class=\"name\">" + escaped(entry.name) + "</span><span class=\"size\">" + size_text(entry.size) +
              "</span><a href=\"" + escaped(entry.href) + "\" download>Scarica<span class=\"vh\"> " +
              escaped(entry.name) + "</span></a>";
    }
    body += "</li>";
  }
  body += "</ul>";
  return document(title, body);
}

std::string password_page(std::string_view action, std::string_view problem) {
  std::string body = "<h1>Link protetto da password</h1><p>Per aprire questo link serve la sua password.</p>";
  if (!problem.empty()) body += "<p class=\"problem\" id=\"problem\" role=\"alert\">" + escaped(problem) + "</p>";
  body += "<form method=\"post\" action=\"" + escaped(action) +
          "\"><label for=\"password\">Password</label><input id=\"password\" name=\"password\" type=\"password\" "
          "autocomplete=\"current-password\" required";
  // The input tag was left open above for these attributes. They refer to the message by its id,
  // which exists only under the same condition, so the two tests must stay alike.
  if (!problem.empty()) body += " aria-describedby=\"problem\" aria-invalid=\"true\"";
  body += "><div><button type=\"submit\">Apri</button></div></form>";
  return document("Link protetto", body);
}

const std::string& not_found_page() {
  // Built once, on the first call; the language makes that initialization thread-safe. Passing the
  // result to send_page() copies it, so the shared string stays intact.
  static const std::string page =
      document("Link non disponibile",
               "<h1>Link non disponibile</h1><p>Questo link non esiste, è scaduto oppure è stato revocato.</p>");
  return page;
}

void set_page_headers(http::Response& res) {
  static const std::string csp = policy();
  res.set_header("Content-Security-Policy", csp);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
}

// The content type is set here and not in set_page_headers(), because downloads carry those
// headers too but have types of their own.
void send_page(http::Response& res, int status, std::string html) {
  res.status = status;
  set_page_headers(res);
  res.set_header("Content-Type", "text/html; charset=utf-8");
  res.body = std::move(html);
}

}  // namespace redar::shares
