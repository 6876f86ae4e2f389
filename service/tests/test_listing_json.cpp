// Listings written as JSON text: strings escaped exactly as nlohmann::json writes them, every
// field of an item, and timestamps in ISO 8601 (UTC, milliseconds).
#include <gtest/gtest.h>

#include <ctime>

#include "http/http_util.hpp"
#include "http/json_text.hpp"
#include "routes/item_json.hpp"
#include "text/time_text.hpp"

namespace redar {
namespace {

using nlohmann::json;

// The expected text is nlohmann's own dump() of the same string, so a difference in any escape
// shows up without hand-written literals.
TEST(ListingJson, StringsAreEscapedLikeNlohmann) {
  // Quote and backslash need an escape, slash and 0x7f do not, and the UTF-8 text has characters
  // of two to four bytes. A backslash at the end must not swallow the closing quote.
  std::vector<std::string> cases = {"",           "plain",       "quote \" and back\\slash", "/slash", "\x7f",
                                    "più 日本 🎉", "ends with \\"};
  std::string controls;
  for (char c = 1; c < 0x20; ++c) controls += c;
  cases.push_back(controls);
  // The length is explicit because a plain C string would stop at the NUL and leave "nul": 3 + 1 +
  // 6 = 10 characters.
  cases.push_back(std::string("nul\0inside", 10));
  for (const auto& text : cases) {
    std::string out;
    json_text::append_string(out, text);
    EXPECT_EQ(out, json(text).dump()) << text;
  }
}

TEST(ListingJson, ListingHoldsEveryFieldOfEveryItem) {
  Item folder;
  folder.uid = "f-uid";
  folder.name = "Foto \"2024\"";
  folder.is_folder = true;
  folder.children = 12;
  folder.favorite = true;
  folder.updated_ms = 1709210096789;  // 2024-02-29 (a leap day)
  Item file;
  file.uid = "x-uid";
  file.name = "nota\\bene.txt";
  file.mime_type = "text/plain";
  // Beyond 32 bits (4,294,967,296), so a size narrowed on its way to the text would not match.
  file.size = 5'000'000'000;
  file.trash_root = 7;
  file.updated_ms = 0;
  file.parent_uid = "p-uid";
  file.version = 42;
  file.content_hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  file.location = "Documenti / Privato é";
  const std::vector<Crumb> crumbs = {{"a", "Documenti"}, {"b", "Privato é"}};

  auto listing = json::parse(listing_text({folder, file}, crumbs, Usage{250, 1000}));
  // Comparing parsed values leaves key order and spacing free. The timestamp comes in as a
  // literal, so its formatting is checked against fixed text and not against itself.
  const auto item = [](const Item& it, const char* updated) {
    auto j = json{{"uid", it.uid},
                  {"name", it.name},
                  {"type", it.is_folder ? "folder" : "file"},
                  {"mimeType", it.is_folder ? json(nullptr) : json(it.mime_type)},
                  {"size", it.size},
                  {"updatedAt", updated},
                  {"isFavorite", it.favorite},
                  {"isDeleted", it.in_trash()},
                  {"_count", {{"shares", 0}, {"children", it.children}}},
                  {"parentId", it.parent_uid ? json(*it.parent_uid) : json(nullptr)},
                  {"version", it.version},
                  {"contentHash", it.is_folder ? json(nullptr) : json(it.content_hash)}};
    // Without a location the key is absent, not null, unlike parentId.
    if (it.location) j["location"] = *it.location;
    return j;
  };
  EXPECT_EQ(listing["files"],
            json::array({item(folder, "2024-02-29T12:34:56.789Z"), item(file, "1970-01-01T00:00:00.000Z")}));
  EXPECT_EQ(listing["breadcrumb"], json::parse(R"([{"uid":"a","name":"Documenti"},{"uid":"b","name":"Privato é"}])"));
  EXPECT_EQ(listing["storage"], (json{{"used", 250}, {"limit", 1000}, {"percentage", 25.0}}));
  EXPECT_EQ(listing.size(), 3u);
  EXPECT_EQ(item_json(file), item(file, "1970-01-01T00:00:00.000Z"));

  // The two-step form gives the same text.
  auto text = listing_head({folder, file}, crumbs);
  // listing_head takes no usage; end_listing appends the storage part to the same string. The
  // comparison below is of the text itself, not of parsed values.
  end_listing(text, Usage{250, 1000});
  EXPECT_EQ(text, listing_text({folder, file}, crumbs, Usage{250, 1000}));
  // With a limit of 0 the percentage must be 0.0, not the result of a division by zero.
  EXPECT_EQ(json::parse(listing_text({}, {}, Usage{0, 0})),
            (json{{"files", json::array()},
                  {"breadcrumb", json::array()},
                  {"storage", {{"used", 0}, {"limit", 0}, {"percentage", 0.0}}}}));
}

TEST(ListingJson, TimestampsMatchTheCLibrary) {
  // Among these are the last millisecond of 1 January 1970, the leap day of 2000, the end of 2025,
  // the start of 2100 and the last millisecond of year 9999.
  for (std::int64_t ms : {0LL, 999LL, 1000LL, 86'399'999LL, 951'782'400'000LL, 1'709'210'096'789LL, 1'767'225'599'999LL,
                          4'102'444'800'001LL, 253'402'300'799'999LL}) {
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char want[40];
    auto n = std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%S", &tm);
    // strftime knows no milliseconds, so they are written from position n, over its terminating
    // null. 4'102'444'800'001 ends in ".001Z": the zeros must be kept.
    std::snprintf(want + n, sizeof want - n, ".%03dZ", static_cast<int>(ms % 1000));
    EXPECT_EQ(text::iso8601_ms(ms), want) << ms;
  }
}

}  // namespace
}  // namespace redar
