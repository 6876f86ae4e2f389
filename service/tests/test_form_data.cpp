// The streaming multipart/form-data reader: parts and their bytes come out the same however the
// body is cut into pieces, delimiter look-alikes inside the data included; malformed bodies fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "http/form_data.hpp"
#include "service_process.hpp"

namespace redar {
namespace {

struct Seen {
  std::vector<FormPart> parts;
  std::vector<std::string> data;
};

// Feeds `body` in pieces of `piece` bytes (0: all at once), each scanned as soon as it arrives
// unless `scan` says otherwise; returns finish()'s answer.
bool read_form(const std::string& boundary, const std::string& body, std::size_t piece, Seen& seen,
               std::size_t scan = 1) {
  FormDataReader reader(
      boundary,
      [&](const FormPart& p) {
        seen.parts.push_back(p);
        seen.data.emplace_back();
      },
      [&](const char* d, std::size_t n) {
        EXPECT_FALSE(seen.data.empty()) << "data before any part";
        if (!seen.data.empty()) seen.data.back().append(d, n);
      },
      scan);
  if (piece == 0) piece = std::max<std::size_t>(body.size(), 1);
  for (std::size_t at = 0; at < body.size(); at += piece)
    reader.feed(body.data() + at, std::min(piece, body.size() - at));
  return reader.finish();
}

std::string part(const std::string& boundary, const std::string& headers, const std::string& data) {
  return "--" + boundary + "\r\n" + headers + "\r\n" + data + "\r\n";
}

TEST(FormData, PartsAndBytesAreTheSameForEveryPieceSize) {
  const std::string b = "----formboundaryX7";
  // Random data with CR, LF and dashes throughout, ending in an almost-delimiter.
  const auto binary = testing::random_bytes(700 * 1024, 7) + "\r\n--" + b.substr(0, b.size() - 1);
  const auto body = "preamble to ignore\r\n" +
                    part(b,
                         "Content-Disposition: form-data; name=\"file\"; filename=\"a %22b%22.bin\"\r\n"
                         "Content-Type: application/octet-stream\r\n",
                         binary) +
                    part(b, "content-disposition: form-data; name=parentId\r\n", "folder-uid") +
                    part(b, "Content-Disposition: form-data; name=\"empty\"\r\n", "") + "--" + b + "--\r\nepilogue";
  for (auto [piece, scan] : std::vector<std::pair<std::size_t, std::size_t>>{
           {1000, 1}, {4096, 1}, {65536, 1}, {4096, FormDataReader::kScanSize}, {0, FormDataReader::kScanSize}}) {
    Seen seen;
    ASSERT_TRUE(read_form(b, body, piece, seen, scan)) << piece;
    ASSERT_EQ(seen.parts.size(), 3u) << piece;
    EXPECT_EQ(seen.parts[0].name, "file");
    EXPECT_EQ(seen.parts[0].filename, "a %22b%22.bin");
    EXPECT_EQ(seen.parts[0].content_type, "application/octet-stream");
    EXPECT_TRUE(seen.data[0] == binary) << "piece " << piece << ": " << seen.data[0].size() << " bytes";
    EXPECT_EQ(seen.parts[1].name, "parentId");
    EXPECT_EQ(seen.parts[1].filename, "");
    EXPECT_EQ(seen.data[1], "folder-uid");
    EXPECT_EQ(seen.parts[2].name, "empty");
    EXPECT_EQ(seen.data[2], "");
  }
}

TEST(FormData, DelimiterLookAlikesAtEveryCut) {
  // Only CR LF "--" boundary ends a part: the rest below is data, wherever the body is cut.
  const std::string b = "bnd";
  const std::string data = "x\r\n--bn\r\n-bnd--bnd\r\n--bnx\r\n";
  const auto body =
      part(b, "Content-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n", data) + "--" + b + "--";
  for (std::size_t piece = 1; piece <= body.size(); ++piece) {
    Seen seen;
    ASSERT_TRUE(read_form(b, body, piece, seen)) << piece;
    ASSERT_EQ(seen.data.size(), 1u) << piece;
    EXPECT_EQ(seen.data[0], data) << piece;
  }
}

// Large pieces cut where a delimiter's start ends one piece: the start of a look-alike (the rest is
// other bytes) and the start of the closing delimiter, at every length; each piece is scanned as it
// comes.
TEST(FormData, LargePiecesCutInsideDelimitersAndTheirLookAlikes) {
  const std::string b = "----formboundaryX7";
  const std::string delim = "\r\n--" + b;
  const std::string disp = "Content-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n";
  constexpr std::size_t kScan = 4096;
  for (std::size_t k = 1; k < delim.size(); ++k) {
    SCOPED_TRACE(k);
    auto data = testing::random_bytes(200 * 1024, static_cast<unsigned>(k));
    const std::size_t mark = 100 * 1024;
    data.replace(mark, k, delim.substr(0, k));
    data[mark + k] = '~';  // no delimiter goes on like that
    const auto body = part(b, disp, data) + "--" + b + "--\r\n" + std::string(2 * kScan, 'e');
    const auto data_at = body.find(data);
    const auto closing_at = data_at + data.size();
    ASSERT_EQ(body.compare(closing_at, delim.size(), delim), 0);
    const std::vector<std::size_t> cuts = {data_at + 50 * 1024, data_at + mark + k, closing_at + k, body.size()};

    Seen seen;
    FormDataReader reader(
        b,
        [&](const FormPart& p) {
          seen.parts.push_back(p);
          seen.data.emplace_back();
        },
        [&](const char* d, std::size_t n) { seen.data.back().append(d, n); }, kScan);
    std::size_t at = 0;
    for (const auto cut : cuts) {
      ASSERT_TRUE(reader.feed(body.data() + at, cut - at));
      at = cut;
    }
    ASSERT_TRUE(reader.finish());
    ASSERT_EQ(seen.data.size(), 1u);
    EXPECT_TRUE(seen.data[0] == data) << seen.data[0].size() << " bytes of " << data.size();
  }
}

TEST(FormData, MalformedBodiesFail) {
  const std::string b = "bnd";
  const std::string disp = "Content-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty body", ""},
      {"no delimiter", "just text"},
      {"other boundary", part("other", disp, "x") + "--other--"},
      {"no closing delimiter", part(b, disp, "data")},
      {"data cut short", "--" + b + "\r\n" + disp + "\r\nda"},
      {"headers cut short", "--" + b + "\r\nContent-Disposition: form-da"},
      {"header line without a colon", part(b, "Content-Disposition form-data\r\n", "x") + "--" + b + "--"},
      {"text after the delimiter", "--" + b + "junk\r\n" + disp + "\r\nx\r\n--" + b + "--"},
      {"header block too large", part(b, disp + "X-Pad: " + std::string(20000, 'p') + "\r\n", "x") + "--" + b + "--"},
  };
  for (const auto& [what, body] : cases) {
    for (std::size_t piece : {5u, 0u}) {
      Seen seen;
      EXPECT_FALSE(read_form(b, body, piece, seen)) << what << ", pieces of " << piece;
    }
  }
}

TEST(FormData, BoundaryOfTheMediaType) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data; charset=utf-8; BOUNDARY=xyz", "xyz"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(FormDataReader::boundary_of(type), want) << type;
}

}  // namespace
}  // namespace redar
